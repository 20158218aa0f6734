/*
 * Shows the issued-notes history as a filterable, sortable table with totals, and runs the note
 * jobs that start from it: checking uncertain notes, cancelling, asking for a replacement, and
 * redrawing missing watermarks. Each reading runs through `trabalhos_.em_segundo_plano` and comes
 * back through the `correio` callback, where a generation counter drops any reply that a newer
 * request has overtaken. Rows go into `ModeloHistorico` unfiltered, and the `FiltroHistorico`
 * proxy applies the bar's filters, so table rows are proxy rows. Cancelling and checking run as
 * `trabalhos_` jobs, and every reply path calls `terminar()` before anything else. While the tab
 * is shown, a timer re-reads histories that are tied to the server.
 */
#include "aba_historico.hpp"

#include "caixas.hpp"
#include "faixa_banco.hpp"
#include "modelo_historico.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "batch/lote.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/plataforma.hpp"
#include "foundation/utils.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace lumeva::app {

namespace {

using nfse_motor::RegistroHistorico;

// Shared by the open-file, copy, cancel and replace actions when no usable row is selected.
const QString ESCOLHA_UMA_NOTA = QStringLiteral("Selecione na tabela a nota emitida.");
// Cancel and replace refuse rows of a company other than the session's; the table can list every
// company at once.
const QString SO_DA_EMPRESA_ABERTA =
    QStringLiteral("Esta nota é de outra empresa: escolha essa empresa no alto da janela para cancelá-la ou "
                   "substituí-la.");
// Shown before any job starts, when the local history holds nothing uncertain.
const QString NENHUMA_INCERTA = QStringLiteral("Nenhuma nota com resultado incerto.");
// Shown after the check job ran but returned no lines.
const QString NADA_A_CONFERIR =
    QStringLiteral("Nenhuma nota precisou ser conferida: as notas incertas que restam no histórico não chegaram "
                   "a ser enviadas, ou outra verificação já as resolveu.");

// The values are the indices of `combo_periodo`'s items, in the order they are added in
// `_montar_filtros`; reordering those items would break `_aplicar_filtro`.
enum Periodo { TODAS_COMPETENCIAS, UM_MES, UM_PERIODO };

// Widths in pixels of the columns that do not stretch.
constexpr std::array<int, ModeloHistorico::COLUNAS> LARGURAS{180, 120, 95, 95, 260, 135, 110, 150, 75, 300, 390};

// An issued note of the environment in use, with its key: the one kind of entry
// that can be cancelled or replaced from here.
bool emitida_no_ambiente(const consulta::Entrada& entrada, bool producao)
{
    // All three conditions must hold. A note issued in homologação, with its key, still does not
    // qualify while the session is in production, and an issued entry with an empty key never
    // does.
    return entrada.situacao == lote::situacao::EMITIDA && !entrada.chave.empty() && entrada.producao == producao;
}

// "NFS-e nº 15 — CLIENTE — R$ 1.234,50" and its key, as the dialogs name the note.
QString descricao_da_nota(const consulta::Entrada& entrada)
{
    // The four `arg` values fill %1 to %4 in order; the note number comes first and the key last,
    // on its own line.
    return QStringLiteral("NFS-e nº %1 — %2 — %3\nChave %4")
        .arg(qtexto(entrada.numero), qtexto(consulta::tomador_exibido(entrada)),
             qtexto(utils::formatar_moeda(entrada.valor)), qtexto(entrada.chave));
}

// The motive's text of a cancellation code ("1" gives "Erro na emissão").
QString texto_do_motivo(const std::string& codigo)
{
    // Linear search over the fixed list; an unknown code is shown as the code itself.
    for (const auto& motivo : lote::MOTIVOS_CANCELAMENTO)
        if (motivo.codigo == codigo)
            return qtexto(motivo.texto);
    return qtexto(codigo);
}

// Copies each motive's code and text into an `OpcaoMotivo`, keeping the array's order. The same
// helper serves both the cancellation motives and the replacement motives.
template <std::size_t N> std::vector<OpcaoMotivo> opcoes_de(const std::array<lote::MotivoEvento, N>& motivos)
{
    std::vector<OpcaoMotivo> opcoes;
    for (const auto& motivo : motivos)
        opcoes.push_back({std::string(motivo.codigo), std::string(motivo.texto)});
    return opcoes;
}

// `plural(1, "nota", "notas")` gives "1 nota" and `plural(3, …)` gives "3 notas"; zero takes the
// plural, giving "0 notas".
QString plural(std::size_t n, const char* um, const char* varios)
{
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? um : varios));
}

// Builds the bold line under the table from the filtered totals, for example "2 notas na tabela, 1
// emitida — valor …". Only `em_vigor` counts issued notes, so the two counts differ when cancelled
// or failed rows are shown.
QString texto_dos_totais(const consulta::Totais& t)
{
    const auto moeda = [](utils::Centavos valor) { return qtexto(utils::formatar_moeda(valor)); };
    return QStringLiteral("%1 na tabela, %2 — valor %3 · ISS próprio %4 · ISS retido %5 · retenções federais %6 · "
                          "líquido %7")
        .arg(plural(t.quantidade, "nota", "notas"), plural(t.em_vigor, "emitida", "emitidas"), moeda(t.valor),
             moeda(t.iss_proprio), moeda(t.iss_retido), moeda(t.retencoes_federais), moeda(t.liquido));
}

