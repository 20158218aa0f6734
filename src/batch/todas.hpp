#pragma once

// The office's desk over every registered company: the state of each
// company's own input sheet (rows ready to issue, nothing to issue, no sheet,
// changed since its last batch), issuing every ready sheet one company after
// another through the batch issuer, settling the uncertain notes of every
// company, and each company's certificate validity for the alerts. Every
// function here is handed its companies; none looks up the active one.

#include "batch/lote.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/dinheiro.hpp"
#include "spreadsheet/consultas.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeva::todas {

using config_empresa::CadastroEmpresa;
using nfse_motor::Nota;

// ---- Each company's sheet ---------------------------------------------------

// The record key where a batch of the company's own sheet notes which saved
// version of the sheet it read: {"tamanho", "modificada", "quando"}.
inline constexpr std::string_view CHAVE_PLANILHA_DO_ULTIMO_LOTE = "planilha_do_ultimo_lote";

// What tells one saved version of a sheet from another.
struct ImpressaoPlanilha {
    std::uintmax_t tamanho = 0;
    long long modificada = 0; // the file clock's ticks
    bool operator==(const ImpressaoPlanilha&) const = default;
};
// No value when there is no file at `caminho`.
std::optional<ImpressaoPlanilha> impressao_da_planilha(const std::filesystem::path& caminho);
// Whether `caminho` is the company's own sheet (record `config`), however it is spelt.
bool e_a_planilha_da_empresa(const std::filesystem::path& caminho, const CadastroEmpresa& config);
// Notes in the company's record (only that key changes) that a batch read this version of its sheet.
void registrar_lote_da_planilha(const utils::Empresa& empresa, const ImpressaoPlanilha& impressao);
// Whether `atual` is not the version the company's last batch read; false
// when no batch of its sheet was recorded, or there is no sheet now.
bool alterada_desde_o_ultimo_lote(const CadastroEmpresa& config, const std::optional<ImpressaoPlanilha>& atual);

enum class Estado {
    sem_planilha,  // no files folder, or no "Planilha NFS-e - {regime}.xlsx" in it
    ilegivel,      // the record or the sheet cannot be read: `erro` says why
    nada_a_emitir, // every row issued before, in error, marked "N", or none at all
    prontas,       // rows ready to issue
};
// "sem_planilha", "ilegivel", "nada_a_emitir", "prontas": for scripts.
std::string_view codigo(Estado estado);

// One company's sheet as read now, each row situated against its history.
struct PlanilhaEmpresa {
    utils::Empresa empresa;
    CadastroEmpresa config{};     // the record as read (null when unreadable)
    std::filesystem::path caminho{}; // empty when the company has no files folder
    Estado estado = Estado::sem_planilha;
    std::string erro{};           // ilegivel: the user's sentence
    bool alterada = false;        // alterada_desde_o_ultimo_lote
    std::optional<ImpressaoPlanilha> impressao{};
    std::vector<Nota> notas{};    // every row read, in sheet order
    std::vector<lote::SituacaoInicial> situacoes{}; // one per row of `notas`
    int desconsideradas = 0;      // rows marked "N"

    std::string razao_social() const;
    bool producao() const;
    std::vector<Nota> prontas() const; // the rows "ok", in sheet order
    int quantas_prontas() const;
    utils::Centavos total_prontas() const;
};

// The sheet of `empresa` read with `consultas` (the takers' lookups) and
// situated against its history. Never fails: what cannot be read is `ilegivel`.
PlanilhaEmpresa ler_planilha_da_empresa(const utils::Empresa& empresa, const planilha::Consultas& consultas,
                                        bool permitir_repetidas = false);
// Every registered company (unreadable records included, as `ilegivel`), in the list's order.
std::vector<utils::Empresa> empresas_cadastradas();
std::vector<PlanilhaEmpresa> ler_planilhas(const std::vector<utils::Empresa>& empresas,
                                           const planilha::Consultas& consultas, bool permitir_repetidas = false);

// The state in a few words for a row of the panel: "Sem planilha",
// "Nada a emitir", "3 prontas — R$ 1.500,00", "Alterada desde o último lote — 3 prontas — ...".
std::string texto_estado(const PlanilhaEmpresa& planilha);

// ---- Issuing every ready sheet -----------------------------------------------

// Where a run stands, on the worker thread: company `empresa` of `empresas`
// (from 0) and its note `nota` of `notas` (from 0, the ready rows of that
// company), with the batch issuer's situation and text for that note.
struct Andamento {
    std::string id; // the company's
    std::size_t empresa = 0;
    std::size_t empresas = 0;
    std::size_t nota = 0;
    std::size_t notas = 0;
    std::string razao_social;
    std::string situacao;
    std::string texto;
};
// "empresa 3 de 12 — nota 40 de 300"
std::string texto_andamento(const Andamento& andamento);

