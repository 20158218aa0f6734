#pragma once

// The company record (empresa.json, or the office's server), DPS numbering, the company's files folder,
// certificates with their protected password, and the company registry.

#include "utils.hpp"

#include <nlohmann/json.hpp>
#include <openssl/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeva::config_empresa {

// ------------------------------------------------------------ company record

// One company's record: an ordered map, so unknown keys and key order survive.
using CadastroEmpresa = nlohmann::ordered_json;

inline constexpr std::string_view ARQUIVO_CONFIG = "empresa.json";
inline constexpr std::string_view PASTA_EMPRESAS = "Empresas";    // beside the program
inline constexpr std::string_view PASTA_NOTAS = "Notas emitidas"; // inside a files folder

const CadastroEmpresa& padrao(); // PADRAO: the eighteen default keys, in their order
// A stored record laid over the defaults: theirs first, in their order, then its own keys.
CadastroEmpresa sobre_o_padrao(const CadastroEmpresa& guardado);
// The record's CNPJ as the registry compares it (utils::normalizar_documento); empty for a blank company.
std::string cnpj_do_cadastro(const CadastroEmpresa& cadastro);

// The company's record, laid over the defaults.
CadastroEmpresa carregar(const utils::Empresa& empresa);
// Writes the whole record through a temporary file of its own and one rename:
// for a record that is new. Changes to a company's record go through
// alterar_cadastro, so that what others changed meanwhile survives.
void salvar(const CadastroEmpresa& config, const utils::Empresa& empresa);
// Changes just `campos` (a null value removes the key) in the record as the
// file holds it now, under the company's lock: a batch, a window and
// lumeva-cli each change their own fields and none writes back another's
// stale ones. Gives the record as saved (as carregar gives it).
CadastroEmpresa alterar_cadastro(const utils::Empresa& empresa, const nlohmann::ordered_json& campos);
// The keys whose values differ from `antes` to `depois`, the removed ones as null.
nlohmann::ordered_json campos_alterados(const CadastroEmpresa& antes, const CadastroEmpresa& depois);
// The largest DPS number the document can carry (15 digits).
inline constexpr long long MAIOR_NDPS = 999'999'999'999'999;

// The DPS number to use now: the file's `ultimo_ndps` plus one, taken and
// saved under the company's lock before it returns; `config` (the caller's
// copy) gets the new counter. ErroValidacao, with nothing spent, when the next
// number would pass MAIOR_NDPS.
long long proximo_ndps(CadastroEmpresa& config, const utils::Empresa& empresa);
// Raises the file's `ultimo_ndps` to `numero` when it is lower (never lowers
// it); gives the counter as saved, which `config` also gets.
long long elevar_ultimo_ndps(CadastroEmpresa& config, const utils::Empresa& empresa, long long numero);
// Writes `ident` into empresa_ativa.txt.
void ativar(std::string_view ident);
// <program folder>/Empresas
std::filesystem::path pasta_das_empresas();
// True when the files folder was created (and recorded and saved) by this call.
bool criar_pasta_arquivos(CadastroEmpresa& config, const utils::Empresa& empresa);
// `pasta_saida`, else "Notas emitidas" in `pasta_arquivos`, else in the former default folder.
std::filesystem::path pasta_notas_emitidas(const CadastroEmpresa& config);
// PASTA_SAIDA_ANTIGA: ~/Documents/NFS-e Emitidas; only recognised and used as a fallback.
std::filesystem::path pasta_saida_antiga();

// ------------------------------------------------------------ certificates

inline constexpr std::string_view ARQUIVO_CERT = "certificado.pfx";

using ChavePrivada = std::shared_ptr<EVP_PKEY>;
using CertificadoX509 = std::shared_ptr<X509>;

struct InfoCertificado {
    ChavePrivada chave;                  // private key of the PKCS#12 file
    CertificadoX509 cert;                // the certificate of that key (the chain is ignored)
    std::string titular;                 // first subject CN, empty when none
    std::string cnpj;                    // 14 digits, empty when none was found
    bool pessoa_fisica = false;          // no CNPJ and the CN ends in ":" and 11 digits (e-CPF)
    std::chrono::sys_seconds validade{}; // notAfter, UTC
    bool vencido = false;                // validade before now
};

