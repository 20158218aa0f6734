// What a batch leaves behind: its folder, each note's XML and PDF, the
// withholding check, the rejection hints and the result workbook.

#include "batch/lote.hpp"
#include "batch/lote_internos.hpp"
#include "danfse/gerar_pdf_danfse.hpp"
#include "foundation/erros.hpp"
#include "foundation/plataforma.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/leitura.hpp"
#include "spreadsheet/modelo_escrita.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace lumeva::lote {

namespace {

using json = nlohmann::ordered_json;

// No copy and no terminator are added, so the view's data must already end in a null byte, as the
// literals and the namespace constant passed here do.
const xmlChar* xml_texto(std::string_view texto)
{
    return reinterpret_cast<const xmlChar*>(texto.data());
}

// Only element nodes in the national namespace match, compared by URI rather than prefix. An
// element of the same name with no namespace, or in another one, is never taken.
bool eh_elemento(const xmlNode* no, std::string_view nome)
{
    return no->type == XML_ELEMENT_NODE && no->ns != nullptr && no->ns->href != nullptr &&
           xmlStrcmp(no->ns->href, xml_texto(nfse_motor::NAMESPACE_NFSE)) == 0 &&
           std::string_view(reinterpret_cast<const char*>(no->name)) == nome;
}

// Looks at direct children only, never deeper. A null parent gives null, so calls can be chained,
// as filho(filho(raiz, "infNFSe"), "valores"), without checks in between.
const xmlNode* filho(const xmlNode* pai, std::string_view nome)
{
    if (pai == nullptr)
        return nullptr;
    for (const xmlNode* no = pai->children; no != nullptr; no = no->next)
        if (eh_elemento(no, nome))
            return no;
    return nullptr;
}

// First element `nome` of the national namespace in document order.
const xmlNode* primeiro(const xmlNode* no, std::string_view nome)
{
    // Depth-first in document order: the node itself, then its whole subtree, then the next
    // sibling. When started at the root it also walks the root's siblings.
    for (; no != nullptr; no = no->next) {
        if (eh_elemento(no, nome))
            return no;
        if (const xmlNode* achado = primeiro(no->children, nome))
            return achado;
    }
    return nullptr;
}

std::string conteudo(const xmlNode* no)
{
    // The returned text joins all descendant text nodes and is owned by the caller. It is copied
    // into the string before being freed.
    xmlChar* texto = xmlNodeGetContent(no);
    std::string saida = texto != nullptr ? reinterpret_cast<const char*>(texto) : "";
    xmlFree(texto);
    return saida;
}

// The access key the NFS-e carries ("NFS" + key in infNFSe's Id); empty when none.
std::string chave_do_xml(const xmlDoc& documento)
{
    // infNFSe must be a direct child of the root element; elsewhere it is not found.
    const xmlNode* inf = filho(xmlDocGetRootElement(&documento), "infNFSe");
    if (inf == nullptr)
        return {};
    xmlChar* id = xmlGetProp(inf, xml_texto("Id"));
    std::string saida = id != nullptr ? reinterpret_cast<const char*>(id) : "";
    xmlFree(id);
    // The prefix is stripped only at position 0: Id "NFS123" gives "123", while an Id without the
    // prefix is returned whole.
    if (saida.rfind("NFS", 0) == 0)
        saida.erase(0, 3);
    return saida;
}

// The number names the files: anything but 1 to 15 digits ("../x", "1:2") is no number.
std::string numero_do_xml(const xmlDoc& documento)
{
    // The first nNFSe anywhere in the tree is used after trimming. An absent or invalid one gives
    // the fixed "SEMNUMERO", so file names never carry raw XML text.
    const xmlNode* no = primeiro(xmlDocGetRootElement(&documento), "nNFSe");
    const std::string numero = no != nullptr ? utils::aparar(conteudo(no)) : std::string();
    return nfse_motor::numero_nfse_valido(numero) ? numero : "SEMNUMERO";
}

std::string ler_bytes(const std::filesystem::path& caminho)
{
    // Binary mode keeps the bytes untranslated, so the comparison with the received XML in
    // mesma_nota is exact.
    std::ifstream arquivo(caminho, std::ios::binary);
    std::ostringstream saida;
    saida << arquivo.rdbuf();
    return saida.str();
}

// Whether the file already there holds this very note (same key, or the same bytes).
bool mesma_nota(const std::filesystem::path& existente, std::string_view nfse_xml, std::string_view chave)
{
    const std::string atual = ler_bytes(existente);
    // Byte equality is the cheap test and needs no parsing.
    if (atual == nfse_xml)
        return true;
    // With an empty key, any other keyless file would compare equal, so only identical bytes count
    // then.
    if (chave.empty())
        return false;
    try {
        const auto documento = nfse_motor::ler_xml_externo(atual);
        return chave_do_xml(*documento) == chave;
    } catch (const std::exception&) {
        return false;
    }
}

std::filesystem::path com_extensao(const std::filesystem::path& pasta, const std::string& base, std::string_view ext)
{
    return pasta / utils::caminho_utf8(base + std::string(ext));
}

// "{base}", else "{base} (2)", "(3)"...: the first name free, or holding this same note.
std::string base_livre(const std::filesystem::path& pasta, const std::string& base, std::string_view nfse_xml,
                       std::string_view chave)
{
    // A name is reused only when its XML holds this same note. A lone PDF without its XML also
    // blocks the name, so no other note's PDF is overwritten. Example: if "NFSe 10 - Ana.xml"
    // holds another note and "NFSe 10 - Ana (2)" has neither file, the result is "NFSe 10 - Ana
    // (2)". The loop has no bound and ends at the first free or matching name.
    for (int n = 1;; ++n) {
        const std::string candidata = n == 1 ? base : base + " (" + std::to_string(n) + ")";
        const auto xml = com_extensao(pasta, candidata, ".xml");
        const auto pdf = com_extensao(pasta, candidata, ".pdf");
        if (std::filesystem::exists(xml)) {
            if (mesma_nota(xml, nfse_xml, chave))
                return candidata;
        } else if (!std::filesystem::exists(pdf)) {
            return candidata;
        }
    }
}

double numero_nota(const Nota& nota, const char* chave)
{
    const auto it = nota.find(chave);
    // Missing keys, nulls, empty strings and any other JSON type all read as 0.0.
    if (it == nota.end() || it->is_null())
        return 0.0;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string() && !it->get_ref<const std::string&>().empty()) {
        // from_chars, unlike stod, ignores the process locale's decimal comma.
        const std::string texto = nfse_motor::detail::valor(*it);
        double numero = 0.0;
        // On a parse failure numero keeps its 0.0, so an unreadable string also counts as zero.
        std::from_chars(texto.data(), texto.data() + texto.size(), numero);
        return numero;
    }
    return 0.0;
}

