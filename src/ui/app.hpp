#pragma once

// The program's main window: the header with the company selector, the five
// tabs, and the protocol by which long jobs run on worker threads while the
// window stays responsive.

#include "aba_baixar.hpp"
#include "aba_empresa.hpp"
#include "aba_historico.hpp"
#include "aba_lote.hpp"
#include "aba_painel.hpp"
#include "aviso_certificados.hpp"
#include "faixa_banco.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "batch/lote.hpp"
#include "engine/nota.hpp"
#include "foundation/config_empresa.hpp"
#include "spreadsheet/consultas.hpp"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;

namespace lumeva::app {

using config_empresa::CadastroEmpresa;
using config_empresa::EntradaEmpresa;

class AbaAvulsa;

class App : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int ATRASO_BOAS_VINDAS_MS = 300;

    // Prepares the company registry and loads the active company; a failure
    // there (an unreadable record) leaves the constructor as an exception.
    explicit App(QWidget* parent = nullptr);
    ~App() override;

    // ---- State. Interface thread only.
    // This window's company, its record and the company list. Every job gets a copy.
    SessaoEmpresa sessao;
    // Short names for what the session holds, for the tabs not yet on their own.
    const utils::Empresa& empresa = sessao.empresa();
    CadastroEmpresa& config_emp = sessao.cadastro();
    const std::vector<EntradaEmpresa>& empresas = sessao.empresas(); // entry i is the selector's entry i
    // Every job of this window runs through it; declared before the controls
    // that follow its busy mode.
    Trabalhos trabalhos;

    // ---- Controls of the window.
    QComboBox* combo_empresas = nullptr;
    QPushButton* btn_nova_empresa = nullptr;
    QPushButton* btn_excluir_empresa = nullptr;
    QTabWidget* abas = nullptr;
    QWidget* aba_painel = nullptr; // only once the data folder has an office or more than one company
    QWidget* aba_avulsa = nullptr;
    QWidget* aba_lote = nullptr;
    QWidget* aba_empresa = nullptr;
    QWidget* aba_historico = nullptr;
    QWidget* aba_baixar = nullptr;
    QLabel* faixa_ambiente = nullptr; // environment banner, top of the batch tab
    QLabel* rotulo_pasta = nullptr;   // the company's files folder, under the selector
    AvisoCertificados* aviso_certificados = nullptr; // certificates expired or expiring, under the header
    FaixaBanco* faixa_banco = nullptr; // the office's server cannot be reached: read-only
    QMenu* menu_empresa = nullptr;
    QAction* acao_banco = nullptr; // "Banco de dados do escritório..."

    // Controls of the tabs that the busy modes drive; each tab sets its own
    // when it builds them. A missing one is simply left alone.

    // ---- Background work (see Trabalhos).
    // The way back to this window's interface thread for a worker.
    Correio correio() { return trabalhos.correio(this); }
    // The welcome box of an incomplete company is still to come.
    bool boas_vindas_pendente() const { return temporizador_boas_vindas_.isActive(); }

    // Busy mode of downloading, reading a client list and issuing a single note.
    void _ocupado_download(bool ocupado);

    // ---- The active company.
    bool _cadastro_completo() const;
    static std::string _rotulo_empresa(const EntradaEmpresa& e);
    void _atualizar_lista_empresas(); // re-read from the registry, then shown
    void _atualizar_faixa_ambiente();
    void _recarregar_empresa();
    void _abrir_empresa(const std::string& id); // becomes this window's company, then reloaded
    bool _ocupado() const { return trabalhos.ocupado(); }
    void _mostrar_aba_empresa();
    void _abrir(const std::filesystem::path& pasta);
    // "Banco de dados do escritório": where this data folder keeps what the office shares.
    void _abrir_banco();

    // ---- Message boxes, all titled TITULO.
    void _informar(const QString& texto);
    void _avisar(const QString& texto);
    void _erro(const QString& texto);
    bool _perguntar(const QString& texto);
    // A question whose yes has real fiscal effect: warning icon, No as the default answer.
    bool _perguntar_grave(const QString& texto);

    // ---- The tabs. Each one's build and refresh belong to that tab; until it is
    // built they do nothing.

    // ---- Batch tab.
    AbaLote* lote = nullptr;

    // ---- Company tab.
    AbaEmpresa* minha_empresa = nullptr;

    // ---- Single-note tab (aba_avulsa.*): built with the window, rebuilt on every reload.
    AbaAvulsa* avulsa = nullptr; // owned by its frame

    // ---- History tab.
    AbaHistorico* historico = nullptr;

    // ---- Download tab.
    AbaBaixar* baixar = nullptr;

    // ---- The office's panel, the first tab.
    AbaPainel* painel = nullptr;

protected:
    void closeEvent(QCloseEvent* evento) override;

private:
    void _aplicar_visual();
    QWidget* _criar_cabecalho();
    QWidget* _criar_abas();
    void _criar_menu();
    // The data folder was connected to a server, or taken off it, or the server came back.
    void _banco_mudou();
    void _trocar_empresa(int indice);
    void _nova_empresa();
    void _excluir_empresa();
    int _notas_reais_no_historico() const;
    void _aba_trocada(int indice);
    // The panel, as the first tab, once there is an office or a second company.
    bool _criar_painel_se_preciso();
    void _empresa_aberta_no_painel();
    void _baixar_todas();
    void _modo_mudou(Modo modo);
    void _mostrar_lista_empresas();
    void _cursor_ocupado(bool ocupado);
    void _liberar_controles_da_empresa(bool livres);
    bool cursor_ocupado_ = false;
    QTimer temporizador_boas_vindas_;
};

} // namespace lumeva::app
