#pragma once

// The tab "Painel": the office's desk. One row per company (this month's
// notes, uncertain notes, the last batch, the sheet, the certificate), search
// and sort, a chart of the selected company's last 12 months, and the actions
// over every company at once: issue every ready sheet, settle every uncertain
// note, download everything. The rows are read on a worker, never here.

#include "modelo_painel.hpp"

#include "batch/todas.hpp"

#include <QPointer>
#include <QWidget>

#include <future>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace lumeva::app {

class GraficoMeses;
class LeitorPainel;
class SessaoEmpresa;
class Trabalhos;
enum class Modo;

// The question before issuing every ready sheet: each company with its count
// and total, those in production marked as such.
QString pergunta_emitir_todas(const std::vector<todas::PlanilhaEmpresa>& planilhas);
// The summary after it: per company issued, duplicates, invalid, rejected, uncertain.
QString resumo_de_todas(const todas::ResultadoTodas& resultado);

class AbaPainel : public QWidget {
    Q_OBJECT
public:
    AbaPainel(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent = nullptr);
    ~AbaPainel() override;

    // Reads the rows again on a worker; the rows shown stay until the new ones arrive.
    void atualizar();
    // A reading is on its way (or another one is due after it).
    bool atualizando() const { return lendo_; }

    const ModeloPainel& modelo() const { return *modelo_; }
    // The company of the selected row; empty when none is selected.
    std::string selecionada() const;

    QPointer<QLineEdit> campo_busca;
    QPointer<QTableView> tabela;
    QPointer<QLabel> rotulo_totais;
    QPointer<GraficoMeses> grafico;
    QPointer<QPushButton> btn_emitir_todas;
    QPointer<QPushButton> btn_conferir_todas;
    QPointer<QPushButton> btn_baixar_todas;
    QPointer<QPushButton> btn_parar;
    QPointer<QLabel> texto_progresso;
    QPointer<QProgressBar> barra_progresso;

signals:
    // A double-click made the company this window's: show it in the other tabs.
    void empresa_aberta();
    // "Baixar todas": the download tab, for every company, through the office.
    void baixar_todas_pedido();

protected:
    void showEvent(QShowEvent* evento) override;

private:
    void _montar();
    QWidget* _criar_barra_de_acoes();
    QWidget* _criar_progresso();
    void _mostrar(std::vector<LinhaPainel> linhas);
    void _falha_ao_ler(const QString& texto);
    void _leitura_terminou();
    void _mostrar_totais();
    void _mostrar_grafico();
    void _abrir_empresa(const QModelIndex& indice);
    void _modo_mudou(Modo modo);
    void _atualizar_botoes();

    // Every company at once (aba_painel_todas.cpp).
    void _emitir_todas();
    void _confirmar_todas(std::vector<todas::PlanilhaEmpresa> planilhas);
    void _andamento(const todas::Andamento& andamento);
    void _todas_concluidas(const todas::ResultadoTodas& resultado);
    void _conferir_todas();
    void _conferencia_concluida(const std::vector<todas::ConferenciaEmpresa>& conferidas);
    void _mostrar_progresso(const QString& texto, bool com_parar);
    void _esconder_progresso();
    void _parar();

    SessaoEmpresa& sessao_;
    Trabalhos& trabalhos_;
    std::shared_ptr<LeitorPainel> leitor_;
    ModeloPainel* modelo_ = nullptr;  // owned by this widget
    FiltroPainel* filtro_ = nullptr;  // owned by this widget
    // The reading under way, from std::async: the tab's end waits for it, so
    // that no reading outlives the window (and the data folder it reads).
    std::future<void> leitura_;
    bool lendo_ = false;
    bool ler_de_novo_ = false;
    bool colunas_ajustadas_ = false;
    // Notes of the run before each of its companies, for one progress bar.
    std::vector<std::size_t> inicio_das_empresas_;
};

} // namespace lumeva::app
