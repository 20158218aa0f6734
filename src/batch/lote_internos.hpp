#pragma once

// Pieces shared by the batch module's own sources.

#include <nlohmann/json.hpp>

#include <ctime>
#include <exception>
#include <string>

namespace lumeva::lote::detail {

std::tm agora_local();
std::string data_iso(const std::tm& tm);      // YYYY-MM-DD
std::string momento_local(const std::tm& tm); // YYYY-MM-DDTHH:MM:SS
// "{tipo}: {erro}" of any failure.
std::string texto_inesperado(const std::exception& erro);
// A record's value as text: absent or null gives "", a whole number its digits.
std::string texto_de(const nlohmann::ordered_json& registro, const char* chave);

} // namespace lumeva::lote::detail
