#pragma once

// Batch issuing: a list of validated notes issued one by one for the active
// company (numbering, layout switch, skipped numbers, uncertain outcomes), the
// batch folder with each note's XML and PDF, the withholding check, the
// rejection hints and the batch's result workbook; and the later settling of
// uncertain history entries.

#include "batch/conferencia.hpp"
#include "batch/progresso.hpp"
#include "batch/totais.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/servicos.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumeva::lote {

using config_empresa::CadastroEmpresa;
using nfse_motor::Nota;
using nfse_motor::RegistroHistorico;

// How many times one note may move on to the next DPS number after E0014.
inline constexpr int LIMITE_NUMEROS_PULADOS = 500;

// Consecutive sends without any answer after which a batch stops: the national
// system is down, and each further note would only wait out its time-out.
inline constexpr int ENVIOS_SEM_RESPOSTA_PARA_PARAR = 3;

// How long after the last send of a DPS a lookup that does not find it proves
// nothing. The national system answers a send within its own request, but a
// request whose client gave up (a 60 s time-out, a killed program) may still
// be finishing there, behind gateways and queues that hold it for minutes;
// 15 minutes is far beyond that, yet short enough that an office settling its
// notes the same morning is never held up. A resend inside it is still safe:
// the national system never accepts the same DPS number twice.
inline constexpr std::chrono::seconds PRAZO_DE_ASSENTAMENTO{15 * 60};

// Situation codes of a note row (history entries also take "nao_emitida").
namespace situacao {
inline constexpr std::string_view OK = "ok";
inline constexpr std::string_view ERRO = "erro";
inline constexpr std::string_view DUPLICADA = "duplicada";
inline constexpr std::string_view ENVIANDO = "enviando";
inline constexpr std::string_view EMITIDA = "emitida";
inline constexpr std::string_view CONFERIR = "conferir";
inline constexpr std::string_view REJEITADA = "rejeitada";
inline constexpr std::string_view INCERTA = "incerta";
inline constexpr std::string_view PULADA = "pulada";
inline constexpr std::string_view NAO_EMITIDA = "nao_emitida";
// History only: the send never left this computer; the entry keeps its DPS for the next issue.
inline constexpr std::string_view NAO_ENVIADA = "nao_enviada";
inline constexpr std::string_view CANCELADA = "cancelada";
inline constexpr std::string_view SUBSTITUIDA = "substituida";
} // namespace situacao

inline constexpr std::string_view TEXTO_CONSULTANDO = "Consultando no portal o último número de DPS usado...";
inline constexpr std::string_view TEXTO_ENVIANDO = "Enviando...";
inline constexpr std::string_view TEXTO_CANCELADO = "Cancelado pelo usuário";
// A row repeating an earlier ready row of its sheet: this and the row number.
inline constexpr std::string_view TEXTO_REPETIDA = "Repetida da linha ";
inline constexpr std::string_view TEXTO_LOTE_PARADO =
    "Não enviada: o lote parou porque uma nota saiu com retenção diferente do esperado";
inline constexpr std::string_view TEXTO_INCERTA =
    "Sem resposta do sistema nacional — ainda não sei se a nota foi emitida. A próxima emissão (ou \"Verificar "
    "incertas\") reenvia a mesma DPS, que o sistema nacional nunca aceita duas vezes: não emita esta nota por fora.";
inline constexpr std::string_view TEXTO_LOTE_SEM_RESPOSTA =
    "Não enviada: o lote parou porque o sistema nacional da NFS-e não está respondendo";

// One note's outcome in a batch. `numero` and `chave` are empty when not
// issued; `arquivo` is the note's XML as filed (empty when none was filed).
// `arquivos_nao_salvos`: an issued note whose files could not be written, the
// sentence that says why (its entry is marked; the next batch or verification
// fetches its XML and writes both files). `valores`: the note's amounts, with
// the ISS the national system computed when it was issued.
struct ResultadoNota {
    Nota nota;
    std::string situacao;
    std::string texto;
    std::string numero;
    std::string chave;
    std::filesystem::path arquivo{};
    std::string arquivos_nao_salvos{};
    ValoresNota valores{};
};

