/*
 * Builds the main window and connects it to the company session and the job runner, both of which
 * every tab shares. The constructor first builds the header, the warning bands, the empty tab
 * frames and the menu. It then places each tab's widget in its frame and wires the signals: the
 * session's signals refresh the selector, the banner and the panel, and the runner's mode changes
 * recheck the server band. Company actions (switch, new, delete, download for all) run the same
 * way each time. They refuse while a job is running, then call the session, and report any
 * exception in a message box instead of letting it leave the slot. The window's geometry is
 * restored only after every tab exists, and it is saved on close.
 */
#include "app.hpp"

#include "aba_avulsa.hpp"
#include "caixas.hpp"
#include "dialogo_banco.hpp"
#include "geometria_janela.hpp"
#include "teclado.hpp"

#include "download/baixar_xml.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/plataforma.hpp"
#include "foundation/servicos.hpp"
#include "foundation/utils.hpp"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace lumeva::app {

namespace {

const QString BOAS_VINDAS = QStringLiteral(
    "Bem-vindo! Antes de emitir, preencha os dados da sua empresa e selecione o certificado digital A1.");
const QString NOVA_EMPRESA = QStringLiteral(
    "Nova empresa: preencha CNPJ, município e regime, selecione o certificado digital e clique em Salvar "
    "cadastro.\n\nAs outras empresas continuam na lista 'Empresa emissora'.");
const QString NADA_A_EXCLUIR = QStringLiteral("Não há empresa cadastrada para excluir.");
// Shown by _baixar_todas when no company in the list has type "escritorio".
const QString SEM_ESCRITORIO = QStringLiteral(
    "Para baixar as notas de todas as empresas de uma vez, cadastre o escritório (tipo 'Escritório de "
    "contabilidade' em 'Minha empresa') com o certificado dele: o download usa a procuração das empresas.");

// First confirmation before deleting; nome is the selector label of the active company, or its id
// when there is no list entry.
QString pergunta_excluir(const QString& nome)
{
    return QStringLiteral("Excluir a empresa\n%1?\n\nVai ser apagado deste computador:\n"
                          "  • o cadastro da empresa\n"
                          "  • a cópia do certificado digital e a senha guardada\n"
                          "  • o histórico de notas enviadas por ela\n\n"
                          "NÃO é apagada a pasta da empresa (planilha, notas emitidas e XML baixados), e nada muda "
                          "no sistema nacional da NFS-e.\n\nNão tem como desfazer.")
        .arg(nome);
}

// Second confirmation, asked only when the count is above zero; for example, 3 gives "Essa empresa
// tem 3 nota(s) REAL(IS)".
QString pergunta_notas_reais(int reais)
{
    return QStringLiteral("Essa empresa tem %1 nota(s) REAL(IS) no histórico.\n\n"
                          "Sem o histórico, o programa não consegue mais avisar se uma nota repetida for importada "
                          "de novo.\n\nExcluir mesmo assim?")
        .arg(reais);
}

// Used both for the company record, to pick the banner, and for each history entry when counting
// real notes.
bool em_producao(const CadastroEmpresa& registro)
{
    return utils::verdadeiro(registro, "producao");
}

QString nome_do_regime(const std::string& regime)
{
    // Any value other than "presumido", including an empty one, is shown as Simples Nacional.
    return regime == "presumido" ? QStringLiteral("Lucro Presumido") : QStringLiteral("Simples Nacional");
}

QString caminho_q(const std::filesystem::path& caminho)
{
    return qtexto(utils::texto_utf8(caminho));
}

// Creates an empty frame and adds it as a tab, which takes ownership. The tab's widget is later
// placed in this frame's layout. The title is padded with two spaces on each side, and an '&' in
// it becomes the Alt shortcut.
QWidget* moldura_da_aba(QTabWidget& abas, const char* titulo, int margem)
{
    auto* moldura = new QWidget;
    auto* disposicao = new QVBoxLayout(moldura);
    disposicao->setContentsMargins(margem, margem, margem, margem);
    disposicao->setSpacing(0);
    abas.addTab(moldura, QStringLiteral("  %1  ").arg(QString::fromUtf8(titulo)));
    return moldura;
}

QLabel* rotulo_colorido(const QString& texto, const QFont& fonte_rotulo, const char* cor)
{
    auto* rotulo = new QLabel(texto);
    rotulo->setFont(fonte_rotulo);
    rotulo->setStyleSheet(folha_cor_texto(cor));
    return rotulo;
}

} // namespace

