#pragma once

#include <nlohmann/json.hpp>

namespace lumeva::nfse_motor {

// One note to issue: an ordered map of the note's fields plus its list "erros".
using Nota = nlohmann::ordered_json;

} // namespace lumeva::nfse_motor
