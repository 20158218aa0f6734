#pragma once

// A test that needs an outside tool (pdftotext, zbarimg, openpyxl, the pt_BR
// locale) skips without it on a developer's machine, but fails under CI=true:
// the install script installs them there, so a skip would hide a broken install.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace lumeva::teste {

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
