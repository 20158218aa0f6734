// The background-work protocol of the main window: worker threads, the queue
// drain on the interface thread, and the two busy modes.

#include "app.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <thread>

namespace lumeva::app {

namespace {

void habilitar(QWidget* controle, bool habilitado)
{
    if (controle)
        controle->setEnabled(habilitado);
}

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

void App::_em_thread(std::function<void()> funcao)
{
    auto em_andamento = std::make_unique<ThreadEmAndamento>(threads_ativas_);
    std::thread trabalhador([this, em_andamento = std::move(em_andamento), funcao = std::move(funcao)] {
        try {
            funcao();
        } catch (...) {
            // A job is meant to catch its own failures; one that escapes still
            // reaches the user and never leaves the window locked.
            fila.postar([this, texto = texto_falha_atual()] {
                if (trabalhando) {
                    _ocupado(false);
                    _ocupado_download(false);
                }
                _erro(qtexto(texto));
            });
        }
    });
    // Detached: a job never keeps the program alive once the window has closed.
    trabalhador.detach();
}

int App::threads_em_andamento() const
{
    return threads_ativas_->load();
}

std::function<bool()> App::_deve_parar()
{
    return [this] { return parar.load(); };
}

void App::_agendar_fila()
{
    temporizador_fila_.start(INTERVALO_FILA_MS);
}

void App::_processar_fila()
{
    std::vector<std::string> falhas;
    while (auto acao = fila.retirar()) {
        try {
            (*acao)();
        } catch (...) {
            falhas.push_back(texto_falha_atual());
        }
    }
    // Rescheduled before any box is shown: the box's own event loop keeps draining.
    _agendar_fila();
    for (const auto& falha : falhas)
        _erro(qtexto(falha));
}

// ---------------------------------------------------------------- busy modes

void App::_cursor_ocupado(bool ocupado)
{
    if (ocupado == cursor_ocupado_)
        return;
    cursor_ocupado_ = ocupado;
    if (ocupado)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void App::_liberar_controles_da_empresa(bool livres)
{
    habilitar(btn_importar, livres);
    habilitar(btn_nova_empresa, livres);
    habilitar(btn_excluir_empresa, livres);
    habilitar(combo_empresas, livres); // enabled again as a read-only list
}

void App::_ocupado(bool ocupado, const QString& texto, bool com_parar)
{
    trabalhando = ocupado;
    _cursor_ocupado(ocupado);
    _liberar_controles_da_empresa(!ocupado);
    // Enabled again only by the batch table's refill, when there are rows ready.
    habilitar(btn_emitir, false);
    habilitar(btn_parar, ocupado && com_parar);
    // Relabelling the rows mid-batch would show the row being sent as repeated (its own entry).
    habilitar(ui_lote.permitir_repetidas, !ocupado);
    if (barra_progresso)
        barra_progresso->setValue(0);
    if (status_lote && !texto.isEmpty())
        status_lote->setText(texto);
    _atualizar_botoes_historico();
}

void App::_ocupado_download(bool ocupado)
{
    trabalhando = ocupado;
    _cursor_ocupado(ocupado);
    _liberar_controles_da_empresa(!ocupado);
    habilitar(btn_baixar, !ocupado);
    _atualizar_botoes_historico();
}

void App::_progresso(int feitas, int total)
{
    if (!barra_progresso)
        return;
    barra_progresso->setMaximum(std::max(total, 1));
    barra_progresso->setValue(feitas);
}

void App::_falha(const QString& mensagem)
{
    _ocupado(false);
    _erro(mensagem);
}

} // namespace lumeva::app
