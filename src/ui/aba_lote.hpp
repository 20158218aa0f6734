#pragma once

// Controls of the tab "Emitir em lote". The buttons the busy modes drive are
// also App::btn_importar, btn_emitir and btn_parar.

#include <QPointer>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace lumeva::app {

struct ControlesLote {
    QPointer<QPushButton> btn_abrir_planilha;
    QPointer<QPushButton> btn_abrir_pasta;
    QPointer<QCheckBox> permitir_repetidas; // "Permitir repetir notas já emitidas"
    QPointer<QTreeWidget> tabela;           // row i shows notas[i]
    QPointer<QPlainTextEdit> detalhe;
};

} // namespace lumeva::app