// The calendar popup is on by default; the month field turns it off again after creation.
QDateEdit* nova_data(const QString& formato, const QDate& data)
{
    auto* campo = new QDateEdit(data);
    campo->setDisplayFormat(formato);
    campo->setCalendarPopup(true);
    return campo;
}

// The buddy makes the label's & mnemonic move focus to the control it names.
QLabel* rotulo(const char* texto, QWidget* amigo)
{
    auto* etiqueta = new QLabel(QString::fromUtf8(texto));
    etiqueta->setBuddy(amigo);
    return etiqueta;
}

} // namespace

// `_montar` must run first because `_preencher_empresas` fills `combo_empresa`. The refill blocks
// that combo's signals, so the `recarregar` at the end does the first reading.
AbaHistorico::AbaHistorico(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent)
    : QWidget(parent), sessao_(sessao), trabalhos_(trabalhos)
{
    _montar();
    _preencher_empresas();
    connect(&sessao_, &SessaoEmpresa::empresa_trocada, this, &AbaHistorico::_empresa_trocada);
    // The refill blocks the combo's signals, so the reload has to be asked for here.
    connect(&sessao_, &SessaoEmpresa::lista_mudou, this, [this] {
        _preencher_empresas();
        recarregar();
    });
    connect(&sessao_, &SessaoEmpresa::historico_mudou, this, &AbaHistorico::recarregar);
    // The environment decides which entries can be cancelled.
    connect(&sessao_, &SessaoEmpresa::cadastro_salvo, this, &AbaHistorico::_atualizar_botoes);
    // Button states depend on `trabalhos_.ocupado()`, so every change of mode refreshes them.
    connect(&trabalhos_, &Trabalhos::modo_mudou, this, &AbaHistorico::_atualizar_botoes);
    // A job that ended may have written to the history, here or on the server.
    connect(&trabalhos_, &Trabalhos::modo_mudou, this, [this](Modo modo) {
        // A hidden tab skips this reload.
        if (modo == Modo::livre && isVisible())
            recarregar();
    });
    // The timer runs only between `showEvent` and `hideEvent`.
    consulta_periodica_.setInterval(INTERVALO_BANCO_MS);
    connect(&consulta_periodica_, &QTimer::timeout, this, &AbaHistorico::_consulta_periodica);
    recarregar(); // on a worker: the table is ready by the time the tab is opened
}

void AbaHistorico::showEvent(QShowEvent* evento)
{
    QWidget::showEvent(evento);
    consulta_periodica_.start();
}

void AbaHistorico::hideEvent(QHideEvent* evento)
{
    QWidget::hideEvent(evento);
    consulta_periodica_.stop();
}

// A history in files is read again when it is shown and after each job; one on
// the server also changes under other computers' hands.
void AbaHistorico::_consulta_periodica()
{
    // A tick is skipped while any reading is still in flight, so slow replies never pile up.
    // Passing false keeps failures out of message boxes.
    if (!carregando() && pasta_ligada_a_banco())
        _recarregar(false);
}

AbaHistorico::~AbaHistorico() = default;

void AbaHistorico::_montar()
{
    // The model holds every row that was read, and the proxy decides which of them the table
    // shows.
    modelo_ = new ModeloHistorico(this);
    filtro_ = new FiltroHistorico(this);
    filtro_->setSourceModel(modelo_);

    auto* botoes = new QHBoxLayout;
    botoes->setSpacing(6);
    btn_atualizar = new QPushButton(QStringLiteral("Atualizar"));
    connect(btn_atualizar, &QPushButton::clicked, this, &AbaHistorico::recarregar);
    btn_verificar = new QPushButton(QStringLiteral("Verificar notas com resultado incerto"));
    connect(btn_verificar, &QPushButton::clicked, this, &AbaHistorico::_verificar_incertas);
    btn_cancelar_nota = new QPushButton(QStringLiteral("Cancelar nota..."));
    connect(btn_cancelar_nota, &QPushButton::clicked, this, &AbaHistorico::_cancelar_nota);
    btn_substituir_nota = new QPushButton(QStringLiteral("Substituir nota..."));
    connect(btn_substituir_nota, &QPushButton::clicked, this, &AbaHistorico::_substituir_nota);
    botoes->addWidget(btn_atualizar);
    botoes->addWidget(btn_verificar);
    botoes->addStretch();
    botoes->addWidget(btn_cancelar_nota);
    botoes->addWidget(btn_substituir_nota);

    tabela = new QTableView;
    tabela->setObjectName(QStringLiteral("tabela"));
    tabela->setModel(filtro_);
    tabela->verticalHeader()->hide();
    tabela->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tabela->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabela->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabela->setSelectionMode(QAbstractItemView::SingleSelection);
    tabela->setWordWrap(false);
    tabela->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // `LARGURAS` has exactly `COLUNAS` entries, so each column index has a width.
    for (int coluna = 0; coluna < ModeloHistorico::COLUNAS; ++coluna)
        tabela->setColumnWidth(coluna, LARGURAS[static_cast<std::size_t>(coluna)]);
    tabela->horizontalHeader()->setStretchLastSection(true);
    tabela->setColumnHidden(ModeloHistorico::CHAVE, true); // 50 digits: shown on request
    // Turning sorting on sorts at once; the next line then puts the newest date first.
    tabela->setSortingEnabled(true);
    tabela->sortByColumn(ModeloHistorico::DATA_HORA, Qt::DescendingOrder);
    preparar_tabela(*tabela);
    // The view creates its selection model in `setModel`, so this connection must follow that
    // call. Setting another model would drop it.
    connect(tabela->selectionModel(), &QItemSelectionModel::selectionChanged, this, &AbaHistorico::_atualizar_botoes);
    // A double click opens the PDF, just as the "Abrir PDF" button does.
    connect(tabela, &QTableView::doubleClicked, this, [this] { _abrir_arquivo_da_nota(true); });

    rotulo_totais = new QLabel;
    rotulo_totais->setObjectName(QStringLiteral("totais"));
    QFont negrito = rotulo_totais->font();
    negrito.setBold(true);
    rotulo_totais->setFont(negrito);
    rotulo_totais->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(6);
    coluna->addWidget(_montar_filtros());
    coluna->addLayout(botoes);
    coluna->addWidget(tabela, 1);
    coluna->addWidget(rotulo_totais);
    coluna->addWidget(_montar_acoes());

    // Ctrl+F moves to the search field and selects its text, so typing replaces the last search.
    auto* buscar = new QShortcut(QKeySequence::Find, this);
    buscar->setContext(Qt::WindowShortcut); // only while the tab is shown: a hidden widget's shortcut never fires
    connect(buscar, &QShortcut::activated, this, [this] {
        campo_busca->setFocus(Qt::ShortcutFocusReason);
        campo_busca->selectAll();
    });
    // Sets the totals and disables the buttons while the model is still empty.
    _atualizar_totais();
    _atualizar_botoes();
}