// What a batch leaves: its folder, its result workbook and one result per note,
// in input order. `aviso` holds, one per line, what the user must know besides
// each note: the warnings of the checks before numbering (the company record,
// a parameters service that could not be reached) and, last, a workbook that
// could not be written (`relatorio` then empty; the notes were issued all the same).
// `pendencias`: what the batch mended first in notes issued before (files
// written at last, watermarks drawn), one text each.
struct ResultadoLote {
    std::filesystem::path pasta;
    std::filesystem::path relatorio;
    std::vector<ResultadoNota> resultados;
    std::string aviso{};
    // The sentence that says why the batch stopped before its end, when the
    // national system stopped answering (the rows after it are "pulada").
    std::string parada{};
    std::vector<std::string> pendencias{};
};

// Progress, on the worker thread: `indice` is the note's position in the list
// (from 0). A note gets "enviando" with "Enviando..." and then one final call
// ("emitida", "conferir", "rejeitada", "incerta" or "pulada") with the text of
// its result; a note not sent gets the final call only. Before the first note
// comes (0, "enviando", TEXTO_CONSULTANDO).
using Avisar = std::function<void(std::size_t indice, const std::string& situacao, const std::string& texto)>;
// Asked once before every note; an empty function always answers no.
using DeveParar = std::function<bool()>;
// Each note's result as soon as it is final, on the worker thread.
using AoConcluir = std::function<void(std::size_t indice, const ResultadoNota& resultado)>;

// Where the national API lives and how long to wait for it. Empty `servicos`:
// utils::servicos() (the build's addresses, or LUMEVA_SERVICOS).
struct Conexao {
    std::optional<utils::Servicos> servicos;
    nfse_motor::Prazos prazos{};
    std::chrono::seconds assentamento = PRAZO_DE_ASSENTAMENTO;
};

// A second issuing job (batch or verification) of the same company while one
// runs, in this process or another: its message is the user's sentence.
class EmissaoEmAndamento : public ErroValidacao {
public:
    using ErroValidacao::ErroValidacao;
};

// The send of one note whose outcome cannot be established; never leaves this
// module. `chave` is the access key when the national system named one but the
// note could not be fetched.
class ResultadoIncerto : public std::runtime_error {
public:
    explicit ResultadoIncerto(const std::string& mensagem, std::string chave = {})
        : std::runtime_error(mensagem), chave_(std::move(chave))
    {}
    const std::string& chave() const { return chave_; }

private:
    std::string chave_;
};

// ---- Issuing ----------------------------------------------------------------

// How a batch runs besides its notes; every member may stay empty.
struct OpcoesLote {
    Avisar avisar{};
    AoConcluir ao_concluir{};
    DeveParar deve_parar{};
    Conexao conexao{};
    // Without it, a note whose duplicate key is issued or uncertain in the
    // history when the batch starts, or was issued earlier in this batch, is
    // "duplicada" and not sent.
    bool permitir_repetidas = false;
};

// Issues `notas` (validated, in order) for `empresa`, whose record is `config`
// (changed and saved: DPS counter, layout keys). Fails before sending anything
// when the certificate is missing, unusable or expired, or when another issuing
// job of the company runs. Once it holds the company's lock it checks the notes
// against the history again. Every note sent leaves a history entry, written as
// "incerta" (with the signed DPS) before the send and completed when the
// outcome is known. A row whose entry is still "incerta" or "nao_enviada" is
// sent again as that same DPS, never under a new number, unless the national
// system shows that number holds another note. After
// ENVIOS_SEM_RESPOSTA_PARA_PARAR sends without an answer, or one that never
// left this computer, the remaining rows are "pulada" and `parada` says why.
ResultadoLote emitir_lote(const utils::Empresa& empresa, const std::vector<Nota>& notas, CadastroEmpresa& config,
                          const OpcoesLote& opcoes = {});