using utils::maiusculas;
using utils::verdadeiro;

std::string dois_digitos(int valor)
{
    std::array<char, 16> saida{};
    // Zero-pads to two digits: 7 gives "07". Wider values keep all their digits.
    std::snprintf(saida.data(), saida.size(), "%02d", valor);
    return saida.data();
}

} // namespace

namespace detail {

const xmlNode* elemento_nfse(const xmlNode* no, std::string_view nome)
{
    // Null-safe entry to the document-order search, for callers outside this file.
    return no == nullptr ? nullptr : primeiro(no, nome);
}

const xmlNode* filho_nfse(const xmlNode* pai, std::string_view nome)
{
    return filho(pai, nome);
}

std::string texto_do_no(const xmlNode* no)
{
    // Trimmed text of the node, or empty for null, so a missing element and an empty one look the
    // same.
    return no == nullptr ? std::string() : utils::aparar(conteudo(no));
}

std::string chave_da_nfse(const xmlDoc& documento)
{
    return chave_do_xml(documento);
}

} // namespace detail

std::filesystem::path pasta_do_lote(const CadastroEmpresa& config)
{
    // The folder is the company's issued-notes folder, then "HOMOLOGACAO (teste)" outside
    // production, then year-month from the local clock. tm_mon counts from 0, hence the +1 before
    // padding.
    const auto tm = utils::agora_local();
    const std::string mes = std::to_string(tm.tm_year + 1900) + "-" + dois_digitos(tm.tm_mon + 1);
    const bool em_producao = utils::verdadeiro(config, "producao");
    auto pasta = config_empresa::pasta_notas_emitidas(config);
    if (!em_producao)
        pasta /= "HOMOLOGACAO (teste)";
    pasta /= mes;
    // Creates every missing level. The overload without an error_code throws when the folder
    // cannot be made.
    std::filesystem::create_directories(pasta);
    return pasta;
}

