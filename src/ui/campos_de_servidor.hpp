#pragma once

// What the dialogs that reach a server share (the e-mail server, the office's
// database): text fields of a given width, and the row of the CA file that
// signed the server's certificate, with its chooser.

#include <QPointer>

#include <string>

class QFormLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace lumeva::app {

// A line field `caracteres` average characters wide.
QLineEdit* campo_de_linha(int caracteres);
// The field's text without the blanks around it, in UTF-8.
std::string texto_aparado(const QLineEdit& campo);

struct CampoCa {
    QPointer<QLineEdit> arquivo; // empty: the system's authorities
    QPointer<QPushButton> escolher;
};
// Adds the row "Autoridade certificadora (CA)" to `formulario`; "Escolher..."
// opens a file chooser over `dialogo`.
CampoCa adicionar_campo_ca(QFormLayout& formulario, QWidget& dialogo);

} // namespace lumeva::app