// Settles the company's "incerta" entries, and its uncertain cancellations
// (as conferir_cancelamento does), against the national system; one text per
// entry looked at, in history order, each also handed to `a_cada` as soon as
// it is known. First it writes the files still owed by issued notes and
// redraws missing watermarks (a text each). An entry the lookup does not find
// is resent as the same DPS once `conexao.assentamento` has passed since its
// last send; before that, the text says it was not found yet. A settled
// replacement marks the note it replaced. Holds the same per-company lock as
// emitir_lote.
std::vector<std::string> verificar_incertas(const utils::Empresa& empresa, const CadastroEmpresa& config,
                                            const Conexao& conexao = {},
                                            const std::function<void(const std::string&)>& a_cada = {});

// An issued entry whose XML and PDF could not be written ("arquivos_pendentes"
// holds why): emitir_lote and verificar_incertas fetch its XML and write both.
bool arquivos_pendentes(const RegistroHistorico& entrada);

// A cancelled or replaced note whose entry does not say its PDF carries the
// watermark (entries from before the mark was recorded included).
bool falta_marca_no_pdf(const RegistroHistorico& entrada);

// Redraws the PDF of every cancelled or replaced note of the history whose
// entry does not say it carries its watermark ("marca_no_pdf"), and records
// it; one text per note, saying what was drawn or why it could not be. Local
// only: the history tab runs it when it opens.
std::vector<std::string> redesenhar_marcas(const utils::Empresa& empresa, const CadastroEmpresa& config);

// The situation a note gets before issuing ("erro", "duplicada" or "ok") and
// its text, against `bloqueios` (nfse_motor::ja_emitidas of the record's
// environment). With `permitir_repetidas`, a duplicate is "ok".
struct SituacaoInicial {
    std::string situacao;
    std::string texto;
    // "duplicada" of an entry whose outcome is not known yet ("incerta").
    bool bloqueada_por_incerta = false;
};
SituacaoInicial situacao_inicial(const Nota& nota, bool producao,
                                 const std::map<std::string, RegistroHistorico>& bloqueios,
                                 bool permitir_repetidas = false);
// The situations of one sheet's notes, in order: each as situacao_inicial
// gives it, except that a note with the duplicate key of an earlier ready one
// is "duplicada" with "Repetida da linha {linha}" (the earlier one's sheet row),
// unless `permitir_repetidas`.
std::vector<SituacaoInicial> situacoes_iniciais(const std::vector<Nota>& notas, bool producao,
                                                const std::map<std::string, RegistroHistorico>& bloqueios,
                                                bool permitir_repetidas = false);

// How the rows of one run ended. `puladas` are the notes not sent (a stop, a
// halted batch); `duplicadas_incertas` the duplicates (among `duplicadas`)
// that an uncertain earlier send blocks.
struct ContagemLote {
    int emitidas = 0;
    int conferir = 0; // issued, the withholdings to be checked
    int duplicadas = 0;
    int invalidas = 0;
    int rejeitadas = 0;
    int incertas = 0;
    int puladas = 0;
    int duplicadas_incertas = 0;
    // Every row issued now or before, nothing left to check.
    bool tudo_emitido() const
    {
        return conferir == 0 && invalidas == 0 && rejeitadas == 0 && incertas == 0 && puladas == 0 &&
               duplicadas_incertas == 0;
    }
};
// The rows of a sheet: their situations before issuing (those not "ok" were
// not handed to the batch) and the batch's results for the others.
ContagemLote contar(const std::vector<SituacaoInicial>& iniciais, const std::vector<ResultadoNota>& resultados);

// Whether some note of the batch reached the national system (or may have):
// only then is the result workbook written.
bool algo_enviado(const std::vector<ResultadoNota>& resultados);

// The company's input spreadsheet, as the batch tab opens it: its files folder
// (`pasta_arquivos`) and "Planilha NFS-e - {regime}.xlsx".
std::filesystem::path planilha_da_empresa(const CadastroEmpresa& config);

// ---- Cancelling and replacing an issued note ----------------------------------

