#pragma once

// Turning a filled input spreadsheet, or the fields of the note typed on
// screen, into notes ready to issue. Every row comes back with all of its
// problems in "erros"; only problems of the workbook as a whole stop the reading.

#include "engine/nota.hpp"
#include "foundation/erros.hpp"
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

using utils::Centavos;
using utils::Percentual;

inline constexpr Percentual PIS_PRESUMIDO = Percentual::de_centesimos(65);
inline constexpr Percentual COFINS_PRESUMIDO = Percentual::de_centesimos(300);
inline constexpr Percentual CSRF_RETIDA = Percentual::de_centesimos(465); // PIS 0,65 + COFINS 3 + CSLL 1, withheld together
inline constexpr std::array<Percentual, 3> ALIQUOTAS_IRRF{Percentual::de_centesimos(120), Percentual::de_centesimos(150),
                                                          Percentual::de_centesimos(480)};
inline constexpr Percentual INSS_RETIDO = Percentual::de_centesimos(1100);
// Below it, an ISS rate withheld is legal but most often a Simples bracket misread.
inline constexpr Percentual ALIQUOTA_ISS_MINIMA_COMUM = Percentual::de_centesimos(200);
inline constexpr std::string_view EMAIL_RE = R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)";
// Takers of the templates' example rows; rows with them are never notes.
inline constexpr std::array<std::string_view, 2> DOCUMENTOS_EXEMPLO{"11222333000181", "52998224725"};

// The marker of a cell that holds something but not a readable number or date.
struct Invalido {
    bool operator==(const Invalido&) const = default;
};
using NumeroLido = std::variant<std::monostate, double, Invalido>;                    // no value, number, "invalido"
using DataLida = std::variant<std::monostate, std::chrono::year_month_day, Invalido>; // no value, date, "invalida"
using ValorLido = std::variant<std::monostate, Centavos, Invalido>;                     // no value, amount, "invalido"

// What the row checks need of the issuing company.
struct Emitente {
    std::string regime = "simples";
    std::string cnpj; // as the record keeps it; empty leaves out the own-CNPJ check
};
Emitente emitente_de(const nlohmann::ordered_json& cadastro);

// A sheet that reads well but holds no row to issue (only example rows, or
// every row marked "N"): the user's sentence.
class PlanilhaSemNotas : public ErroValidacao {
public:
    using ErroValidacao::ErroValidacao;
};

struct ResultadoLeitura {
    std::vector<Nota> notas; // sheet order
    int desconsideradas = 0; // rows marked "N" in EMITE?
};

// Called with (rows done so far, total rows after the header) on the reading thread.
using Progresso = std::function<void(int feitas, int total)>;

// Reads the sheet "Notas" (or the first sheet) of `caminho` for the regime.
// Fails with ErroValidacao for an empty sheet, a header that is not the
// regime's template, or a sheet without notes to issue (PlanilhaSemNotas); a file that can't be
// opened fails with the reader's error. Lookup failures become row errors.
ResultadoLeitura ler_planilha(const std::filesystem::path& caminho, const Progresso& progresso, const Emitente& emitente,
                              const Consultas& consultas);
ResultadoLeitura ler_planilha(const std::filesystem::path& caminho, const Progresso& progresso, std::string_view regime,
                              const Consultas& consultas);
ResultadoLeitura ler_planilha(const std::filesystem::path& caminho, const Progresso& progresso = {},
                              std::string_view regime = "simples"); // the public lookups of utils::servicos()

// The note typed on screen: row number 1, no EMITE? column, no example-row test.
Nota validar_avulsa(const CamposAvulsa& campos, const Emitente& emitente, const Consultas& consultas);
Nota validar_avulsa(const CamposAvulsa& campos, const Emitente& emitente); // the public lookups
Nota validar_avulsa(const CamposAvulsa& campos, std::string_view regime, const Consultas& consultas);
Nota validar_avulsa(const CamposAvulsa& campos, std::string_view regime = "simples");

// Cell readers.
std::string _texto(const Celula& valor);
NumeroLido _ler_numero(const Celula& valor);
// An amount read as _ler_numero reads a number, but exactly: the text's
// decimal digits (or a number cell's shortest decimal) rounded once to the cent.
ValorLido _ler_valor(const Celula& valor);
// Text whose only separator, a point or a comma, has exactly three digits
// after it ("1.500", "1,500"): a thousands mark to some, a decimal mark to others.
bool _valor_ambiguo(const Celula& valor);
DataLida _ler_data(const Celula& valor);

// Inner steps, exposed for the single-note tab and the tests.
Nota _validar_linha(const LinhaBruta& bruta, int numero_linha, const Emitente& emitente, const Consultas& consultas);
Nota _validar_linha(const LinhaBruta& bruta, int numero_linha, std::string_view regime, const Consultas& consultas);
void _validar_presumido(const LinhaBruta& bruta, Nota& nota);
std::string _codigo(const LinhaBruta& bruta, std::string_view chave, std::string_view nome, std::size_t digitos,
                    std::string_view padrao, nlohmann::ordered_json& erros);
bool _eh_linha_exemplo(const LinhaBruta& bruta);

using utils::arredondar_centavos;

} // namespace lumeva::planilha
