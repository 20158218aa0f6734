#pragma once

// Keyboard help for a whole window: Enter (or the keypad's Enter) presses the
// button that has the focus, as Space does, wherever the button sits and
// however often its tab is rebuilt. Buttons of dialogs keep their own rule.

#include <QObject>
#include <QPointer>

class QWidget;

namespace lumeva::app {

class EnterNoBotao : public QObject {
public:
    // Watches the application's key presses for `janela`, for as long as it lives.
    explicit EnterNoBotao(QWidget& janela);

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    QPointer<QWidget> janela_;
};

} // namespace lumeva::app