std::string _numero_nfse(std::string_view nfse_xml)
{
    // Whatever ler_xml_externo raises for unreadable text reaches the caller unchanged.
    const auto documento = nfse_motor::ler_xml_externo(nfse_xml);
    return numero_do_xml(*documento);
}

// Walks a slash-separated path one direct child per segment: "a/b" finds child a of raiz, then b
// under it. An empty path yields raiz itself. A null raiz, a missing segment or empty trimmed text
// gives nullopt; otherwise the text is parsed by ler_numero with the element's name.
std::optional<double> _valor_xml(const xmlNode* raiz, std::string_view caminho)
{
    const xmlNode* no = raiz;
    while (no != nullptr && !caminho.empty()) {
        const auto barra = caminho.find('/');
        no = filho(no, caminho.substr(0, barra));
        caminho = barra == std::string_view::npos ? std::string_view{} : caminho.substr(barra + 1);
    }
    if (no == nullptr)
        return std::nullopt;
    const std::string texto = utils::aparar(conteudo(no));
    if (texto.empty())
        return std::nullopt;
    return gerar_pdf_danfse::ler_numero(texto, reinterpret_cast<const char*>(no->name));
}

namespace {

// The withholdings the national system computed beside what the note asked for.
struct Apuracao {
    std::optional<std::string> falta; // the XML lacks what the check needs
    std::optional<double> v_issqn;
    double esperado = 0;
    double v_total_ret = 0;
    std::optional<double> v_liq;
    double liq_esperado = 0;

    // A one-cent tolerance absorbs rounding between the row's figures and the national ones.
    bool retencoes_batem() const { return std::fabs(v_total_ret - esperado) <= 0.01; }
    // A note without vLiq is treated as matching, so only a present, differing net value fails.
    bool liquido_bate(double alvo) const { return !v_liq || std::fabs(*v_liq - alvo) <= 0.01; }
};

// esperado is the row's INSS + IRRF + CSLL, plus the national vISSQN when ISS is marked withheld.
// liq_esperado is valor minus esperado, rounded to cents. Example: valor 1000, IRRF 15, ISS
// withheld with vISSQN 50 gives esperado 65 and liq_esperado 935. A missing vTotalRet counts as 0.
Apuracao apurar(const Nota& nota, std::string_view nfse_xml)
{
    const auto documento = nfse_motor::ler_xml_externo(nfse_xml);
    const xmlNode* valores = filho(filho(xmlDocGetRootElement(documento.get()), "infNFSe"), "valores");
    Apuracao apuracao;
    if (valores == nullptr) {
        apuracao.falta = "o sistema nacional não devolveu os valores da nota";
        return apuracao;
    }
    apuracao.v_issqn = _valor_xml(valores, "vISSQN");
    apuracao.esperado =
        numero_nota(nota, "v_ret_inss") + numero_nota(nota, "v_ret_irrf") + numero_nota(nota, "v_ret_csll");
    if (verdadeiro(nota, "iss_retido")) {
        // Without the national ISS amount the expected total cannot be formed, so the check
        // reports the gap instead of guessing.
        if (!apuracao.v_issqn) {
            apuracao.falta = "ISS marcado como retido, mas o sistema nacional não apurou o valor do ISS";
            return apuracao;
        }
        apuracao.esperado += *apuracao.v_issqn;
    }
    apuracao.v_total_ret = _valor_xml(valores, "vTotalRet").value_or(0.0);
    apuracao.v_liq = _valor_xml(valores, "vLiq");
    apuracao.liq_esperado = planilha::arredondar_centavos(numero_nota(nota, "valor") - apuracao.esperado);
    return apuracao;
}

utils::Centavos centavos(double reais)
{
    // An amount that does not convert becomes zero cents rather than failing the row.
    return utils::centavos_de_numero(reais).value_or(utils::Centavos{});
}

} // namespace