QWidget* AbaHistorico::_montar_filtros()
{
    // The company choice changes which histories are read, so it triggers a full re-read. The
    // other filters only re-filter rows already loaded.
    combo_empresa = new QComboBox;
    combo_empresa->setMinimumContentsLength(24);
    combo_empresa->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    connect(combo_empresa, &QComboBox::currentIndexChanged, this, &AbaHistorico::recarregar);

    const QDate hoje = QDate::currentDate();
    combo_periodo = new QComboBox;
    combo_periodo->addItems({QStringLiteral("Todas as competências"), QStringLiteral("Competência do mês"),
                             QStringLiteral("Período de competência")});
    // Month mode compares competences as "yyyy-MM", so the field keeps the first day and shows
    // only month and year.
    data_mes = nova_data(QStringLiteral("MM/yyyy"), QDate(hoje.year(), hoje.month(), 1));
    data_mes->setCalendarPopup(false);
    // The period defaults to the first of the current month through today.
    data_de = nova_data(QStringLiteral("dd/MM/yyyy"), QDate(hoje.year(), hoje.month(), 1));
    data_ate = nova_data(QStringLiteral("dd/MM/yyyy"), hoje);
    // Shows the date fields of the chosen period mode only. The lambda is copied into the slot
    // below and also called once here for the starting state.
    const auto mostrar_datas = [this] {
        const int periodo = combo_periodo->currentIndex();
        data_mes->setVisible(periodo == UM_MES);
        data_de->setVisible(periodo == UM_PERIODO);
        data_ate->setVisible(periodo == UM_PERIODO);
    };
    mostrar_datas();
    connect(combo_periodo, &QComboBox::currentIndexChanged, this, [this, mostrar_datas] {
        mostrar_datas();
        _aplicar_filtro();
    });
    // `data()` takes the raw pointers out of the `QPointer` members for the connect calls.
    for (QDateEdit* campo : {data_mes.data(), data_de.data(), data_ate.data()})
        connect(campo, &QDateEdit::dateChanged, this, &AbaHistorico::_aplicar_filtro);

    combo_situacao = new QComboBox;
    // Empty data means no situation filter, because `_aplicar_filtro` passes the empty string on.
    combo_situacao->addItem(QStringLiteral("Todas as situações"), QString());
    for (const auto& opcao : consulta::SITUACOES)
        combo_situacao->addItem(qtexto(opcao.rotulo), qtexto(opcao.codigo));
    connect(combo_situacao, &QComboBox::currentIndexChanged, this, &AbaHistorico::_aplicar_filtro);

    combo_ambiente = new QComboBox;
    // Index 0 leaves the environment unfiltered, 1 is production and 2 is homologação; see
    // `_aplicar_filtro`.
    combo_ambiente->addItems(
        {QStringLiteral("Os dois ambientes"), QStringLiteral("Produção"), QStringLiteral("Homologação")});
    connect(combo_ambiente, &QComboBox::currentIndexChanged, this, &AbaHistorico::_aplicar_filtro);

    campo_busca = new QLineEdit;
    campo_busca->setObjectName(QStringLiteral("busca"));
    campo_busca->setPlaceholderText(QStringLiteral("Buscar tomador, CPF/CNPJ, número, descrição ou chave (Ctrl+F)"));
    campo_busca->setClearButtonEnabled(true);
    connect(campo_busca, &QLineEdit::textChanged, this, &AbaHistorico::_aplicar_filtro);

    auto* linha = new QHBoxLayout;
    linha->setContentsMargins(0, 0, 0, 0);
    linha->setSpacing(6);
    linha->addWidget(rotulo("&Empresa:", combo_empresa));
    linha->addWidget(combo_empresa);
    linha->addWidget(rotulo("C&ompetência:", combo_periodo));
    linha->addWidget(combo_periodo);
    linha->addWidget(data_mes);
    linha->addWidget(data_de);
    linha->addWidget(data_ate);
    linha->addWidget(rotulo("Situ&ação:", combo_situacao));
    linha->addWidget(combo_situacao);
    linha->addWidget(rotulo("Am&biente:", combo_ambiente));
    linha->addWidget(combo_ambiente);
    linha->addWidget(campo_busca, 1);
    auto* filtros = new QWidget;
    filtros->setLayout(linha);
    return filtros;
}

