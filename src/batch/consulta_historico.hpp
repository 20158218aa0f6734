#pragma once

// One listing of the issue histories of many companies: a filter, the entries
// that pass it with their company, the totals of what is listed, per-company
// summaries (the month, the uncertain notes, the last batch, twelve months of
// revenue) and the exports of a listing (XLSX with its chart, CSV). The
// histories are read through the engine and kept while their files stay as
// they were, so a second listing reads only what changed.

#include "foundation/config_empresa.hpp"
#include "foundation/dinheiro.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumeva::consulta {

using utils::Centavos;

// Keys the batch issuer writes into a history entry besides the engine's, for
// the listing: what the note asked for and what the national system computed.
inline constexpr std::string_view CAMPO_DESCRICAO = "descricao";
inline constexpr std::string_view CAMPO_COMPETENCIA = "competencia";                 // YYYY-MM-DD
inline constexpr std::string_view CAMPO_ISS_RETIDO = "iss_retido";                   // boolean
inline constexpr std::string_view CAMPO_RETENCOES_FEDERAIS = "retencoes_federais";   // reais: INSS, IRRF, PIS/COFINS/CSLL
inline constexpr std::string_view CAMPO_VALOR_ISS = "valor_iss";                     // reais, the NFS-e's vISSQN
inline constexpr std::string_view CAMPO_LOTE = "lote";                               // the batch's start moment

// The listing's keys of a new entry, from the note about to be sent.
nlohmann::ordered_json campos_da_nota(const nlohmann::ordered_json& nota);
// The listing's keys of an issued entry, from its NFS-e: the ISS the national
// system computed. Empty when the XML has none or cannot be read.
nlohmann::ordered_json campos_da_nfse(std::string_view nfse_xml);

// One history entry as the listing needs it.
struct Entrada {
    std::string id;          // the entry's identity (nfse_motor::CAMPO_ID_ENTRADA)
    std::string quando;      // as stored: YYYY-MM-DDTHH:MM:SS
    long long instante = 0;  // `quando` in seconds, for ordering; the least value when not a moment
    std::string lote;        // the batch's start moment; empty in entries written before it was kept
    bool producao = false;
    std::string situacao;    // as stored: "emitida", "rejeitada", "incerta", "cancelada"...
    bool conferir = false;   // issued, the withholdings to be checked
    bool cancelamento_incerto = false;
    bool falta_marca = false; // cancelled or replaced, its PDF without the watermark yet
    std::string nome;
    std::string documento;   // digits (and letters of an alphanumeric CNPJ)
    std::string descricao;   // as typed; older entries: the upper-cased text of their duplicate key
    std::string competencia; // YYYY-MM-DD; empty when unknown
    std::string numero;
    std::string chave;
    std::string detalhe;     // what to know beside the key: the rejection, the divergence, the cancellation...
    nlohmann::ordered_json email; // the note's e-mail to its taker, when one was queued; null otherwise
    Centavos valor;
    Centavos iss;            // the note's ISS; zero when not known (older entries, Simples)
    bool iss_retido = false;
    Centavos retencoes_federais;
    std::string busca;       // name and description folded for search

    // Issued and not cancelled nor replaced: the notes the amounts add up.
    bool em_vigor() const;
    Centavos iss_proprio() const { return iss_retido ? Centavos{} : iss; }
    Centavos iss_retido_valor() const { return iss_retido ? iss : Centavos{}; }
    Centavos liquido() const { return valor - iss_retido_valor() - retencoes_federais; }
};

// The texts the tab, the CLI and the exports show for an entry.
std::string texto_situacao(const Entrada& entrada);  // "EMITIDA — CONFERIR", "NAO EMITIDA", "SUBSTITUÍDA"...
std::string situacao_da_cor(const Entrada& entrada); // the key of the row colour
std::string data_hora_exibida(std::string_view quando);   // "05/10/2026 14:30"; the text as it is when not a moment
std::string competencia_exibida(std::string_view competencia); // "10/2026"; empty when unknown
std::string tomador_exibido(const Entrada& entrada);      // the name, else the document formatted
std::string_view nome_dobrado(const Entrada& entrada);    // the name upper-cased without accents, for ordering

// One company's history as last read.
struct HistoricoEmpresa {
    config_empresa::EntradaEmpresa empresa;
    std::vector<Entrada> entradas; // oldest first, as the file holds them
    std::string erro;              // the user's sentence when the file could not be read (no entries then)
};
using HistoricoLido = std::shared_ptr<const HistoricoEmpresa>;

// The listing of one entry: its company and itself, both alive as long as
// the Listagem (or the Historicos) that holds them.
struct Linha {
    const HistoricoEmpresa* empresa;
    const Entrada* entrada;
};

struct Historicos {
    std::vector<HistoricoLido> empresas; // in the order asked for
};

