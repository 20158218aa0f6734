#pragma once

// Pieces shared by the batch module's own sources.

#include "batch/lote.hpp"
#include "foundation/utils.hpp"

#include <nlohmann/json.hpp>

#include <ctime>
#include <exception>
#include <string>
#include <string_view>

namespace lumeva::gerar_pdf_danfse {
struct ModeloDanfse;
}

namespace lumeva::lote::detail {

std::string momento_local(const std::tm& tm); // YYYY-MM-DDTHH:MM:SS
using utils::texto_de;

// _salvar_nota drawing the PDF with `modelo` (read once per batch); without
// one, the PDF reads its own.
NotaArquivada salvar_nota(const std::filesystem::path& pasta, const Nota& nota, std::string_view nfse_xml,
                          const gerar_pdf_danfse::ModeloDanfse* modelo);

} // namespace lumeva::lote::detail
