#pragma once

// The help of the three programs, written once: each program prints its
// --help text from here, and the build turns the same text into its manual
// page.

#include <span>
#include <string>
#include <string_view>

namespace lumeva::ajuda {

// A command or an option with what it does.
struct Item {
    std::string_view uso;
    std::string_view explicacao;
};

// A section after the description: paragraphs (separated by a blank line)
// and/or a list of items, whose usages may also be usage lines of the program.
struct Secao {
    std::string_view titulo;
    std::string_view texto;
    std::span<const Item> itens;
    bool na_sinopse = false;
};

struct Manual {
    std::string_view programa;
    std::string_view resumo;                // one line, for the whatis entry
    std::span<const std::string_view> usos; // what follows the program's name in the first usage lines
    std::string_view descricao;
    std::span<const Secao> secoes;
    std::span<const std::string_view> veja_tambem;
};

extern const Manual LUMEVA;
extern const Manual LUMEVA_CLI;
extern const Manual GERAR_PDF_DANFSE;

// "Uso: programa ..." and one indented line per further usage: the manual's
// own, then the items of the sections shown in the synopsis.
std::string texto_uso(const Manual& manual);

// What --help prints: the usage, the description and every section, wrapped
// at 79 columns.
std::string texto_ajuda(const Manual& manual);

// The manual page (man(7) macros, section 1) of `versao`.
std::string pagina_de_manual(const Manual& manual, std::string_view versao);

} // namespace lumeva::ajuda