QWidget* AbaHistorico::_montar_acoes()
{
    btn_abrir_pdf = new QPushButton(QStringLiteral("Abrir PDF"));
    connect(btn_abrir_pdf, &QPushButton::clicked, this, [this] { _abrir_arquivo_da_nota(true); });
    btn_abrir_xml = new QPushButton(QStringLiteral("Abrir XML"));
    connect(btn_abrir_xml, &QPushButton::clicked, this, [this] { _abrir_arquivo_da_nota(false); });
    btn_abrir_pasta = new QPushButton(QStringLiteral("Abrir pasta"));
    connect(btn_abrir_pasta, &QPushButton::clicked, this, &AbaHistorico::_abrir_pasta_da_nota);
    btn_copiar_chave = new QPushButton(QStringLiteral("Copiar chave"));
    connect(btn_copiar_chave, &QPushButton::clicked, this, &AbaHistorico::_copiar_chave);
    btn_enviar_email = new QPushButton(QStringLiteral("Enviar por e-mail..."));
    connect(btn_enviar_email, &QPushButton::clicked, this, &AbaHistorico::_enviar_por_email);
    caixa_mostrar_chave = new QCheckBox(QStringLiteral("Mostrar chave de acesso"));
    connect(caixa_mostrar_chave, &QCheckBox::toggled, this,
            [this](bool mostrar) { tabela->setColumnHidden(ModeloHistorico::CHAVE, !mostrar); });
    btn_exportar_xlsx = new QPushButton(QStringLiteral("Exportar XLSX..."));
    connect(btn_exportar_xlsx, &QPushButton::clicked, this, [this] { _exportar(true); });
    btn_exportar_csv = new QPushButton(QStringLiteral("Exportar CSV..."));
    connect(btn_exportar_csv, &QPushButton::clicked, this, [this] { _exportar(false); });

    auto* linha = new QHBoxLayout;
    linha->setContentsMargins(0, 0, 0, 0);
    linha->setSpacing(6);
    for (QWidget* botao : std::initializer_list<QWidget*>{btn_abrir_pdf, btn_abrir_xml, btn_abrir_pasta,
                                                          btn_copiar_chave, btn_enviar_email, caixa_mostrar_chave})
        linha->addWidget(botao);
    linha->addStretch();
    linha->addWidget(btn_exportar_xlsx);
    linha->addWidget(btn_exportar_csv);
    auto* acoes = new QWidget;
    acoes->setLayout(linha);
    return acoes;
}

// ---- Which companies, and reading them ------------------------------------------

void AbaHistorico::_preencher_empresas()
{
    // On a refill, the current choice is kept by id. On the first fill the combo is empty, so the
    // session's company is chosen.
    const QString escolhida =
        combo_empresa->count() > 0 ? combo_empresa->currentData().toString() : qtexto(sessao_.empresa().id);
    // Blocks signals so that clearing and refilling do not fire `recarregar` once per change.
    const QSignalBlocker bloqueio(combo_empresa);
    combo_empresa->clear();
    // Empty data marks "all companies" for `_empresas_pedidas`.
    combo_empresa->addItem(QStringLiteral("Todas as empresas"), QString());
    for (const auto& empresa : sessao_.empresas())
        combo_empresa->addItem(empresa.razao_social.empty() ? QStringLiteral("(sem razão social)")
                                                             : qtexto(empresa.razao_social),
                               qtexto(empresa.id));
    const int indice = combo_empresa->findData(escolhida);
    // If the earlier choice is gone, this falls back to the session's company. If that is also
    // missing, `findData` gives -1 and `std::max` picks index 0, "Todas as empresas".
    combo_empresa->setCurrentIndex(indice >= 0 ? indice : std::max(combo_empresa->findData(qtexto(sessao_.empresa().id)), 0));
}

void AbaHistorico::_empresa_trocada()
{
    // "Todas" stays; a single company follows the window's.
    if (!combo_empresa->currentData().toString().isEmpty()) {
        // `_preencher_empresas` sets its own blocker inside this one. The inner blocker restores
        // the blocked state, so no signal escapes until this scope ends.
        const QSignalBlocker bloqueio(combo_empresa);
        _preencher_empresas();
        const int indice = combo_empresa->findData(qtexto(sessao_.empresa().id));
        if (indice >= 0)
            combo_empresa->setCurrentIndex(indice);
    }
    recarregar();
}

std::vector<config_empresa::EntradaEmpresa> AbaHistorico::_empresas_pedidas() const
{
    const std::string id = combo_empresa->currentData().toString().toStdString();
    // Both checks are needed: an empty combo also has empty data, but at index -1. That case falls
    // through to the session's own company.
    if (id.empty() && combo_empresa->currentIndex() == 0)
        return sessao_.empresas();
    for (const auto& empresa : sessao_.empresas())
        if (empresa.id == id)
            return {empresa};
    // Not in the list (yet): this window's company, as far as its record says.
    config_empresa::EntradaEmpresa propria;
    propria.id = sessao_.empresa().id;
    propria.razao_social = utils::texto_de(sessao_.cadastro(), "razao_social");
    propria.producao = sessao_.em_producao();
    return {propria};
}