std::optional<std::string> conferir_retencoes(const Nota& nota, std::string_view nfse_xml)
{
    const Apuracao apuracao = apurar(nota, nfse_xml);
    if (apuracao.falta)
        return apuracao.falta;
    // No message only when both the withholding total and the net value agree within a cent.
    // Otherwise both pairs are reported, with an absent vLiq shown as 0.
    if (apuracao.retencoes_batem() && apuracao.liquido_bate(apuracao.liq_esperado))
        return std::nullopt;
    return "retenções na nota " + utils::formatar_moeda(apuracao.v_total_ret) + " (esperado " +
           utils::formatar_moeda(apuracao.esperado) + "), valor líquido " +
           utils::formatar_moeda(apuracao.v_liq.value_or(0.0)) + " (esperado " +
           utils::formatar_moeda(apuracao.liq_esperado) + ")";
}

bool so_diferenca_de_homologacao(const Nota& nota, std::string_view nfse_xml)
{
    const Apuracao apuracao = apurar(nota, nfse_xml);
    // Once falta is empty and iss_retido is true, apurar has already ensured v_issqn holds a
    // value, so the dereference here has one.
    if (apuracao.falta || !verdadeiro(nota, "iss_retido") || !apuracao.v_liq || *apuracao.v_issqn <= 0)
        return false;
    // True only when the withholding total matches but the net equals the expected net plus the
    // ISS, meaning the national net did not subtract the withheld ISS. Example: liq_esperado 935,
    // vISSQN 50, vLiq 985 gives true.
    return apuracao.retencoes_batem() && !apuracao.liquido_bate(apuracao.liq_esperado) &&
           apuracao.liquido_bate(apuracao.liq_esperado + *apuracao.v_issqn);
}

ValoresNota valores_da_nota(const Nota& nota, std::string_view nfse_xml)
{
    ValoresNota valores;
    valores.valor = centavos(numero_nota(nota, "valor"));
    // Each federal withholding is converted to cents separately, so rounding happens per field
    // before summing.
    for (const char* chave : {"v_ret_csll", "v_ret_irrf", "v_ret_inss"})
        valores.retencoes_federais += centavos(numero_nota(nota, chave));
    const bool retido = verdadeiro(nota, "iss_retido");
    std::optional<utils::Centavos> iss;
    // The national vISSQN, when readable, takes precedence over the row's own rate.
    if (!nfse_xml.empty()) {
        try {
            const auto documento = nfse_motor::ler_xml_externo(nfse_xml);
            const xmlNode* valores_xml = filho(filho(xmlDocGetRootElement(documento.get()), "infNFSe"), "valores");
            if (const auto v_issqn = _valor_xml(valores_xml, "vISSQN"))
                iss = centavos(*v_issqn);
        } catch (const std::exception&) {
            // An NFS-e that does not read leaves the row's own figures.
        }
    }
    // Only withheld ISS falls back to the row's numeric aliquota applied to valor. ISS not
    // withheld and absent from the XML stays zero with no flag.
    if (!iss && retido) {
        const auto aliquota = nota.find("aliquota");
        if (aliquota != nota.end() && aliquota->is_number())
            if (const auto percentual = utils::percentual_de_numero(aliquota->get<double>()))
                iss = utils::aplicar_percentual(valores.valor, *percentual);
    }
    if (retido) {
        valores.iss_retido = iss.value_or(utils::Centavos{});
        // iss_a_apurar marks withheld ISS that neither the XML nor the rate could supply, so its
        // zero is not a real amount.
        valores.iss_a_apurar = !iss.has_value();
    } else {
        valores.iss_proprio = iss.value_or(utils::Centavos{});
    }
    return valores;
}

void TotaisNotas::somar(const ValoresNota& valores)
{
    // Counts every note passed in, and separately how many of them still have ISS to be
    // determined.
    ++notas;
    iss_a_apurar += valores.iss_a_apurar ? 1 : 0;
    soma.valor += valores.valor;
    soma.iss_proprio += valores.iss_proprio;
    soma.iss_retido += valores.iss_retido;
    soma.retencoes_federais += valores.retencoes_federais;
}

