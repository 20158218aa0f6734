#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace lumeva::nfse_motor {

// One note to issue: an ordered map of the note's fields plus its list "erros".
using Nota = nlohmann::ordered_json;

// A note that replaces an issued one carries these keys; without them (or
// empty) it is an ordinary note. Spreadsheet rows never carry them.
inline constexpr std::string_view CAMPO_CHAVE_SUBSTITUIDA = "chave_substituida";     // the replaced note's key
inline constexpr std::string_view CAMPO_MOTIVO_SUBSTITUICAO = "motivo_substituicao"; // "01".."05" or "99"
inline constexpr std::string_view CAMPO_TEXTO_SUBSTITUICAO = "texto_substituicao";   // optional explanation

} // namespace lumeva::nfse_motor
