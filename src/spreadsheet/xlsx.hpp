#pragma once

// Reading stored cell values from XLSX workbooks (what Excel, LibreOffice and
// other writers save): shared and inline strings, numbers, booleans, errors,
// cached formula results, and dates recognised from the cells' number formats.
//
// Rows come back positionally: element i of the result is row i + 1 and
// element j of a row is column j + 1. Rows and cells past the last value are
// left out, so callers read anything beyond a row's end as empty.
//
// Failures: a file that can't be opened throws std::filesystem::filesystem_error;
// anything wrong with its content (not an XLSX, damaged, too large once
// uncompressed, forbidden XML) throws ErroValidacao with a Portuguese sentence.

#include "foundation/erros.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumeva::planilha {

// A numeric cell whose number format is a date or time format.
struct DataHora {
    int ano = 1900;
    int mes = 1;
    int dia = 1;
    int hora = 0;
    int minuto = 0;
    int segundo = 0;

    std::chrono::year_month_day data() const
    {
        return std::chrono::year{ano} / std::chrono::month{static_cast<unsigned>(mes)} /
               std::chrono::day{static_cast<unsigned>(dia)};
    }
    bool tem_hora() const { return hora != 0 || minuto != 0 || segundo != 0; }
    bool operator==(const DataHora&) const = default;
};

// An error value such as "#N/A" or "#DIV/0!".
struct ErroCelula {
    std::string codigo;
    bool operator==(const ErroCelula&) const = default;
};

// Empty, text, number, boolean, date-time or error.
using Celula = std::variant<std::monostate, std::string, double, bool, DataHora, ErroCelula>;
using LinhaCelulas = std::vector<Celula>;

inline bool vazia(const Celula& celula)
{
    return std::holds_alternative<std::monostate>(celula);
}

// The cell as text, trimmed: empty gives "", a whole number its digits
// (1500.0 gives "1500"), another number its shortest form ("1.5"), a boolean
// "True"/"False", a date-time "YYYY-MM-DD HH:MM:SS", an error its code.
std::string texto_da_celula(const Celula& celula);

// Caps that keep a hostile or broken file from exhausting the machine.
struct LimitesXlsx {
    std::uint64_t bytes_por_parte = 100ull << 20; // uncompressed size of one part
    std::uint64_t bytes_total = 300ull << 20;     // uncompressed bytes read in all
    std::size_t textos = 2'000'000;               // entries of the shared-string table
    std::size_t celulas = 4'000'000;              // cells held, counting gaps before a value
};

std::vector<std::string> nomes_das_abas(const std::filesystem::path& arquivo, const LimitesXlsx& limites = {});

// The sheet named `nome_aba` (exact name); ErroValidacao when there is none.
std::vector<LinhaCelulas> ler_aba(const std::filesystem::path& arquivo, std::string_view nome_aba,
                                  const LimitesXlsx& limites = {});

std::vector<LinhaCelulas> ler_primeira_aba(const std::filesystem::path& arquivo, const LimitesXlsx& limites = {});

// The sheet named `nome_aba` when the workbook has one, otherwise its first sheet.
std::vector<LinhaCelulas> ler_aba_ou_primeira(const std::filesystem::path& arquivo, std::string_view nome_aba,
                                              const LimitesXlsx& limites = {});

// The first sheet of a workbook held in memory (used by the fuzzer and tests).
std::vector<LinhaCelulas> ler_primeira_aba_da_memoria(std::string_view conteudo, const LimitesXlsx& limites = {});

} // namespace lumeva::planilha
