#pragma once

// The band that says the office's server cannot be reached. A data folder
// connected to a server is checked on a worker at start, after every job,
// after the connection changes, and every few seconds while the server is
// away; while it is away the window is read-only: the band shows why, and the
// runner refuses what would issue or write with the same sentence. Nothing is
// ever issued from this computer's files in the meantime.

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;
class QPushButton;

namespace lumeva::app {

class Trabalhos;

// The data folder's notes live on the office's server (LUMEVA_BANCO or a
// stored connection); a look at the folder only, the server is not asked.
bool pasta_ligada_a_banco();

class FaixaBanco : public QFrame {
    Q_OBJECT
public:
    static constexpr int INTERVALO_NOVA_TENTATIVA_MS = 15000;
    inline static const QString SO_CONSULTA = QStringLiteral(
        "Só para consulta: o banco de dados do escritório não responde. Nada é emitido nem gravado até o servidor "
        "voltar.");

    explicit FaixaBanco(Trabalhos& trabalhos, QWidget* parent = nullptr);

    // Checks the server on a worker (once at a time; a request meanwhile runs after it).
    void conferir();
    bool conferindo() const { return conferindo_; }
    // The server cannot be reached (as of the last check).
    bool fora_do_ar() const;

    QPointer<QLabel> texto;
    QPointer<QPushButton> btn_tentar;

signals:
    // The server answers again after being away: what the window shows may be stale.
    void voltou();

private:
    // `falha`: the sentence of the last check, empty when the server answered
    // or the data folder has no server.
    void _mostrar(const QString& falha);

    Trabalhos& trabalhos_;
    QTimer nova_tentativa_;
    bool conferindo_ = false;
    bool de_novo_ = false;
};

} // namespace lumeva::app
