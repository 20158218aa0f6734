#pragma once

// Columns of the input spreadsheet, the operation indicators (cIndOp) and the
// template workbook the user fills in.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumeva::planilha {

struct ColunaPlanilha {
    std::string_view titulo;
    std::string_view chave; // key of the value in a LinhaBruta and a Nota
    bool obrigatoria;
    double largura; // character units
    std::string_view ajuda;
};

struct IndicadorOperacao {
    std::string_view codigo; // six digits
    std::string_view descricao;
};

inline constexpr int LINHAS_FORMATADAS = 1000;
// How the service code (ctribnac) is named to the user wherever it is shown.
inline constexpr std::string_view NOME_CTRIBNAC = "Código de tributação nacional";
inline constexpr std::string_view CINDOP_PADRAO = "100301";

extern const std::vector<ColunaPlanilha> COLUNAS;                  // Simples Nacional
extern const std::vector<ColunaPlanilha> COLUNAS_EXTRAS_PRESUMIDO; // only Lucro Presumido
extern const std::vector<ColunaPlanilha> COLUNAS_PRESUMIDO;        // Lucro Presumido
extern const std::array<IndicadorOperacao, 44> CINDOP;
extern const std::vector<std::string> TEXTOS_CINDOP; // "{codigo} - {descricao}", table order

// Display name of each regime.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> NOME_REGIME{{
    {"simples", "Simples Nacional"},
    {"presumido", "Lucro Presumido"},
}};
// "Lucro Presumido" for "presumido", "Simples Nacional" for anything else (as colunas).
std::string_view nome_regime(std::string_view regime);

// COLUNAS_PRESUMIDO for "presumido", COLUNAS for anything else.
const std::vector<ColunaPlanilha>& colunas(std::string_view regime);

// "{codigo} - {descricao}". Only for the 44 codes: test with codigo_cindop_valido first.
std::string texto_cindop(std::string_view codigo);
bool codigo_cindop_valido(std::string_view codigo);

// Column letter (A ... Z, AA ...) of `chave` in `cols`; empty when absent.
std::string _letra(std::string_view chave, const std::vector<ColunaPlanilha>& cols);
// Letter of the 1-based column number.
std::string letra_coluna(std::size_t numero);

// Writes the template for the regime to `caminho`, replacing any file there.
// Fails with std::filesystem::filesystem_error when the file can't be written.
void gerar_modelo(const std::filesystem::path& caminho, std::string_view regime = "simples");

} // namespace lumeva::planilha
