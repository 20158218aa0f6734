#pragma once

// Where the main window opens: where this user left it (size, place,
// maximised or not, and the positions of its named splitters), or, at the
// first start, at its usual size fitted into the screen's work area.

#include <QRect>
#include <QSize>

class QWidget;

namespace lumeva::app {

inline constexpr QSize TAMANHO_INICIAL{1150, 680};
inline constexpr QSize TAMANHO_MINIMO{900, 560};

// `desejado`, made smaller where the work area `area` (the screen's available
// geometry) could not hold it with the window's frame around it.
QSize caber_na_area(QSize desejado, const QRect& area);

// The window's size limits and its place, from what this user left; at the
// first start (or after the settings file was lost) the initial size centred
// on the window's screen. Call before the window is shown.
void restaurar_geometria(QWidget& janela);
// Remembers the window's place and its named splitters' positions for this user.
// Never fails: a settings file that cannot be written only costs the next start its place.
void guardar_geometria(const QWidget& janela);

} // namespace lumeva::app
