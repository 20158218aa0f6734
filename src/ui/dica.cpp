#include "dica.hpp"

#include "visual.hpp"

#include <QEvent>
#include <QLabel>
#include <QWidget>

namespace lumeva::app {

Dica::Dica(QWidget& controle, QString texto) : QObject(&controle), controle_(&controle), texto_(std::move(texto))
{
    controle.setCursor(Qt::WhatsThisCursor);
    controle.installEventFilter(this);
    temporizador_.setSingleShot(true);
    temporizador_.setInterval(ATRASO_MS);
    connect(&temporizador_, &QTimer::timeout, this, &Dica::mostrar);
}

Dica::~Dica() = default;

bool Dica::eventFilter(QObject* objeto, QEvent* evento)
{
    if (objeto == controle_) {
        switch (evento->type()) {
        case QEvent::Enter:
            temporizador_.start();
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            esconder();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(objeto, evento);
}

void Dica::mostrar()
{
    if (!controle_ || !controle_->isVisible())
        return;
    janela_ = std::make_unique<QLabel>(texto_, nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    janela_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    janela_->setTextFormat(Qt::PlainText);
    janela_->setFont(fonte(9));
    janela_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: #FFFFFF; border: 1px solid %1;"
                                          " padding: 5px 8px; }")
                               .arg(QString::fromLatin1(AZUL_MARCA)));
    const QPoint canto = controle_->mapToGlobal(QPoint(0, 0));
    janela_->move(canto.x() + 12, canto.y() + controle_->height() + 4);
    janela_->show();
}

void Dica::esconder()
{
    temporizador_.stop();
    janela_.reset();
}

} // namespace lumeva::app