// ---------------------------------------------------------------- start-up

App::App(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QString::fromUtf8(TITULO));

    // Runs before any control exists, so the font is already set when the selector later measures
    // its average character width.
    _aplicar_visual();

    auto* central = new QWidget;
    auto* coluna = new QVBoxLayout(central);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(0);
    coluna->addWidget(_criar_cabecalho());
    auto* linha = new QFrame;
    linha->setFixedHeight(1);
    linha->setAutoFillBackground(true);
    linha->setStyleSheet(QStringLiteral("background: %1;").arg(QString::fromLatin1(AZUL_CLARO_MARCA)));
    coluna->addWidget(linha);
    // Never silent: notes sent now would not reach the national system.
    if (!utils::arquivo_servicos_substitutos().empty()) {
        auto* faixa = new QLabel(qtexto(utils::AVISO_SERVICOS_SUBSTITUIDOS));
        faixa->setObjectName(QStringLiteral("faixa_servicos"));
        faixa->setFont(fonte(10, true));
        faixa->setAlignment(Qt::AlignCenter);
        faixa->setWordWrap(true);
        faixa->setStyleSheet(QStringLiteral("QLabel { color: #FFFFFF; background: %1; padding: 5px 8px; }")
                                 .arg(QString::fromLatin1(COR_ERRO)));
        coluna->addWidget(faixa);
    }
    // Both bands sit between the header and the tabs, in this order; each receives the job runner
    // it follows.
    faixa_banco = new FaixaBanco(trabalhos);
    coluna->addWidget(faixa_banco);
    aviso_certificados = new AvisoCertificados(trabalhos);
    coluna->addWidget(aviso_certificados);
    // Stretch factor 1: the tabs take all the height the header and the bands leave.
    coluna->addWidget(_criar_abas(), 1);
    setCentralWidget(central);
    _criar_menu();

    // The single-note tab receives its frame itself, while the others are added to their frame's
    // layout. Either way, _criar_abas must already have run.
    avulsa = new AbaAvulsa(sessao, trabalhos, *aba_avulsa);
    connect(avulsa, &AbaAvulsa::aba_empresa_pedida, this, &App::_mostrar_aba_empresa);
    lote = new AbaLote(sessao, trabalhos);
    aba_lote->layout()->addWidget(lote);
    connect(lote, &AbaLote::aba_empresa_pedida, this, &App::_mostrar_aba_empresa);
    minha_empresa = new AbaEmpresa(sessao, trabalhos);
    aba_empresa->layout()->addWidget(minha_empresa);
    connect(avulsa, &AbaAvulsa::favoritos_pedidos, minha_empresa, &AbaEmpresa::gerenciar_favoritos);
    historico = new AbaHistorico(sessao, trabalhos);
    aba_historico->layout()->addWidget(historico);
    // A substitution asked for from the history fills the single-note tab with that entry and
    // switches to it.
    connect(historico, &AbaHistorico::substituicao_pedida, this,
            [this](const nfse_motor::RegistroHistorico& entrada, const nfse_motor::Nota& campos,
                   const std::vector<OpcaoMotivo>& motivos) {
                avulsa->substituir(entrada, campos, motivos);
                abas->setCurrentWidget(aba_avulsa);
            });
    baixar = new AbaBaixar(sessao, trabalhos);
    aba_baixar->layout()->addWidget(baixar);
    // Connected before the panel may be inserted. Inserting and selecting it triggers
    // _aba_trocada, which does nothing because the panel is not the history tab.
    connect(abas, &QTabWidget::currentChanged, this, &App::_aba_trocada);
    // True only when the panel was created by this call; it is then shown first.
    if (_criar_painel_se_preciso())
        abas->setCurrentWidget(aba_painel);

    _atualizar_faixa_ambiente();
    _mostrar_lista_empresas();
    connect(&sessao, &SessaoEmpresa::empresa_trocada, this, &App::_recarregar_empresa);
    connect(&sessao, &SessaoEmpresa::lista_mudou, this, &App::_mostrar_lista_empresas);
    // The same check runs whenever the list changes, so adding a second company or an office later
    // adds the panel. The result is ignored there, so the current tab stays.
    connect(&sessao, &SessaoEmpresa::lista_mudou, this, &App::_criar_painel_se_preciso);
    connect(&sessao, &SessaoEmpresa::cadastro_salvo, this, &App::_atualizar_faixa_ambiente);

    connect(&trabalhos, &Trabalhos::modo_mudou, this, &App::_modo_mudou);
    connect(&trabalhos, &Trabalhos::falhou, this, [this](const QString& texto) { _erro(texto); });
    // A job that lost the server says so itself; the band follows.
    connect(&trabalhos, &Trabalhos::modo_mudou, faixa_banco, [this](Modo modo) {
        // Rechecked only when the runner is back to free and the data folder is linked to a
        // server. A job that ended in the busy mode, or a purely local folder, leaves the band as
        // it is.
        if (modo == Modo::livre && pasta_ligada_a_banco())
            faixa_banco->conferir();
    });
    connect(faixa_banco, &FaixaBanco::voltou, this, &App::_banco_mudou);

    // Once every tab and its splitters exist.
    restaurar_geometria(*this);
    new EnterNoBotao(*this); // owned by the window

    // First check of the server and of the certificates, now that every tab is built.
    faixa_banco->conferir();
    aviso_certificados->verificar();
    // Without the office's server there is no record to call incomplete: the band says why.
    if (!sessao.sem_servidor() && !_cadastro_completo()) {
        _mostrar_aba_empresa();
        // One-shot timer: the welcome box appears 300 ms after the constructor, and
        // boas_vindas_pendente reports true until then.
        temporizador_boas_vindas_.setSingleShot(true);
        connect(&temporizador_boas_vindas_, &QTimer::timeout, this, [this] { _informar(BOAS_VINDAS); });
        temporizador_boas_vindas_.start(ATRASO_BOAS_VINDAS_MS);
    }
}

