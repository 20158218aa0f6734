#include "dica.hpp"

#include "visual.hpp"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include <algorithm>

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

RotuloComDica::RotuloComDica(const QString& texto, const QString& dica) : QLabel(texto)
{
    new Dica(*this, dica);
}

int RotuloComDica::lado_do_marcador() const
{
    return std::max(fontMetrics().ascent(), 9);
}

// Two blanks' worth of space, then the marker.
int RotuloComDica::largura_extra() const
{
    return 2 * fontMetrics().horizontalAdvance(QLatin1Char(' ')) + lado_do_marcador() + 1;
}

QSize RotuloComDica::sizeHint() const
{
    return QLabel::sizeHint() + QSize(largura_extra(), 0);
}

QSize RotuloComDica::minimumSizeHint() const
{
    return QLabel::minimumSizeHint() + QSize(largura_extra(), 0);
}

QRect RotuloComDica::area_do_marcador() const
{
    QRect para_o_texto = contentsRect();
    para_o_texto.setRight(para_o_texto.right() - largura_extra());
    const QRect texto = style()->itemTextRect(fontMetrics(), para_o_texto, static_cast<int>(alignment()), true, text());
    const int lado = lado_do_marcador();
    return {texto.right() + 1 + largura_extra() - lado, texto.center().y() - lado / 2 + 1, lado, lado};
}

void RotuloComDica::paintEvent(QPaintEvent* evento)
{
    QLabel::paintEvent(evento);
    const QRectF area = QRectF(area_do_marcador()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor cor(QString::fromLatin1(AZUL_MARCA));
    QPainter pintor(this);
    pintor.setRenderHint(QPainter::Antialiasing);
    pintor.setPen(QPen(cor, std::max(1.0, area.width() / 11.0)));
    pintor.setBrush(Qt::NoBrush);
    pintor.drawEllipse(area);

    // The "i": a dot over a stem, in proportion to the circle.
    const qreal lado = area.width();
    const QPointF centro = area.center();
    const qreal largura_haste = std::max(1.2, lado * 0.14);
    pintor.setPen(Qt::NoPen);
    pintor.setBrush(cor);
    pintor.drawEllipse(QPointF(centro.x(), area.top() + lado * 0.29), largura_haste * 0.62, largura_haste * 0.62);
    pintor.drawRect(QRectF(centro.x() - largura_haste / 2, area.top() + lado * 0.42, largura_haste, lado * 0.36));
}

} // namespace lumeva::app
