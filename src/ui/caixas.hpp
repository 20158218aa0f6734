#pragma once

// The message boxes every tab shows, titled TITULO, and opening a folder in the
// system's file manager. A question whose yes has real fiscal effect is `grave`:
// warning icon, No as the default answer.

#include <QString>

#include <filesystem>

class QWidget;

namespace lumeva::app {

class Trabalhos;

void informar(QWidget* pai, const QString& texto);
void avisar(QWidget* pai, const QString& texto);
void mostrar_erro(QWidget* pai, const QString& texto);
bool perguntar(QWidget* pai, const QString& texto);
bool perguntar_grave(QWidget* pai, const QString& texto);

// True, after a warning with its sentence, while the office's server cannot be
// reached: what issues or writes is refused up front.
bool recusar_se_somente_leitura(QWidget* pai, const Trabalhos& trabalhos);

// Opens `pasta` when it is an existing folder; otherwise says it is not there yet.
void abrir_pasta(QWidget* pai, const std::filesystem::path& pasta);

} // namespace lumeva::app