std::optional<std::string> _outro_tomador_ou_valor(const Nota& nota, std::string_view nfse_xml)
{
    const std::string documento = detail::texto_de(nota, "documento");
    const double valor = numero_nota(nota, "valor");
    const auto nfse = nfse_motor::ler_xml_externo(nfse_xml);
    const xmlNode* raiz = xmlDocGetRootElement(nfse.get());
    // The taker's CNPJ is preferred over the CPF, both taken under the first toma element. No toma
    // means an empty document.
    const xmlNode* toma = primeiro(raiz, "toma");
    const xmlNode* doc_no = toma == nullptr ? nullptr : filho(toma, "CNPJ");
    if (doc_no == nullptr && toma != nullptr)
        doc_no = filho(toma, "CPF");
    const std::string do_xml = doc_no != nullptr ? utils::aparar(conteudo(doc_no)) : std::string();
    const xmlNode* v_serv = primeiro(raiz, "vServ");
    const std::optional<double> valor_xml =
        v_serv != nullptr ? std::optional(gerar_pdf_danfse::ler_numero(utils::aparar(conteudo(v_serv)), "vServ"))
                          : std::nullopt;
    // The note counts as this row's only when the normalized documents are equal and vServ is
    // present and within half a cent of the row's valor. A missing vServ counts as a different
    // value.
    if (utils::normalizar_documento(do_xml) == utils::normalizar_documento(documento) && valor_xml &&
        std::fabs(*valor_xml - valor) < 0.005)
        return std::nullopt;
    return "a NFS-e encontrada no sistema nacional com esta DPS é de outro tomador ou valor (" +
           (do_xml.empty() ? std::string("sem tomador") : do_xml) + ", " +
           utils::formatar_moeda(valor_xml.value_or(0.0)) + "), não desta nota (" +
           (documento.empty() ? std::string("sem tomador") : documento) + ", " +
           utils::formatar_moeda(valor) + ")";
}

// Checks run in order: the XML parses, the infDPS Id equals id_dps exactly, the issuer document
// matches after normalization, and then taker and value match. The first mismatch is returned. Its
// flag is true only for the taker/value case and false for the others.
std::optional<DiferencaNfse> _diferenca_da_nfse(const Nota& nota, std::string_view id_dps,
                                                std::string_view cnpj_emitente, std::string_view nfse_xml)
{
    std::string id_lido;
    std::string emitente_lido;
    try {
        const auto nfse = nfse_motor::ler_xml_externo(nfse_xml);
        const xmlNode* raiz = xmlDocGetRootElement(nfse.get());
        if (const xmlNode* inf_dps = primeiro(raiz, "infDPS")) {
            xmlChar* id = xmlGetProp(inf_dps, xml_texto("Id"));
            id_lido = id != nullptr ? reinterpret_cast<const char*>(id) : "";
            xmlFree(id);
        }
        const xmlNode* emit = primeiro(raiz, "emit");
        // filho returns null for a null emit, so a note without emit ends with an empty issuer,
        // which then fails the comparison.
        const xmlNode* doc_emit = filho(emit, "CNPJ") != nullptr ? filho(emit, "CNPJ") : filho(emit, "CPF");
        emitente_lido = doc_emit != nullptr ? utils::aparar(conteudo(doc_emit)) : std::string();
    } catch (const std::exception& erro) {
        return DiferencaNfse{false, "a NFS-e recebida não pôde ser lida (" + tipo_e_mensagem(erro) + ")"};
    }
    if (id_lido != id_dps)
        return DiferencaNfse{false, "a NFS-e recebida é de outra DPS (" +
                                        (id_lido.empty() ? std::string("sem DPS") : utils::inicio_texto(id_lido, 60)) +
                                        "), não da DPS " + std::string(id_dps)};
    if (utils::normalizar_documento(emitente_lido) != utils::normalizar_documento(cnpj_emitente))
        return DiferencaNfse{false, "a NFS-e recebida é de outro emitente (" +
                                        (emitente_lido.empty() ? std::string("sem emitente")
                                                               : utils::inicio_texto(emitente_lido, 20)) +
                                        "), não desta empresa"};
    std::optional<std::string> outra;
    try {
        // Parse errors in the taker/value check are caught here and reported like the earlier
        // unreadable case.
        outra = _outro_tomador_ou_valor(nota, nfse_xml);
    } catch (const std::exception& erro) {
        return DiferencaNfse{false, "a NFS-e recebida não pôde ser lida (" + tipo_e_mensagem(erro) + ")"};
    }
    if (outra)
        return DiferencaNfse{true, *outra};
    return std::nullopt;
}

