#pragma once

// Qt's own texts (standard buttons, file and folder choosers, the context
// menus of text fields) in Portuguese, like the rest of the program.

#include <QLocale>
#include <QTranslator>

#include <memory>

namespace lumeva::app {

// Loads and installs Qt's catalogue for `sistema` when it is a Portuguese
// locale, else for Brazilian Portuguese: the program speaks only Portuguese.
// The catalogue is looked for in "translations" beside the executable (the
// Windows build), then where Qt keeps its own. Installed for as long as the
// returned translator lives; null when no catalogue was found, and Qt then
// speaks English.
std::unique_ptr<QTranslator> traduzir_qt(const QLocale& sistema = QLocale::system());

} // namespace lumeva::app
