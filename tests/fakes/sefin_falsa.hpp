#pragma once

// A stand-in for the national NFS-e APIs on 127.0.0.1, over HTTPS with mutual
// TLS: the client must present a certificate issued by the test CA.
//
// Production and homologation are apart, as the real hosts are: each lives
// under its own base path (BASE_PRODUCAO, BASE_HOMOLOGACAO), keeps its own
// notes and records which one was hit; routes, scripts and recorded paths are
// the path within that base ("/SefinNacional/nfse"), anything outside both is
// a 404.
//
// By default it behaves like the Sefin Nacional issuing API: POST
// /SefinNacional/nfse decodes the gzip+Base64 DPS, checks its schema and
// signature, refuses a tpAmb of the other environment (E0006), an Id that is
// not made of the DPS's own fields (E0004), a signer other than prest/CNPJ or
// its registered attorney (E0718) and a series + number + municipality + CNPJ
// already used (E0014), and answers with an NFS-e built around the DPS; GET
// /SefinNacional/dps/{id} and GET /SefinNacional/nfse/{chave} answer from what
// was issued. Each test can script answers (status, body, delay, dropped
// connection) per route, add routes (the distribution API, for instance) and
// read every request received.
//
// As on the real service, a request that behaves normally is processed to its
// end whether or not its client is still there: its delay is the processing
// time, after which the note is committed (a number already committed is E0014
// then, not when the request arrived) and only then answered.

#include "foundation/servicos.hpp"
#include "support/ambiente.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace lumeva::teste {

inline constexpr const char* PRODUCAO = "producao";
inline constexpr const char* HOMOLOGACAO = "homologacao";
inline constexpr const char* BASE_PRODUCAO = "/producao";
inline constexpr const char* BASE_HOMOLOGACAO = "/homologacao";

struct RequisicaoRecebida {
    std::string metodo;
    std::string caminho;  // within the environment's base, without the query
    std::string consulta; // the query string, without "?"
    std::string corpo;
    std::string titular_cliente; // subject CN of the client certificate
    std::string ambiente;        // PRODUCAO, HOMOLOGACAO, or empty outside both bases
    std::string cnpj_cliente;    // of the client certificate, normalised; empty when it has none
};

struct RespostaFalsa {
    int status = 200;
    std::string corpo;
    std::string tipo = "application/json";
    std::chrono::milliseconds atraso{0};
    bool derrubar = false;             // the connection drops: headers go out, the body never does
    bool comportamento_padrao = false; // answer as the real service would (after the delay / before the drop)
    std::vector<std::pair<std::string, std::string>> cabecalhos{}; // extra response headers (Retry-After...)
    // The answer waits (after the delay) until the test calls SefinFalsa::soltar();
    // with comportamento_padrao the processing itself waits, so nothing is issued before.
    bool segurar = false;
    bool corpo_ilegivel = false; // answered as usual, but only the first half of the body goes out
};

// An NFS-e the fake issued.
struct NfseFalsa {
    std::string ambiente; // PRODUCAO or HOMOLOGACAO
    std::string id_dps;
    std::string chave;
    std::string numero;
    std::string dps_xml; // as received, decompressed
    std::string nfse_xml;
};

// A cancellation the fake registered.
struct EventoFalso {
    std::string chave;
    std::string pedido_xml; // as received, decompressed
    std::string evento_xml; // the registered event it answered
};

class SefinFalsa {
public:
    using Manipulador = std::function<RespostaFalsa(const RequisicaoRecebida&, const std::smatch&)>;

    SefinFalsa();
    ~SefinFalsa();
    SefinFalsa(const SefinFalsa&) = delete;
    SefinFalsa& operator=(const SefinFalsa&) = delete;

    int porta() const { return porta_; }
    std::string origem() const; // https://127.0.0.1:{porta}
    // Every national address pointed here, and the test CA as extra authority.
    utils::Servicos servicos() const;
    const std::filesystem::path& ca_pem() const { return ca_pem_; }

    // The test company's e-CNPJ (PKCS#12 with the CA as chain) and its password.
    const std::string& pfx() const;
    std::string senha() const;

    // Answers given, in order, to requests whose method is `metodo` and whose
    // path starts with `prefixo`; once used up the route behaves normally.
    void roteirizar(const std::string& metodo, const std::string& prefixo, RespostaFalsa resposta);
    // A route of its own (full path regex); checked before the built-in ones.
    void adicionar_rota(const std::string& metodo, const std::string& padrao, Manipulador manipulador);

    // The schema set the environment runs ("NT009" unless told otherwise): a
    // DPS that fails it is refused with E1235 and the validator's message.
    void definir_leiaute(std::string leiaute);

