#pragma once

// The one start-up notice about certificates: every company whose certificate
// has expired or expires within 30 days, in a band across the window (never a
// box per company, never a modal box over the welcome or the user's work).
// The band names the first few in one line; "Ver lista" shows them all. The
// certificates are read on a worker; the band stays hidden when there is
// nothing to say, and the user closes it.

#include <QFrame>
#include <QPointer>

#include <future>

class QLabel;
class QPushButton;

namespace lumeva::app {

class Trabalhos;

class AvisoCertificados : public QFrame {
    Q_OBJECT
public:
    explicit AvisoCertificados(Trabalhos& trabalhos, QWidget* parent = nullptr);
    ~AvisoCertificados() override;

    // Reads every company's certificate on a worker and shows what is due.
    void verificar();
    // Reading under way.
    bool verificando() const { return verificando_; }

    // `resumo` in the band, `lista` behind "Ver lista"; `urgente`: some
    // certificate has expired or expires within 15 days.
    void mostrar(const QString& resumo, const QString& lista, bool urgente);
    const QString& lista() const { return lista_; }

    QPointer<QLabel> texto;
    QPointer<QPushButton> btn_ver_lista;
    QPointer<QPushButton> btn_fechar;

private:
    Trabalhos& trabalhos_;
    QString lista_;
    std::future<void> leitura_; // from std::async: its end waits for the reading
    bool verificando_ = false;
};

} // namespace lumeva::app
