#pragma once

// The issuing engine: the DPS document, its signature, the calls to the
// national issuing API (Sefin Nacional) and the company's issue history.

#include "engine/nota.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/erros.hpp"
#include "foundation/servicos.hpp"

#include <libxml/tree.h>
#include <nlohmann/json.hpp>
#include <openssl/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumeva::armazem {
class Armazem;
}

namespace lumeva::nfse_motor {

using config_empresa::CadastroEmpresa;
using config_empresa::CertificadoX509;
using config_empresa::ChavePrivada;

inline constexpr std::string_view VERSAO_APP = "Pravelin1.0";
inline constexpr std::string_view NAMESPACE_NFSE = "http://www.sped.fazenda.gov.br/nfse";
inline constexpr std::string_view LEIAUTE_NOVO = "NT009";
inline constexpr std::string_view LEIAUTE_ANTIGO = "v1.01";
inline constexpr std::string_view ARQUIVO_HISTORICO = "historico.json";

// Largest decompressed payload accepted from the network.
inline constexpr std::size_t LIMITE_DESCOMPACTADO = 50u * 1024u * 1024u;

// How far a send that broke off got. Only `nao_saiu` says that the national
// system cannot have received it (the name did not resolve, the connection was
// refused, the TLS handshake failed); `sem_resposta` is a send that got no
// HTTP answer at all (time-out, dropped connection); `resposta_ruim` an answer
// that could not be trusted.
enum class AlcanceDoEnvio { resposta_ruim, sem_resposta, nao_saiu };

// A send to the national API that broke off: the note may have been issued,
// unless `alcance()` is `nao_saiu`.
class ErroComunicacao : public std::runtime_error {
public:
    explicit ErroComunicacao(const std::string& mensagem, AlcanceDoEnvio alcance = AlcanceDoEnvio::resposta_ruim)
        : std::runtime_error(mensagem), alcance_(alcance)
    {}
    AlcanceDoEnvio alcance() const { return alcance_; }

private:
    AlcanceDoEnvio alcance_;
};

// A failure of the HTTPS client itself: a transport failure (status 0) or an
// error status answered to a query. `nao_saiu`: the request provably never
// left this computer.
class ErroHttp : public std::runtime_error {
public:
    ErroHttp(const std::string& mensagem, long status, bool nao_saiu = false)
        : std::runtime_error(mensagem), status_(status), nao_saiu_(nao_saiu)
    {}
    long status() const { return status_; }
    bool nao_saiu() const { return nao_saiu_; }

private:
    long status_;
    bool nao_saiu_;
};

// ---- Owned C handles ----------------------------------------------------

struct LiberarDocumentoXml {
    void operator()(xmlDoc* documento) const noexcept { xmlFreeDoc(documento); }
};
using DocumentoXml = std::unique_ptr<xmlDoc, LiberarDocumentoXml>;

// ---- DPS document -----------------------------------------------------

std::string montar_id_dps(const CadastroEmpresa& config, long long ndps);

// The DPS document (root `DPS`, unsigned) and its Id.
std::pair<DocumentoXml, std::string> montar_xml_dps(const CadastroEmpresa& config, const Nota& nota, long long ndps,
                                                    bool producao, std::string_view leiaute = LEIAUTE_NOVO);

// ---- Signing and serialising --------------------------------------------

// Appends the enveloped XML-DSig signature of the root's child whose Id is
// `id_dps` (infDPS of a DPS, infPedReg of an event request) as the root's last
// child and hands the document back.
DocumentoXml assinar_xml(DocumentoXml dps, std::string_view id_dps, EVP_PKEY& chave, X509& cert);

// UTF-8 with the XML declaration and no whitespace added between elements.
std::string serializar_xml(const xmlDoc& documento);

// The signer's key and certificate, and the other certificates a PKCS#12
// carries. Fails with ErroValidacao when the file does not open.
using config_empresa::abrir_pkcs12;
using config_empresa::ConteudoPkcs12;

// ---- Events (cancellation) ------------------------------------------------

inline constexpr std::string_view EVENTO_CANCELAMENTO = "101101";
inline constexpr std::string_view DESCRICAO_CANCELAMENTO = "Cancelamento de NFS-e";

// The unsigned cancellation request (`pedRegEvento`) of the note `chave` by
// the company `config`, and its Id ("PRE" + key + "101101"). `motivo` is
// "1", "2" or "9"; `texto` the explanation (15 to 255 characters).
std::pair<DocumentoXml, std::string> montar_pedido_cancelamento(const CadastroEmpresa& config, std::string_view chave,
                                                                std::string_view motivo, std::string_view texto,
                                                                bool producao);

// ---- National issuing API -----------------------------------------------

struct Prazos {
    std::chrono::milliseconds envio{60'000};
    std::chrono::milliseconds consulta{30'000};
};

struct NfseEmitida {
    std::string chave;
    std::string xml;
};

// A client of the national issuing API for a run of calls (a batch, a
// verification): the certificate is opened and checked once and the TLS
// connection is kept from one call to the next. One thread at a time. Fails
// with ErroValidacao when the PKCS#12 does not open or a certificate expired.
class ClienteNacional {
public:
    ClienteNacional(std::string_view dados_pfx, std::string_view senha,
                    const utils::Servicos& servicos = utils::servicos(), const Prazos& prazos = {});
    ~ClienteNacional();
    ClienteNacional(ClienteNacional&&) noexcept;
    ClienteNacional& operator=(ClienteNacional&&) noexcept;

    NfseEmitida enviar_dps(std::string_view xml_assinado, bool producao);
    // The access key of the note the DPS became; no value when the national
    // system does not know the Id.
    std::optional<std::string> consultar_dps(std::string_view id_dps, bool producao);
    std::string baixar_nfse(std::string_view chave, bool producao);
    long long ultimo_ndps_no_portal(const CadastroEmpresa& config, bool producao);
    // Registers the signed event request against the note `chave`; gives the
    // registered event's XML. A refusal is an ErroValidacao with the national
    // text; a send whose outcome is unknown an ErroComunicacao.
    std::string registrar_evento(std::string_view xml_assinado, std::string_view chave, bool producao);
    // The registered event of that type and sequence; no value when the
    // national system has none.
    std::optional<std::string> consultar_evento(std::string_view chave, std::string_view tipo, int sequencia,
                                                bool producao);

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

// The same calls, each on a client of its own.
NfseEmitida enviar_dps(std::string_view xml_assinado, std::string_view dados_pfx, std::string_view senha, bool producao,
                       const utils::Servicos& servicos = utils::servicos(), const Prazos& prazos = {});
std::optional<std::string> consultar_dps(std::string_view id_dps, std::string_view dados_pfx, std::string_view senha,
                                         bool producao, const utils::Servicos& servicos = utils::servicos(),
                                         const Prazos& prazos = {});
std::string baixar_nfse(std::string_view chave, std::string_view dados_pfx, std::string_view senha, bool producao,
                        const utils::Servicos& servicos = utils::servicos(), const Prazos& prazos = {});
long long ultimo_ndps_no_portal(const CadastroEmpresa& config, std::string_view dados_pfx, std::string_view senha,
                                bool producao, const utils::Servicos& servicos = utils::servicos(),
                                const Prazos& prazos = {});

// ---- Network payloads ---------------------------------------------------

std::string gzip_base64(std::string_view dados);
// Refuses invalid Base64 or gzip, and payloads that decompress past `limite`.
std::string base64_gunzip(std::string_view texto, std::size_t limite = LIMITE_DESCOMPACTADO);

// Parses XML received from outside: no network access, no entity expansion.
DocumentoXml ler_xml_externo(std::string_view bytes);

// What the national system returns is checked before it names a file or a
// path: an NFS-e number has 1 to 15 digits, an access key 50 of [0-9A-Z].
inline constexpr std::size_t DIGITOS_NUMERO_NFSE = 15;
inline constexpr std::size_t TAMANHO_CHAVE_ACESSO = 50;
bool numero_nfse_valido(std::string_view numero);
bool chave_acesso_valida(std::string_view chave);

// ---- Issue history --------------------------------------------------------

using RegistroHistorico = nlohmann::ordered_json;

// Where the history, the DPS counter and the issuing lock of a company live:
// the office's server when this data folder is connected to one (or
// LUMEVA_BANCO names one), else the data folder. Every function below goes
// through it; an unreachable server fails with its sentence, never falling
// back to the files.
std::shared_ptr<armazem::Armazem> armazem_de(const utils::Empresa& empresa);
// The data folder's own store, whatever the connection (the copy to the server).
std::shared_ptr<armazem::Armazem> armazem_da_pasta();

// One company's copy from the data folder into the office's server.
struct ResumoCopia {
    std::string id;
    std::string cnpj;
    std::string razao_social;
    std::string id_no_banco{}; // the company's id on the server, where its local folder now is; empty when it is not
    std::string cadastro{};    // "copiado", or "ja_no_banco" (the server's record kept)
    std::size_t copiadas = 0;  // entries added now (0: all were there)
    long long ultimo_ndps = 0; // the server's counter after the copy
    std::string erro{};        // the sentence when this company was not copied
};
// Copies every company of the data folder (its record, history and DPS
// counter) into the server this data folder is connected to; idempotent. A
// company whose CNPJ the server holds keeps the server's record; one whose id
// the server gives another company gets a new id. Either way its local folder
// (certificate, this computer's keys) goes to the folder of its id on the
// server. A company whose history differs from the server's is left out with
// its sentence unless `juntar`. Records and histories stay in the files as a
// backup, no longer read while connected.
std::vector<ResumoCopia> copiar_para_o_banco(bool juntar = false);

std::string assinatura_nota(const Nota& nota, bool producao);
// Every entry carries an identity of its own under this key, which every
// update names: DPS Ids repeat after a lowered counter, entries never do.
// Entries written before it existed get theirs the first time the file is
// read (derived from their place and content, so every reader agrees) and
// keep it from the next write on.
inline constexpr std::string_view CAMPO_ID_ENTRADA = "id_entrada";
std::string id_da_entrada(const RegistroHistorico& registro);

std::vector<RegistroHistorico> carregar_historico(const utils::Empresa& empresa);
// Appends one entry and gives its identity: the one it carries, or a new one
// written as its last key.
std::string registrar_historico(const utils::Empresa& empresa, const RegistroHistorico& registro);
// Sets `campos` in the entry `id_entrada`; a null value removes the key. An
// update that finds no such entry fails (ErroValidacao) and writes nothing.
void atualizar_historico(const utils::Empresa& empresa, std::string_view id_entrada,
                         const nlohmann::ordered_json& campos);
// The newest entry of the note `chave` (its access key) in that environment:
// the one an event against an issued note acts on.
std::optional<RegistroHistorico> entrada_da_nota(const utils::Empresa& empresa, std::string_view chave,
                                                 bool producao);
// The issued and uncertain entries of one environment by duplicate key, later entries winning.
std::map<std::string, RegistroHistorico> ja_emitidas(const utils::Empresa& empresa, bool producao);
// The entries of one environment about `notas` (their duplicate keys), oldest
// first: what a batch checks, without reading the whole history.
std::vector<RegistroHistorico> historico_das_notas(const utils::Empresa& empresa, bool producao,
                                                   const std::vector<Nota>& notas);
// ja_emitidas for `notas` alone.
std::map<std::string, RegistroHistorico> ja_emitidas(const utils::Empresa& empresa, bool producao,
                                                     const std::vector<Nota>& notas);

// ---- Inner pieces, open to tests ------------------------------------------

namespace detail {

// Two decimals of the stored double, an exact tie going to the even digit;
// text is parsed first. Fails with ErroValidacao on text that is no number.
std::string valor(const nlohmann::ordered_json& v);

xmlNode* sub(xmlNode* pai, std::string_view tag, std::optional<std::string_view> texto = std::nullopt);
void trib_federal_presumido(xmlNode* trib, const Nota& nota, std::string_view leiaute);
void ibscbs(xmlNode* inf, const Nota& nota);

// `resposta_texto` is the raw body, `status` the HTTP status.
std::string descrever_erros(const nlohmann::json& corpo, long status, std::string_view resposta_texto);
// A refusal that gives no list of errors: a sentence with the status, what to do, and the start of the body.
std::string recusa_sem_motivo(long status, std::string_view resposta_texto);

// What the national API's answers mean, apart from the transport: the issued
// note or the failure to throw, the DPS's access key if issued, the NFS-e XML.
struct RespostaHttp;
NfseEmitida ler_resposta_envio(const RespostaHttp& resposta);
std::optional<std::string> ler_resposta_consulta_dps(const RespostaHttp& resposta, const std::string& caminho);
std::string ler_resposta_nfse(const RespostaHttp& resposta, const std::string& caminho);
std::string ler_resposta_evento(const RespostaHttp& resposta);
std::optional<std::string> ler_resposta_consulta_evento(const RespostaHttp& resposta, const std::string& caminho);

// The moment as the DPS writes it: fixed offset -03:00.
std::string dh_emissao(std::chrono::system_clock::time_point agora);

} // namespace detail

} // namespace lumeva::nfse_motor
