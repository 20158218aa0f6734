#include "trabalhos.hpp"

#include <thread>
#include <vector>

namespace lumeva::app {

namespace {

// Counts a worker from before it starts until its closure is gone, so the count
// also drops when the thread cannot be started at all.
class ThreadEmAndamento {
public:
    explicit ThreadEmAndamento(std::shared_ptr<std::atomic<int>> contador) : contador_(std::move(contador))
    {
        ++*contador_;
    }
    ~ThreadEmAndamento() { --*contador_; }
    ThreadEmAndamento(const ThreadEmAndamento&) = delete;
    ThreadEmAndamento& operator=(const ThreadEmAndamento&) = delete;

private:
    std::shared_ptr<std::atomic<int>> contador_;
};

} // namespace

void Correio::operator()(FilaAcoes::Acao acao) const
{
    // The receiver is only looked at on the interface thread, when the action runs.
    fila_->postar([destino = destino_, acao = std::move(acao)] {
        if (destino)
            acao();
    });
}

Trabalhos::Trabalhos(QObject* parent) : QObject(parent)
{
    temporizador_.setSingleShot(true);
    connect(&temporizador_, &QTimer::timeout, this, &Trabalhos::processar);
    temporizador_.start(INTERVALO_FILA_MS);
}

// Jobs still running keep only the queue alive; nothing drains it any more.
Trabalhos::~Trabalhos() = default;

bool Trabalhos::iniciar(Modo modo, std::function<void()> trabalho)
{
    if (ocupado())
        return false;
    entrar(modo);
    _executar(std::move(trabalho));
    return true;
}

void Trabalhos::em_segundo_plano(std::function<void()> trabalho)
{
    _executar(std::move(trabalho));
}

void Trabalhos::entrar(Modo modo)
{
    if (modo == Modo::lote || modo == Modo::todas)
        parar_->store(false);
    if (modo == modo_)
        return;
    modo_ = modo;
    emit modo_mudou(modo_);
}

void Trabalhos::terminar()
{
    entrar(Modo::livre);
}

std::function<bool()> Trabalhos::deve_parar() const
{
    return [parar = parar_] { return parar->load(); };
}

void Trabalhos::_executar(std::function<void()> trabalho)
{
    auto em_andamento = std::make_unique<ThreadEmAndamento>(em_andamento_);
    std::thread trabalhador([this, correio = correio(this), em_andamento = std::move(em_andamento),
                             trabalho = std::move(trabalho)] {
        try {
            trabalho();
        } catch (...) {
            // A job is meant to catch its own failures; one that escapes still
            // reaches the user and never leaves the window locked. `this` is
            // only used once the drain has seen that the runner still exists.
            correio([this, texto = QString::fromStdString(texto_falha_atual())] {
                terminar();
                emit falhou(texto);
            });
        }
    });
    // Detached: a job never keeps the program alive once the window has closed.
    trabalhador.detach();
}

void Trabalhos::processar()
{
    QStringList falhas;
    while (auto acao = fila_->retirar()) {
        try {
            if (*acao)
                (*acao)();
        } catch (...) {
            falhas << QString::fromStdString(texto_falha_atual());
        }
    }
    // Rescheduled before any box is shown: the box's own event loop keeps draining.
    temporizador_.start(INTERVALO_FILA_MS);
    for (const auto& falha : falhas)
        emit falhou(falha);
}

} // namespace lumeva::app
