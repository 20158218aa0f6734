#pragma once

// Where the issuer keeps what several desks of one office share: the company
// registry and records, each company's history, its DPS counter and its
// issuing lock. Two back ends: the data folder (files, the default, no server)
// and the office's PostgreSQL server. Callers get one through
// nfse_motor::armazem_de (the registry through config_empresa) and never ask which.

#include "foundation/config_empresa.hpp"
#include "foundation/utils.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeva::armazem {

using Registro = nlohmann::ordered_json;

// `campos` set in an entry: an existing key keeps its place, a new one goes
// last, a null value removes the key (no entry holds a null).
void aplicar_campos(Registro& registro, const Registro& campos);

// Held by one issuing job of a company for its whole run; released on destruction.
class TravaDeEmissao {
public:
    virtual ~TravaDeEmissao() = default;
};

class Armazem {
public:
    virtual ~Armazem() = default;

    // ---- history: entries in the order they were written
    virtual std::vector<Registro> carregar_historico(const utils::Empresa& empresa) = 0;
    // Entries whose "quando" starts with one of the texts between `de` and
    // `ate` (both "YYYY-MM-DD..." prefixes, inclusive), oldest first.
    virtual std::vector<Registro> historico_do_periodo(const utils::Empresa& empresa, std::string_view de,
                                                       std::string_view ate) = 0;
    // The entries of one environment whose duplicate key is among
    // `assinaturas`, oldest first: what a batch checks before issuing those
    // notes, without reading the whole history.
    virtual std::vector<Registro> historico_das_notas(const utils::Empresa& empresa, bool producao,
                                                     const std::vector<std::string>& assinaturas) = 0;
    // `registro` carries its "id_entrada". An entry that blocks ("emitida" or
    // "incerta") while another blocking entry of the same environment holds
    // its duplicate key is refused with NotaJaRegistrada, unless it carries
    // "repetida": true (the user asked to issue it again).
    virtual void registrar_historico(const utils::Empresa& empresa, const Registro& registro) = 0;
    // `campos` set in entry `id_entrada` (null removes a key); ErroValidacao
    // when there is no such entry.
    virtual void atualizar_historico(const utils::Empresa& empresa, std::string_view id_entrada,
                                     const Registro& campos) = 0;

    // ---- DPS counter (`config` is the caller's copy of the record; it gets the new value)
    virtual long long proximo_ndps(config_empresa::CadastroEmpresa& config, const utils::Empresa& empresa) = 0;
    virtual long long elevar_ultimo_ndps(config_empresa::CadastroEmpresa& config, const utils::Empresa& empresa,
                                         long long numero) = 0;

    // ---- issuing lock: utils::TravaOcupada when another job holds it
    virtual std::unique_ptr<TravaDeEmissao> travar_emissao(const utils::Empresa& empresa) = 0;

    // ---- company registry: each record as stored, without the defaults laid
    // under it and without the keys that stay on each computer
    // Every company, by id, in one read.
    virtual std::vector<config_empresa::CadastroGuardado> listar_cadastros() = 0;
    // None when the server has no company of that id (the data folder gives
    // any id its record, empty when it has none).
    virtual std::optional<Registro> ler_cadastro(std::string_view id) = 0;
    // `campos` set in the record as stored now (null removes a key), in one
    // step no other writer splits; gives the record as stored. ErroValidacao
    // when the company is not (or no longer) registered.
    virtual Registro alterar_cadastro(std::string_view id, const Registro& campos) = 0;
    // Replaces the whole record of a registered company.
    virtual void gravar_cadastro(std::string_view id, const Registro& cadastro) = 0;
    // A new company with `cadastro`, under `id_desejado` when that is free (a
    // copy keeps its id), else under a new id no one has used; gives its id.
    // CnpjJaCadastrado when another company holds its CNPJ.
    virtual std::string criar_empresa(const Registro& cadastro, std::string_view id_desejado) = 0;
    virtual void excluir_empresa(std::string_view id) = 0;

    // ---- copy from another store
    // Adds the entries of another store's history of the company (oldest
    // first) that this one lacks, and gives how many. When this one also
    // holds entries the other lacks, the two histories differ: refused with
    // HistoricosDiferentes unless `juntar`. Two copies at once add each entry once.
    virtual std::size_t importar_historico(const utils::Empresa& empresa, const std::vector<Registro>& entradas,
                                           bool juntar) = 0;
};

// A second blocking entry for the same note.
class NotaJaRegistrada : public ErroValidacao {
public:
    using ErroValidacao::ErroValidacao;
};

// The company's history here and the one being copied in each hold notes the other lacks.
class HistoricosDiferentes : public ErroValidacao {
public:
    using ErroValidacao::ErroValidacao;
};

// A second company with a CNPJ the registry already holds.
class CnpjJaCadastrado : public ErroValidacao {
public:
    using ErroValidacao::ErroValidacao;
};

// The office's server did not do what was asked (it refused the statement,
// or it cannot be reached). Never an answer about the note itself: a batch
// stops instead of reading it as the national system's refusal.
class ErroDoBanco : public ErroValidacao {
public:
    using ErroValidacao::ErroValidacao;
};

// The office's server cannot be reached, or the connection dropped: whatever
// was under way is not written, and a batch stops instead of going on.
class BancoIndisponivel : public ErroDoBanco {
public:
    using ErroDoBanco::ErroDoBanco;
};

// ---- the office's server -----------------------------------------------------

// What this data folder stores to reach the server (banco.json); the password
// protected as the certificate password is.
struct ConexaoBanco {
    std::string host;
    std::string porta;
    std::string banco;
    std::string usuario;
    std::string senha_protegida;
    std::string sslmode = "verify-full";
    std::string ca; // CA file that signed the server's certificate; empty: the system's
    bool operator==(const ConexaoBanco&) const = default;
};

inline constexpr std::string_view ARQUIVO_BANCO = "banco.json";
// A libpq connection string that overrides the stored connection (scheduled runs).
inline constexpr std::string_view VARIAVEL_BANCO = "LUMEVA_BANCO";

std::filesystem::path arquivo_banco();
// The stored connection, if this data folder has one.
std::optional<ConexaoBanco> conexao_guardada();
void guardar_conexao(const ConexaoBanco& conexao);
void esquecer_conexao();
// A libpq URI ("postgresql://user:senha@host:5432/banco?sslmode=verify-full&sslrootcert=ca.pem")
// read into the stored form, its password protected. ErroValidacao when it is not one.
ConexaoBanco conexao_de_uri(std::string_view uri);

// Versions a connection reports.
struct SituacaoBanco {
    std::string descricao;     // "host:porta/banco (usuário)", never the password
    std::string versao_servidor;
    int versao_esquema = 0;    // the schema the server holds (after this program's migrations)
    int versao_do_programa = 0;
};

inline constexpr int VERSAO_ESQUEMA = 3;

// The server store this data folder uses: LUMEVA_BANCO, else the stored
// connection; none when neither is set. One store per connection for the
// process.
std::shared_ptr<Armazem> banco_do_escritorio();
// Connects (migrating the schema when it is older) and reports the versions;
// ErroValidacao with the user's sentence when the server cannot be reached or
// holds a newer schema.
SituacaoBanco testar(const ConexaoBanco& conexao);
SituacaoBanco testar_conexao_atual();

// A store on the server of `conninfo` (a libpq connection string or URI): for
// tests and benchmarks, which point it at their own cluster.
std::shared_ptr<Armazem> abrir_banco(std::string_view conninfo);

} // namespace lumeva::armazem