    // From now on every NFS-e carries the taxes the national system works out:
    // vISSQN at the DPS's rate (`aliquota_iss` percent when it gives none),
    // vTotalRet (the federal withholdings, plus the ISS when the taker withholds
    // it) and vLiq, which in homologation keeps the withheld ISS, as that
    // environment does.
    void apurar_tributos(double aliquota_iss);

    // Registers a DPS Id as already issued (as if by an earlier run) in one
    // environment; returns the access key.
    std::string marcar_emitida(const std::string& id_dps, const std::string& ambiente = HOMOLOGACAO);

    // `procurador` may sign and fetch for `outorgante` (CNPJs in any punctuation).
    void registrar_procuracao(const std::string& outorgante, const std::string& procurador);
    // The same CNPJ, normalised, or a registered power of attorney.
    bool pode_agir_por(const std::string& procurador, const std::string& outorgante) const;

    // ---- Events: POST /nfse/{chave}/eventos validates the request against
    // pedRegEvento_v1.01.xsd (E1235) and its signature (E0930), and registers
    // a cancellation once (E0840 afterwards, and for a replaced note); GET
    // /nfse/{chave}/eventos/101101/1 answers the registered event. A DPS whose
    // `subst` names a cancelled note is refused (E0046); otherwise the
    // replaced note is recorded as replaced.

    // Cancellations of this note are refused: the deadline has passed (E0835).
    void expirar_prazo_de_cancelamento(const std::string& chave);
    std::vector<EventoFalso> eventos() const;
    // Replaced note's key -> key of the note that replaced it.
    std::map<std::string, std::string> substituidas() const;

    std::vector<RequisicaoRecebida> recebidas() const;
    // Ids of the DPS documents sent for issue (POST /SefinNacional/nfse), in order.
    std::vector<std::string> ids_dps_recebidos() const;
    std::vector<std::string> dps_consultadas() const; // Ids of GET /dps/{id}, in order
    std::vector<NfseFalsa> emitidas() const;
    void limpar_recebidas();
    // Lets every held answer go, now and from now on.
    void soltar();
    // Answers being held right now.
    int seguradas() const;
    // Time spent answering, summed over every request so far: what a client
    // waited for this server (benchmarks subtract it from their own time).
    std::chrono::nanoseconds tempo_atendendo() const { return std::chrono::nanoseconds(nanos_atendendo_.load()); }

private:
    struct Rota {
        std::string metodo;
        std::regex padrao;
        Manipulador manipulador;
    };

    void atender(const httplib::Request& pedido, httplib::Response& resposta);
    RespostaFalsa padrao(const RequisicaoRecebida& pedido);
    RespostaFalsa emitir(const RequisicaoRecebida& pedido);
    RespostaFalsa consultar_dps(const std::string& ambiente, const std::string& id);
    RespostaFalsa consultar_nfse(const std::string& ambiente, const std::string& chave);
    std::string nova_chave(const std::string& id_dps, const std::string& numero) const;
    std::string leiaute() const;
    void esperar(std::chrono::milliseconds atraso);
    void esperar_soltura();
    RespostaFalsa registrar_evento(const RequisicaoRecebida& pedido, const std::string& chave);
    RespostaFalsa consultar_evento(const std::string& ambiente, const std::string& chave, const std::string& tipo,
                                   const std::string& sequencia);
    std::optional<RespostaFalsa> recusar_substituicao(const std::string& ambiente, const std::string& chave_substituida);

    PastaTemporaria pasta_;
    std::filesystem::path ca_pem_;
    std::string ca_texto_;
    std::unique_ptr<httplib::SSLServer> servidor_;
    std::thread thread_;
    int porta_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable parando_cv_;
    bool parando_ = false;
    bool solto_ = false;
    int seguradas_ = 0;
    std::map<std::pair<std::string, std::string>, std::deque<RespostaFalsa>> roteiro_;
    std::vector<Rota> rotas_;
    std::vector<RequisicaoRecebida> recebidas_;
    std::vector<std::string> dps_consultadas_;
    std::vector<NfseFalsa> emitidas_;
    std::set<std::pair<std::string, std::string>> procuracoes_; // {outorgante, procurador}, normalised
    std::vector<EventoFalso> eventos_;
    std::map<std::string, std::string> substituidas_;
    std::vector<std::string> prazo_expirado_;
    long long proximo_numero_ = 1;
    std::string leiaute_ = "NT009";
    std::optional<double> aliquota_iss_;
    std::atomic<std::int64_t> nanos_atendendo_{0};
};

} // namespace lumeva::teste