void AbaHistorico::recarregar()
{
    _recarregar(true);
}

void AbaHistorico::_recarregar(bool avisar_falhas)
{
    // Every request gets a new generation, and only the reply of the latest one is shown.
    // `carregando_` counts all requests in flight, so stale replies still decrement it.
    const unsigned geracao = ++geracao_;
    ++carregando_;
    // `_empresas_pedidas` reads the combo, so it runs here at request time, and the worker gets
    // the resulting list as a copy.
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), leitor = leitor_,
                                 empresas = _empresas_pedidas(), geracao, avisar_falhas] {
        consulta::Historicos historicos;
        std::string falha;
        try {
            // A read failure is turned into a sentence; `historicos` stays default-built.
            historicos = leitor->ler(empresas);
        } catch (...) {
            falha = sentenca_falha_atual();
        }
        // The reply closure touches the tab's widgets and counters and is handed back through the
        // `correio` obtained for this tab.
        posta([this, historicos, falha, geracao, avisar_falhas] {
            --carregando_;
            if (geracao != geracao_)
                return; // a later reading was asked for
            // Failure boxes appear only on readings the user asked for, and never for a history
            // tied to the server.
            if (!falha.empty() && avisar_falhas && !pasta_ligada_a_banco())
                mostrar_erro(this, qtexto(falha));
            // Runs even after a failure, so the table shows whatever was read, possibly nothing.
            _mostrar(historicos, avisar_falhas);
        });
    });
}

void AbaHistorico::_mostrar(consulta::Historicos historicos, bool avisar_falhas)
{
    // The row the user is on, and where the table was scrolled to, stay.
    std::optional<std::pair<std::string, std::string>> selecionada; // company id, entry id
    // A reload rebuilds and re-sorts the rows, so the selection is remembered by company id and
    // entry id, not by row number.
    if (const auto linha = _linha_selecionada())
        selecionada.emplace(linha->empresa->empresa.id, linha->entrada->id);
    const int rolagem = tabela->verticalScrollBar()->value();
    // Lists without a filter (`{}`); the proxy applies the filter bar afterwards.
    auto listagem = consulta::listar(std::move(historicos), {});
    // The company column appears only when rows of more than one company were read.
    const bool varias = listagem.fontes.empresas.size() > 1;
    // Only the session's company counts here, because `_redesenhar_marcas` works on that company
    // alone.
    const bool falta_marca = std::any_of(listagem.linhas.begin(), listagem.linhas.end(), [this](const consulta::Linha& l) {
        return l.entrada->falta_marca && l.empresa->empresa.id == sessao_.empresa().id;
    });
    // The errors are copied out before `listagem` is moved into the model.
    QStringList erros;
    for (const auto& erro : listagem.erros)
        erros << qtexto(erro);
    modelo_->definir(std::move(listagem));
    tabela->setColumnHidden(ModeloHistorico::EMPRESA, !varias);
    // Re-filtering also refreshes the totals and the buttons for the new rows.
    _aplicar_filtro();
    if (selecionada)
        _selecionar(selecionada->first, selecionada->second);
    // The scroll position is restored after `selectRow`, which may have scrolled to the selected
    // row.
    tabela->verticalScrollBar()->setValue(rolagem);
    if (falta_marca)
        _redesenhar_marcas();
    if (erros.isEmpty())
        return;
    // The office's server away is the window's band to say, not a box at every reading.
    if (avisar_falhas && !pasta_ligada_a_banco())
        mostrar_erro(this, erros.join(QLatin1Char('\n')));
    else
        rotulo_totais->setText(erros.join(QLatin1Char('\n')));
}

void AbaHistorico::_selecionar(const std::string& empresa, const std::string& id)
{
    // An empty entry id matches nothing worth selecting.
    if (id.empty())
        return;
    // Searches proxy rows, so `i` is the row the view shows and `selectRow(i)` hits it. The first
    // match wins.
    for (int i = 0; i < filtro_->rowCount(); ++i) {
        const auto& linha = filtro_->linha(filtro_->index(i, 0));
        if (linha.entrada->id == id && linha.empresa->empresa.id == empresa) {
            tabela->selectRow(i);
            return;
        }
    }
}

void AbaHistorico::_aplicar_filtro()
{
    consulta::Filtro filtro;
    switch (combo_periodo->currentIndex()) {
    // Month mode sets only `competencia`, and period mode sets only `de` and `ate`. "Todas" leaves
    // all three empty.
    case UM_MES: filtro.competencia = data_mes->date().toString(QStringLiteral("yyyy-MM")).toStdString(); break;
    case UM_PERIODO:
        filtro.de = data_de->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        filtro.ate = data_ate->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        break;
    default: break;
    }
    filtro.situacao = combo_situacao->currentData().toString().toStdString();
    // Index 0 leaves `producao` unset; 1 sets true (production) and 2 sets false (homologação).
    if (combo_ambiente->currentIndex() > 0)
        filtro.producao = combo_ambiente->currentIndex() == 1;
    filtro.busca = campo_busca->text().toStdString();
    // The totals and buttons are refreshed after filtering because both read the proxy's rows.
    filtro_->filtrar(filtro);
    _atualizar_totais();
    _atualizar_botoes();
}

