#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class QWidget;

namespace lumeva::app {

// A hover tooltip bound to one control: shown 350 ms after the pointer enters
// it, closed when the pointer leaves. It lives as long as its control.
class Dica : public QObject {
    Q_OBJECT
public:
    static constexpr int ATRASO_MS = 350;

    Dica(QWidget& controle, QString texto);
    ~Dica() override;

    // The tooltip window while it is shown, else null.
    QLabel* janela() const { return janela_.get(); }
    bool exibicao_pendente() const { return temporizador_.isActive(); }

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    void mostrar();
    void esconder();

    QPointer<QWidget> controle_;
    QString texto_;
    std::unique_ptr<QLabel> janela_;
    QTimer temporizador_;
};

// A form label followed by the hint marker, a small circled "i" painted here
// rather than taken from a font (few fonts hold U+24D8), and carrying a Dica.
class RotuloComDica : public QLabel {
    Q_OBJECT
public:
    RotuloComDica(const QString& texto, const QString& dica);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Where the marker is drawn, in the label's coordinates.
    QRect area_do_marcador() const;

protected:
    void paintEvent(QPaintEvent* evento) override;

private:
    int lado_do_marcador() const;
    int largura_extra() const;
};

} // namespace lumeva::app
