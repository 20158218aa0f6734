#pragma once

// Text clean-up shared by the lookups and the row checks: names and
// addresses come from people and public services in every shape.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumeva::planilha::detail {

// Upper case by Unicode rules (accented letters too), independent of locale.
std::string maiusculas(std::string_view texto);

// Every run of whitespace (line breaks and Unicode spaces included) becomes one
// space; nothing is left at either end.
std::string espacos_simples(std::string_view texto);

} // namespace lumeva::planilha::detail

namespace lumeva::planilha::detail {

// The text without any whitespace character (Unicode spaces included).
std::string sem_espacos(std::string_view texto);
bool tem_espaco(std::string_view texto);

// Length in characters (code points) of UTF-8 text.
std::size_t caracteres(std::string_view texto);

} // namespace lumeva::planilha::detail
