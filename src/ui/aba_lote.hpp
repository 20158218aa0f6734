#pragma once

// The tab "Emitir em lote": the company's spreadsheet, its reading on a worker,
// the situation of every row before issuing, the coloured table and the
// details, and the batch issue with its progress and its stop.

#include "batch/lote.hpp"
#include "batch/todas.hpp"
#include "engine/nota.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace lumeva::app {

class SessaoEmpresa;
class Trabalhos;
enum class Modo;

class AbaLote : public QWidget {
    Q_OBJECT
public:
    AbaLote(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent = nullptr);

    // The batch's busy mode (reading a spreadsheet, issuing; `com_parar` only
    // for issuing): enters or leaves the runner's mode and sets the status
    // line when `texto` is not empty.
    void ocupado(bool sim, const QString& texto = {}, bool com_parar = false);
    // The progress bar's maximum becomes the larger of `total` and 1.
    void progresso(int feitas, int total);
    // Leaves the busy mode (status line unchanged) and shows `mensagem` in an error box.
    void falha(const QString& mensagem);
    // Situates the loaded rows again against the history and shows them.
    void recalcular_situacoes();
    void preencher_tabela();

    std::vector<nfse_motor::Nota> notas; // row i of the table shows notas[i]
    int desconsideradas = 0;             // rows marked not to be issued

    QPointer<QPushButton> btn_abrir_planilha; // "1. Abrir planilha da empresa"
    QPointer<QPushButton> btn_importar;       // "2. Importar planilha"
    QPointer<QPushButton> btn_emitir;         // "3. Emitir notas"
    QPointer<QPushButton> btn_parar;          // "Parar"
    QPointer<QPushButton> btn_pendentes;      // "Emitir de novo as pendentes", shown while rows are pending
    QPointer<QPushButton> btn_abrir_pasta;    // "Abrir pasta das notas"
    QPointer<QCheckBox> permitir_repetidas;   // "Permitir repetir notas já emitidas"
    QPointer<QTreeWidget> tabela;
    QPointer<QPlainTextEdit> detalhe;
    QPointer<QLabel> status_lote;
    QPointer<QLabel> totais_lote; // money of the ready rows and of the rows issued from this sheet
    QPointer<QProgressBar> barra_progresso;

signals:
    // The company must be registered first: bring its tab to the front.
    void aba_empresa_pedida();

private:
    void _montar();
    void _empresa_trocada();
    void _cadastro_salvo();
    void _modo_mudou(Modo modo);
    void _abrir_planilha();
    void _importar();
    // Reads `caminho` on a worker (busy mode already on); `depois` gets the
    // notes and the rows marked "N", or the failure leaves the busy mode.
    using LeituraConcluida = std::function<void(std::vector<nfse_motor::Nota> lidas, int marcadas_n)>;
    void _ler_planilha(const std::filesystem::path& caminho, LeituraConcluida depois);
    void _planilha_lida(std::vector<nfse_motor::Nota> lidas, int marcadas_n);
    // Situates `lista` against the history and shows it as the loaded rows; when
    // the history cannot be read, the loaded rows stay, none of them issuable.
    void _situar_e_mostrar(std::vector<nfse_motor::Nota> lista, int marcadas_n);
    void _mostrar_detalhe();
    void _emitir();
    // Confirms and issues the rows at `posicoes` of `notas` (all "ok").
    void _emitir_linhas(std::vector<std::size_t> posicoes);
    void _emitir_pendentes();
    // The rows to send again once the rejected ones were compared with `relidas`
    // (the sheet read again; empty when no row was rejected).
    void _reemitir(const std::vector<nfse_motor::Nota>& relidas);
    // Whether a row not issued is left that the button can send again.
    bool _ha_pendentes() const;
    // The amounts of row `posicao`: the issued note's, else the row's own.
    lote::ValoresNota _valores_da_linha(std::size_t posicao) const;
    // The footer's money of the ready rows and of the rows issued from this sheet.
    void _mostrar_totais();
    // Row `posicao` was issued with `valores`: its columns and the totals follow.
    void _mostrar_emitida(std::size_t posicao, const lote::ValoresNota& valores);
    // Every row's outcome goes: another environment, or the sheet read again.
    void _esquecer_resultados();
    void _pedir_parada();
    void _abrir_pasta();
    // A progress call of the batch: `indice` is the note's place among the ones sent.
    void _nota_avisada(std::size_t indice, const std::string& situacao, const std::string& texto);
    // The progress bar: "12 de 300", then the time left.
    void _mostrar_andamento();
    void _lote_concluido(const std::filesystem::path& pasta, const std::vector<std::string>& situacoes,
                         const std::string& aviso);

    SessaoEmpresa& sessao_;
    Trabalhos& trabalhos_;
    std::string regime_visto_;               // the regime the loaded rows were read for
    bool producao_vista_;                    // the environment the rows were situated in
    std::filesystem::path planilha_lida_;    // the sheet the rows came from
    std::optional<todas::ImpressaoPlanilha> impressao_lida_; // its version when read
    std::vector<std::size_t> posicoes_lote_; // place in `notas` of each note being issued
    std::optional<lote::AndamentoDoLote> andamento_;
    std::map<std::size_t, lote::ValoresNota> valores_emitidas_; // issued rows' amounts, by place in `notas`
};

} // namespace lumeva::app
