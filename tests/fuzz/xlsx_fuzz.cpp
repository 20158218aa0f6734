// libFuzzer target for the XLSX reader. The first input byte picks what the
// rest becomes: the whole file (exercising the ZIP layer), or one part of an
// otherwise valid workbook stored without compression, so that mutations
// reach the XML readers of the sheet, shared strings, styles, workbook and
// relationships directly. The only acceptable failure is ErroValidacao.

#include "spreadsheet/xlsx.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace {

using lumeva::planilha::LimitesXlsx;

// Namespace declarations appended right after each root element's name: the main spreadsheet
// vocabulary, plus the r: prefix that the workbook uses on its sheet reference.
constexpr std::string_view NS = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")"
                                R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
// Common prefix of every relationship Type below; the last segment (officeDocument, worksheet,
// styles, sharedStrings) is concatenated after it.
constexpr std::string_view REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A minimal consistent workbook keyed by ZIP entry name. Package and workbook relationships lead
// to one sheet; styles add custom format 164 beside built-in 14; the shared strings hold a plain
// and a rich-text entry. A1 points at shared string 1 and B1 uses style 1, so reading the cells
// touches every part.
std::map<std::string, std::string> partes_validas()
{
    const std::string rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    return {
        {"_rels/.rels", rels + R"(<Relationship Id="rId1" Type=")" + std::string(REL) +
                            R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml", "<workbook" + std::string(NS) +
                                R"(><workbookPr date1904="0"/><sheets><sheet name="A" sheetId="1" r:id="rId1"/>)"
                                R"(</sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         rels + R"(<Relationship Id="rId1" Type=")" + std::string(REL) +
             R"(worksheet" Target="worksheets/sheet1.xml"/>)" + R"(<Relationship Id="rId2" Type=")" + std::string(REL) +
             R"(styles" Target="styles.xml"/>)" + R"(<Relationship Id="rId3" Type=")" + std::string(REL) +
             R"(sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
        {"xl/styles.xml",
         "<styleSheet" + std::string(NS) +
             R"(><numFmts><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></numFmts>)"
             R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/></cellXfs></styleSheet>)"},
        {"xl/sharedStrings.xml", "<sst" + std::string(NS) + R"(><si><t>a</t></si><si><r><t>b</t></r></si></sst>)"},
        {"xl/worksheets/sheet1.xml",
         "<worksheet" + std::string(NS) +
             R"(><sheetData><row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" s="1"><v>46300</v></c></row>)"
             R"(</sheetData></worksheet>)"},
    };
}

// Appends the low 16 bits, least significant byte first, and drops any higher bits: 0x1234 becomes
// the bytes 0x34, 0x12.
void anexar16(std::string& saida, unsigned valor)
{
    saida += static_cast<char>(valor & 0xFF);
    saida += static_cast<char>((valor >> 8) & 0xFF);
}

// Low half first, so all four bytes come out least significant first.
void anexar32(std::string& saida, unsigned long valor)
{
    anexar16(saida, static_cast<unsigned>(valor & 0xFFFF));
    anexar16(saida, static_cast<unsigned>((valor >> 16) & 0xFFFF));
}

// A ZIP whose entries are stored uncompressed.
std::string zip_armazenado(const std::map<std::string, std::string>& partes)
{
    // Local headers and data build up in arquivo, and central records build up apart in central.
    // The two are joined only after the loop, once every local offset is known.
    std::string arquivo;
    std::string central;
    for (const auto& parte : partes) {
        const std::string& nome = parte.first; // not a structured binding: clang 14 cannot capture those
        const std::string& conteudo = parte.second;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(conteudo.data()), static_cast<uInt>(conteudo.size()));
        // Offset of this entry's local header, taken before that header is written; the central
        // record stores it so a reader can seek back to the entry.
        const auto deslocamento = arquivo.size();
        // Writes one header in either form from the same captured CRC, sizes and name, so the two
        // forms never disagree. The central form adds a leading version field and, after the name
        // length, the extra fields that end with the local offset.
        const auto cabecalho = [&](std::string& saida, bool central_dir) {
            anexar32(saida, central_dir ? 0x02014b50 : 0x04034b50);
            if (central_dir)
                anexar16(saida, 20);
            anexar16(saida, 20);
            anexar16(saida, 0);
            anexar16(saida, 0); // stored
            anexar16(saida, 0);
            anexar16(saida, 0);
            anexar32(saida, crc);
            // Compressed and uncompressed sizes are both the content length, because the entries
            // are stored as is.
            anexar32(saida, conteudo.size());
            anexar32(saida, conteudo.size());
            anexar16(saida, static_cast<unsigned>(nome.size()));
            anexar16(saida, 0);
            if (central_dir) {
                anexar16(saida, 0);
                anexar16(saida, 0);
                anexar16(saida, 0);
                anexar32(saida, 0);
                anexar32(saida, deslocamento);
            }
            saida += nome;
        };
        cabecalho(arquivo, false);
        arquivo += conteudo;
        cabecalho(central, true);
    }
    // The central directory starts where the last local entry's data ends.
    const auto inicio_central = arquivo.size();
    arquivo += central;
    // End record: two zero disk numbers, the entry count twice, the directory's size and start
    // offset, and a zero comment length.
    anexar32(arquivo, 0x06054b50);
    anexar16(arquivo, 0);
    anexar16(arquivo, 0);
    anexar16(arquivo, static_cast<unsigned>(partes.size()));
    anexar16(arquivo, static_cast<unsigned>(partes.size()));
    anexar32(arquivo, central.size());
    anexar32(arquivo, inicio_central);
    anexar16(arquivo, 0);
    return arquivo;
}

// Index order matters: the mode picks the part to replace by position, and a mode equal to the
// size means the input is the whole file.
constexpr std::array<std::string_view, 6> PARTES_MUTAVEIS{
    "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml",       "xl/styles.xml",
    "xl/workbook.xml",          "xl/_rels/workbook.xml.rels", "_rels/.rels"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho)
{
    // The mode is read from the first byte, so an empty input has nothing to use.
    if (tamanho == 0)
        return 0;
    const std::string_view resto(reinterpret_cast<const char*>(dados + 1), tamanho - 1);
    // Seven outcomes. For example, byte 7 gives 0 and replaces the sheet, and byte 13 gives 6 and
    // uses the rest as the raw file.
    const unsigned modo = dados[0] % (PARTES_MUTAVEIS.size() + 1);

    std::string arquivo;
    if (modo == PARTES_MUTAVEIS.size()) {
        arquivo = std::string(resto);
    } else {
        auto partes = partes_validas();
        // Only the chosen part is replaced; the others stay valid, so the reader gets past them to
        // the mutated one.
        partes[std::string(PARTES_MUTAVEIS[modo])] = std::string(resto);
        arquivo = zip_armazenado(partes);
    }

    LimitesXlsx limites;
    // 4u << 20 is 4 MiB per part and 8u << 20 is 8 MiB in total, with separate caps on texts and
    // cells.
    limites.bytes_por_parte = 4u << 20;
    limites.bytes_total = 8u << 20;
    limites.textos = 10'000;
    limites.celulas = 200'000;
    try {
        // Calling texto_da_celula on every cell runs the cell conversion as well as the parsing.
        // Any exception other than ErroValidacao escapes, ending the process through
        // std::terminate, which libFuzzer reports.
        for (const auto& linha : lumeva::planilha::ler_primeira_aba_da_memoria(arquivo, limites))
            for (const auto& celula : linha)
                (void)lumeva::planilha::texto_da_celula(celula);
    } catch (const lumeva::ErroValidacao&) {
    }
    return 0;
}