App::~App()
{
    _cursor_ocupado(false);
}

void App::closeEvent(QCloseEvent* evento)
{
    // Saved before Qt's own close handling; read back by restaurar_geometria in the constructor.
    guardar_geometria(*this);
    QMainWindow::closeEvent(evento);
}

void App::_aplicar_visual()
{
    // Qt already picks the platform's own style (the native Windows theme on
    // Windows, the desktop's default elsewhere); only the font is ours.
    QApplication::setFont(fonte(9));

    const QIcon icone = icone_do_arquivo(caminho_q(utils::recurso("lumeva.ico")));
    // A missing or unreadable icon file leaves the window's default icon.
    if (!icone.isNull())
        setWindowIcon(icone);
}

QWidget* App::_criar_cabecalho()
{
    auto* faixa = new QWidget;
    faixa->setObjectName(QStringLiteral("cabecalho"));
    faixa->setAutoFillBackground(true);
    // A white Window palette plus auto-fill paints the header white, independent of the platform
    // style.
    QPalette branca = faixa->palette();
    branca.setColor(QPalette::Window, Qt::white);
    faixa->setPalette(branca);

    auto* linha = new QHBoxLayout(faixa);
    linha->setContentsMargins(0, 0, 14, 0);
    linha->setSpacing(0);

    auto* marca = new QVBoxLayout;
    marca->setSpacing(0);
    marca->addStretch();
    marca->addWidget(rotulo_colorido(QStringLiteral("Lumeva"), fonte(24), AZUL_MARCA));
    marca->addWidget(rotulo_colorido(QStringLiteral("FISCAL  ·  NFS-e em lote"), fonte(10), VERDE_MARCA));
    marca->addStretch();

    constexpr int altura_logo = 56;
    // Scaled to 56 pixels high; the device pixel ratio is passed so the image can be rendered for
    // the screen's scale.
    const QPixmap imagem =
        imagem_do_arquivo(caminho_q(utils::recurso("logo_lumeva.png")), altura_logo, devicePixelRatioF());
    if (!imagem.isNull()) {
        auto* logo = new QLabel;
        logo->setObjectName(QStringLiteral("logo"));
        logo->setPixmap(imagem);
        logo->setContentsMargins(14, 8, 10, 8);
        linha->addWidget(logo);
    } else {
        // Without the logo, 14 pixels keep the brand text off the edge, matching the logo's left
        // margin.
        linha->addSpacing(14);
    }
    linha->addLayout(marca);
    linha->addSpacing(16);
    linha->addStretch(1);

    combo_empresas = new QComboBox;
    combo_empresas->setObjectName(QStringLiteral("combo_empresas"));
    combo_empresas->setEditable(false);
    combo_empresas->setMinimumContentsLength(50);
    combo_empresas->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // 50 characters wide; a window at its minimum size may narrow it a little.
    combo_empresas->setMinimumWidth(combo_empresas->fontMetrics().averageCharWidth() * 36);
    // activated fires only on a user choice, not when the list is rebuilt by code.
    connect(combo_empresas, &QComboBox::activated, this, &App::_trocar_empresa);

    btn_nova_empresa = new QPushButton(QStringLiteral("+ &Nova empresa"));
    connect(btn_nova_empresa, &QPushButton::clicked, this, &App::_nova_empresa);
    btn_excluir_empresa = new QPushButton(QStringLiteral("E&xcluir empresa"));
    connect(btn_excluir_empresa, &QPushButton::clicked, this, &App::_excluir_empresa);

    auto* seletor = new QHBoxLayout;
    seletor->setSpacing(0);
    seletor->addWidget(combo_empresas);
    seletor->addSpacing(6);
    seletor->addWidget(btn_nova_empresa);
    seletor->addSpacing(4);
    seletor->addWidget(btn_excluir_empresa);

    auto* bloco_empresa = new QVBoxLayout;
    bloco_empresa->setSpacing(2);
    bloco_empresa->addStretch();
    bloco_empresa->addWidget(rotulo_colorido(QStringLiteral("Empresa emissora"), fonte(9, true), AZUL_MARCA));
    bloco_empresa->addLayout(seletor);
    // Starts empty; _mostrar_lista_empresas fills it with each company's folder.
    rotulo_pasta = rotulo_colorido({}, fonte(8), COR_NEUTRA);
    rotulo_pasta->setObjectName(QStringLiteral("rotulo_pasta"));
    rotulo_pasta->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rotulo_pasta->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // a long path never widens the window
    bloco_empresa->addWidget(rotulo_pasta);
    bloco_empresa->addStretch();
    linha->addLayout(bloco_empresa);
    return faixa;
}