void AbaHistorico::_atualizar_totais()
{
    rotulo_totais->setText(texto_dos_totais(filtro_->totais()));
}

// ---- The selected note ---------------------------------------------------------

std::optional<consulta::Linha> AbaHistorico::_linha_selecionada() const
{
    // Guards calls made before the table exists or before it has a selection model.
    if (!tabela || !tabela->selectionModel())
        return std::nullopt;
    const auto linhas = tabela->selectionModel()->selectedRows();
    if (linhas.isEmpty())
        return std::nullopt;
    // Selection mode is single, so the first selected row is the only one.
    return filtro_->linha(linhas.front());
}

std::optional<RegistroHistorico> AbaHistorico::_registro_selecionado() const
{
    const auto linha = _linha_selecionada();
    // Rows of another company give no record, and this is what blocks cancel and replace for them.
    if (!linha || linha->empresa->empresa.id != sessao_.empresa().id)
        return std::nullopt;
    return consulta::registro_da_entrada(sessao_.empresa(), linha->entrada->id);
}

void AbaHistorico::_atualizar_botoes()
{
    const auto linha = _linha_selecionada();
    // Cancel needs a note of the session's company, issued in its current environment. A
    // cancellation left uncertain renames the button to a check and disables replacement. Nothing
    // that starts a job is enabled while `trabalhos_` is busy.
    const bool da_janela = linha && linha->empresa->empresa.id == sessao_.empresa().id;
    const bool emitida = da_janela && emitida_no_ambiente(*linha->entrada, sessao_.em_producao());
    const bool incerto = emitida && linha->entrada->cancelamento_incerto;
    btn_cancelar_nota->setText(incerto ? QStringLiteral("Conferir cancelamento") : QStringLiteral("Cancelar nota..."));
    const bool livre = !trabalhos_.ocupado();
    btn_cancelar_nota->setEnabled(emitida && livre);
    btn_substituir_nota->setEnabled(emitida && !incerto && livre);
    btn_verificar->setEnabled(livre);
    const bool com_chave = linha && !linha->entrada->chave.empty();
    // Opening files and copying need a key; e-mail has its own rule in `_pode_enviar_email`.
    for (QPushButton* botao : {btn_abrir_pdf.data(), btn_abrir_xml.data(), btn_abrir_pasta.data(),
                               btn_copiar_chave.data()})
        botao->setEnabled(com_chave);
    btn_enviar_email->setEnabled(_pode_enviar_email());
    // Export acts on the rows shown, so it is disabled when the filter leaves none.
    const bool algo = filtro_->rowCount() > 0;
    btn_exportar_xlsx->setEnabled(algo);
    btn_exportar_csv->setEnabled(algo);
}

void AbaHistorico::_abrir_arquivo_da_nota(bool pdf)
{
    const auto linha = _linha_selecionada();
    if (!linha || linha->entrada->chave.empty()) {
        avisar(this, ESCOLHA_UMA_NOTA);
        return;
    }
    try {
        // The open record is reused for the session's company, and any other company's record is
        // loaded from disk.
        const auto empresa = utils::empresa_de(linha->empresa->empresa.id);
        const auto config = empresa.id == sessao_.empresa().id ? sessao_.cadastro() : config_empresa::carregar(empresa);
        const auto registro = consulta::registro_da_entrada(empresa, linha->entrada->id);
        // No record, or no XML found for it, leads to the message that points to the Baixar XML
        // tab.
        auto xml = registro ? lote::xml_da_nota(config, *registro) : std::nullopt;
        if (!xml) {
            avisar(this, QStringLiteral("O XML da NFS-e nº %1 não está na pasta das notas da empresa (%2): baixe-o "
                                        "na aba Baixar XML.")
                             .arg(qtexto(linha->entrada->numero),
                                  qtexto(utils::texto_utf8(config_empresa::pasta_notas_emitidas(config)))));
            return;
        }
        std::filesystem::path arquivo = *xml;
        // The PDF is expected beside the XML under the same name, so "nota.xml" becomes
        // "nota.pdf".
        if (pdf)
            arquivo.replace_extension(".pdf");
        if (!std::filesystem::exists(arquivo)) {
            avisar(this, QStringLiteral("O PDF desta nota não está ao lado do XML (%1). Abra o XML ou desenhe o PDF "
                                        "de novo com a conferência das notas.")
                             .arg(qtexto(utils::texto_utf8(*xml))));
            return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(qtexto(utils::texto_utf8(arquivo))));
    } catch (...) {
        mostrar_erro(this, qtexto(sentenca_falha_atual()));
    }
}

void AbaHistorico::_abrir_pasta_da_nota()
{
    const auto linha = _linha_selecionada();
    if (!linha || linha->entrada->chave.empty()) {
        avisar(this, ESCOLHA_UMA_NOTA);
        return;
    }
    try {
        const auto empresa = utils::empresa_de(linha->empresa->empresa.id);
        const auto config = empresa.id == sessao_.empresa().id ? sessao_.cadastro() : config_empresa::carregar(empresa);
        const auto registro = consulta::registro_da_entrada(empresa, linha->entrada->id);
        const auto xml = registro ? lote::xml_da_nota(config, *registro) : std::nullopt;
        // Without the XML, the company's folder of emitted notes is opened instead.
        abrir_pasta(this, xml ? xml->parent_path() : config_empresa::pasta_notas_emitidas(config));
    } catch (...) {
        mostrar_erro(this, qtexto(sentenca_falha_atual()));
    }
}

