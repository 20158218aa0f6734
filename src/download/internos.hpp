#pragma once

// Pieces shared by the download's own sources.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumeva::baixar_xml::detail {

// The first `limite` characters (code points) of UTF-8 text.
std::string cortar(std::string_view texto, std::size_t limite);

} // namespace lumeva::baixar_xml::detail