// What a caller needs to use a company's certificate: the raw PKCS#12 bytes and
// the plain password (for TLS client authentication) and what was read from it.
struct CertificadoCarregado {
    std::string pfx; // raw bytes of certificado.pfx
    std::string senha;
    InfoCertificado info;
};

struct CertificadoEmUso {
    std::string pfx;
    std::string senha;
    InfoCertificado info;
    bool via_escritorio = false; // the office's certificate, under a power of attorney
};

// Loads OpenSSL's "legacy" provider beside "default" (once, thread-safe), so A1
// files exported with RC2-40/3DES open. Every certificate reader here calls it;
// code that hands PKCS#12 bytes to another OpenSSL user (libcurl) calls it first.
void garantir_provedores_openssl();

// Base64 of the password protected for the current user (DPAPI on Windows; elsewhere
// AES-256-GCM under a per-user key file in utils::pasta_configuracao_usuario()).
// Any failure is a std::runtime_error with the user's sentence.
std::string proteger_senha(std::string_view senha);
// The password back; empty text gives empty text without unprotecting anything.
// Another user's or machine's value, or a damaged one, fails as above.
std::string recuperar_senha(std::string_view protegida);

// <company data folder>/certificado.pfx
std::filesystem::path caminho_certificado(const utils::Empresa& empresa);
bool tem_certificado(const utils::Empresa& empresa);

// The key, its certificate and the other certificates PKCS#12 bytes carry,
// opened with a UTF-8 password; ErroValidacao with the user's sentence when
// the file does not open or holds no key with its certificate.
struct ConteudoPkcs12 {
    ChavePrivada chave;
    CertificadoX509 cert;
    std::vector<CertificadoX509> cadeia;
};
ConteudoPkcs12 abrir_pkcs12(std::string_view dados_pfx, std::string_view senha);

// A certificate's end of validity as the user reads it: DD/MM/AAAA of its UTC day.
std::string data_da_validade(std::chrono::sys_seconds validade);

// Reads PKCS#12 bytes with a UTF-8 password; ErroValidacao with the user's sentence on failure.
InfoCertificado ler_certificado(std::string_view dados_pfx, std::string_view senha);
// Copies the file to the company and stores its protected password in `config`
// (the company's record), which is saved.
InfoCertificado instalar_certificado(const std::filesystem::path& caminho_origem, std::string_view senha,
                                     CadastroEmpresa& config, const utils::Empresa& empresa);
// The company's own installed certificate, its password unprotected from `config`.
CertificadoCarregado carregar_certificado(const CadastroEmpresa& config, const utils::Empresa& empresa);
// The certificate the company (record `config`) really uses: its own, or the
// office's by proxy; the password is the one the record file holds now.
CertificadoEmUso certificado_para(const CadastroEmpresa& config, const utils::Empresa& empresa);
// True when the certificate file the company would use is present (password and validity untested).
bool pode_emitir_e_baixar(const CadastroEmpresa& config, const utils::Empresa& empresa);

// ------------------------------------------------------------ company registry

struct EntradaEmpresa {
    std::string id; // folder name under <data>/empresas
    std::string cnpj;
    std::string razao_social;
    bool producao = false;
    std::string pasta_arquivos;
    std::string tipo = "empresa";   // "empresa" or "escritorio"
    std::string acesso = "proprio"; // "proprio" or "procuracao"
    bool operator==(const EntradaEmpresa&) const = default;
};

// The entry's fields as a JSON object, in the order above.
nlohmann::ordered_json como_json(const EntradaEmpresa& entrada);

// Every company, sorted by (razao_social, else cnpj, else "~", upper-cased; id).
// Fails with the first unreadable record's sentence.
std::vector<EntradaEmpresa> listar_empresas();

// A registered company whose record cannot be read.
struct CadastroIlegivel {
    std::string id;
    std::string erro; // the user's sentence
    bool operator==(const CadastroIlegivel&) const = default;
};

struct EmpresasCadastradas {
    std::vector<EntradaEmpresa> legiveis;    // in the order of listar_empresas
    std::vector<CadastroIlegivel> ilegiveis; // in the order of their ids
};

