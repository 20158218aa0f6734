#pragma once

// A test that needs an outside tool (pdftotext, zbarimg, openpyxl, the pt_BR
// locale) skips without it on a developer's machine, but fails under CI=true:
// the install script installs them there, so a skip would hide a broken install.

#include <gtest/gtest.h>

#include "support/ambiente.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumeva::teste {

// The independent checkers (xmlsec1, pdftotext, python3 with openpyxl) are
// programs of the Linux machine that runs the tests. Under wine the Windows
// tests still reach them: wine starts a Linux program it is handed, though it
// neither waits for it nor passes its output back, so the program writes both
// to files that the test waits for. On Windows without wine they are absent.

// True when /usr/bin/<nome>, the Debian package's program, can be run (a
// python3 earlier on PATH may lack openpyxl).
bool ferramenta_presente(const std::string& nome);

// Runs the tool with `argumentos` (paths among them as `caminho_da_ferramenta`
// gives them); its standard error joins its output.
SaidaComando executar_ferramenta(const std::string& nome, const std::vector<std::string>& argumentos);

// A path as the tool sees it: under wine, the Linux file behind the Windows path.
std::string caminho_da_ferramenta(const std::filesystem::path& caminho);

inline bool em_integracao_continua()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && (std::string_view(ci) == "true" || std::string_view(ci) == "1");
}

} // namespace lumeva::teste

#define LUMEVA_FERRAMENTA_AUSENTE(mensagem)                                                              \
    do {                                                                                                 \
        if (::lumeva::teste::em_integracao_continua())                                                   \
            GTEST_FAIL() << mensagem << " (CI=true: scripts/instalar_dependencias.sh deveria instalá-la)"; \
        else                                                                                             \
            GTEST_SKIP() << mensagem;                                                                    \
    } while (false)

// The tests that plant a symbolic link skip where the process cannot make one.
#define LUMEVA_EXIGE_LINKS_SIMBOLICOS()                                                                 \
    do {                                                                                                \
        if (!::lumeva::teste::links_simbolicos_disponiveis())                                           \
            GTEST_SKIP() << "este sistema não deixa o processo criar links simbólicos";                 \
    } while (false)