QWidget* App::_criar_abas()
{
    auto* recipiente = new QWidget;
    auto* margem = new QVBoxLayout(recipiente);
    margem->setContentsMargins(8, 8, 8, 8);

    // The panel may later be inserted at index 0 and shift every index. For that reason, code
    // compares tab widgets, not indices.
    abas = new QTabWidget;
    aba_avulsa = moldura_da_aba(*abas, "&Emitir NFS-e", 8);
    aba_lote = moldura_da_aba(*abas, "Emitir em &lote", 8);
    aba_empresa = moldura_da_aba(*abas, "&Minha empresa", 12);
    aba_historico = moldura_da_aba(*abas, "&Histórico", 8);
    aba_baixar = moldura_da_aba(*abas, "&Baixar XML", 12);
    margem->addWidget(abas);

    faixa_ambiente = new QLabel;
    faixa_ambiente->setObjectName(QStringLiteral("faixa_ambiente"));
    faixa_ambiente->setFont(fonte(10, true));
    faixa_ambiente->setAlignment(Qt::AlignCenter);
    faixa_ambiente->setWordWrap(true); // two lines rather than a clipped sentence in a narrow window
    // Added to the batch frame before the constructor adds the batch widget, so the banner sits
    // above it.
    aba_lote->layout()->addWidget(faixa_ambiente);
    aba_lote->layout()->setAlignment(faixa_ambiente, Qt::AlignTop);
    return recipiente;
}

