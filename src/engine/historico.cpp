// The active company's issue history (historico.json) and the duplicate key.

#include "engine/internos.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/trava_arquivo.hpp"
#include "foundation/utils.hpp"

#include <mutex>

namespace lumeva::nfse_motor {

namespace {

using json = nlohmann::ordered_json;

std::filesystem::path arquivo_historico()
{
    return utils::pasta_empresa() / ARQUIVO_HISTORICO;
}

std::filesystem::path arquivo_trava(const std::filesystem::path& historico)
{
    std::filesystem::path trava = historico;
    trava += ".lock";
    return trava;
}

// Only an absent file is an empty history: one that cannot be read stops
// the caller before anything is written over it.
json ler_lista(const std::filesystem::path& caminho)
{
    std::string conteudo;
    try {
        conteudo = utils::ler_arquivo(caminho);
    } catch (const std::filesystem::filesystem_error& erro) {
        if (erro.code() == std::errc::no_such_file_or_directory)
            return json::array();
        throw ErroValidacao("Não foi possível ler o histórico de emissões (" + utils::texto_utf8(caminho) +
                            "). Nada foi alterado; verifique se o arquivo pode ser aberto e tente de novo.");
    }
    json lista;
    try {
        lista = json::parse(conteudo);
    } catch (const json::parse_error& erro) {
        throw ErroValidacao("O histórico de emissões (" + utils::texto_utf8(caminho) +
                            ") está danificado e não pôde ser lido: " + erro.what());
    }
    if (!lista.is_array())
        throw ErroValidacao("O histórico de emissões (" + utils::texto_utf8(caminho) + ") não contém uma lista.");
    return lista;
}

void gravar_lista(const std::filesystem::path& caminho, const json& lista)
{
    utils::gravar_atomico(caminho, lista.dump(1, ' ', false, json::error_handler_t::replace));
}

// Writers take a lock inside the process and one on a file beside the
// history, so a batch, a verification and a second copy of the program never
// lose each other's entries.
template <typename Alteracao> void alterar_historico(Alteracao&& alterar)
{
    static std::mutex escritores;
    const std::filesystem::path caminho = arquivo_historico();
    const std::lock_guard trava_local(escritores);
    const utils::TravaArquivo trava_sistema(arquivo_trava(caminho));
    json lista = ler_lista(caminho);
    alterar(lista);
    gravar_lista(caminho, lista);
}

bool texto_igual(const json& registro, const char* chave, std::string_view esperado)
{
    const auto it = registro.find(chave);
    return it != registro.end() && it->is_string() && it->get_ref<const std::string&>() == esperado;
}

} // namespace

std::string assinatura_nota(const Nota& nota, bool producao)
{
    std::string competencia = detail::texto_de(nota, "competencia").substr(0, 10);
    if (competencia.empty())
        competencia = detail::hoje_local();
    const json valor = nota.contains("valor") ? nota["valor"] : json(0);
    return std::string(producao ? "P" : "H") + "|" + detail::texto_de(nota, "documento") + "|" + detail::valor(valor) +
           "|" + utils::maiusculas(utils::aparar(detail::texto_de(nota, "descricao"))) + "|" + competencia;
}

std::vector<RegistroHistorico> carregar_historico()
{
    json lista = ler_lista(arquivo_historico());
    std::vector<RegistroHistorico> registros;
    registros.reserve(lista.size());
    for (auto& registro : lista)
        registros.push_back(std::move(registro));
    return registros;
}

void registrar_historico(const RegistroHistorico& registro)
{
    alterar_historico([&](json& lista) { lista.push_back(registro); });
}

void atualizar_historico(std::string_view id_dps, const nlohmann::ordered_json& campos)
{
    alterar_historico([&](json& lista) {
        for (auto& registro : lista) {
            if (!registro.is_object() || !texto_igual(registro, "id_dps", id_dps))
                continue;
            for (const auto& [chave, valor] : campos.items()) {
                if (valor.is_null())
                    registro.erase(chave); // no entry holds a null: it asks for the key to go
                else
                    registro[chave] = valor; // an existing key keeps its place
            }
        }
    });
}

std::map<std::string, RegistroHistorico> ja_emitidas(bool producao)
{
    std::map<std::string, RegistroHistorico> bloqueios;
    for (auto& registro : carregar_historico()) {
        if (!registro.is_object())
            continue;
        const auto ambiente = registro.find("producao");
        if (ambiente == registro.end() || !ambiente->is_boolean() || ambiente->get<bool>() != producao)
            continue;
        if (!texto_igual(registro, "situacao", "emitida") && !texto_igual(registro, "situacao", "incerta"))
            continue;
        const std::string chave = detail::texto_de(registro, "assinatura");
        bloqueios.insert_or_assign(chave, std::move(registro)); // later entries win
    }
    return bloqueios;
}

} // namespace lumeva::nfse_motor
