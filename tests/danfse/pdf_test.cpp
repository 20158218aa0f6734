/*
 * Tests of the DANFSe PDF generator: each test builds a PDF from a sample NFS-e XML and checks it
 * with external tools (pdftotext, pdffonts, pdftoppm, zbarimg), or runs the built
 * `gerar_pdf_danfse` program and checks its output and status. The `Pdf` fixture owns a temporary
 * folder; `copiar` and `editar` put copies or edited copies of the samples there, and `pagina`
 * generates the PDF next to such a copy and returns its words. The helpers in the anonymous
 * namespace turn `pdftotext -bbox` output into word boxes, find a phrase as consecutive words on
 * one line, pick the occurrence that starts at a given column, and list boxes that overlap. Layout
 * tests compare those coordinates, in points, between pages. Tests that need a tool first check
 * for it and call `LUMEVA_FERRAMENTA_AUSENTE` when it is absent.
 */
#include "danfse/gerar_pdf_danfse.hpp"

#include "foundation/plataforma.hpp"
#include "support/ambiente.hpp"
#include "support/ferramentas.hpp"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

namespace danfse = lumeva::gerar_pdf_danfse;
namespace fs = std::filesystem;

namespace {

using lumeva::teste::executar_ferramenta;
using lumeva::teste::ferramenta_presente;

// A path as the checking tool sees it.
std::string para_ferramenta(const fs::path& caminho)
{
    return lumeva::teste::caminho_da_ferramenta(caminho);
}

// Samples are only ever read from here; tests copy or edit them into the fixture's folder, so the
// files under test data are never written.
fs::path amostra(const char* nome)
{
    return lumeva::teste::dados_de_teste() / "danfse" / nome;
}

// One word of the page as `pdftotext -bbox` gives it (points, origin top-left).
struct Palavra {
    // Corners of the word's box: (x0, y0) is top-left and (x1, y1) bottom-right, so y grows
    // downward and y1 is the word's bottom edge, which the phrase search uses as its line.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string texto;
};

// pdftotext -bbox writes HTML, so word text comes escaped. For example "A &amp; B" becomes "A &
// B"; the search restarts at pos + 1, just after the inserted character, so a replaced "&" is not
// matched again at the same place.
std::string desfazer_entidades(std::string texto)
{
    for (const auto& [entidade, caractere] : {std::pair<std::string, std::string>{"&amp;", "&"},
                                              {"&lt;", "<"},
                                              {"&gt;", ">"},
                                              {"&quot;", "\""},
                                              {"&apos;", "'"}}) {
        for (auto pos = texto.find(entidade); pos != std::string::npos; pos = texto.find(entidade, pos + 1))
            texto.replace(pos, entidade.size(), caractere);
    }
    return texto;
}

// pdftotext writes a decimal point whatever the test's locale.
double numero(const std::ssub_match& texto)
{
    // std::from_chars does not depend on the locale, so "10.772" reads as 10.772 even where the
    // decimal separator is a comma; if parsing fails, the value stays 0.
    double valor = 0;
    const std::string copia = texto.str();
    std::from_chars(copia.data(), copia.data() + copia.size(), valor);
    return valor;
}

std::vector<Palavra> palavras_do_pdf(const fs::path& pdf)
{
    // "-" sends the HTML to standard output; each word comes as a <word> element carrying xMin,
    // yMin, xMax and yMax attributes.
    const auto html = executar_ferramenta("pdftotext", {"-bbox", "-enc", "UTF-8", para_ferramenta(pdf), "-"}).texto;
    // Static, so the pattern is compiled once for all calls; the text group takes everything up to
    // the next "<", which is why entities still need undoing.
    static const std::regex padrao(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<Palavra> palavras;
    for (std::sregex_iterator it(html.begin(), html.end(), padrao), fim; it != fim; ++it) {
        const auto& m = *it;
        // Capture groups 1 to 4 fill x0, y0, x1, y1 in that order, and group 5 is the word itself.
        palavras.push_back({numero(m[1]), numero(m[2]), numero(m[3]), numero(m[4]), desfazer_entidades(m[5])});
    }
    return palavras;
}

// The box of a phrase drawn as one text on one line; nothing when it is not on the page.
std::optional<Palavra> frase(const std::vector<Palavra>& palavras, const std::string& procurada)
{
    // The phrase is split on whitespace, the way pdftotext splits words: "Município: Niterói - RJ"
    // gives four parts, each of which must equal one word.
    std::vector<std::string> partes;
    std::istringstream leitor(procurada);
    for (std::string parte; leitor >> parte;)
        partes.push_back(parte);
    // Written as i + size <= count rather than a subtraction, so a phrase longer than the word
    // list gives no iteration instead of wrapping around.
    for (std::size_t i = 0; i + partes.size() <= palavras.size(); ++i) {
        Palavra caixa = palavras[i];
        bool igual = true;
        for (std::size_t k = 0; k < partes.size() && igual; ++k) {
            const auto& p = palavras[i + k];
            // Each part must match the next word in pdftotext's order and have a bottom edge
            // within 0.1 point of the first word's, so a phrase that wraps onto a second line is
            // not found.
            igual = p.texto == partes[k] && std::abs(p.y1 - caixa.y1) < 0.1;
            // The box keeps the first word's left and top edges and stretches right to the last
            // word compared.
            caixa.x1 = p.x1;
        }
        if (igual) {
            // The result carries the searched phrase, not the words joined back together.
            caixa.texto = procurada;
            return caixa;
        }
    }
    return std::nullopt;
}

// The first occurrence that starts at `x0` (a column), when there is one.
std::optional<Palavra> frase_em(const std::vector<Palavra>& palavras, const std::string& procurada, double x0)
{
    // A working copy, so removing words never touches the caller's list.
    std::vector<Palavra> resto = palavras;
    // Each pass finds the first remaining occurrence. If it starts more than 0.1 point away from
    // x0, its first word is dropped so the next pass reaches the next occurrence. Every pass
    // removes one word, so the loop ends. This is how the centred banner "DESTINATÁRIO DA OPERAÇÃO
    // NÃO IDENTIFICADO NA NFS-e" is told apart from a block title at COLUNA_1.
    while (const auto achada = frase(resto, procurada)) {
        if (std::abs(achada->x0 - x0) < 0.1)
            return achada;
        // Exact comparison works because achada's x0 and y1 are copied from an element of this
        // same list.
        resto.erase(std::find_if(resto.begin(), resto.end(),
                                 [&](const Palavra& p) { return p.x0 == achada->x0 && p.y1 == achada->y1; }));
    }
    return std::nullopt;
}

// Pairs of words whose boxes intersect: text running into other text.
std::vector<std::string> sobreposicoes(const std::vector<Palavra>& palavras)
{
    // Every pair is compared once (j > i), which is quadratic in the word count. An overlap counts
    // only when it exceeds 0.01 on both axes, so boxes that merely touch do not: if a.x1 is 20 and
    // b.x0 is 19.995, the overlap is 0.005 and nothing is reported.
    std::vector<std::string> encontradas;
    for (std::size_t i = 0; i < palavras.size(); ++i) {
        for (std::size_t j = i + 1; j < palavras.size(); ++j) {
            const auto& a = palavras[i];
            const auto& b = palavras[j];
            if (std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > 0.01 &&
                std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > 0.01)
                encontradas.push_back(a.texto + " x " + b.texto);
        }
    }
    return encontradas;
}

// Whether the page has red pixels in the band of the header that holds the warning.
bool cabecalho_tem_vermelho(const fs::path& pdf, const fs::path& pasta)
{
    // At 72 dpi one pixel is one point, so the crop covers x 150 to 450 and y 27 to 39 in page
    // points. With -singlefile and no -png, pdftoppm writes a PPM file named after this root plus
    // ".ppm".
    const auto imagem = pasta / "cabecalho";
    executar_ferramenta("pdftoppm", {"-r", "72", "-x", "150", "-y", "27", "-W", "300", "-H", "12", "-singlefile",
                                     para_ferramenta(pdf), para_ferramenta(imagem)});
    const auto ppm = lumeva::teste::ler_arquivo(imagem.string() + ".ppm");
    // Binary PPM: "P6\n300 12\n255\n" then RGB bytes.
    std::size_t inicio = 0;
    // Skips the three newline-terminated header lines; inicio is advanced after every character,
    // so it ends just past the third newline. This relies on the header having no comment lines.
    for (int linhas = 0; linhas < 3 && inicio < ppm.size(); ++inicio)
        linhas += ppm[inicio] == '\n';
    // Three bytes per pixel; i + 2 < size ensures a whole triple is read.
    for (std::size_t i = inicio; i + 2 < ppm.size(); i += 3) {
        const auto r = static_cast<unsigned char>(ppm[i]), g = static_cast<unsigned char>(ppm[i + 1]),
                   b = static_cast<unsigned char>(ppm[i + 2]);
        // Strong red with little green or blue counts as red; one such pixel is enough.
        if (r > 200 && g < 100 && b < 100)
            return true;
    }
    return false;
}

// Each test gets a new pasta_, so files written by one test are not seen by another.
class Pdf : public ::testing::Test {
protected:
    fs::path copiar(const char* nome)
    {
        // copy_file with default options throws when the destination exists, so a name can be
        // copied only once per test; that is why one test later reuses an earlier copy.
        const auto destino = pasta_.caminho() / nome;
        fs::copy_file(amostra(nome), destino);
        return destino;
    }

    // A copy of a sample with each (from, to) replaced once; the test fails when a `from` is missing.
    fs::path editar(const char* nome, const std::vector<std::pair<std::string, std::string>>& trocas,
                    const std::string& destino)
    {
        // Always edits the original sample, not an earlier edited copy.
        auto xml = lumeva::teste::ler_arquivo(amostra(nome));
        for (const auto& [de, para] : trocas) {
            // Only the first occurrence of each `from` is replaced, and replacements apply in the
            // order given.
            const auto pos = xml.find(de);
            // EXPECT rather than ASSERT: the test goes on and writes the file with the other
            // replacements applied.
            EXPECT_NE(pos, std::string::npos) << de;
            if (pos != std::string::npos)
                xml.replace(pos, de.size(), para);
        }
        const auto caminho = pasta_.caminho() / destino;
        lumeva::teste::escrever_arquivo(caminho, xml);
        return caminho;
    }

    // The PDF goes next to the XML with its extension replaced by .pdf, which is where
    // cabecalho_tem_vermelho's caller later looks for it.
    std::vector<Palavra> pagina(const fs::path& xml)
    {
        auto pdf = xml;
        pdf.replace_extension(".pdf");
        danfse::gerar_pdf(xml, pdf);
        return palavras_do_pdf(pdf);
    }

    lumeva::teste::PastaTemporaria pasta_;
};

bool tem_pdftotext()
{
    // Static, so both tools are looked up once, on the first call.
    static const bool presente = ferramenta_presente("pdftotext") && ferramenta_presente("pdftoppm");
    return presente;
}

} // namespace

// Checks that values from the synthetic sample appear in plain text extraction, and that gerar_pdf
// returns the output path it was given.
TEST_F(Pdf, TextoDaNotaEstaNoPdf)
{
    if (!ferramenta_presente("pdftotext"))
        LUMEVA_FERRAMENTA_AUSENTE("pdftotext ausente");
    const auto xml = copiar("nfse-v1.01-nt009-layout-synthetic.xml");
    const auto pdf = pasta_.caminho() / "nota.pdf";
    EXPECT_EQ(danfse::gerar_pdf(xml, pdf), pdf);
    const auto texto = executar_ferramenta("pdftotext", {"-enc", "UTF-8", para_ferramenta(pdf), "-"}).texto;
    for (const auto* trecho :
         {"DANFSe v2.0", "CHAVE DE ACESSO DA NFS-E", "33033021211222333000181000000000002026010000020000",
          "PRESTADOR / FORNECEDOR", "11.222.333/0001-81", "EMPRESA EXEMPLO DESENVOLVIMENTO LTDA", "Niterói / RJ",
          "TOMADOR / ADQUIRENTE", "91.712.343/0001-34", "São Paulo / SP",
          "Desenvolvimento de sistema de gestão empresarial - Contrato #2026-001", "R$ 1.500,00", "R$ 1.292,75",
          "Retido pelo Tomador", "TRIBUTAÇÃO IBS / CBS", "R$ 252,72", "10,00 % / 10,00 % / 10,00 %",
          "Lei nº 12.741/2012", "20 / 33033021211222333000181000000000002026010000020000"})
        EXPECT_NE(texto.find(trecho), std::string::npos) << trecho;
}

// pdffonts prints one line per font, starting with its name; only lines starting with "Helvetica"
// are checked, for Type 1, WinAnsi encoding and "no" in the embedded column.
TEST_F(Pdf, FontesPadraoNaoEmbutidas)
{
    if (!ferramenta_presente("pdffonts"))
        LUMEVA_FERRAMENTA_AUSENTE("pdffonts ausente");
    const auto pdf = danfse::gerar_pdf(copiar("nfse-v1.00-homolog-signed.xml"), pasta_.caminho() / "nota.pdf");
    const auto lista = executar_ferramenta("pdffonts", {para_ferramenta(pdf)}).texto;
    std::size_t fontes = 0;
    std::istringstream linhas(lista);
    for (std::string linha; std::getline(linhas, linha);) {
        if (linha.rfind("Helvetica", 0) != 0)
            continue;
        ++fontes;
        EXPECT_NE(linha.find("Type 1"), std::string::npos) << linha;
        EXPECT_NE(linha.find("WinAnsi"), std::string::npos) << linha;
        EXPECT_NE(linha.find(" no "), std::string::npos) << linha; // emb column
    }
    // Together with the count of two, these two searches require exactly the regular and the bold
    // face.
    EXPECT_NE(lista.find("Helvetica-Bold "), std::string::npos) << lista;
    EXPECT_NE(lista.find("\nHelvetica "), std::string::npos) << lista;
    EXPECT_EQ(fontes, 2u) << lista;
}

TEST_F(Pdf, CodigoQrLevaAConsultaPublicaDaChave)
{
    if (!ferramenta_presente("zbarimg") || !ferramenta_presente("pdftoppm"))
        LUMEVA_FERRAMENTA_AUSENTE("zbarimg ou pdftoppm ausente");
    // Writes a services file whose consulta_publica prefix the QR code must use, and points
    // LUMEVA_SERVICOS at it for this test.
    const auto configuracao = pasta_.caminho() / "servicos.json";
    lumeva::teste::escrever_arquivo(configuracao,
                                    R"({"consulta_publica": "https://consulta.exemplo.gov.br/Consulta?tpc=1&chave="})");
    const lumeva::teste::VariavelTemporaria servicos("LUMEVA_SERVICOS", configuracao.string());
    const auto pdf = danfse::gerar_pdf(copiar("nfse-v1.01-cstat107-signed.xml"), pasta_.caminho() / "nota.pdf");
    const auto imagem = pasta_.caminho() / "pagina";
    // Only the corner that holds the code, at print resolution.
    ASSERT_EQ(executar_ferramenta("pdftoppm", {"-png", "-r", "300", "-x", "1900", "-y", "100", "-W", "500", "-H", "400",
                                               "-singlefile", para_ferramenta(pdf), para_ferramenta(imagem)})
                  .status,
              0);
    // With --raw, zbarimg prints only the decoded data followed by a newline, and -q drops its
    // summary, so the text must be exactly the prefix followed by the sample's access key.
    const auto lido =
        executar_ferramenta("zbarimg", {"--nodbus", "-q", "--raw", para_ferramenta(imagem.string() + ".png")});
    EXPECT_EQ(
        lido.texto,
        "https://consulta.exemplo.gov.br/Consulta?tpc=1&chave=31062002211111111000111000000000024226067411147892\n");
}

TEST_F(Pdf, QrUsaAEnderecoPadraoEFicaPequeno)
{
    const auto png = danfse::gerar_qrcode_bytes("31062002211111111000111000000000024226067411147892");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_EQ(danfse::endereco_consulta("123").substr(0, 8), "https://");
    EXPECT_EQ(danfse::endereco_consulta("123").substr(danfse::endereco_consulta("123").size() - 10), "&chave=123");
}

TEST_F(Pdf, DescricaoLongaDemaisEhCortadaComAviso)
{
    auto xml = lumeva::teste::ler_arquivo(amostra("nfse-v1.00-homolog-signed.xml"));
    std::string longa;
    // 80 lines of text replace the first "ultrassonografia" in the description, so it can no
    // longer fit on the page.
    for (int i = 0; i < 80; ++i)
        longa += "Item " + std::to_string(i) + " do serviço prestado conforme contrato\n";
    xml.replace(xml.find("ultrassonografia"), std::string("ultrassonografia").size(), longa);
    const auto caminho = pasta_.caminho() / "longa.xml";
    lumeva::teste::escrever_arquivo(caminho, xml);

    // stdout is captured because the truncation warning is printed there; only its prefix and the
    // trailing " linhas.\n" are checked, not the line count.
    testing::internal::CaptureStdout();
    const auto pdf = danfse::gerar_pdf(caminho, pasta_.caminho() / "longa.pdf");
    const auto saida = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(pdf));
    EXPECT_EQ(saida.rfind("  [AVISO] Descrição do serviço não coube na página, truncando em ", 0), 0u) << saida;
    EXPECT_NE(saida.find(" linhas.\n"), std::string::npos) << saida;
}

// Three cases in order. Invalid XML throws ErroValidacao and leaves an existing file at the
// destination unchanged. A destination folder that does not exist throws and is not created. A
// success then replaces the old file.
TEST_F(Pdf, FalhaNaoDeixaArquivoNemEstragaOAnterior)
{
    const auto pdf = pasta_.caminho() / "nota.pdf";
    lumeva::teste::escrever_arquivo(pdf, "anterior");
    EXPECT_THROW(danfse::gerar_pdf(copiar("nfse-v1.01-ibscbs-not-wellformed.xml"), pdf), lumeva::ErroValidacao);
    EXPECT_EQ(lumeva::teste::ler_arquivo(pdf), "anterior");

    const auto sem_pasta = pasta_.caminho() / "nao_existe" / "nota.pdf";
    EXPECT_THROW(danfse::gerar_pdf(copiar("nfse-v1.01-cstat107-signed.xml"), sem_pasta), lumeva::ErroValidacao);
    EXPECT_FALSE(fs::exists(sem_pasta.parent_path()));

    // Success overwrites.
    danfse::gerar_pdf(pasta_.caminho() / "nfse-v1.01-cstat107-signed.xml", pdf);
    EXPECT_EQ(lumeva::teste::ler_arquivo(pdf).substr(0, 5), "%PDF-");
    // After both failures and one success, no temporary files are left behind in the folder.
    EXPECT_TRUE(lumeva::teste::sem_temporarios(pasta_.caminho()));
}

TEST_F(Pdf, ComandoGravaAoLadoDoXml)
{
    // The program takes one XML path, writes the PDF next to it with the extension replaced, and
    // prints exactly one line naming the PDF.
    const auto comando = lumeva::teste::programa_do_build("gerar_pdf_danfse");
    ASSERT_TRUE(fs::exists(comando)) << comando;
    const auto xml = copiar("nfse-v1.00-homolog-signed.xml");
    const auto resultado = lumeva::teste::executar_programa(comando, {lumeva::utils::texto_utf8(xml)});
    const auto pdf = pasta_.caminho() / "nfse-v1.00-homolog-signed.pdf";
    EXPECT_EQ(resultado.status, 0) << resultado.texto;
    EXPECT_EQ(resultado.texto, "PDF salvo em " + lumeva::utils::texto_utf8(pdf) + "\n");
    EXPECT_TRUE(fs::exists(pdf));

    // A file with no extension gets ".pdf" appended.
    fs::copy_file(xml, pasta_.caminho() / "sem_extensao");
    EXPECT_EQ(lumeva::teste::executar_programa(comando, {lumeva::utils::texto_utf8(pasta_.caminho() / "sem_extensao")})
                  .status,
              0);
    EXPECT_TRUE(fs::exists(pasta_.caminho() / "sem_extensao.pdf"));
}

TEST_F(Pdf, ComandoComArgumentosErradosOuFalha)
{
    const auto comando = lumeva::teste::programa_do_build("gerar_pdf_danfse");
    // Zero or two arguments must both give status 1 and a single usage line that names
    // caminho_do_xml.xml.
    for (const auto& argumentos : {std::vector<std::string>{}, std::vector<std::string>{"a.xml", "b.xml"}}) {
        const auto resultado = lumeva::teste::executar_programa(comando, argumentos);
        EXPECT_EQ(resultado.status, 1) << argumentos.size();
        EXPECT_EQ(resultado.texto.rfind("Uso:", 0), 0u) << resultado.texto;
        EXPECT_NE(resultado.texto.find("caminho_do_xml.xml"), std::string::npos);
        EXPECT_EQ(std::count(resultado.texto.begin(), resultado.texto.end(), '\n'), 1);
    }
    // Invalid XML gives a non-zero status, a message, and no PDF beside the XML.
    const auto falha = lumeva::teste::executar_programa(
        comando, {lumeva::utils::texto_utf8(copiar("nfse-v1.01-ibscbs-not-wellformed.xml"))});
    EXPECT_NE(falha.status, 0);
    EXPECT_NE(falha.texto.find("não é um XML válido"), std::string::npos) << falha.texto;
    EXPECT_FALSE(fs::exists(pasta_.caminho() / "nfse-v1.01-ibscbs-not-wellformed.pdf"));
}

namespace {

// In points, as pdftotext reports; frase_em uses it to choose the block title over centred banners
// with the same words.
constexpr double COLUNA_1 = 10.772; // text start of the first column
// Kept as UTF-8 bytes so it compares directly with pdftotext's output, which is requested in
// UTF-8.
const std::string RETICENCIAS = "\xE2\x80\xA6";

// Removes the first <nome>...</nome> including the closing tag: erasing up to fim + size + 3
// covers "</", the name and ">". For "dest", that is 4 + 3 = 7 characters from fim. The opening
// tag must have no attributes, and the XML is returned unchanged when either tag is missing.
std::string sem_elemento(std::string xml, const std::string& nome)
{
    const auto inicio = xml.find("<" + nome + ">");
    const auto fim = xml.find("</" + nome + ">");
    if (inicio != std::string::npos && fim != std::string::npos)
        xml.erase(inicio, fim + nome.size() + 3 - inicio);
    return xml;
}

} // namespace

// For every sample: the header lines, row 4 values under their labels, and a warning that appears
// only in Homologação. The warning must sit below the title and be centred on it, with red pixels
// in the header band only then. No two words may overlap.
TEST_F(Pdf, AmostrasMostramCabecalhoLinhaQuatroEAvisoSoEmHomologacao)
{
    if (!tem_pdftotext())
        LUMEVA_FERRAMENTA_AUSENTE("pdftotext ou pdftoppm ausente");
    const struct {
        const char* arquivo;
        const char* municipio;
        const char* gerador;
        const char* ambiente;
        const char* situacao;
    } casos[] = {
        {"nfse-v1.00-homolog-signed.xml", "Pacajá - PA", "Sistema Nacional da NFS-e", "Homologação", "NFS-e Gerada"},
        {"nfse-v1.01-cstat107-signed.xml", "Belo Horizonte - MG", "Sistema Nacional da NFS-e", "Produção", "NFS-e MEI"},
        {"nfse-v1.01-cstat107-signed-2.xml", "Belo Horizonte - MG", "Sistema Nacional da NFS-e", "Produção",
         "NFS-e MEI"},
        {"nfse-v1.01-unsigned-cstat107.xml", "Belo Horizonte - MG", "Sistema Nacional da NFS-e", "Produção",
         "NFS-e MEI"},
        {"nfse-v1.01-homolog-signed-synthetic.xml", "Niterói - RJ", "Prefeitura", "Homologação", "NFS-e Gerada"},
        {"nfse-v1.01-ibscbs.xml", "Rio de Janeiro - RJ", "Sistema Nacional da NFS-e", "Homologação", "NFS-e Gerada"},
        {"nfse-v1.01-nt009-layout-synthetic.xml", "Niterói - RJ", "Prefeitura", "Produção", "NFS-e Gerada"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.arquivo);
        const auto xml = copiar(caso.arquivo);
        const auto palavras = pagina(xml);
        EXPECT_TRUE(frase(palavras, std::string("Município: ") + caso.municipio));
        EXPECT_TRUE(frase(palavras, std::string("Ambiente Gerador: ") + caso.gerador));
        EXPECT_TRUE(frase(palavras, std::string("Tipo de Ambiente: ") + caso.ambiente));
        // Row 4: each value right under its label.
        for (const auto& [rotulo, valor] : {std::pair<std::string, std::string>{"EMITENTE DA NFS-e", "Prestador"},
                                            {"SITUAÇÃO DA NFS-e", caso.situacao}}) {
            const auto caixa_rotulo = frase(palavras, rotulo);
            ASSERT_TRUE(caixa_rotulo) << rotulo;
            const auto caixa_valor = frase_em(palavras, valor, caixa_rotulo->x0);
            ASSERT_TRUE(caixa_valor) << valor;
            // The value's top must be at or just below the label's bottom (0.01 tolerance) and
            // less than 4 points lower.
            EXPECT_GT(caixa_valor->y0, caixa_rotulo->y1 - 0.01) << valor;
            EXPECT_LT(caixa_valor->y0, caixa_rotulo->y1 + 4) << valor;
        }
        const bool homologacao = std::string(caso.ambiente) == "Homologação";
        const auto aviso = frase(palavras, "NFS-e SEM VALIDADE JURÍDICA");
        EXPECT_EQ(aviso.has_value(), homologacao);
        if (aviso) {
            const auto titulo = frase(palavras, "Documento Auxiliar da NFS-e");
            ASSERT_TRUE(titulo);
            EXPECT_GT(aviso->y0, titulo->y1 - 0.01);
            // The warning's centre must be within 1.5 points of the title's centre.
            EXPECT_NEAR((aviso->x0 + aviso->x1) / 2, (titulo->x0 + titulo->x1) / 2, 1.5);
        }
        auto pdf = xml;
        // replace_extension changes pdf in place and returns it, giving the .pdf path that pagina
        // wrote.
        EXPECT_EQ(cabecalho_tem_vermelho(pdf.replace_extension(".pdf"), pasta_.caminho()), homologacao);
        EXPECT_EQ(sobreposicoes(palavras), std::vector<std::string>{});
    }
}

// Four variants of one sample, with neither, one or both of the recipient and intermediary blocks.
// Each block must push what follows down by the same height.
TEST_F(Pdf, DestinatarioEIntermediarioEmBlocosEmpurramORestoDaPagina)
{
    if (!tem_pdftotext())
        LUMEVA_FERRAMENTA_AUSENTE("pdftotext ausente");
    const char* base = "nfse-v1.01-nt009-layout-synthetic.xml";
    const auto escrever = [&](const std::string& xml, const std::string& nome) {
        const auto caminho = pasta_.caminho() / nome;
        lumeva::teste::escrever_arquivo(caminho, xml);
        return pagina(caminho);
    };
    const auto original = lumeva::teste::ler_arquivo(amostra(base));
    auto sem_dest = sem_elemento(original, "dest");
    // "<indDest>1" is 10 characters. Setting it to 0 after removing dest makes the page show the
    // sentence that the recipient is the taker, rather than a "not identified" banner.
    sem_dest.replace(sem_dest.find("<indDest>1"), 10, "<indDest>0");
    const auto sem_partes = escrever(sem_elemento(sem_dest, "interm"), "sem_partes.xml");
    const auto so_destinatario = escrever(sem_elemento(original, "interm"), "so_destinatario.xml");
    const auto so_intermediario = escrever(sem_dest, "so_intermediario.xml");
    const auto ambos = escrever(original, "ambos.xml");

    const std::string proprio = "O DESTINATÁRIO É O PRÓPRIO TOMADOR/ADQUIRENTE DA OPERAÇÃO";
    const std::string sem_intermediario = "INTERMEDIÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e";
    EXPECT_TRUE(frase(sem_partes, proprio));
    EXPECT_TRUE(frase(sem_partes, sem_intermediario));
    // A title at COLUNA_1 would mean a block; the stub sentences start elsewhere, so frase_em is
    // needed rather than frase.
    EXPECT_FALSE(frase_em(sem_partes, "DESTINATÁRIO DA OPERAÇÃO", COLUNA_1));
    EXPECT_FALSE(frase_em(sem_partes, "INTERMEDIÁRIO DA OPERAÇÃO", COLUNA_1));

    // The recipient's values in the taker's columns, under their labels.
    EXPECT_FALSE(frase(so_destinatario, proprio));
    EXPECT_FALSE(frase(so_destinatario, "DESTINATÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e"));
    EXPECT_TRUE(frase(so_destinatario, sem_intermediario));
    const auto titulo_dest = frase_em(so_destinatario, "DESTINATÁRIO DA OPERAÇÃO", COLUNA_1);
    ASSERT_TRUE(titulo_dest);
    // Each recipient value paired with the x where its column starts.
    for (const auto& [valor, x] : {std::pair<std::string, double>{"60.316.817/0001-03", 155.622},
                                   {"(21) 2222-3333", 445.04},
                                   {"DESTINATARIO FICTICIO S.A.", COLUNA_1},
                                   {"Rio de Janeiro / RJ", 300.189},
                                   {"33.04557 / 20.040-030", 445.04},
                                   {"Avenida Rio Branco, 50, Centro", COLUNA_1},
                                   {"CONTATO@DESTINATARIOFICTICIO.COM.BR", 300.189}}) {
        const auto caixa = frase_em(so_destinatario, valor, x);
        ASSERT_TRUE(caixa) << valor;
        // Values must lie between 6 points above and 55 points below the block title's top.
        EXPECT_GT(caixa->y0, titulo_dest->y0 - 6) << valor;
        EXPECT_LT(caixa->y1, titulo_dest->y0 + 55) << valor;
    }

    const auto titulo_interm = frase_em(so_intermediario, "INTERMEDIÁRIO DA OPERAÇÃO", COLUNA_1);
    ASSERT_TRUE(titulo_interm);
    EXPECT_TRUE(frase(so_intermediario, proprio));
    EXPECT_FALSE(frase(so_intermediario, sem_intermediario));
    for (const auto* valor : {"77.150.344/0001-01", "123456", "(11) 3333-4444", "INTERMEDIARIO FICTICIO LTDA",
                              "Guarulhos / SP", "CONTATO@INTERMEDIARIOFICTICIO.COM.BR"})
        EXPECT_TRUE(frase(so_intermediario, valor)) << valor;

    // Each block moves what follows by the same height; the stub stays.
    const auto y = [](const std::vector<Palavra>& palavras, const std::string& texto) {
        const auto caixa = frase_em(palavras, texto, COLUNA_1);
        return caixa ? caixa->y1 : -1000.0;
    };
    // passo is one block's height, taken from the recipient block and required to exceed 40
    // points; the intermediary block must move the page by the same amount, and both blocks by
    // twice that.
    const double passo = y(so_destinatario, "SERVIÇO PRESTADO") - y(sem_partes, "SERVIÇO PRESTADO");
    EXPECT_GT(passo, 40);
    EXPECT_NEAR(y(so_intermediario, "SERVIÇO PRESTADO") - y(sem_partes, "SERVIÇO PRESTADO"), passo, 0.01);
    EXPECT_NEAR(y(ambos, "SERVIÇO PRESTADO") - y(sem_partes, "SERVIÇO PRESTADO"), 2 * passo, 0.01);
    EXPECT_NEAR(y(ambos, "INFORMAÇÕES COMPLEMENTARES") - y(sem_partes, "INFORMAÇÕES COMPLEMENTARES"), 2 * passo, 0.01);
    // Adding the recipient block above moves the intermediary title down by exactly one passo.
    EXPECT_NEAR(y(ambos, "INTERMEDIÁRIO DA OPERAÇÃO") - y(so_intermediario, "INTERMEDIÁRIO DA OPERAÇÃO"), passo, 0.01);
    // The signature line stays at the same y on every page, whatever blocks appear above it.
    for (const auto* pagina_ : {&so_destinatario, &so_intermediario, &ambos})
        EXPECT_EQ(y(*pagina_, "DATA CIENTIFICAÇÃO:"), y(sem_partes, "DATA CIENTIFICAÇÃO:"));

    // Top to bottom in order, and no text over another on any page.
    const double ordem[] = {y(ambos, "TOMADOR / ADQUIRENTE"),      y(ambos, "Avenida Paulista, 1000, Bela Vista"),
                            y(ambos, "DESTINATÁRIO DA OPERAÇÃO"),  y(ambos, "Avenida Rio Branco, 50, Centro"),
                            y(ambos, "INTERMEDIÁRIO DA OPERAÇÃO"), y(ambos, "Rua Santa Conceição, 333, Guarulhos"),
                            y(ambos, "SERVIÇO PRESTADO")};
    // Taker, recipient, intermediary and service must run top to bottom; ordem[0] > 0 also rules
    // out a missing first phrase.
    EXPECT_TRUE(std::is_sorted(std::begin(ordem), std::end(ordem)));
    EXPECT_GT(ordem[0], 0);
    for (const auto* pagina_ : {&sem_partes, &so_destinatario, &so_intermediario, &ambos})
        EXPECT_EQ(sobreposicoes(*pagina_), std::vector<std::string>{});
}

// What the recipient area shows follows the XML: the recipient CNPJ replaced by the taker's (shown
// as 91.712.343/0001-34) gives the sentence, not a block.
TEST_F(Pdf, FraseDoDestinatarioDizOQueANotaDiz)
{
    if (!tem_pdftotext())
        LUMEVA_FERRAMENTA_AUSENTE("pdftotext ausente");
    const char* base = "nfse-v1.01-nt009-layout-synthetic.xml";
    // The recipient group names the taker itself: the sentence, not a block.
    const auto o_tomador =
        pagina(editar(base, {{"<CNPJ>60316817000103</CNPJ>", "<CNPJ>91712343000134</CNPJ>"}}, "o_tomador.xml"));
    EXPECT_TRUE(frase(o_tomador, "O DESTINATÁRIO É O PRÓPRIO TOMADOR/ADQUIRENTE DA OPERAÇÃO"));
    EXPECT_FALSE(frase_em(o_tomador, "DESTINATÁRIO DA OPERAÇÃO", COLUNA_1));

    // Another recipient announced but not identified.
    const auto caminho = pasta_.caminho() / "nao_identificado.xml";
    // Removing dest while indDest stays 1 announces another recipient without identifying one, so
    // the banner appears.
    lumeva::teste::escrever_arquivo(caminho, sem_elemento(lumeva::teste::ler_arquivo(amostra(base)), "dest"));
    const auto nao_identificado = pagina(caminho);
    const auto faixa = frase(nao_identificado, "DESTINATÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e");
    ASSERT_TRUE(faixa);
    // Centre of the span from 8.504 to 586.772 points, which is 297.638.
    EXPECT_NEAR((faixa->x0 + faixa->x1) / 2, (8.504 + 586.772) / 2, 1.0); // centred like its sibling
    EXPECT_FALSE(frase(nao_identificado, "O DESTINATÁRIO É O PRÓPRIO TOMADOR/ADQUIRENTE DA OPERAÇÃO"));
}

TEST_F(Pdf, TextoLongoTerminaEmReticenciasDentroDaColuna)
{
    if (!tem_pdftotext())
        LUMEVA_FERRAMENTA_AUSENTE("pdftotext ausente");
    // "NOMELONGO" is 9 characters and each " COMERCIO SERVICOS" adds 18, so 8 repeats give 153,
    // cut to 150.
    std::string nome = "NOMELONGO";
    while (nome.size() < 150)
        nome += " COMERCIO SERVICOS";
    nome.resize(150);
    const std::string email = "faturamento.departamento.financeiro.corporativo@intermediarioficticio.example.com.br";
    const auto palavras = pagina(editar(
        "nfse-v1.01-nt009-layout-synthetic.xml",
        {{"CLIENTE FICTICIO COMERCIO S.A.", nome}, {"contato@intermediarioficticio.com.br", email}}, "longo.xml"));

    const auto inicio = frase(palavras, "NOMELONGO");
    ASSERT_TRUE(inicio);
    EXPECT_NEAR(inicio->x0, COLUNA_1, 0.01);
    const Palavra* ultima = nullptr;
    for (const auto& p : palavras) {
        // The last word on the name's line that starts before 297.921, where the next column
        // begins.
        if (std::abs(p.y1 - inicio->y1) < 0.1 && p.x0 >= inicio->x0 && p.x0 < 297.921)
            ultima = &p;
    }
    ASSERT_TRUE(ultima);
    EXPECT_TRUE(ultima->texto.ends_with(RETICENCIAS)) << ultima->texto;
    // The cut text must end 2.268 points before that column edge.
    EXPECT_LE(ultima->x1, 297.921 - 2.268 + 0.01); // inside the two columns it owns
    const auto cidade = frase(palavras, "São Paulo / SP");
    ASSERT_TRUE(cidade);
    EXPECT_NEAR(cidade->y1, inicio->y1, 0.1); // the next column still reads on the same line

    // The email is a single word with no spaces, so the page cannot show it whole; it must appear
    // cut at its column start 300.189 and end 2.268 before 586.772.
    const auto caixa_email = frase(palavras, "FATURAMENTO.DEPARTAMENTO.FINANCEIRO.CORPORATIVO@INTERMEDIARIOFICTICIO");
    EXPECT_FALSE(caixa_email); // a single word, cut
    bool cortado = false;
    for (const auto& p : palavras)
        cortado = cortado || (p.texto.starts_with("FATURAMENTO.") && p.texto.ends_with(RETICENCIAS) &&
                              std::abs(p.x0 - 300.189) < 0.01 && p.x1 <= 586.772 - 2.268 + 0.01);
    EXPECT_TRUE(cortado);
    EXPECT_EQ(sobreposicoes(palavras), std::vector<std::string>{});
}

TEST_F(Pdf, MarcaDaguaDeNotaCanceladaOuSubstituida)
{
    if (!ferramenta_presente("pdftotext"))
        LUMEVA_FERRAMENTA_AUSENTE("pdftotext ausente");
    const auto xml = copiar("nfse-v1.01-nt009-layout-synthetic.xml");
    const std::string chave = "33033021211222333000181000000000002026010000020000";
    // Builds a minimal event XML for access key `de` with an empty `grupo` element; "e101101" is
    // the group these cases use for cancellation.
    const auto evento = [](const std::string& de, const char* grupo) {
        return std::string(
                   R"(<?xml version="1.0" encoding="utf-8"?><evento xmlns="http://www.sped.fazenda.gov.br/nfse" )") +
               R"(versao="1.01"><infEvento><pedRegEvento versao="1.01"><infPedReg><chNFSe>)" + de + "</chNFSe><" +
               grupo + "/></infPedReg></pedRegEvento></infEvento></evento>";
    };
    struct Caso {
        const char* nome;
        std::optional<std::string> evento_ao_lado;
        std::optional<std::string> marca;
        const char* esperada; // nullptr: none
    };
    // Four cases: no event; a cancellation event beside the XML for this key; one for another key,
    // which must not mark the page; and a SUBSTITUÍDA mark passed to gerar_pdf.
    for (const Caso& caso :
         {Caso{"sem evento", std::nullopt, std::nullopt, nullptr},
          Caso{"cancelamento ao lado", evento(chave, "e101101"), std::nullopt, "CANCELADA"},
          Caso{"cancelamento de outra nota", evento("33033021211222333000181000000000003026010000030000", "e101101"),
               std::nullopt, nullptr},
          Caso{"substituição pedida", std::nullopt, std::string("SUBSTITUÍDA"), "SUBSTITUÍDA"}}) {
        SCOPED_TRACE(caso.nome);
        const auto arquivo_evento = danfse::caminho_cancelamento_ao_lado(xml);
        // The event file sits beside the XML, named after its stem plus " - CANCELAMENTO.xml".
        EXPECT_EQ(arquivo_evento.filename(), fs::path(xml.stem().string() + " - CANCELAMENTO.xml"));
        // Removed on every pass so an earlier case's event file does not affect the next; the same
        // nota.pdf is overwritten each time.
        fs::remove(arquivo_evento);
        if (caso.evento_ao_lado)
            lumeva::teste::escrever_arquivo(arquivo_evento, *caso.evento_ao_lado);
        const auto pdf = pasta_.caminho() / "nota.pdf";
        danfse::gerar_pdf(xml, pdf, danfse::carregar_modelo(), caso.marca);
        // The whole word, as a reader's search finds it (not letter by letter along the diagonal).
        const auto texto = executar_ferramenta("pdftotext", {"-enc", "UTF-8", para_ferramenta(pdf), "-"}).texto;
        for (const std::string_view marca : {danfse::MARCA_CANCELADA, danfse::MARCA_SUBSTITUIDA}) {
            // Each of the two marks must be found exactly when it is the expected one, so an
            // unexpected mark also fails.
            const bool esperada = caso.esperada != nullptr && marca == caso.esperada;
            EXPECT_EQ(texto.find(marca) != std::string::npos, esperada) << marca;
        }
    }
}