// A motive of the national events: its code and its text as the schema lists it.
struct MotivoEvento {
    std::string_view codigo;
    std::string_view texto;
};
inline constexpr std::array<MotivoEvento, 3> MOTIVOS_CANCELAMENTO{{
    {"1", "Erro na emissão"},
    {"2", "Serviço não prestado"},
    {"9", "Outros"},
}};
inline constexpr std::array<MotivoEvento, 6> MOTIVOS_SUBSTITUICAO{{
    {"01", "Desenquadramento de NFS-e do Simples Nacional"},
    {"02", "Enquadramento de NFS-e no Simples Nacional"},
    {"03", "Inclusão Retroativa de Imunidade/Isenção para NFS-e"},
    {"04", "Exclusão Retroativa de Imunidade/Isenção para NFS-e"},
    {"05", "Rejeição de NFS-e pelo tomador ou pelo intermediário se responsável pelo recolhimento do tributo"},
    {"99", "Outros"},
}};
// Characters (not bytes) of the cancellation's explanation, and of a
// replacement's when it is given.
inline constexpr std::size_t MINIMO_TEXTO_CANCELAMENTO = 15, MAXIMO_TEXTO_CANCELAMENTO = 255;
// "Outros": the national system refuses it without the explanation.
inline constexpr std::string_view MOTIVO_SUBSTITUICAO_OUTROS = "99";

struct PedidoCancelamento {
    std::string chave;
    std::string motivo; // "1", "2" or "9"
    std::string texto;
};

struct ResultadoCancelamento {
    std::string situacao;           // situacao::CANCELADA, REJEITADA or INCERTA
    std::string texto;              // the user's sentence (the national text and a hint when rejected)
    std::filesystem::path evento{}; // the registered event's XML as filed, when cancelled
    std::filesystem::path pdf{};    // the note's PDF drawn again with the watermark, when it could be drawn
};

// Cancels the issued note `pedido.chave` of `empresa`, whose history entry in
// the record's current environment must be issued ("emitida", also one marked
// to check): otherwise ErroValidacao with the user's sentence, as for a motive
// not in MOTIVOS_CANCELAMENTO or a text outside 15..255 characters. Holds the
// company's issuing lock (EmissaoEmAndamento while a batch runs). Before the
// send the entry gets "cancelamento": {"situacao": "incerta", ...}; a send
// that breaks off is looked up with the events query and never resent blind.
// Cancelled: the event filed beside the note's XML (its name + " - CANCELAMENTO"),
// the PDF drawn again with "CANCELADA", the entry "cancelada" with
// "cancelamento": {"momento", "motivo", "texto", "arquivo"}. Rejected: the
// entry is as it was. Uncertain: the entry keeps the uncertain cancellation
// (and its "detalhe"), for conferir_cancelamento.
ResultadoCancelamento cancelar_nota(const utils::Empresa& empresa, const CadastroEmpresa& config,
                                    const PedidoCancelamento& pedido, const Conexao& conexao = {});

// Only the events query, for an entry whose cancellation is uncertain (or any
// issued entry): settles it as CANCELADA (files, history, PDF), or REJEITADA
// with the sentence that the cancellation was not registered (the uncertain
// mark goes; the note stays issued), or INCERTA when the query fails.
ResultadoCancelamento conferir_cancelamento(const utils::Empresa& empresa, const CadastroEmpresa& config,
                                            std::string_view chave, const Conexao& conexao = {});

// Whether the entry's cancellation is uncertain (a send that broke off).
bool cancelamento_incerto(const RegistroHistorico& entrada);

// The note to pre-fill the single-note tab when replacing `entrada` (an issued
// history entry with a key): the form's fields as text, keyed as the tab's
// form is ("documento", "nome", "cep", "numero", "complemento", "ctribnac",
// "nbs", "descricao", "valor" and "aliquota" with a decimal comma,
// "competencia" DD/MM/AAAA, "email", "iss_retido" "S"/"N"; for Lucro Presumido
// also "csrf_retido", "inss", "irrf" ("N" or the rate), "cst_ibscbs",
// "cclasstrib", "cindop"), read from the note's filed NFS-e XML, with
// CAMPO_CHAVE_SUBSTITUIDA set to the entry's key. The address is given only
// for a CPF taker (a CNPJ's comes from the registry). ErroValidacao with a
// sentence when the XML is not found or cannot be read.
Nota nota_para_substituir(const utils::Empresa& empresa, const RegistroHistorico& entrada);