std::string _com_dica(std::string_view texto, bool cnpj_alfanumerico)
{
    // Element names are compared as written: "CNPJ" in a schema message is the element.
    const bool cnpj_recusado =
        texto.find("E1235") != std::string_view::npos && texto.find("CNPJ") != std::string_view::npos;
    // The alphanumeric-CNPJ hint takes precedence over the table when the company uses such a CNPJ
    // and the message names error E1235 together with CNPJ.
    if (cnpj_alfanumerico && cnpj_recusado)
        return std::string(DICA_CNPJ_ALFANUMERICO) + "  [Mensagem do sistema nacional: " + std::string(texto) + "]";
    const std::string texto_maiusculo = maiusculas(texto);
    // The first fragment found, compared case-insensitively, wins, so table order decides between
    // overlapping fragments. With no match the national text is returned untouched.
    for (const auto& dica : DICAS_REJEICAO) {
        if (texto_maiusculo.find(maiusculas(dica.fragmento)) != std::string::npos)
            return std::string(dica.dica) + "  [Mensagem do sistema nacional: " + std::string(texto) + "]";
    }
    return std::string(texto);
}

NotaArquivada _salvar_nota(const std::filesystem::path& pasta, const Nota& nota, std::string_view nfse_xml)
{
    // A null template makes salvar_nota use gerar_pdf's default layout.
    return detail::salvar_nota(pasta, nota, nfse_xml, nullptr);
}

NotaArquivada detail::salvar_nota(const std::filesystem::path& pasta, const Nota& nota, std::string_view nfse_xml,
                                  const gerar_pdf_danfse::ModeloDanfse* modelo)
{
    const auto documento = nfse_motor::ler_xml_externo(nfse_xml);
    NotaArquivada arquivada;
    arquivada.numero = numero_do_xml(*documento);
    const std::string base =
        "NFSe " + arquivada.numero + " - " + utils::parte_nome_arquivo(detail::texto_de(nota, "nome"));
    // Passing the note's key lets a resave of the same note land on its existing pair instead of a
    // new "(n)" name.
    const std::string livre = base_livre(pasta, base, nfse_xml, chave_do_xml(*documento));

    arquivada.xml = com_extensao(pasta, livre, ".xml");
    // The XML is written first because the PDF is generated from the saved file.
    utils::gravar_atomico(arquivada.xml, nfse_xml);
    try {
        if (modelo != nullptr)
            gerar_pdf_danfse::gerar_pdf(arquivada.xml, com_extensao(pasta, livre, ".pdf"), *modelo);
        else
            gerar_pdf_danfse::gerar_pdf(arquivada.xml, com_extensao(pasta, livre, ".pdf"));
    } catch (const std::exception& erro) {
        // Any other PDF failure keeps the saved XML and only adds a note to aviso_pdf.
        if (disco_cheio(erro))
            throw; // both files come again once there is room
        arquivada.aviso_pdf = " (PDF não gerado: " + tipo_e_mensagem(erro) + ")";
    }
    return arquivada;
}

