#pragma once

// The tab "Histórico": the history of this window's company or of every
// company, newest first, coloured by outcome, with search (Ctrl+F), filters,
// sorting by any column, the totals of what is shown and its export; the
// note's PDF, XML and folder; the verification of notes whose outcome is
// uncertain; the cancellation of an issued note, and the request to replace
// one, which the single-note tab carries out.

#include "dialogo_evento.hpp"

#include "batch/consulta_historico.hpp"
#include "batch/lote.hpp"
#include "engine/nfse_motor.hpp"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace lumeva::app {

class FiltroHistorico;
class ModeloHistorico;
class SessaoEmpresa;
class Trabalhos;
enum class Modo;

class AbaHistorico : public QWidget {
    Q_OBJECT
public:
    // While shown, a history on the office's server is read again this often:
    // other computers write to it too.
    static constexpr int INTERVALO_BANCO_MS = 5000;

    AbaHistorico(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent = nullptr);
    ~AbaHistorico() override;

    // Reads the histories the company filter names again, on a worker, and shows them.
    void recarregar();
    // The tab shown again: histories whose files did not change are not parsed again.
    void recarregar_se_mudou() { recarregar(); }

    // The rows shown and their totals.
    const FiltroHistorico& filtro() const { return *filtro_; }
    // Readings started and not yet shown.
    bool carregando() const { return carregando_ > 0; }

    QPointer<QComboBox> combo_empresa;    // "Todas as empresas", then each company
    QPointer<QComboBox> combo_periodo;    // every competence, one month, or a period
    QPointer<QDateEdit> data_mes;
    QPointer<QDateEdit> data_de;
    QPointer<QDateEdit> data_ate;
    QPointer<QComboBox> combo_situacao;
    QPointer<QComboBox> combo_ambiente;
    QPointer<QLineEdit> campo_busca;
    QPointer<QTableView> tabela;
    QPointer<QLabel> rotulo_totais;
    QPointer<QPushButton> btn_atualizar;
    QPointer<QPushButton> btn_verificar;
    QPointer<QPushButton> btn_cancelar_nota; // "Cancelar nota..." or, for an uncertain cancellation, "Conferir cancelamento"
    QPointer<QPushButton> btn_substituir_nota; // "Substituir nota..."
    QPointer<QPushButton> btn_abrir_pdf;
    QPointer<QPushButton> btn_abrir_xml;
    QPointer<QPushButton> btn_abrir_pasta;
    QPointer<QPushButton> btn_copiar_chave;
    QPointer<QPushButton> btn_enviar_email; // "Enviar por e-mail..."
    QPointer<QCheckBox> caixa_mostrar_chave;
    QPointer<QPushButton> btn_exportar_xlsx;
    QPointer<QPushButton> btn_exportar_csv;

signals:
    // The user asked to replace `entrada`; `campos` are its fields to start from.
    void substituicao_pedida(const nfse_motor::RegistroHistorico& entrada, const nfse_motor::Nota& campos,
                             const std::vector<OpcaoMotivo>& motivos);

protected:
    void showEvent(QShowEvent* evento) override;
    void hideEvent(QHideEvent* evento) override;

private:
    // `avisar_falhas`: a history that cannot be read is shown in a box (not
    // for the periodic reading of a history on the server).
    void _recarregar(bool avisar_falhas);
    void _consulta_periodica();
    void _montar();
    QWidget* _montar_filtros();
    QWidget* _montar_acoes();
    void _preencher_empresas();
    void _empresa_trocada();
    void _mostrar(consulta::Historicos historicos, bool avisar_falhas);
    // Selects the row of entry `id` of company `empresa` again, when it is shown.
    void _selecionar(const std::string& empresa, const std::string& id);
    void _aplicar_filtro();
    void _atualizar_totais();
    void _verificar_incertas();
    void _redesenhar_marcas();

    // The companies the company filter names.
    std::vector<config_empresa::EntradaEmpresa> _empresas_pedidas() const;
    // The selected row; none when no row is selected.
    std::optional<consulta::Linha> _linha_selecionada() const;
    // The stored entry of the selected row, when it belongs to this window's company.
    std::optional<nfse_motor::RegistroHistorico> _registro_selecionado() const;
    // The event buttons follow the selected entry and the busy mode.
    void _atualizar_botoes();
    void _abrir_arquivo_da_nota(bool pdf);
    void _abrir_pasta_da_nota();
    void _copiar_chave();
    // The selected note of this window's company to its taker again, or to another address.
    bool _pode_enviar_email() const;
    void _enviar_por_email();
    void _exportar(bool xlsx);
    void _cancelar_nota();
    void _substituir_nota();
    // Sends a cancellation (or its query) on a worker, in the busy mode, and shows the outcome.
    void _enviar_evento(std::function<lote::ResultadoCancelamento()> envio);
    void _evento_concluido(const lote::ResultadoCancelamento& resultado);

    SessaoEmpresa& sessao_;
    Trabalhos& trabalhos_;
    ModeloHistorico* modelo_ = nullptr;
    FiltroHistorico* filtro_ = nullptr;
    // Shared with the workers that read through it: each keeps it alive while it reads.
    std::shared_ptr<consulta::LeitorHistoricos> leitor_ = std::make_shared<consulta::LeitorHistoricos>();
    QTimer consulta_periodica_;
    unsigned geracao_ = 0; // a reading's results are shown only if no later reading was asked for
    int carregando_ = 0;
};

} // namespace lumeva::app