// One company's outcome in a run. `erro`: why its sheet could not be read, or
// why its batch did not run or broke off (certificate, another issuing job, a
// file that could not be written); its ready rows not sent count among
// `puladas`. `contagem` counts every row of its sheet, as lote::contar does.
struct ResumoEmpresa {
    utils::Empresa empresa;
    std::string razao_social;
    std::string cnpj;
    bool producao = false;
    std::filesystem::path planilha{};
    Estado estado = Estado::sem_planilha; // as read before the run
    bool emitida = false;                 // its batch ran (not reached after a stop, or not ready)
    lote::ContagemLote contagem{};
    lote::ResultadoLote lote{}; // its folder, workbook, warnings and each note's result
    std::string erro{};
    // Every row issued now or before and nothing left to check or read.
    bool tudo_emitido() const;
};

struct ResultadoTodas {
    std::vector<ResumoEmpresa> empresas; // one per sheet handed in, in that order
    lote::ContagemLote total{};          // the companies' counts summed
    bool parado = false;                 // the stop was asked for
};

struct OpcoesTodas {
    std::function<void(const Andamento&)> avisar{};
    // Each sheet as its turn comes, before anything of it is sent (also those not ready).
    std::function<void(const PlanilhaEmpresa&)> ao_comecar_empresa{};
    // Each note's result as soon as it is final (also for those not sent after a stop).
    std::function<void(const utils::Empresa&, const lote::ResultadoNota&)> ao_concluir{};
    // Each company's summary as soon as it is done (also those not ready).
    std::function<void(const ResumoEmpresa&)> ao_terminar_empresa{};
    // Asked before every note (never during a send); once it answers yes, the
    // remaining notes and companies are "pulada" and nothing more is sent.
    lote::DeveParar deve_parar{};
    lote::Conexao conexao{};
    bool permitir_repetidas = false;
};

// Issues the ready rows of every sheet in `planilhas` whose state is
// `prontas`, one company after another, each through lote::emitir_lote under
// that company's own issuing lock (the progress counts only these companies);
// the others only get their summary. A company whose batch cannot run (no
// certificate, expired, locked by another job) gets its sentence in `erro`
// and the run goes on with the next.
ResultadoTodas emitir_todas(const std::vector<PlanilhaEmpresa>& planilhas, const OpcoesTodas& opcoes = {});

// ---- Settling the uncertain notes of every company ----------------------------

// Whether the company's history holds something only the national system
// can settle: an uncertain note, an uncertain cancellation, files owed by an
// issued note.
bool tem_algo_a_conferir(const utils::Empresa& empresa);

struct ConferenciaEmpresa {
    utils::Empresa empresa;
    std::string razao_social;
    std::vector<std::string> textos{}; // as lote::verificar_incertas gives them
    std::string erro{};                // why it could not be settled (or finish)
};

// lote::verificar_incertas for every company of `empresas` that has something
// to settle, in order; a company that fails gets its sentence and the others
// go on. `a_cada(empresa, texto)` hears each text as soon as it is known; the
// stop is asked before each company.
std::vector<ConferenciaEmpresa> conferir_todas(
    const std::vector<utils::Empresa>& empresas, const lote::Conexao& conexao = {},
    const std::function<void(const ConferenciaEmpresa&, const std::string&)>& a_cada = {},
    const lote::DeveParar& deve_parar = {});

// ---- Certificate validity -------------------------------------------------------

// Certificates expiring within these many days are brought up, the second as urgent.
inline constexpr int DIAS_ALERTA_CERTIFICADO = 30;
inline constexpr int DIAS_URGENTE_CERTIFICADO = 15;

enum class SituacaoCertificado { sem_certificado, ilegivel, valido, vencido };

struct ValidadeCertificado {
    SituacaoCertificado situacao = SituacaoCertificado::sem_certificado;
    std::chrono::sys_seconds validade{}; // valido, vencido: the end of validity
    long long dias = 0;                  // whole days left; negative once expired
    bool via_escritorio = false;         // the office's certificate, by proxy
    std::string erro{};                  // sem_certificado, ilegivel: the user's sentence
};

// "sem_certificado", "ilegivel", "valido", "vencido": for scripts.
std::string_view codigo(SituacaoCertificado situacao);

// The certificate the company uses (its own, or the office's by proxy) as of `agora`.
ValidadeCertificado validade_do_certificado(const CadastroEmpresa& config, const utils::Empresa& empresa,
                                            std::chrono::sys_seconds agora);
// "vence em 12 dias (30/12/2026)", "vence hoje (18/12/2026)", "venceu em 01/12/2026",
// "sem certificado"; the office's certificate says so.
std::string texto_validade(const ValidadeCertificado& validade);

struct CertificadoDaEmpresa {
    std::string id;
    std::string razao_social;
    std::string cnpj;
    ValidadeCertificado validade;
};
// Every readable company's certificate, in the list's order.
std::vector<CertificadoDaEmpresa> certificados_das_empresas(std::chrono::sys_seconds agora);
// The certificates to bring up: expired or within DIAS_ALERTA_CERTIFICADO days,
// soonest first; a company using the office's certificate is left to the office's line.
std::vector<CertificadoDaEmpresa> certificados_em_alerta(const std::vector<CertificadoDaEmpresa>& certificados);
// The one start-up notice for those certificates; empty when there are none.
std::string aviso_de_certificados(const std::vector<CertificadoDaEmpresa>& em_alerta);

} // namespace lumeva::todas
