#include "spreadsheet/servicos_nacionais.hpp"

#include "foundation/erros.hpp"
#include "foundation/utils.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>

namespace lumeva::planilha {

namespace {

constexpr std::string_view ARQUIVO_SERVICOS = "servicos_nacionais.json";
const std::string EMITA_NO_PORTAL = ", que o programa ainda não envia: por enquanto, emita esta nota no portal nacional "
                                    "da NFS-e";

std::optional<Incidencia> incidencia_de(const std::string& texto)
{
    if (texto == "prestador")
        return Incidencia::prestador;
    if (texto == "local_da_prestacao")
        return Incidencia::local_da_prestacao;
    if (texto == "tomador")
        return Incidencia::tomador;
    if (texto == "nenhuma")
        return Incidencia::nenhuma;
    return std::nullopt;
}

std::vector<ServicoNacional> ler_lista()
{
    const auto caminho = utils::recurso(ARQUIVO_SERVICOS);
    const auto ilegivel = [&caminho](const std::string& detalhe) {
        return ErroValidacao("A lista nacional de serviços do programa não pôde ser lida: " + utils::texto_utf8(caminho) +
                             ". Instale o programa de novo." + detalhe);
    };
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo)
        throw ilegivel(detalhe_tecnico("o arquivo não existe ou não abre"));
    std::vector<ServicoNacional> lista;
    try {
        const auto dados = nlohmann::ordered_json::parse(arquivo);
        for (const auto& [codigo, servico] : dados.items()) {
            const auto incidencia = incidencia_de(servico.at("incidencia").get<std::string>());
            if (!incidencia)
                throw ilegivel(detalhe_tecnico("incidência desconhecida no código " + codigo));
            lista.push_back({codigo, servico.at("descricao").get<std::string>(), *incidencia,
                             servico.at("grupo").get<std::string>()});
        }
    } catch (const nlohmann::json::exception& erro) {
        throw ilegivel(detalhe_tecnico(erro));
    }
    std::sort(lista.begin(), lista.end(),
              [](const ServicoNacional& a, const ServicoNacional& b) { return a.codigo < b.codigo; });
    return lista;
}

} // namespace

const std::vector<ServicoNacional>& servicos_nacionais()
{
    // Loaded once; a failed load is tried again on the next call.
    static std::mutex guarda;
    static std::vector<ServicoNacional> lista;
    const std::lock_guard trava(guarda);
    if (lista.empty())
        lista = ler_lista();
    return lista;
}

const ServicoNacional* servico_nacional(std::string_view codigo)
{
    const auto& lista = servicos_nacionais();
    const auto it = std::lower_bound(lista.begin(), lista.end(), codigo,
                                     [](const ServicoNacional& s, std::string_view c) { return s.codigo < c; });
    return it != lista.end() && it->codigo == codigo ? &*it : nullptr;
}

std::string formatar_codigo_servico(std::string_view codigo)
{
    if (codigo.size() != 6 || utils::somente_digitos(codigo) != codigo)
        return std::string(codigo);
    return std::string(codigo.substr(0, 2)) + "." + std::string(codigo.substr(2, 2)) + "." +
           std::string(codigo.substr(4, 2));
}

std::string texto_servico(const ServicoNacional& servico)
{
    return formatar_codigo_servico(servico.codigo) + " — " + servico.descricao;
}

std::optional<std::string> erro_codigo_servico(std::string_view codigo)
{
    const auto* servico = servico_nacional(codigo);
    if (servico != nullptr && servico->grupo.empty() && servico->incidencia != Incidencia::nenhuma)
        return std::nullopt;
    const std::string inicio = "Código de tributação nacional " + formatar_codigo_servico(codigo);
    if (servico == nullptr)
        return inicio + " não existe na lista nacional de serviços";
    if (servico->grupo == "obra")
        return inicio + " exige os dados da obra" + EMITA_NO_PORTAL;
    if (servico->grupo == "atvEvento")
        return inicio + " exige os dados da atividade ou do evento" + EMITA_NO_PORTAL;
    if (servico->incidencia == Incidencia::nenhuma)
        return inicio + " (serviço sem incidência de ISSQN e ICMS) exige declarar a não incidência do ISS" +
               EMITA_NO_PORTAL;
    return std::nullopt;
}

} // namespace lumeva::planilha
