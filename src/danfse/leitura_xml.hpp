#pragma once

// Reading an NFS-e document: the parsed tree and the relative-path text reader.

#include "gerar_pdf_danfse.hpp"

#include <libxml/tree.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace lumeva::gerar_pdf_danfse::xml {

struct LiberarDocumento {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Documento = std::unique_ptr<xmlDoc, LiberarDocumento>;

// Parses the file without network access and without expanding entities.
Documento ler_documento(const std::filesystem::path& caminho);

// First element in document order that the "/"-separated path of national
// namespace names reaches below `inicio`; null when `inicio` is null or none does.
const xmlNode* elemento(const xmlNode* inicio, std::string_view caminho);

// The text of that element; no value when there is no element or it has no text.
Texto texto(const xmlNode* inicio, std::string_view caminho);

// An attribute without namespace.
Texto atributo(const xmlNode* elemento, const char* nome);

} // namespace lumeva::gerar_pdf_danfse::xml
