/*
 * Installs an application-wide event filter, owned by the window, that consumes an unmodified
 * Return or keypad Enter on an enabled push button of that window and turns it into an animated
 * click.
 */
#include "teclado.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace lumeva::app {

EnterNoBotao::EnterNoBotao(QWidget& janela) : QObject(&janela), janela_(&janela)
{
    QApplication::instance()->installEventFilter(this);
}

bool EnterNoBotao::eventFilter(QObject* objeto, QEvent* evento)
{
    if (evento->type() != QEvent::KeyPress)
        return false;
    const auto* tecla = static_cast<QKeyEvent*>(evento);
    if (tecla->key() != Qt::Key_Return && tecla->key() != Qt::Key_Enter)
        return false;
    // Only the keypad flag is masked out, so Shift+Enter or Ctrl+Enter pass through untouched.
    if ((tecla->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto* botao = qobject_cast<QPushButton*>(objeto);
    // A button that answers Enter itself (in a dialog) is left alone.
    if (botao == nullptr || botao->window() != janela_ || botao->autoDefault() || botao->isDefault() ||
        !botao->isEnabled())
        return false;
    botao->animateClick();
    return true;
}

} // namespace lumeva::app