void App::_criar_menu()
{
    menu_empresa = menuBar()->addMenu(QStringLiteral("Em&presa"));
    menu_empresa->addAction(QStringLiteral("&Nova empresa"), this, &App::_nova_empresa);
    menu_empresa->addAction(QStringLiteral("E&xcluir empresa"), this, &App::_excluir_empresa);
    menu_empresa->addSeparator();
    // The action is kept in acao_banco so other code can reach it.
    acao_banco = menu_empresa->addAction(QStringLiteral("&Banco de dados do escritório..."), this, &App::_abrir_banco);
}

// ---------------------------------------------------------------- the office's server

void App::_abrir_banco()
{
    // The dialog can change where the registry comes from, so it is not opened while a job runs.
    if (_ocupado()) {
        _avisar(ESPERE);
        return;
    }
    // Modal and local: the connection to _banco_mudou lasts only while the dialog is open.
    DialogoBanco dialogo(trabalhos, this);
    connect(&dialogo, &DialogoBanco::conexao_mudou, this, &App::_banco_mudou);
    dialogo.exec();
}

// The registry and the histories may now come from elsewhere: everything is read again.
void App::_banco_mudou()
{
    faixa_banco->conferir();
    // A failure to reopen is shown in a box; it must not escape a slot.
    try {
        sessao.reabrir();
    } catch (...) {
        _erro(qtexto(texto_falha_atual()));
    }
}

// ---------------------------------------------------------------- the active company

bool App::_cadastro_completo() const
{
    return sessao.cadastro_completo();
}

std::string App::_rotulo_empresa(const EntradaEmpresa& e)
{
    return baixar_xml::rotulo_empresa(e);
}

void App::_atualizar_lista_empresas()
{
    sessao.atualizar_lista();
}

void App::_mostrar_lista_empresas()
{
    // Signals are blocked while the selector is emptied and refilled, so the rebuild does not
    // reach the slot connected to it.
    const QSignalBlocker silencio(combo_empresas);
    combo_empresas->clear();
    for (const auto& entrada : empresas)
        combo_empresas->addItem(qtexto(_rotulo_empresa(entrada)));
    const auto* ativa = sessao.entrada_ativa();
    // The index is the active entry's offset in empresas, so entrada_ativa must point into that
    // same vector. A pointer to the third entry gives index 2; no active company gives -1, an
    // empty selection.
    combo_empresas->setCurrentIndex(ativa == nullptr ? -1 : static_cast<int>(ativa - empresas.data()));

    // Where the active company's files are, under the selector.
    const auto pasta = utils::texto_de(config_emp, "pasta_arquivos");
    // A company not yet saved has no folder; the label then says in which folder it will be
    // created.
    const QString texto = pasta.empty() ? QStringLiteral("Pasta da empresa: criada em %1 ao salvar o cadastro")
                                              .arg(caminho_q(config_empresa::pasta_das_empresas()))
                                        : QStringLiteral("Pasta da empresa: %1").arg(qtexto(pasta));
    rotulo_pasta->setText(texto);
    rotulo_pasta->setToolTip(texto);
}