// Every company, the unreadable records apart: one damaged record does not
// hide the others from a listing or a run over all of them.
EmpresasCadastradas listar_empresas_e_ilegiveis();
// Id of a new company (not activated): blank when `dados` is null or empty,
// otherwise saved as the defaults overlaid with `dados`.
std::string criar_empresa(const CadastroEmpresa& dados = {});
// A new blank company, made the active one.
std::string nova_empresa();
// Company `id` of the registry; ErroValidacao with the user's sentence when none has that id.
utils::Empresa empresa_cadastrada(std::string_view id);
// A company named by its id, its CNPJ/CPF (any punctuation) or its exact
// name (`razao_social`, blanks around it ignored), tried in that order.
// ErroValidacao when none matches; EmpresaAmbigua when several do.
class EmpresaAmbigua : public ErroValidacao {
public:
    using ErroValidacao::ErroValidacao;
};
struct EmpresaEscolhida {
    utils::Empresa empresa;
    // With nothing asked and more than one company registered: the sentence
    // that says which one `id_ativa` is, for whoever did not choose.
    std::string aviso{};
};
// `pedido` empty: the company `id_ativa` (the caller's active company).
EmpresaEscolhida escolher_empresa(std::string_view pedido, std::string_view id_ativa);
// The registered accounting office, if any.
std::optional<EntradaEmpresa> escritorio();
// Empty `cnpj` and no certificado.pfx.
bool em_branco(const utils::Empresa& empresa);
// A company other than company `exceto` whose cnpj equals `cnpj` (digits).
std::optional<EntradaEmpresa> outra_com_cnpj(std::string_view cnpj, std::string_view exceto);

// ------------------------------------------------------------ the data folder's own records

// A record as its store holds it, without the defaults laid under it.
struct CadastroGuardado {
    std::string id;
    CadastroEmpresa cadastro; // null when it cannot be read
    std::string erro{};       // then, the user's sentence
};

// Record keys ending so (the protected passwords) hold what only this computer
// and its user can use: with the office's server they stay in the company's
// local folder (ARQUIVO_DESTE_COMPUTADOR), never on the server.
inline constexpr std::string_view SUFIXO_DESTE_COMPUTADOR = "_protegida";
inline constexpr std::string_view ARQUIVO_DESTE_COMPUTADOR = "neste_computador.json";
bool fica_neste_computador(std::string_view chave);
// A record's keys (or changed fields) split between the server and this computer.
struct PartesDoCadastro {
    CadastroEmpresa do_servidor = CadastroEmpresa::object();
    CadastroEmpresa deste_computador = CadastroEmpresa::object();
};
PartesDoCadastro separar(const CadastroEmpresa& campos);

// The registry as empresa.json files under <data>/empresas, whatever store the
// data folder uses: the folder's own store, and what is copied to the server.
namespace pasta {
// Every company folder, in folder order.
std::vector<CadastroGuardado> listar();
// The stored record; empty when there is none.
CadastroEmpresa ler(const utils::Empresa& empresa);
// `campos` set in the file's record (over the defaults) under the company's lock; gives it as saved.
CadastroEmpresa alterar(const utils::Empresa& empresa, const nlohmann::ordered_json& campos);
void gravar(const CadastroEmpresa& config, const utils::Empresa& empresa);
// Id of a new company folder; its record saved when `dados` is not empty.
std::string criar(const CadastroEmpresa& dados);
// Refused (ErroValidacao) while an issuing job of the company holds its lock.
void excluir(std::string_view ident);
} // namespace pasta

// The lock one issuing job (a batch, a verification of uncertain notes) of the
// company holds, in any process, for its whole run.
inline constexpr std::string_view ARQUIVO_TRAVA_EMISSAO = "emissao.lock";
std::filesystem::path trava_de_emissao(const utils::Empresa& empresa);
inline constexpr std::string_view EXCLUSAO_DURANTE_EMISSAO =
    "Esta empresa está emitindo notas ou verificando notas incertas agora (nesta ou em outra janela, ou pelo "
    "lumeva-cli). Espere terminar para excluí-la.";
// Removes the company's data folder; the files folder beside the program is left alone.
// Refused (ErroValidacao) while an issuing job of the company holds its lock.
void excluir_empresa(std::string_view ident);
// Start-up: data folder, migrations of earlier layouts, an active company that exists.
void preparar();
// Moves files folders lying directly in the program folder into "Empresas".
void mover_para_pasta_empresas();

} // namespace lumeva::config_empresa