// No value when the replacement keys of `nota` are absent or valid; otherwise
// the user's sentence (a key of 50 characters, a motive of
// MOTIVOS_SUBSTITUICAO, an explanation empty or of 15..255 plain characters,
// required for motive 99).
// emitir_lote refuses a note with such a sentence ("erro") without sending it.
std::optional<std::string> erro_substituicao(const Nota& nota);

// The NFS-e XML filed for the history entry (in the notes folder of its
// environment, its month first); no value when none holds its key.
std::optional<std::filesystem::path> xml_da_nota(const CadastroEmpresa& config, const RegistroHistorico& entrada);

// ---- Batch outputs ------------------------------------------------------------

// <notes folder>/YYYY-MM (production) or <notes folder>/HOMOLOGACAO (teste)/YYYY-MM,
// created when missing.
std::filesystem::path pasta_do_lote(const CadastroEmpresa& config);

// No value when the withholdings the national system computed agree with the
// note's; otherwise the divergence's text. Fails when the XML does not parse.
std::optional<std::string> conferir_retencoes(const Nota& nota, std::string_view nfse_xml);

// Whether the only divergence conferir_retencoes finds is homologation's own:
// the withheld total is right and the net amount keeps the withheld ISS.
bool so_diferenca_de_homologacao(const Nota& nota, std::string_view nfse_xml);

// What the row text of such a note says besides its number.
inline constexpr std::string_view TEXTO_ESPERADO_EM_HOMOLOGACAO =
    " — em homologação o sistema nacional não desconta o ISS retido do valor líquido (esperado; em produção ele "
    "desconta)";

// No value when the NFS-e's taker document and amount are those of `nota` (a
// note or a history entry: "documento", "valor"); otherwise the text that says
// they differ. Fails when the XML does not parse.
std::optional<std::string> _outro_tomador_ou_valor(const Nota& nota, std::string_view nfse_xml);

// How an NFS-e received or found differs from the DPS that was sent: no value
// when it names that DPS Id, the emitter `cnpj_emitente` and the note's taker
// and amount. `mesmo_numero`: it names that DPS Id and emitter, so the number
// holds another note (issued by someone else); otherwise the answer itself is
// not about that DPS (or cannot be read). `texto` says what differed.
struct DiferencaNfse {
    bool mesmo_numero;
    std::string texto;
};
std::optional<DiferencaNfse> _diferenca_da_nfse(const Nota& nota, std::string_view id_dps,
                                                std::string_view cnpj_emitente, std::string_view nfse_xml);

struct DicaRejeicao {
    std::string_view fragmento; // compared without regard to letter case
    std::string_view dica;
};
inline constexpr std::string_view DICA_ASSINATURA_EVENTO =
    "O sistema nacional não aceitou a assinatura do pedido. Confira se o certificado digital instalado é o da empresa "
    "que emitiu a nota e se está dentro da validade.";
inline constexpr std::string_view DICA_EVENTO_VINCULADO =
    "A nota já tem um evento que impede este pedido (ela já foi cancelada ou substituída). Confira a situação da nota "
    "no portal nacional da NFS-e.";
inline constexpr std::string_view DICA_ANALISE_FISCAL =
    "Peça o cancelamento para análise da prefeitura no portal nacional da NFS-e, em \"Solicitação de análise fiscal "
    "para cancelamento\", ou procure a prefeitura do município emissor.";