void AbaHistorico::_copiar_chave()
{
    // Does nothing when no row with a key is selected.
    if (const auto linha = _linha_selecionada(); linha && !linha->entrada->chave.empty())
        QGuiApplication::clipboard()->setText(qtexto(linha->entrada->chave));
}

void AbaHistorico::_exportar(bool xlsx)
{
    const QString extensao = xlsx ? QStringLiteral("xlsx") : QStringLiteral("csv");
    // Qt knows the documents folder on every platform the window runs on.
    const QString sugerido = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                 .filePath(QStringLiteral("Histórico ") +
                                           QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                                           QLatin1Char('.') + extensao);
    const QString caminho = QFileDialog::getSaveFileName(
        this, QStringLiteral("Exportar o histórico"), sugerido,
        xlsx ? QStringLiteral("Pasta de trabalho do Excel (*.xlsx)") : QStringLiteral("CSV para o Excel (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (caminho.isEmpty())
        return;
    // A big listing takes a while to write: a worker writes it.
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), listagem = filtro_->mostrada(), xlsx,
                                 destino = utils::caminho_utf8(caminho.toStdString())] {
        std::string falha;
        try {
            // The chosen format picks the writer; both write the same listing.
            xlsx ? consulta::exportar_xlsx(listagem, destino) : consulta::exportar_csv(listagem, destino);
        } catch (...) {
            falha = sentenca_falha_atual();
        }
        posta([this, falha, destino] {
            if (falha.empty())
                informar(this, QStringLiteral("Histórico exportado em %1").arg(qtexto(utils::texto_utf8(destino))));
            else
                mostrar_erro(this, QStringLiteral("Não consegui exportar o histórico: %1").arg(qtexto(falha)));
        });
    });
}

// ---- Jobs on this window's company -------------------------------------------------

// A cancelled or replaced note whose PDF missed its watermark (a stop in
// between, a failed drawing) gets it now, and the user is told.
void AbaHistorico::_redesenhar_marcas()
{
    // Busy means another job holds `trabalhos_`, and this one is skipped silently.
    if (trabalhos_.ocupado())
        return; // the next opening tries again
    // Runs as a `verificacao` job on a copy of the session's record and company. The reply must
    // call `terminar()` to free `trabalhos_`.
    trabalhos_.iniciar(Modo::verificacao, [this, posta = trabalhos_.correio(this), config = sessao_.cadastro(),
                                           empresa = sessao_.empresa()] {
        QStringList linhas;
        try {
            for (const auto& texto : lote::redesenhar_marcas(empresa, config))
                linhas << qtexto(texto);
        } catch (...) {
            linhas << qtexto(sentenca_falha_atual());
        }
        posta([this, linhas] {
            trabalhos_.terminar();
            if (!linhas.isEmpty())
                informar(this, linhas.join(QLatin1Char('\n')));
        });
    });
}

void AbaHistorico::_verificar_incertas()
{
    // A batch of the same company may have a note in flight: settling it now could be wrong.
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    // Stops here when `recusar_se_somente_leitura` refuses this window.
    if (recusar_se_somente_leitura(this, trabalhos_))
        return;
    const auto& empresa = sessao_.empresa();
    bool alguma_incerta = false;
    try {
        // A quick scan of the local history before starting a job. A record counts when its
        // situation is "incerta" or when `arquivos_pendentes` reports files still owed; non-object
        // records are skipped.
        for (const auto& registro : nfse_motor::carregar_historico(empresa))
            alguma_incerta =
                alguma_incerta || (registro.is_object() && (utils::texto_de(registro, "situacao") == "incerta" ||
                                                            lote::arquivos_pendentes(registro)));
    } catch (...) {
        // A history that cannot be read stops the check before any job starts.
        mostrar_erro(this, qtexto(sentenca_falha_atual()));
        return;
    }
    if (!alguma_incerta) {
        informar(this, NENHUMA_INCERTA);
        return;
    }

    trabalhos_.iniciar(Modo::verificacao, [this, posta = trabalhos_.correio(this), config = sessao_.cadastro(),
                                           empresa] {
        try {
            const auto textos = lote::verificar_incertas(empresa, config);
            QStringList linhas;
            for (const auto& texto : textos)
                linhas << qtexto(texto);
            // Every reply, success or failure, calls `terminar()` first and then reports that the
            // history changed, so buttons and table catch up.
            posta([this, linhas] {
                trabalhos_.terminar();
                sessao_.avisar_historico_mudou();
                informar(this, linhas.isEmpty() ? NADA_A_CONFERIR : linhas.join(QLatin1Char('\n')));
            });
        } catch (...) {
            posta([this, texto = sentenca_falha_atual()] {
                trabalhos_.terminar();
                // The existing comment covers why the history is reported as changed here.
                sessao_.avisar_historico_mudou(); // entries settled before the failure stay settled
                mostrar_erro(this, QStringLiteral("Não consegui verificar agora: %1").arg(qtexto(texto)));
            });
        }
    });
}

