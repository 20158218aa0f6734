/*
 * Converts UTF-8 text to the single-byte windows-1252 encoding used by the standard PDF fonts, and
 * measures it with those fonts' advance widths. Width tables for Helvetica and Helvetica-Bold are
 * read once from libharu and summed byte by byte. ConversorWinAnsi uses ICU to NFC-normalize and
 * then convert. largura_texto measures text, and cortar_cp1252 shortens already converted text
 * behind an ellipsis. quebrar_linhas splits text at any Unicode line break and packs its words
 * greedily into lines. Those lines stay in UTF-8 but are measured in their converted bytes.
 */
#include "gerar_pdf_danfse.hpp"

#include "conversor_winansi.hpp"

#include <hpdf.h>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

namespace lumeva::gerar_pdf_danfse {

namespace {

using Larguras = std::array<unsigned, 256>; // advance widths, thousandths of the size

// The standard fonts' published advance widths for WinAnsi, as libharu ships them.
Larguras ler_larguras(const char* fonte)
{
    // The document exists only to query font metrics and is freed when the function returns,
    // including on a throw.
    std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, decltype(&HPDF_Free)> pdf(HPDF_New(nullptr, nullptr), HPDF_Free);
    if (!pdf)
        throw std::runtime_error("Não foi possível iniciar o gerador de PDF.");
    const auto font = HPDF_GetFont(pdf.get(), fonte, "WinAnsiEncoding");
    if (font == nullptr)
        throw std::runtime_error("A fonte padrão " + std::string(fonte) + " não está disponível.");
    Larguras larguras{};
    // Byte 0 is skipped and keeps width 0.
    for (unsigned c = 1; c < 256; ++c) {
        const auto byte = static_cast<HPDF_BYTE>(c);
        larguras[c] = HPDF_Font_TextWidth(font, &byte, 1).width;
    }
    return larguras;
}

const Larguras& larguras_da_fonte(std::string_view fonte)
{
    // Function statics: each table is built on first use and reused afterwards.
    static const Larguras normal = ler_larguras("Helvetica");
    static const Larguras negrito = ler_larguras("Helvetica-Bold");
    // Any name other than "Helvetica-Bold" gets the regular widths.
    return fonte == "Helvetica-Bold" ? negrito : normal;
}

unsigned milesimos(std::string_view cp1252, const Larguras& larguras)
{
    // The sum is in thousandths of the font size. For example, 1500 at size 10 is 15 points.
    unsigned total = 0;
    for (const char c : cp1252)
        total += larguras[static_cast<unsigned char>(c)];
    return total;
}

// Decodes one UTF-8 code point (invalid bytes count as U+FFFD).
char32_t proximo_codigo(std::string_view texto, std::size_t& pos)
{
    const auto byte = static_cast<unsigned char>(texto[pos]);
    std::size_t extra = byte < 0x80 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    // The mask keeps the leader's payload bits. For "é" (C3 A9): 0xC3 & 0x1F = 0x03, then (0x03 <<
    // 6) | (0xA9 & 0x3F) = 0xE9.
    char32_t codigo = extra == 0 ? byte : byte & (0x3Fu >> extra);
    // A stray continuation byte consumes only itself.
    if (byte >= 0x80 && extra == 0) {
        ++pos;
        return U'\uFFFD';
    }
    ++pos;
    for (; extra > 0; --extra, ++pos) {
        // On a broken sequence, pos is left at the offending byte, so that byte is decoded next on
        // its own.
        if (pos >= texto.size() || (static_cast<unsigned char>(texto[pos]) & 0xC0) != 0x80)
            return U'\uFFFD';
        codigo = (codigo << 6) | (static_cast<unsigned char>(texto[pos]) & 0x3Fu);
    }
    return codigo;
}

bool eh_quebra_de_linha(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

bool eh_branco(char32_t c)
{
    return c == U' ' || c == U'\t' || eh_quebra_de_linha(c) || c == 0x1F || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The views point into texto, which must outlive them.
std::vector<std::string_view> paragrafos(std::string_view texto)
{
    std::vector<std::string_view> lista;
    std::size_t inicio = 0;
    std::size_t pos = 0;
    while (pos < texto.size()) {
        const auto antes = pos;
        const auto codigo = proximo_codigo(texto, pos);
        if (!eh_quebra_de_linha(codigo))
            continue;
        lista.push_back(texto.substr(inicio, antes - inicio));
        // CR LF counts as one break, so "a\r\nb\n" yields "a" and "b".
        if (codigo == U'\r' && pos < texto.size() && texto[pos] == '\n')
            ++pos;
        inicio = pos;
    }
    // A trailing break adds no empty paragraph. Empty text still yields one empty paragraph.
    if (inicio < texto.size() || lista.empty())
        lista.push_back(texto.substr(inicio));
    return lista;
}

// Runs of blanks of any length separate words. Leading and trailing blanks are dropped, and an
// all-blank paragraph yields no words.
std::vector<std::string_view> palavras(std::string_view paragrafo)
{
    std::vector<std::string_view> lista;
    std::size_t pos = 0;
    std::size_t inicio = std::string_view::npos;
    while (pos < paragrafo.size()) {
        const auto antes = pos;
        const bool branco = eh_branco(proximo_codigo(paragrafo, pos));
        if (branco && inicio != std::string_view::npos) {
            lista.push_back(paragrafo.substr(inicio, antes - inicio));
            inicio = std::string_view::npos;
        } else if (!branco && inicio == std::string_view::npos) {
            inicio = antes;
        }
    }
    if (inicio != std::string_view::npos)
        lista.push_back(paragrafo.substr(inicio));
    return lista;
}

} // namespace

ConversorWinAnsi::ConversorWinAnsi()
{
    UErrorCode status = U_ZERO_ERROR;
    nfc_ = icu::Normalizer2::getNFCInstance(status);
    // ICU calls return at once when status already holds a failure, so one check after both steps
    // covers either failing.
    conversor_.reset(ucnv_open("windows-1252", &status));
    // Characters the standard fonts cannot show become "?", not the control 0x1A.
    if (U_SUCCESS(status))
        ucnv_setSubstChars(conversor_.get(), "?", 1, &status);
    if (U_FAILURE(status) || nfc_ == nullptr)
        throw std::runtime_error("Não foi possível preparar a conversão de texto para o PDF.");
}

std::string ConversorWinAnsi::converter(std::string_view utf8) const
{
    UErrorCode status = U_ZERO_ERROR;
    auto texto = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    if (!nfc_->isNormalized(texto, status))
        texto = nfc_->normalize(texto, status);
    // windows-1252 gives at most one byte per UTF-16 unit, so the text's length plus room for the
    // terminator is enough.
    std::string saida(static_cast<std::size_t>(texto.length()) + 1, '\0');
    const auto tamanho = ucnv_fromUChars(conversor_.get(), saida.data(), static_cast<int32_t>(saida.size()),
                                         texto.getBuffer(), texto.length(), &status);
    if (U_FAILURE(status))
        throw std::runtime_error("Não foi possível converter o texto para a codificação do PDF.");
    // This drops the terminator; tamanho counts only the converted bytes.
    saida.resize(static_cast<std::size_t>(tamanho));
    return saida;
}

std::string para_cp1252(std::string_view utf8)
{
    // A new ICU converter is opened on each call. quebrar_linhas keeps one for its whole loop
    // instead.
    return ConversorWinAnsi().converter(utf8);
}

double largura_texto(std::string_view utf8, std::string_view fonte, double tamanho)
{
    return milesimos(para_cp1252(utf8), larguras_da_fonte(fonte)) * tamanho / 1000.0;
}

std::string cortar_cp1252(std::string cp1252, std::string_view fonte, double tamanho, double largura_max)
{
    constexpr char reticencias = '\x85';
    const auto& larguras = larguras_da_fonte(fonte);
    const auto cabe = [&](unsigned milesimos_texto) { return milesimos_texto * tamanho / 1000.0 <= largura_max; };
    // The text is already single-byte, so removing one char removes exactly that character's
    // width.
    unsigned total = milesimos(cp1252, larguras);
    if (cabe(total))
        return cp1252;
    const unsigned fim = larguras[static_cast<unsigned char>(reticencias)];
    // Characters come off the end until text plus ellipsis fits. If nothing fits, the result is
    // the ellipsis alone.
    while (!cp1252.empty() && !cabe(total + fim)) {
        total -= larguras[static_cast<unsigned char>(cp1252.back())];
        cp1252.pop_back();
    }
    // Trailing spaces and no-break spaces go, so the ellipsis follows a visible character.
    while (!cp1252.empty() && (cp1252.back() == ' ' || cp1252.back() == '\xA0')) {
        cp1252.pop_back();
    }
    return cp1252 + reticencias;
}

std::vector<std::string> quebrar_linhas(const Texto& texto, std::string_view fonte, double tamanho, double largura_max)
{
    const auto& larguras = larguras_da_fonte(fonte);
    const ConversorWinAnsi cp1252;
    const unsigned espaco = larguras[static_cast<unsigned char>(' ')];
    const auto cabe = [&](unsigned milesimos_linha) { return milesimos_linha * tamanho / 1000.0 <= largura_max; };

    std::vector<std::string> linhas;
    // A Texto that tests false is laid out as empty text, which yields one empty line.
    for (const auto paragrafo : paragrafos(texto ? std::string_view(*texto) : std::string_view{})) {
        const auto lista = palavras(paragrafo);
        // A blank paragraph still produces an empty line, so blank lines in the text survive.
        if (lista.empty()) {
            linhas.emplace_back();
            continue;
        }
        std::string linha(lista.front());
        // Each word is converted and measured on its own, and the joining space is counted as
        // espaco. A single word wider than the limit stays whole on its own line.
        unsigned largura_linha = milesimos(cp1252.converter(linha), larguras);
        for (std::size_t i = 1; i < lista.size(); ++i) {
            const unsigned largura_palavra = milesimos(cp1252.converter(lista[i]), larguras);
            // Greedy: a word joins the line when line, space and word fit together; otherwise it
            // starts the next line.
            if (cabe(largura_linha + espaco + largura_palavra)) {
                linha += ' ';
                linha += lista[i];
                largura_linha += espaco + largura_palavra;
            } else {
                linhas.push_back(std::move(linha));
                linha = std::string(lista[i]);
                largura_linha = largura_palavra;
            }
        }
        linhas.push_back(std::move(linha));
    }
    // Trailing empty lines are dropped but one line always remains. For example, "a\n\n" gives "a"
    // and "", which becomes just "a".
    while (linhas.size() > 1 && linhas.back().empty())
        linhas.pop_back();
    return linhas;
}

} // namespace lumeva::gerar_pdf_danfse