// Reads histories through the engine and keeps each while its file keeps its
// size and time: listing again after a change reads only the changed files.
// Thread-safe: the window and its jobs may share one.
class LeitorHistoricos {
public:
    Historicos ler(const std::vector<config_empresa::EntradaEmpresa>& empresas);

private:
    struct Guardado {
        std::uintmax_t tamanho = 0;
        std::filesystem::file_time_type gravado{};
        HistoricoLido historico;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Guardado> guardados_; // by company id
};

// The entry's fields from a stored history entry (nlohmann::ordered_json).
Entrada entrada_de(const nlohmann::ordered_json& registro);

// The stored entry `id` (nfse_motor::CAMPO_ID_ENTRADA) of the company's
// history, for what acts on one note (open its files, cancel, replace); none
// when the history no longer holds it.
std::optional<nlohmann::ordered_json> registro_da_entrada(const utils::Empresa& empresa, std::string_view id);

// What to list. Empty or absent members do not filter.
struct Filtro {
    std::vector<std::string> empresas;       // company ids; empty: all of them
    std::optional<std::string> competencia;  // YYYY-MM
    std::optional<std::string> de;           // competence from YYYY-MM-DD, inclusive
    std::optional<std::string> ate;          // competence up to YYYY-MM-DD, inclusive
    std::string situacao;                    // a stored situation, or "conferir"; "emitida" includes "conferir"
    std::optional<bool> producao;
    std::string busca;                       // taker name or document, number, description, key
};

// The situations a filter may name, with their labels, in the order a list shows them.
struct OpcaoSituacao {
    std::string_view codigo;
    std::string_view rotulo;
};
inline constexpr std::array<OpcaoSituacao, 8> SITUACOES{{
    {"emitida", "Emitida"},
    {"conferir", "Emitida — conferir"},
    {"rejeitada", "Rejeitada"},
    {"incerta", "Incerta"},
    {"nao_emitida", "Não emitida"},
    {"nao_enviada", "Não enviada"},
    {"cancelada", "Cancelada"},
    {"substituida", "Substituída"},
}};

// A filter's search text folded once, for many entries.
struct BuscaPreparada {
    std::string texto;   // folded like Entrada::busca
    std::string digitos; // the digits, when the text is a document or a number typed with punctuation
};
BuscaPreparada preparar_busca(std::string_view busca);
bool aceita(const Filtro& filtro, const BuscaPreparada& busca, const HistoricoEmpresa& empresa, const Entrada& entrada);

// What a listing adds up. `quantidade`: every entry listed; the amounts and
// `em_vigor` count only the notes in force among them.
struct Totais {
    std::size_t quantidade = 0;
    std::size_t em_vigor = 0;
    Centavos valor;
    Centavos iss_proprio;
    Centavos iss_retido;
    Centavos retencoes_federais;
    Centavos liquido;
    void somar(const Entrada& entrada);
};

struct Listagem {
    Historicos fontes;
    std::vector<Linha> linhas; // newest first
    Totais totais;
    std::vector<std::string> erros; // one sentence per history that could not be read (its company's name first
                                    // when several companies are listed)
};

// The entries of `historicos` that pass `filtro`, newest first; entries of
// the same moment in the order of the companies given, then newest recorded first.
Listagem listar(Historicos historicos, const Filtro& filtro);

// "10/2026" gives "2026-10"; "05/10/2026" gives "2026-10-05". No value for anything else.
std::optional<std::string> mes_de_texto(std::string_view mm_aaaa);
std::optional<std::string> data_de_texto(std::string_view dd_mm_aaaa);

// ---- Per-company summaries ---------------------------------------------------

struct ReceitaDoMes {
    std::string mes; // YYYY-MM
    Centavos receita;
    Centavos iss;    // own and withheld
};

struct UltimoLote {
    std::string quando; // the first send of the batch, YYYY-MM-DDTHH:MM:SS
    int emitidas = 0;
    int rejeitadas = 0;
};

// What the office panel shows of one company, in its environment (`producao`
// of its record) for the month `mes` (YYYY-MM, by competence). `incertas`
// counts uncertain notes and cancellations of both environments: each needs a
// verification. The last batch: the newest entries of the environment sharing
// their batch mark, or, for entries without it, sent less than 30 minutes apart.
struct ResumoEmpresa {
    int emitidas_no_mes = 0;
    Centavos total_no_mes;
    Centavos iss_proprio_no_mes;
    Centavos iss_retido_no_mes;
    int incertas = 0;
    std::optional<UltimoLote> ultimo_lote;
    std::array<ReceitaDoMes, 12> ultimos_12_meses; // oldest first, ending with `mes`
};
ResumoEmpresa resumir(const HistoricoEmpresa& historico, std::string_view mes);

// ---- Exports -----------------------------------------------------------------

// The listing as a workbook: a sheet "Histórico" with one row per entry and a
// totals row, and a sheet "Meses" with the revenue and ISS per competence month
// and a column chart of them. Replaces a file of that name.
void exportar_xlsx(const Listagem& listagem, const std::filesystem::path& destino);

// The listing as CSV for Excel in Brazil: UTF-8 with a byte-order mark, ";"
// between fields, a decimal comma, CRLF line ends, a totals line last.
void exportar_csv(const Listagem& listagem, const std::filesystem::path& destino);
std::string texto_csv(const Listagem& listagem);

// The listing as one JSON document: {"entradas": [...], "totais": {...}}.
nlohmann::ordered_json como_json(const Listagem& listagem);

namespace detail {
// YYYY-MM-DD in digits (the day not checked against its month).
bool parece_data(std::string_view texto);
} // namespace detail

} // namespace lumeva::consulta
