#pragma once

// The window's job runner: the queue shared with the worker threads, the one
// busy mode, and the delivery of results only to receivers that still exist.
// Each window owns its own runner; a runner destroyed while a job runs leaves
// the job harmless: what it posts afterwards is never run.

#include "fila_acoes.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace lumeva::app {

// What is running. Only one job with a mode runs at a time; lookups run free.
enum class Modo {
    livre,
    lote,           // reading a spreadsheet or issuing a batch
    download,       // the download of a period
    verificacao,    // the verification of uncertain notes
    evento,         // a cancellation or its query
    avulsa,         // a single note
    lista_clientes, // reading a client list
    todas,          // every ready sheet, or every uncertain note, of every company
};

// What a start refused while the runner is busy says.
inline const QString ESPERE = QStringLiteral("Espere terminar o que está em andamento.");
inline const QString ESPERE_TROCA = QStringLiteral("Espere terminar o que está em andamento para trocar de empresa.");

// A worker's way back: posts actions to run on the interface thread for one
// receiver, dropped when that receiver is gone by then. Copyable and safe to
// use from any thread, even after the runner is gone.
class Correio {
public:
    void operator()(FilaAcoes::Acao acao) const;

private:
    friend class Trabalhos;
    Correio(std::shared_ptr<FilaAcoes> fila, QObject* destino) : fila_(std::move(fila)), destino_(destino) {}
    std::shared_ptr<FilaAcoes> fila_;
    QPointer<QObject> destino_;
};

class Trabalhos : public QObject {
    Q_OBJECT
public:
    static constexpr int INTERVALO_FILA_MS = 100;

    explicit Trabalhos(QObject* parent = nullptr);
    ~Trabalhos() override;
    Trabalhos(const Trabalhos&) = delete;
    Trabalhos& operator=(const Trabalhos&) = delete;

    Modo modo() const { return modo_; }
    bool ocupado() const { return modo_ != Modo::livre; }

    // Enters `modo` when free and starts `trabalho` on a new thread; false, and
    // nothing started, when a job is running. The job's last posted action
    // must call `terminar()`.
    bool iniciar(Modo modo, std::function<void()> trabalho);
    // Starts `trabalho` without a busy mode (lookups while the user types).
    void em_segundo_plano(std::function<void()> trabalho);
    // Enters a busy mode without a job of its own (the caller starts one).
    void entrar(Modo modo);
    // Back to free; the final action of every job with a mode calls it.
    void terminar();

    // The way back to the interface thread for `destino`'s actions.
    Correio correio(QObject* destino) const { return Correio(fila_, destino); }
    FilaAcoes& fila() { return *fila_; }
    // Runs every waiting action in posting order, then schedules itself again.
    void processar();

    // The stop request of the running batch, read before each note.
    std::function<bool()> deve_parar() const;
    void pedir_parada() { parar_->store(true); }

    // Worker threads that have not finished yet.
    int em_andamento() const { return em_andamento_->load(); }

    // While the office's server cannot be reached nothing is issued or
    // written: the sentence that says so; empty otherwise.
    const QString& somente_leitura() const { return somente_leitura_; }
    void definir_somente_leitura(QString sentenca) { somente_leitura_ = std::move(sentenca); }

signals:
    void modo_mudou(lumeva::app::Modo modo);
    // A posted action failed, or a job let a failure escape (its busy mode is left).
    void falhou(const QString& texto);

private:
    void _executar(std::function<void()> trabalho);

    std::shared_ptr<FilaAcoes> fila_ = std::make_shared<FilaAcoes>();
    std::shared_ptr<std::atomic<bool>> parar_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> em_andamento_ = std::make_shared<std::atomic<int>>(0);
    Modo modo_ = Modo::livre;
    QString somente_leitura_;
    QTimer temporizador_; // single-shot: one pending drain at a time
};

} // namespace lumeva::app