std::filesystem::path _salvar_relatorio(const std::filesystem::path& pasta,
                                        const std::vector<ResultadoNota>& resultados, bool producao)
{
    const auto tm = utils::agora_local();
    // The name carries the date and HHMMSS of the local clock, with " (HOMOLOGACAO)" outside
    // production.
    const std::string base = "Relatorio lote " + utils::data_iso(tm) + " " + dois_digitos(tm.tm_hour) +
                             dois_digitos(tm.tm_min) + dois_digitos(tm.tm_sec) + (producao ? "" : " (HOMOLOGACAO)");
    std::filesystem::path destino = com_extensao(pasta, base, ".xlsx");
    // An existing report is never overwritten: " (2)", " (3)" and so on are tried until a free
    // name is found.
    for (int n = 2; std::filesystem::exists(destino); ++n)
        destino = com_extensao(pasta, base + " (" + std::to_string(n) + ")", ".xlsx");

    auto escrita = planilha::escrita::nova_pasta(destino);
    lxw_workbook* livro = escrita.pasta.get();
    lxw_worksheet* aba = planilha::escrita::nova_aba(livro, "Resultado");
    lxw_format* negrito = workbook_add_format(livro);
    format_set_bold(negrito);

    // The column order fixes the indices used below: 3 is Valor, 8 to 11 are the four amounts.
    constexpr std::array<std::pair<const char*, double>, 12> COLUNAS{{{"Linha", 7},
                                                                      {"Tomador", 40},
                                                                      {"CPF/CNPJ", 20},
                                                                      {"Valor", 12},
                                                                      {"Situação", 12},
                                                                      {"Nº NFS-e", 10},
                                                                      {"Chave de acesso", 52},
                                                                      {"Detalhe", 70},
                                                                      {"ISS próprio", 12},
                                                                      {"ISS retido", 12},
                                                                      {"Retenções federais", 12},
                                                                      {"Líquido", 12}}};
    // Row 0 is the bold header. Each libxlsxwriter result is passed to conferir.
    for (lxw_col_t c = 0; c < COLUNAS.size(); ++c) {
        planilha::escrita::conferir(worksheet_set_column(aba, c, c, COLUNAS[c].second, nullptr));
        planilha::escrita::conferir(worksheet_write_string(aba, 0, c, COLUNAS[c].first, negrito));
    }

    const auto escrever_texto = [&](lxw_row_t linha, lxw_col_t coluna, const std::string& texto, lxw_format* formato) {
        planilha::escrita::conferir(worksheet_write_string(aba, linha, coluna, texto.c_str(), formato));
    };
    const auto escrever_dinheiro = [&](lxw_row_t linha, lxw_col_t coluna, utils::Centavos valor, lxw_format* formato) {
        planilha::escrita::conferir(worksheet_write_number(aba, linha, coluna, valor.reais(), formato));
    };
    // The amounts of an issued note (and the totals) after the text columns.
    const auto escrever_valores = [&](lxw_row_t linha, const ValoresNota& valores, lxw_format* formato) {
        escrever_dinheiro(linha, 8, valores.iss_proprio, formato);
        escrever_dinheiro(linha, 9, valores.iss_retido, formato);
        escrever_dinheiro(linha, 10, valores.retencoes_federais, formato);
        escrever_dinheiro(linha, 11, valores.liquido(), formato);
    };

    // Data rows start under the header, one per result, in the order given.
    lxw_row_t linha = 1;
    TotaisNotas emitidas;
    for (const auto& resultado : resultados) {
        const Nota& nota = resultado.nota;
        const auto linha_nota = nota.find("linha");
        // A numeric row number stays a number in the cell; anything else is written as text.
        if (linha_nota != nota.end() && linha_nota->is_number())
            planilha::escrita::conferir(worksheet_write_number(aba, linha, 0, linha_nota->get<double>(), nullptr));
        else
            escrever_texto(linha, 0, detail::texto_de(nota, "linha"), nullptr);
        escrever_texto(linha, 1, detail::texto_de(nota, "nome"), nullptr);
        escrever_texto(linha, 2, utils::formatar_documento(detail::texto_de(nota, "documento")), nullptr);
        planilha::escrita::conferir(worksheet_write_number(aba, linha, 3, numero_nota(nota, "valor"), nullptr));
        escrever_texto(linha, 4, maiusculas(resultado.situacao), nullptr);
        escrever_texto(linha, 5, resultado.numero, nullptr);
        escrever_texto(linha, 6, resultado.chave, nullptr);
        escrever_texto(linha, 7, resultado.texto, nullptr);
        // Only issued rows and rows to be checked carry amounts and enter the totals; other rows
        // leave columns 8 to 11 empty.
        if (resultado.situacao == situacao::EMITIDA || resultado.situacao == situacao::CONFERIR) {
            escrever_valores(linha, resultado.valores, nullptr);
            emitidas.somar(resultado.valores);
        }
        ++linha;
    }
    // The totals of what was issued: what the accountant books.
    escrever_texto(linha, 0, "Total", negrito);
    escrever_texto(linha, 1, std::to_string(emitidas.notas) + " nota(s) emitida(s)", negrito);
    escrever_dinheiro(linha, 3, emitidas.soma.valor, negrito);
    escrever_valores(linha, emitidas.soma, negrito);
    planilha::escrita::salvar(escrita);
    return destino;
}

} // namespace lumeva::lote
