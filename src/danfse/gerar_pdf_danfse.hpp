#pragma once

// The DANFSe of an NFS-e XML: the display texts read from the note and the
// one-page PDF replayed from the page template in the resource folder.
//
// Every failure is an ErroValidacao whose message is a complete sentence;
// callers keep the note and report the missing PDF with it.

#include "foundation/erros.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode; // libxml2

namespace lumeva::gerar_pdf_danfse {

using Texto = std::optional<std::string>; // no value when the note lacks the item

// ---------------------------------------------------------------------------
// Display texts of one note

struct DadosIbsCbs {
    std::string cst_cclasstrib;
    std::string indicador_operacao;
    std::string exclusoes_base;
    std::string base_apos_exclusoes;
    std::string red_aliq;
    std::string aliq_ibs_uf_mun;
    std::string aliq_efet_mun_ibs;
    std::string valor_apurado_mun_ibs;
    std::string aliq_efet_est_ibs;
    std::string valor_apurado_est_ibs;
    std::string valor_total_ibs;
    std::string aliq_cbs;
    std::string aliq_efet_cbs;
    std::string valor_total_cbs;
    std::string total_ibscbs;
};

// One party of the note other than the emitter (taker, recipient, intermediary).
struct DadosParte {
    std::string doc;
    std::string inscricao; // municipal registration (IM)
    std::string fone;
    std::string nome;
    std::string cidade_uf;
    std::string ibge_cep;
    std::string endereco;
    std::string email;
};

struct DadosDanfse {
    std::string chave;
    Texto numero_nfse;
    std::string competencia;
    std::string dh_emissao_nfse;
    Texto n_dps;
    Texto serie_dps;
    std::string dh_emissao_dps;
    std::string finalidade;
    std::string prest_doc;
    std::string prest_fone;
    Texto prest_nome;
    std::string prest_municipio_uf;
    std::string prest_ibge_cep;
    std::string prest_endereco;
    std::string prest_email;
    std::string tomador_doc;
    std::string tomador_nome;
    std::string tomador_cidade_uf;
    std::string tomador_ibge_cep;
    std::string tomador_endereco;
    std::string ctribnac;
    std::string xtribnac;
    std::string nbs;
    std::string local_prestacao_uf;
    std::string local_incidencia_uf;
    Texto descricao;
    std::string valor;
    std::string valor_fmt;
    std::string retencao_issqn;
    std::string texto_simples_nacional;
    std::string texto_regime_apuracao;
    std::string bc_issqn;
    std::string aliquota_aplicada;
    std::string issqn_apurado;
    std::string total_deducoes;
    std::string total_retencoes;
    std::string valor_liquido;
    std::string totais_aproximados;
    std::string irrf;
    std::string contrib_prev;
    std::string csll;
    std::string pis;
    std::string cofins;
    std::string desc_contrib_sociais;
    std::optional<DadosIbsCbs> ibscbs; // empty unless both IBSCBS groups exist

