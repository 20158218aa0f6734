#pragma once

// libpq's handles and the few calls the store makes through them.

#include "store/armazem.hpp"

#include "foundation/erros.hpp"

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeva::armazem::detalhe {

struct FecharConexao {
    void operator()(PGconn* conexao) const { PQfinish(conexao); }
};
using Conexao = std::unique_ptr<PGconn, FecharConexao>;

struct LimparResultado {
    void operator()(PGresult* resultado) const { PQclear(resultado); }
};
using Resultado = std::unique_ptr<PGresult, LimparResultado>;

inline constexpr std::string_view VIOLACAO_DE_UNICIDADE = "23505";
inline constexpr std::string_view TRAVA_INDISPONIVEL = "55P03";

// A statement the server refused or could not answer: the user's sentence,
// and the SQLSTATE for the callers that expect one (empty when the
// connection itself failed).
class FalhaBanco : public ErroDoBanco {
public:
    FalhaBanco(const std::string& sentenca, std::string estado) : ErroDoBanco(sentenca), estado_(std::move(estado)) {}
    const std::string& estado() const { return estado_; }

private:
    std::string estado_;
};

// libpq's keyword/value pairs for one server, with what names it in the process.
struct Parametros {
    std::vector<std::string> chaves;
    std::vector<std::string> valores;
    std::string identidade; // one store per server and user in the process
    std::string descricao;  // "host:porta/banco (usuário)", no password
};

Parametros parametros_de(const ConexaoBanco& conexao);
Parametros parametros_de_conninfo(std::string_view conninfo);
// LUMEVA_BANCO, else the stored connection, else none.
std::optional<Parametros> parametros_atuais();

// ErroValidacao with the user's sentence when the server cannot be reached.
Conexao conectar(const Parametros& parametros);
// One statement with its parameters bound (never spliced into the text).
Resultado executar(PGconn* conexao, std::string_view sql, const std::vector<std::string>& parametros);
// Statements without parameters, as one text (the migrations).
void executar_script(PGconn* conexao, std::string_view sql);

// BEGIN now; ROLLBACK on destruction unless confirmed.
class Transacao {
public:
    explicit Transacao(PGconn* conexao);
    ~Transacao();
    Transacao(const Transacao&) = delete;
    Transacao& operator=(const Transacao&) = delete;
    void confirmar();

private:
    PGconn* conexao_;
    bool confirmada_ = false;
};

} // namespace lumeva::armazem::detalhe