void AbaHistorico::_cancelar_nota()
{
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    if (recusar_se_somente_leitura(this, trabalhos_))
        return;
    const auto linha = _linha_selecionada();
    const bool producao = sessao_.em_producao();
    // Another company's row is checked first so that the user gets the specific message rather
    // than the generic one.
    if (linha && linha->empresa->empresa.id != sessao_.empresa().id) {
        avisar(this, SO_DA_EMPRESA_ABERTA);
        return;
    }
    // `_registro_selecionado` also requires the entry to be found in the session company's history
    // records.
    if (!linha || !emitida_no_ambiente(*linha->entrada, producao) || !_registro_selecionado()) {
        avisar(this, ESCOLHA_UMA_NOTA);
        return;
    }
    // The dialog's event loop may let a reload replace the model's rows, so the entry is copied
    // before the dialog opens.
    const consulta::Entrada entrada = *linha->entrada;
    if (entrada.cancelamento_incerto) {
        // Only the query: what was sent before is never sent again blind.
        _enviar_evento([empresa = sessao_.empresa(), config = sessao_.cadastro(), chave = entrada.chave] {
            return lote::conferir_cancelamento(empresa, config, chave);
        });
        return;
    }

    // The minimum and maximum lengths of the motive's text are passed as ints for the dialog.
    DialogoCancelamento dialogo(this, descricao_da_nota(entrada), opcoes_de(lote::MOTIVOS_CANCELAMENTO),
                                static_cast<int>(lote::MINIMO_TEXTO_CANCELAMENTO),
                                static_cast<int>(lote::MAXIMO_TEXTO_CANCELAMENTO));
    // Both conditions must hold: a dialog closed with OK but an invalid motive also sends nothing.
    if (dialogo.exec() != QDialog::Accepted || !dialogo.motivo->valido())
        return;
    const lote::PedidoCancelamento pedido{entrada.chave, dialogo.motivo->codigo(), dialogo.motivo->texto()};

    const QString nota = descricao_da_nota(entrada);
    const QString motivo = texto_do_motivo(pedido.motivo);
    // Production asks through `perguntar_grave` and says the cancellation cannot be undone.
    // Homologação asks a plain question marked as a test.
    const bool confirmado =
        producao
            ? perguntar_grave(this, QStringLiteral("ATENÇÃO: PRODUÇÃO\n\nCancelar de verdade esta nota fiscal?\n\n%1\n\n"
                                              "Motivo: %2\n\nO cancelamento não pode ser desfeito.")
                                   .arg(nota, motivo))
            : perguntar(
                  this, QStringLiteral("Cancelar esta nota de TESTE (homologação)?\n\n%1\n\nMotivo: %2").arg(nota, motivo));
    if (!confirmado)
        return;
    _enviar_evento(
        [empresa = sessao_.empresa(), config = sessao_.cadastro(), pedido] {
            return lote::cancelar_nota(empresa, config, pedido);
        });
}

// Cancelling and checking a cancellation share this path. `envio` runs in an `evento` job, and
// either `_evento_concluido` or the failure branch ends the job.
void AbaHistorico::_enviar_evento(std::function<lote::ResultadoCancelamento()> envio)
{
    trabalhos_.iniciar(Modo::evento, [this, posta = trabalhos_.correio(this), envio = std::move(envio)] {
        try {
            const auto resultado = envio();
            posta([this, resultado] { _evento_concluido(resultado); });
        } catch (...) {
            // An exception also ends the job and reports the history changed, then shows the
            // sentence.
            posta([this, texto = sentenca_falha_atual()] {
                trabalhos_.terminar();
                sessao_.avisar_historico_mudou();
                mostrar_erro(this, qtexto(texto));
            });
        }
    });
}

// Ends the job before any box opens. Cancelled is information, uncertain is a warning, and any
// other situation is shown as an error.
void AbaHistorico::_evento_concluido(const lote::ResultadoCancelamento& resultado)
{
    trabalhos_.terminar();
    sessao_.avisar_historico_mudou();
    const QString texto = qtexto(resultado.texto);
    if (resultado.situacao == lote::situacao::CANCELADA)
        informar(this, texto);
    else if (resultado.situacao == lote::situacao::INCERTA)
        avisar(this, texto);
    else
        mostrar_erro(this, texto);
}

// Replacement sends nothing from here. The checks match those of cancel and add one: a note with
// an uncertain cancellation is refused.
void AbaHistorico::_substituir_nota()
{
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    if (recusar_se_somente_leitura(this, trabalhos_))
        return;
    const auto linha = _linha_selecionada();
    if (linha && linha->empresa->empresa.id != sessao_.empresa().id) {
        avisar(this, SO_DA_EMPRESA_ABERTA);
        return;
    }
    const auto registro = _registro_selecionado();
    if (!linha || !registro || !emitida_no_ambiente(*linha->entrada, sessao_.em_producao()) ||
        linha->entrada->cancelamento_incerto) {
        avisar(this, ESCOLHA_UMA_NOTA);
        return;
    }
    nfse_motor::Nota campos;
    try {
        // Rebuilds the note's fields from the selected record; a failure stops before the signal
        // is emitted.
        campos = lote::nota_para_substituir(sessao_.empresa(), *registro);
    } catch (...) {
        mostrar_erro(this, qtexto(sentenca_falha_atual()));
        return;
    }
    // The record, its rebuilt fields and the replacement motives go to whoever handles
    // `substituicao_pedida`.
    emit substituicao_pedida(*registro, campos, opcoes_de(lote::MOTIVOS_SUBSTITUICAO));
}

} // namespace lumeva::app
