#pragma once

// The batch tab's e-mail row: "Enviar por e-mail aos tomadores" (ticked by
// the company's setting) and, after a batch, the sending of its issued notes
// in the background with a progress of its own and the summary line ("3
// e-mails não foram enviados — ver Histórico"). Issuing never waits for it.

#include "batch/lote.hpp"

#include <QPointer>
#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;

namespace lumeva::app {

class SessaoEmpresa;
class Trabalhos;

class EmailDoLote : public QWidget {
    Q_OBJECT
public:
    EmailDoLote(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent = nullptr);

    // The check box is ticked: the batch's notes go by e-mail.
    bool pedido() const;
    // Queues and sends the issued notes of `resultados` on a worker.
    void enviar(std::vector<lote::ResultadoNota> resultados);
    bool enviando() const { return enviando_; }

    QPointer<QCheckBox> marcar;
    QPointer<QLabel> status;
    QPointer<QProgressBar> barra;

signals:
    // The run is over; `resumo` is the summary line.
    void concluido(const QString& resumo);

private:
    void _seguir_cadastro();
    void _avancou(std::size_t feitos, std::size_t total);
    void _terminou(std::size_t enviados, std::size_t nao_enviados, std::size_t sem_endereco);
    void _falhou(const QString& texto);

    SessaoEmpresa& sessao_;
    Trabalhos& trabalhos_;
    bool enviando_ = false;
};

} // namespace lumeva::app
