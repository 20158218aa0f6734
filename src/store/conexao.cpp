// The connection to the office's server that this data folder stores, and
// the small pieces both stores share.

#include "store/armazem.hpp"
#include "foundation/erros.hpp"
#include "foundation/plataforma.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

namespace lumeva::armazem {

namespace {

using json = nlohmann::ordered_json;

std::string texto_de(const json& objeto, const char* chave)
{
    return utils::texto_de(objeto, chave);
}

} // namespace

// ---- stored connection ---------------------------------------------------------

void aplicar_campos(Registro& registro, const Registro& campos)
{
    for (const auto& [chave, valor] : campos.items()) {
        if (valor.is_null())
            registro.erase(chave);
        else
            registro[chave] = valor;
    }
}

std::filesystem::path arquivo_banco()
{
    return utils::pasta_dados() / utils::caminho_utf8(ARQUIVO_BANCO);
}

std::optional<ConexaoBanco> conexao_guardada()
{
    if (!std::filesystem::exists(arquivo_banco()))
        return std::nullopt; // the data folder's own files, as most are
    std::string conteudo;
    try {
        conteudo = utils::ler_arquivo(arquivo_banco());
    } catch (const std::filesystem::filesystem_error& erro) {
        if (erro.code() == std::errc::no_such_file_or_directory)
            return std::nullopt;
        throw;
    }
    const json lido = json::parse(conteudo, nullptr, false);
    if (lido.is_discarded() || !lido.is_object())
        throw ErroValidacao("A conexão com o banco de dados do escritório guardada em \"" +
                            utils::texto_utf8(arquivo_banco()) +
                            "\" está danificada. Ligue a pasta ao banco de novo (lumeva-cli banco conectar).");
    ConexaoBanco conexao;
    conexao.host = texto_de(lido, "host");
    conexao.porta = texto_de(lido, "porta");
    conexao.banco = texto_de(lido, "banco");
    conexao.usuario = texto_de(lido, "usuario");
    conexao.senha_protegida = texto_de(lido, "senha_protegida");
    if (const std::string modo = texto_de(lido, "sslmode"); !modo.empty())
        conexao.sslmode = modo;
    conexao.ca = texto_de(lido, "ca");
    return conexao;
}

void guardar_conexao(const ConexaoBanco& conexao)
{
    const json guardada{{"host", conexao.host},       {"porta", conexao.porta},
                        {"banco", conexao.banco},     {"usuario", conexao.usuario},
                        {"senha_protegida", conexao.senha_protegida},
                        {"sslmode", conexao.sslmode}, {"ca", conexao.ca}};
    utils::gravar_atomico(arquivo_banco(), guardada.dump(2, ' ', false));
}

void esquecer_conexao()
{
    std::filesystem::remove(arquivo_banco());
}

} // namespace lumeva::armazem