inline constexpr std::array<DicaRejeicao, 16> DICAS_REJEICAO{{
    {"NBS não vinculada",
     "A NBS do serviço não combina com a classificação tributária (cClassTrib) informada (a tabela oficial liga cada "
     "NBS às classificações permitidas). Confira os dois códigos com o seu escritório, ou deixe vazias a situação "
     "tributária (CST) e a classificação tributária (cClassTrib) para tributação integral (000 / 000001)."},
    {"E0718",
     "O sistema nacional não aceitou a nota assinada com outro certificado. Se a empresa está marcada como "
     "'Procuração', a emissão por procuração pela API ainda não está liberada (ou não há procuração pro escritório "
     "nesse ambiente): use o certificado próprio da empresa. Se é certificado próprio, confira se o certificado é "
     "desta empresa."},
    {"E0835",
     "O prazo para cancelar esta nota pelo programa já passou: agora o cancelamento depende de análise da prefeitura. "
     "Peça pelo portal nacional da NFS-e, em \"Solicitação de análise fiscal para cancelamento\", ou procure a "
     "prefeitura do município emissor."},
    {"E0823", "A prefeitura não permite cancelar pelo sistema uma nota deste valor. Peça o cancelamento para análise "
              "da prefeitura no portal nacional da NFS-e, em \"Solicitação de análise fiscal para cancelamento\", ou "
              "procure a prefeitura do município emissor."},
    {"E0824", "Uma nota sem o tomador identificado não pode ser cancelada pelo sistema. Peça o cancelamento para "
              "análise da prefeitura no portal nacional da NFS-e, em \"Solicitação de análise fiscal para "
              "cancelamento\", ou procure a prefeitura do município emissor."},
    {"E0840", DICA_EVENTO_VINCULADO},
    {"E0845", DICA_EVENTO_VINCULADO},
    {"E0819", "O sistema nacional não encontrou esta nota. Confira se a nota é desta empresa e do ambiente em uso "
              "(produção ou homologação)."},
    {"E0813", "Quem pede o cancelamento precisa ser a empresa que emitiu a nota: use o certificado digital dessa "
              "empresa."},
    {"E0930", DICA_ASSINATURA_EVENTO},
    {"E0932", DICA_ASSINATURA_EVENTO},
    {"E0934", DICA_ASSINATURA_EVENTO},
    {"E0936", DICA_ASSINATURA_EVENTO},
    {"E0938", DICA_ASSINATURA_EVENTO},
    {"E0046", "Uma nota cancelada não pode ser substituída. Emita uma nota nova, sem substituição, no lugar dela."},
    {"E0116", "A prefeitura tem a empresa no cadastro municipal dela: a nota precisa levar a Inscrição Municipal. "
              "Preencha o campo 'Inscrição Municipal' em 'Minha empresa' e emita de novo."},
}};

inline constexpr std::string_view DICA_CNPJ_ALFANUMERICO =
    "Este ambiente do sistema nacional ainda não aceita CNPJ alfanumérico (com letras): a validação do XML recusou "
    "o campo CNPJ da nota. Nada foi emitido; emita a nota de novo quando o ambiente passar a aceitar o CNPJ novo.";

// The rejection text with the first hint that applies, or unchanged. A schema
// rejection (E1235) that names a CNPJ element gets DICA_CNPJ_ALFANUMERICO when
// the note carries a CNPJ with letters (the taker's or the emitter's).
std::string _com_dica(std::string_view texto, bool cnpj_alfanumerico = false);

// Whether a rejection is the national layout change's schema rejection.
bool _eh_erro_de_leiaute(std::string_view mensagem);

// Files the note: "NFSe {numero} - {nome}.xml" (bytes unchanged) and ".pdf",
// each through a temporary file and a rename. A file of that name holding
// another note is kept and a distinct name is used. Gives the NFS-e number and
// the PDF notice (empty when the PDF was drawn).
struct NotaArquivada {
    std::string numero;
    std::string aviso_pdf;
    std::filesystem::path xml;
};
NotaArquivada _salvar_nota(const std::filesystem::path& pasta, const Nota& nota, std::string_view nfse_xml);

// The first nNFSe of the national namespace anywhere in the XML, else "SEMNUMERO".
std::string _numero_nfse(std::string_view nfse_xml);

// The number at `caminho` ("a/b", national namespace) below `raiz`; no value
// when missing or empty.
std::optional<double> _valor_xml(const xmlNode* raiz, std::string_view caminho);

// The batch's result workbook in `pasta` ("Relatorio lote {data} {hora}{sufixo}.xlsx",
// a distinct name when one exists already); gives its path. emitir_lote writes
// it only when algo_enviado.
std::filesystem::path _salvar_relatorio(const std::filesystem::path& pasta,
                                        const std::vector<ResultadoNota>& resultados, bool producao);

} // namespace lumeva::lote
