// Reaching the office's server through libpq: LUMEVA_BANCO or the stored
// connection as libpq's parameters, and the handles' small wrappers.

#include "store/armazem.hpp"
#include "store/postgres_internos.hpp"

#include "foundation/config_empresa.hpp"
#include "foundation/plataforma.hpp"

#include <nlohmann/json.hpp>

namespace lumeva::armazem {

namespace {

using json = nlohmann::ordered_json;

// What every connection gets unless the connection string says otherwise:
// the server's certificate checked against its name, a dead server noticed.
const std::vector<std::pair<std::string, std::string>>& padroes()
{
    static const std::vector<std::pair<std::string, std::string>> lista{
        {"sslmode", "verify-full"}, {"connect_timeout", "10"},      {"keepalives", "1"},
        {"keepalives_idle", "30"},  {"keepalives_interval", "10"}, {"keepalives_count", "3"},
        {"application_name", "Lumeva"}};
    return lista;
}

struct LiberarOpcoes {
    void operator()(PQconninfoOption* opcoes) const { PQconninfoFree(opcoes); }
};
struct LiberarTexto {
    void operator()(char* texto) const { PQfreemem(texto); }
};

std::string primeira_linha(std::string_view texto)
{
    const auto fim = texto.find('\n');
    return std::string(texto.substr(0, fim));
}

std::string descricao_de(std::string_view host, std::string_view porta, std::string_view banco,
                         std::string_view usuario)
{
    std::string descricao = host.empty() ? "localhost" : std::string(host);
    if (!porta.empty())
        descricao += ":" + std::string(porta);
    if (!banco.empty())
        descricao += "/" + std::string(banco);
    if (!usuario.empty())
        descricao += " (" + std::string(usuario) + ")";
    return descricao;
}

std::string descricao_de(PGconn* conexao)
{
    const auto ou_vazio = [](const char* texto) { return std::string_view(texto ? texto : ""); };
    return descricao_de(ou_vazio(PQhost(conexao)), ou_vazio(PQport(conexao)), ou_vazio(PQdb(conexao)),
                        ou_vazio(PQuser(conexao)));
}

// What to do about the failures an office's IT person meets setting a desk up,
// told by libpq's own words; other failures get the general advice.
std::string_view o_que_fazer(std::string_view erro)
{
    struct Causa {
        std::string_view trecho;
        std::string_view conselho;
    };
    static constexpr std::string_view SEM_RESPOSTA =
        "O servidor não respondeu nesse endereço e porta: confira o endereço, a porta, a rede e se o servidor está "
        "ligado.";
    static constexpr std::string_view CERTIFICADO =
        "O certificado do servidor não foi reconhecido: informe a autoridade certificadora (CA) que o assinou e use, "
        "como servidor, o nome que está no certificado.";
    static constexpr Causa CAUSAS[] = {
        {"does not support SSL",
         "O servidor não oferece conexão criptografada (SSL), que o modo de segurança pede: peça ao responsável pelo "
         "servidor que ligue o SSL nele."},
        {"password authentication failed", "O servidor recusou o usuário ou a senha: confira os dois."},
        {"no password supplied", "O servidor pede uma senha: informe a senha do usuário."},
        {"no pg_hba.conf entry",
         "O servidor não aceita conexões deste computador com esse usuário e banco: peça ao responsável pelo servidor "
         "que as libere (pg_hba.conf)."},
        {"does not exist", "O servidor não tem esse banco ou esse usuário: confira os nomes."},
        {"certificate verify failed", CERTIFICADO},
        {"does not match host name", CERTIFICADO},
        {"root certificate file", CERTIFICADO},
        {"Connection refused", SEM_RESPOSTA},
        {"timeout expired", SEM_RESPOSTA},
        {"could not translate host name", SEM_RESPOSTA},
    };
    for (const auto& causa : CAUSAS)
        if (erro.find(causa.trecho) != std::string_view::npos)
            return causa.conselho;
    return "Confira a rede, o servidor e os dados da conexão.";
}

std::string sentenca_sem_conexao(const std::string& descricao, std::string_view erro)
{
    return "Não foi possível conectar ao banco de dados do escritório (" + descricao + "). " +
           std::string(o_que_fazer(erro)) + " Enquanto isso, nada é emitido nem gravado." +
           detalhe_tecnico(primeira_linha(erro));
}

} // namespace

ConexaoBanco conexao_de_uri(std::string_view uri)
{
    char* erro_cru = nullptr;
    const std::unique_ptr<PQconninfoOption, LiberarOpcoes> opcoes(PQconninfoParse(std::string(uri).c_str(), &erro_cru));
    const std::unique_ptr<char, LiberarTexto> erro(erro_cru);
    if (!opcoes)
        throw ErroValidacao("O endereço do banco de dados não foi entendido. Use a forma "
                            "postgresql://usuario@servidor:5432/banco?sslmode=verify-full&sslrootcert=ca.pem." +
                            detalhe_tecnico(primeira_linha(erro ? erro.get() : "")));
    ConexaoBanco conexao;
    std::string senha;
    for (const PQconninfoOption* opcao = opcoes.get(); opcao->keyword; ++opcao) {
        if (!opcao->val)
            continue;
        const std::string_view chave = opcao->keyword;
        const std::string valor = opcao->val;
        if (chave == "host")
            conexao.host = valor;
        else if (chave == "port")
            conexao.porta = valor;
        else if (chave == "dbname")
            conexao.banco = valor;
        else if (chave == "user")
            conexao.usuario = valor;
        else if (chave == "password")
            senha = valor;
        else if (chave == "sslmode")
            conexao.sslmode = valor;
        else if (chave == "sslrootcert")
            conexao.ca = valor;
    }
    if (!senha.empty())
        conexao.senha_protegida = config_empresa::proteger_senha(senha);
    return conexao;
}

// ---- libpq parameters ------------------------------------------------------------

namespace detalhe {

namespace {

void acrescentar(Parametros& parametros, std::string chave, std::string valor)
{
    parametros.identidade += chave + "=" + valor + "\n";
    parametros.chaves.push_back(std::move(chave));
    parametros.valores.push_back(std::move(valor));
}

Parametros com_padroes()
{
    Parametros parametros;
    for (const auto& [chave, valor] : padroes())
        acrescentar(parametros, chave, valor);
    return parametros;
}

} // namespace

Parametros parametros_de(const ConexaoBanco& conexao)
{
    Parametros parametros = com_padroes();
    const auto se_houver = [&](const char* chave, const std::string& valor) {
        if (!valor.empty())
            acrescentar(parametros, chave, valor);
    };
    se_houver("host", conexao.host);
    se_houver("port", conexao.porta);
    se_houver("dbname", conexao.banco);
    se_houver("user", conexao.usuario);
    se_houver("sslmode", conexao.sslmode);
    se_houver("sslrootcert", conexao.ca);
    // The password joins the parameters, never the description.
    se_houver("password", config_empresa::recuperar_senha(conexao.senha_protegida));
    parametros.descricao = descricao_de(conexao.host, conexao.porta, conexao.banco, conexao.usuario);
    return parametros;
}

Parametros parametros_de_conninfo(std::string_view conninfo)
{
    Parametros parametros = com_padroes();
    // Expanded in place: what the string names overrides the defaults above.
    acrescentar(parametros, "dbname", std::string(conninfo));
    const ConexaoBanco lida = conexao_de_uri(conninfo.find('=') == std::string_view::npos &&
                                                     conninfo.find("://") == std::string_view::npos
                                                 ? "dbname=" + std::string(conninfo)
                                                 : std::string(conninfo));
    parametros.descricao = descricao_de(lida.host, lida.porta, lida.banco, lida.usuario);
    return parametros;
}

std::optional<Parametros> parametros_atuais()
{
    const std::string variavel = utils::variavel_ambiente(VARIAVEL_BANCO.data());
    if (!variavel.empty())
        return parametros_de_conninfo(variavel);
    const auto guardada = conexao_guardada();
    if (!guardada)
        return std::nullopt;
    return parametros_de(*guardada);
}

Conexao conectar(const Parametros& parametros)
{
    std::vector<const char*> chaves;
    std::vector<const char*> valores;
    for (std::size_t i = 0; i < parametros.chaves.size(); ++i) {
        chaves.push_back(parametros.chaves[i].c_str());
        valores.push_back(parametros.valores[i].c_str());
    }
    chaves.push_back(nullptr);
    valores.push_back(nullptr);
    Conexao conexao(PQconnectdbParams(chaves.data(), valores.data(), 1));
    if (!conexao)
        throw BancoIndisponivel(sentenca_sem_conexao(parametros.descricao, "sem memória"));
    if (PQstatus(conexao.get()) != CONNECTION_OK)
        throw BancoIndisponivel(sentenca_sem_conexao(descricao_de(conexao.get()), PQerrorMessage(conexao.get())));
    PQsetNoticeProcessor(conexao.get(), [](void*, const char*) {}, nullptr); // the server's notices are not the user's
    return conexao;
}

Resultado executar(PGconn* conexao, std::string_view sql, const std::vector<std::string>& parametros)
{
    std::vector<const char*> valores;
    valores.reserve(parametros.size());
    for (const auto& valor : parametros)
        valores.push_back(valor.c_str());
    Resultado resultado(PQexecParams(conexao, std::string(sql).c_str(), static_cast<int>(valores.size()), nullptr,
                                     valores.data(), nullptr, nullptr, 0));
    const auto estado = resultado ? PQresultStatus(resultado.get()) : PGRES_FATAL_ERROR;
    if (estado == PGRES_COMMAND_OK || estado == PGRES_TUPLES_OK)
        return resultado;
    if (PQstatus(conexao) != CONNECTION_OK)
        throw BancoIndisponivel("A conexão com o banco de dados do escritório (" + descricao_de(conexao) +
                                ") caiu. O que estava em andamento não foi gravado; confira a rede e o servidor e "
                                "tente de novo." +
                                detalhe_tecnico(primeira_linha(PQerrorMessage(conexao))));
    const char* sqlstate = resultado ? PQresultErrorField(resultado.get(), PG_DIAG_SQLSTATE) : nullptr;
    const char* mensagem = resultado ? PQresultErrorField(resultado.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    throw FalhaBanco("O banco de dados do escritório recusou a operação." +
                         detalhe_tecnico(mensagem ? mensagem : primeira_linha(PQerrorMessage(conexao))),
                     sqlstate ? sqlstate : "");
}

void executar_script(PGconn* conexao, std::string_view sql)
{
    const Resultado resultado(PQexec(conexao, std::string(sql).c_str()));
    if (!resultado || PQresultStatus(resultado.get()) != PGRES_COMMAND_OK)
        throw FalhaBanco("O banco de dados do escritório não aceitou a atualização do esquema." +
                             detalhe_tecnico(primeira_linha(PQerrorMessage(conexao))),
                         "");
}

Transacao::Transacao(PGconn* conexao) : conexao_(conexao)
{
    executar(conexao_, "BEGIN", {});
}

Transacao::~Transacao()
{
    if (!confirmada_ && PQstatus(conexao_) == CONNECTION_OK)
        Resultado(PQexec(conexao_, "ROLLBACK"));
}

void Transacao::confirmar()
{
    executar(conexao_, "COMMIT", {});
    confirmada_ = true;
}

} // namespace detalhe

} // namespace lumeva::armazem
