#pragma once

// Turning a filled input spreadsheet, or the fields of the note typed on
// screen, into notes ready to issue. Every row comes back with all of its
// problems in "erros"; only problems of the workbook as a whole stop the reading.

#include "engine/nota.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/consultas.hpp"
#include "spreadsheet/xlsx.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumeva::planilha {

using nfse_motor::Nota;

// One raw row: column key -> cell value as the workbook stores it. A key that
// is absent reads as an empty cell.
using LinhaBruta = std::map<std::string, Celula, std::less<>>;

// The fields of the single-note form, keyed like the columns, all text.
using CamposAvulsa = std::map<std::string, std::string, std::less<>>;

inline constexpr double PIS_PRESUMIDO = 0.65;
inline constexpr double COFINS_PRESUMIDO = 3.0;
inline constexpr double CSRF_RETIDA = 4.65; // PIS 0.65 + COFINS 3 + CSLL 1, withheld together
inline constexpr std::array<double, 3> ALIQUOTAS_IRRF{1.2, 1.5, 4.8};
inline constexpr double INSS_RETIDO = 11.0;
inline constexpr std::string_view EMAIL_RE = R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)";
// Takers of the templates' example rows; rows with them are never notes.
inline constexpr std::array<std::string_view, 2> DOCUMENTOS_EXEMPLO{"11222333000181", "52998224725"};

// The marker of a cell that holds something but not a readable number or date.
struct Invalido {
    bool operator==(const Invalido&) const = default;
};
using NumeroLido = std::variant<std::monostate, double, Invalido>;                    // no value, number, "invalido"
using DataLida = std::variant<std::monostate, std::chrono::year_month_day, Invalido>; // no value, date, "invalida"

struct ResultadoLeitura {
    std::vector<Nota> notas; // sheet order
    int desconsideradas = 0; // rows marked "N" in EMITE?
};

// Called with (rows done so far, total rows after the header) on the reading thread.
using Progresso = std::function<void(int feitas, int total)>;

// Reads the sheet "Notas" (or the first sheet) of `caminho` for the regime.
// Fails with ErroValidacao for an empty sheet, a header that is not the
// regime's template, or a sheet without notes to issue; a file that can't be
// opened fails with the reader's error. Lookup failures become row errors.
ResultadoLeitura ler_planilha(const std::filesystem::path& caminho, const Progresso& progresso, std::string_view regime,
                              const Consultas& consultas);
ResultadoLeitura ler_planilha(const std::filesystem::path& caminho, const Progresso& progresso = {},
                              std::string_view regime = "simples"); // the public lookups of utils::servicos()

// The note typed on screen: row number 1, no EMITE? column, no example-row test.
Nota validar_avulsa(const CamposAvulsa& campos, std::string_view regime, const Consultas& consultas);
Nota validar_avulsa(const CamposAvulsa& campos, std::string_view regime = "simples");

// Cell readers.
std::string _texto(const Celula& valor);
NumeroLido _ler_numero(const Celula& valor);
// Text whose only point has exactly three digits after it and no comma ("1.500"):
// a thousands point to an accountant, a decimal point to the reading rule.
bool _valor_ambiguo(const Celula& valor);
DataLida _ler_data(const Celula& valor);

// Inner steps, exposed for the single-note tab and the tests.
Nota _validar_linha(const LinhaBruta& bruta, int numero_linha, std::string_view regime, const Consultas& consultas);
void _validar_presumido(const LinhaBruta& bruta, Nota& nota);
std::string _codigo(const LinhaBruta& bruta, std::string_view chave, std::string_view nome, std::size_t digitos,
                    std::string_view padrao, nlohmann::ordered_json& erros);
bool _eh_linha_exemplo(const LinhaBruta& bruta);

// Money rounded to cents: nearest cent of the exact stored value, an exact half to the even cent.
using utils::arredondar_centavos;

} // namespace lumeva::planilha