void App::_atualizar_faixa_ambiente()
{
    const QString regime = nome_do_regime(utils::texto_de(config_emp, "regime"));
    const bool producao = em_producao(config_emp);
    // The text and the colour both follow the record's "producao" flag, and the regime is appended
    // after the bar.
    const QString texto =
        producao ? QStringLiteral("PRODUÇÃO — as notas emitidas são REAIS e têm valor fiscal   |   %1").arg(regime)
                 : QStringLiteral("HOMOLOGAÇÃO (teste) — nada aqui gera nota real. Troque em 'Minha empresa' quando "
                                  "estiver tudo certo.   |   %1")
                       .arg(regime);
    faixa_ambiente->setText(texto);
    faixa_ambiente->setStyleSheet(QStringLiteral("QLabel { color: #FFFFFF; background: %1; padding: 5px 8px; }")
                                      .arg(QString::fromLatin1(producao ? COR_PRODUCAO : COR_HOMOLOGACAO)));
}

void App::_abrir_empresa(const std::string& id)
{
    sessao.abrir(id);
}

// Everything shown belongs to the company the session just opened.
void App::_recarregar_empresa()
{
    _atualizar_faixa_ambiente();
    _mostrar_lista_empresas();

    // An incomplete record sends the user to the company tab after every reload.
    if (!_cadastro_completo())
        _mostrar_aba_empresa();
}

void App::_mostrar_aba_empresa()
{
    abas->setCurrentWidget(aba_empresa);
}

void App::_aba_trocada(int indice)
{
    // The history is refreshed only when its tab becomes current, and only if recarregar_se_mudou
    // finds a change.
    if (abas->widget(indice) == aba_historico)
        historico->recarregar_se_mudou();
}

bool App::_criar_painel_se_preciso()
{
    // Created at most once; later calls return false.
    if (painel != nullptr)
        return false;
    const bool escritorio = std::any_of(empresas.begin(), empresas.end(),
                                        [](const EntradaEmpresa& e) { return e.tipo == "escritorio"; });
    // Needs an office or at least two companies. One office alone gets the panel; a single
    // ordinary company does not.
    if (!escritorio && empresas.size() < 2)
        return false;

    aba_painel = new QWidget;
    auto* disposicao = new QVBoxLayout(aba_painel);
    disposicao->setContentsMargins(8, 8, 8, 8);
    painel = new AbaPainel(sessao, trabalhos);
    disposicao->addWidget(painel);
    abas->insertTab(0, aba_painel, QStringLiteral("  Painel  "));
    connect(painel, &AbaPainel::empresa_aberta, this, &App::_empresa_aberta_no_painel);
    connect(painel, &AbaPainel::baixar_todas_pedido, this, &App::_baixar_todas);
    return true;
}

// The company picked on the panel, where its work is: the batch, or its record while incomplete.
void App::_empresa_aberta_no_painel()
{
    // Complete record: batch tab; incomplete: company tab.
    abas->setCurrentWidget(_cadastro_completo() ? aba_lote : aba_empresa);
}

// Downloading for every company goes through the office: its certificate, its folder.
void App::_baixar_todas()
{
    const auto* ativa = sessao.entrada_ativa();
    // When the active company is already an office, no switch is needed and the busy check is
    // skipped.
    if (ativa == nullptr || ativa->tipo != "escritorio") {
        // The first company of type "escritorio" in the list is the one used.
        const auto achado = std::find_if(empresas.begin(), empresas.end(),
                                         [](const EntradaEmpresa& e) { return e.tipo == "escritorio"; });
        if (achado == empresas.end()) {
            _informar(SEM_ESCRITORIO);
            return;
        }
        if (_ocupado()) {
            _avisar(ESPERE_TROCA);
            return;
        }
        try {
            sessao.trocar_para(std::string(achado->id));
        } catch (...) {
            _erro(qtexto(texto_falha_atual()));
            return;
        }
    }
    // Reached with the office active, either already or after the switch.
    abas->setCurrentWidget(aba_baixar);
    baixar->escolher_todas_as_empresas();
}

