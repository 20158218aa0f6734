#include "spreadsheet/colunas.hpp"

#include <stdexcept>

namespace lumeva::planilha {

void gerar_modelo(const std::filesystem::path&, std::string_view) { throw std::logic_error("ainda não disponível"); }

} // namespace lumeva::planilha