    // Header and identification slots: the schema's description of each code,
    // the code itself when the schema has none, "-" when the note has no value.
    std::string municipio_emissao; // "{xLocEmi} - {UF}"
    std::string ambiente_gerador;
    std::string tipo_ambiente;
    bool homologacao = false; // tpAmb 2: the note has no legal value
    std::string emitente_nfse;
    std::string situacao_nfse;
    std::string prest_inscricao;
    std::string tomador_inscricao;
    std::string tomador_fone;
    std::string tomador_email;
    std::string tributacao_issqn;        // tribISSQN
    std::string desconto_incondicionado; // vDescIncond
    std::string desconto_condicionado;   // vDescCond
    // A recipient other than the taker, and the intermediary: drawn as blocks.
    std::optional<DadosParte> destinatario;
    bool destinatario_eh_tomador = true; // without a block: which sentence the page shows
    std::optional<DadosParte> intermediario;
};

// Text tables, keyed by the XML codes.
using TabelaTextos = std::map<std::string, std::string, std::less<>>;
extern const TabelaTextos TEXTO_RETENCAO_ISSQN;
extern const TabelaTextos TEXTO_SIMPLES_NACIONAL;
extern const TabelaTextos TEXTO_FINALIDADE;
extern const TabelaTextos TEXTO_RET_PISCOFINS;
extern const TabelaTextos TEXTO_AMBIENTE_GERADOR;
extern const TabelaTextos TEXTO_TIPO_AMBIENTE;
extern const TabelaTextos TEXTO_EMITENTE;
extern const TabelaTextos TEXTO_SITUACAO;
extern const TabelaTextos TEXTO_TRIBUTACAO_ISSQN;
inline constexpr std::string_view TEXTO_SIMPLES_NACIONAL_PADRAO = "Não optante";
inline constexpr std::string_view TEXTO_REGIME_APURACAO_SN =
    "Regime de apuração dos tributos federais e municipal pelo Simples Nacional";

inline constexpr std::string_view NAMESPACE_NFSE = "http://www.sped.fazenda.gov.br/nfse";

// Reads the NFS-e XML at `caminho_xml` (namespace-aware, no network, no entity
// expansion). Nothing partial is returned.
DadosDanfse extrair_dados(const std::filesystem::path& caminho_xml);

// The IBS/CBS block from N (infNFSe), D (infDPS), EA (emit/enderNac) and the raw
// service value; empty unless both N and D carry an IBSCBS group.
std::optional<DadosIbsCbs> extrair_ibscbs(const _xmlNode* inf_nfse, const _xmlNode* dps, const _xmlNode* ender_emit,
                                          const Texto& valor_servico);

// One sphere of the approximate taxes: the absolute item, else the percentage
// of the service value, else no value.
std::optional<double> calcular_trib_aproximado(const _xmlNode* tot_trib, const Texto& valor_servico,
                                               std::string_view tag_absoluta, std::string_view tag_percentual);

// ---------------------------------------------------------------------------
// Formatters (usable on their own)

std::string formatar_doc(std::string_view doc);
std::string formatar_cep(std::string_view cep);
std::string formatar_telefone(const Texto& fone);
std::string formatar_ibge(std::string_view codigo);
std::string formatar_ctribnac(const Texto& codigo);
std::string formatar_nbs(const Texto& codigo);
std::string formatar_data_br(std::string_view data_iso);    // throws on another shape
std::string formatar_dh_br(std::string_view data_hora_iso); // throws on another shape
std::string formatar_valor(const Texto& valor);             // throws when the text is not a number
std::string formatar_valor(std::optional<double> valor);
std::string formatar_valor(double valor);
std::string formatar_percentual(const Texto& valor); // throws when the text is not a number
std::string formatar_percentual(std::optional<double> valor);

// A decimal number as XML writes it ("1500.00"); throws naming `campo` otherwise.
double ler_numero(std::string_view texto, std::string_view campo);

// ---------------------------------------------------------------------------
// Page template

inline constexpr double LARGURA_PAGINA = 595.0;
inline constexpr double ALTURA_PAGINA = 842.0;
inline constexpr std::string_view ARQUIVO_SPANS = "_template_danfse_spans.json";
inline constexpr std::string_view ARQUIVO_DESENHOS = "_template_danfse_desenhos.json";
inline constexpr std::string_view ARQUIVO_LOGO = "_template_logo_nfse.png";

inline constexpr std::size_t IDX_PRIMEIRA_LINHA_DESCRICAO = 81;
inline constexpr std::size_t MAX_LINHAS_DESCRICAO = 5;
inline constexpr double LARGURA_MAX_DESCRICAO = 560.0;

// Spans after the first 167: the homologation warning, the recipient's second
// sentence and the recipient and intermediary blocks.
inline constexpr std::size_t IDX_HOMOLOGACAO = 167;
inline constexpr std::size_t IDX_DESTINATARIO_PROPRIO_TOMADOR = 70;
inline constexpr std::size_t IDX_DESTINATARIO_NAO_IDENTIFICADO = 168;
inline constexpr std::size_t IDX_INTERMEDIARIO_NAO_IDENTIFICADO = 71;

// Value slots of a party block; `inscricao` is absent from the recipient's.
struct IndicesParte {
    std::size_t doc;
    std::optional<std::size_t> inscricao;
    std::size_t fone, nome, cidade_uf, ibge_cep, endereco, email;
};
inline constexpr IndicesParte IDX_TOMADOR{55, 57, 59, 61, 63, 65, 67, 69};
inline constexpr IndicesParte IDX_DESTINATARIO{171, std::nullopt, 173, 175, 177, 179, 181, 183};
inline constexpr IndicesParte IDX_INTERMEDIARIO{186, 188, 190, 192, 194, 196, 198, 200};

// Optional sections: items marked with the block's name are drawn when the note
// has that party, items marked "{name}.faixa" (the one-line strip) otherwise.
inline constexpr std::string_view BLOCO_DESTINATARIO = "destinatario";
inline constexpr std::string_view BLOCO_INTERMEDIARIO = "intermediario";
inline constexpr std::string_view SUFIXO_FAIXA = ".faixa";
inline constexpr double Y_CANHOTO = 790.0;
inline constexpr double MARGEM_CANHOTO = 6.0;

struct Retangulo {
    double esquerda, topo, direita, base; // template coordinates
};
inline constexpr Retangulo QR_RECT{491.99, 44.76, 536.99, 89.76};
inline constexpr Retangulo LOGO_RECT{11.9, 10.32, 11.9 + 115.65, 33.24};

// Template coordinates: points, origin top-left, y growing downwards.
struct SpanTemplate {
    std::string texto;
    double x0 = 0, y0 = 0, y1 = 0;
    std::string fonte;
    double tamanho = 0;
    std::vector<double> cor; // optional "cor": empty (black) or three components 0..1
    double largura_max = 0;  // optional "largura_max": longer texts end in "…"; 0: no limit
    std::string bloco;       // optional "bloco": the optional section the span belongs to
};

struct DesenhoTemplate {
    std::string tipo;                  // "f": filled box; anything else: a rule
    std::vector<double> preenchimento; // empty or three components 0..1
    std::vector<double> cor;           // empty (black) or three components 0..1
    std::optional<double> largura;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string bloco; // optional "bloco", as for spans
};

struct Template {
    std::vector<SpanTemplate> spans;
    std::vector<DesenhoTemplate> desenhos;
};

// Reads both template files from the resource folder, afresh on every call.
Template carregar_template();
Template carregar_template(const std::filesystem::path& pasta);

// The template's font names as PDF standard fonts: "Helvetica" unless bold.
std::string fonte_pdf(std::string_view fonte_template);

// Span index -> the text to draw; a value without text means "not drawn".
using MapaSubstituicoes = std::map<std::size_t, Texto>;
MapaSubstituicoes montar_substituicoes(const DadosDanfse& dados);

// Draws the optional section `bloco` either as its block (`mostrar`) or as its
// strip: the other form's drawings are removed and its spans made not drawn;
// a block taller than the strip moves what follows it down, the stub excepted.
// Sections are fitted top to bottom, before the description.
void encaixar_bloco(Template& modelo, MapaSubstituicoes& mapa, std::string_view bloco, bool mostrar);

// ---------------------------------------------------------------------------
// Text measure and wrapping (standard Type 1 metrics, WinAnsi)

// UTF-8 -> Windows-1252 after NFC composition; characters outside it become "?".
std::string para_cp1252(std::string_view utf8);
double largura_texto(std::string_view utf8, std::string_view fonte, double tamanho);
std::vector<std::string> quebrar_linhas(const Texto& texto, std::string_view fonte, double tamanho, double largura_max);

// WinAnsi bytes that fit `largura_max`: unchanged when they fit, else cut and
// ended by the ellipsis (0x85), blanks before it dropped.
std::string cortar_cp1252(std::string cp1252, std::string_view fonte, double tamanho, double largura_max);

// Description layout: the lines, the chosen size and the shift of the zone below
// the description, already applied to `modelo`.
struct LayoutDescricao {
    std::vector<std::string> linhas;
    std::string fonte;
    double tamanho = 0;
    double pitch = 0;
    double x0 = 0;
    double base_primeira_linha = 0; // box bottom of line 0
    std::size_t max_linhas = 0;
    bool truncada = false;
    double deslocamento = 0;
};
LayoutDescricao diagramar_descricao(Template& modelo, const Texto& descricao);

// ---------------------------------------------------------------------------
// QR code and the page

// PNG bytes of the QR code of the public consultation of the note `chave`.
std::vector<std::uint8_t> gerar_qrcode_bytes(std::string_view chave);
std::string endereco_consulta(std::string_view chave);

// What every page shares: the page template and the logo, read once for the
// many notes of a batch.
struct ModeloDanfse {
    Template pagina;
    std::vector<std::uint8_t> logo;
};
ModeloDanfse carregar_modelo();

// ---------------------------------------------------------------------------
// Watermark of a cancelled or replaced note

inline constexpr std::string_view MARCA_CANCELADA = "CANCELADA";
inline constexpr std::string_view MARCA_SUBSTITUIDA = "SUBSTITUÍDA";
inline constexpr double TAMANHO_MARCA_DAGUA = 60.0;
// Where the official layout starts "CANCELADA" (template coordinates, the
// baseline rising at 45 degrees); other texts share its midpoint.
inline constexpr double X_MARCA_DAGUA = 158.23;
inline constexpr double Y_MARCA_DAGUA = 560.36;

// The note's cancellation event as it is filed: beside the note's XML, the
// same name with " - CANCELAMENTO" before ".xml".
std::filesystem::path caminho_cancelamento_ao_lado(const std::filesystem::path& caminho_xml);

// The watermark an event XML (a registered `evento` or a bare `pedRegEvento`)
// gives the note `chave`: MARCA_CANCELADA for a cancellation, MARCA_SUBSTITUIDA
// for a cancellation by replacement, empty for another event or another note.
std::string marca_dagua_do_evento(const std::filesystem::path& caminho_evento, std::string_view chave);

// ---------------------------------------------------------------------------
// The page

// Draws the DANFSe of `caminho_xml` into `caminho_pdf_saida` (overwritten) and
// returns that path. The file appears only once the page is complete. Without
// `modelo`, the template and the logo are read for this page. `marca_dagua` is
// drawn diagonally across the page; without a value, the cancellation event
// filed beside the XML (when there is one for this note) decides it.
std::filesystem::path gerar_pdf(const std::filesystem::path& caminho_xml,
                                const std::filesystem::path& caminho_pdf_saida);
std::filesystem::path gerar_pdf(const std::filesystem::path& caminho_xml,
                                const std::filesystem::path& caminho_pdf_saida, const ModeloDanfse& modelo,
                                const std::optional<std::string>& marca_dagua = std::nullopt);

// The PDF beside the XML: same name, extension ".pdf".
std::filesystem::path caminho_pdf_ao_lado(const std::filesystem::path& caminho_xml);

} // namespace lumeva::gerar_pdf_danfse