void App::_trocar_empresa(int indice)
{
    // Out-of-range indices, including -1 from an empty selection, are ignored.
    if (indice < 0 || static_cast<std::size_t>(indice) >= empresas.size())
        return;
    const std::string escolhida = empresas[static_cast<std::size_t>(indice)].id;
    // Choosing the company already open does nothing.
    if (escolhida == empresa.id)
        return;
    if (_ocupado()) {
        _avisar(ESPERE_TROCA);
        // Re-showing the list puts the selector back on the company still active.
        _mostrar_lista_empresas();
        return;
    }
    try {
        sessao.trocar_para(escolhida);
    } catch (...) {
        _erro(qtexto(texto_falha_atual()));
        // After a failed switch, the list is read again from the registry so the selector matches
        // what is stored.
        _atualizar_lista_empresas();
    }
}

void App::_nova_empresa()
{
    if (_ocupado()) {
        _avisar(ESPERE);
        return;
    }
    // A read-only data folder refuses before the session is touched.
    if (recusar_se_somente_leitura(this, trabalhos))
        return;
    try {
        sessao.nova();
    } catch (...) {
        _erro(qtexto(texto_falha_atual()));
        return;
    }
    // On success, the company tab and the instructions follow; on failure, only the error is
    // shown.
    _mostrar_aba_empresa();
    _informar(NOVA_EMPRESA);
}

int App::_notas_reais_no_historico() const
{
    // Counts history entries that are both in production and have situacao "emitida". For example,
    // 3 production notes issued, 1 test note issued and 1 production note cancelled give 3.
    const auto entradas = nfse_motor::carregar_historico(empresa);
    return static_cast<int>(std::count_if(entradas.begin(), entradas.end(), [](const auto& registro) {
        return em_producao(registro) && utils::texto_de(registro, "situacao") == "emitida";
    }));
}

void App::_excluir_empresa()
{
    if (_ocupado()) {
        _avisar(ESPERE);
        return;
    }
    if (recusar_se_somente_leitura(this, trabalhos))
        return;
    try {
        // A blank record is removed without any question, but only if another company remains; the
        // last one is kept.
        if (config_empresa::em_branco(empresa)) {
            if (empresas.size() > 1)
                sessao.excluir_ativa();
            else
                _informar(NADA_A_EXCLUIR);
            return;
        }

        const auto* entrada = sessao.entrada_ativa();
        const QString nome = entrada != nullptr ? qtexto(_rotulo_empresa(*entrada)) : qtexto(empresa.id);
        // Two separate confirmations: the general one, then the real-notes one only when the count
        // is above zero. A No to either stops here with nothing deleted.
        if (!_perguntar_grave(pergunta_excluir(nome)))
            return;
        if (const int reais = _notas_reais_no_historico(); reais > 0 && !_perguntar_grave(pergunta_notas_reais(reais)))
            return;

        sessao.excluir_ativa();
        _informar(QStringLiteral("Empresa excluída:\n%1").arg(nome));
    } catch (...) {
        _erro(qtexto(texto_falha_atual()));
        // A deletion may have removed part of the folder: show what is there now.
        try {
            sessao.recarregar();
        } catch (...) {
            // A failure to reload is also reported, so neither exception leaves the slot.
            _erro(qtexto(texto_falha_atual()));
        }
    }
}

void App::_abrir(const std::filesystem::path& pasta)
{
    abrir_pasta(this, pasta);
}

// ---------------------------------------------------------------- message boxes

void App::_informar(const QString& texto)
{
    // Each wrapper passes this window as the parent, so the box is modal over it.
    informar(this, texto);
}

void App::_avisar(const QString& texto)
{
    avisar(this, texto);
}

void App::_erro(const QString& texto)
{
    mostrar_erro(this, texto);
}

bool App::_perguntar(const QString& texto)
{
    return perguntar(this, texto);
}

bool App::_perguntar_grave(const QString& texto)
{
    return perguntar_grave(this, texto);
}

} // namespace lumeva::app
