/*
 * Builds the panel tab's widgets and keeps its company rows current. The five session signals
 * connected here, the tab being shown, the runner going free and the Atualizar button all call
 * atualizar. atualizar reads the rows on a std::async thread through the shared LeitorPainel and
 * hands them back through the runner's correio. The rows go into ModeloPainel, which the table
 * sees through FiltroPainel, and the totals, chart and action buttons are then redrawn from the
 * model. The flags lendo_ and ler_de_novo_ keep at most one reading running and fold any requests
 * made during it into one more reading after it ends.
 */
#include "aba_painel.hpp"

#include "caixas.hpp"
#include "grafico_meses.hpp"
#include "linhas_painel.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "foundation/utils.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace lumeva::app {

namespace {


// The singular word is used only when quantidade is exactly 1, so 0 gives "0 notas" and 1 gives "1
// nota". Both words come as UTF-8 literals, hence fromUtf8.
QString plural(std::size_t quantidade, const char* singular, const char* varias)
{
    return QStringLiteral("%1 %2").arg(quantidade).arg(QString::fromUtf8(quantidade == 1 ? singular : varias));
}

} // namespace

AbaPainel::AbaPainel(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent)
    : QWidget(parent), sessao_(sessao), trabalhos_(trabalhos), leitor_(std::make_shared<LeitorPainel>())
{
    // _montar runs before the connections and the first reading because the handlers use the
    // model, filter and widgets it creates, and a failed std::async writes straight to
    // rotulo_totais.
    _montar();
    // Whatever changes a company's row; a burst of signals costs one reading.
    for (const auto sinal : {&SessaoEmpresa::lista_mudou, &SessaoEmpresa::cadastro_salvo,
                             &SessaoEmpresa::historico_mudou, &SessaoEmpresa::numeracao_mudou,
                             &SessaoEmpresa::empresa_trocada})
        connect(&sessao_, sinal, this, &AbaPainel::atualizar);
    // A change of runner mode re-enables the bulk buttons, and a return to free also starts a new
    // reading.
    connect(&trabalhos_, &Trabalhos::modo_mudou, this, &AbaPainel::_modo_mudou);
    // This is the first reading. Until it arrives the table stays empty.
    atualizar();
}

// The reading's future waits for it: no reading outlives the window.
AbaPainel::~AbaPainel() = default;

void AbaPainel::_montar()
{
    // The model keeps every row in read order, and the proxy filters and sorts it for the table. A
    // table index must therefore be mapped through filtro_ before it is used on modelo_->linhas().
    modelo_ = new ModeloPainel(this);
    filtro_ = new FiltroPainel(this);
    filtro_->setSourceModel(modelo_);

    tabela = new QTableView;
    tabela->setObjectName(QStringLiteral("tabela_painel"));
    tabela->setModel(filtro_);
    tabela->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabela->setSelectionMode(QAbstractItemView::SingleSelection);
    tabela->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabela->setSortingEnabled(true);
    // Sorting acts on the view's model, filtro_, so the order in modelo_->linhas() stays as it was
    // read.
    tabela->sortByColumn(ModeloPainel::EMPRESA, Qt::AscendingOrder);
    tabela->setAlternatingRowColors(true);
    tabela->verticalHeader()->setVisible(false);
    tabela->horizontalHeader()->setStretchLastSection(true);
    tabela->horizontalHeader()->setSectionsMovable(true);
    tabela->setWordWrap(false);
    preparar_tabela(*tabela);
    connect(tabela, &QTableView::doubleClicked, this, &AbaPainel::_abrir_empresa);
    // The selection model exists only after setModel above. Moving the current row redraws the
    // chart for the newly current company.
    connect(tabela->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &AbaPainel::_mostrar_grafico);

    rotulo_totais = new QLabel;
    rotulo_totais->setObjectName(QStringLiteral("totais_painel"));
    rotulo_totais->setStyleSheet(folha_cor_texto(COR_NEUTRA));

    grafico = new GraficoMeses;

    auto* parte_de_cima = new QWidget;
    auto* coluna_de_cima = new QVBoxLayout(parte_de_cima);
    coluna_de_cima->setContentsMargins(0, 0, 0, 0);
    coluna_de_cima->addWidget(tabela, 1);
    coluna_de_cima->addWidget(rotulo_totais);

    auto* divisao = new QSplitter(Qt::Vertical);
    divisao->setChildrenCollapsible(false);
    divisao->addWidget(parte_de_cima);
    divisao->addWidget(grafico);
    // The table and totals get three parts of the splitter's height for each part the chart gets.
    divisao->setStretchFactor(0, 3);
    divisao->setStretchFactor(1, 1);

    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(6);
    coluna->addWidget(_criar_barra_de_acoes());
    coluna->addWidget(_criar_progresso());
    coluna->addWidget(divisao, 1);
    // campo_busca exists only because _criar_barra_de_acoes has already run inside the addWidget
    // above.
    setTabOrder(campo_busca, tabela);

    // Ctrl+F while the panel is in front.
    auto* buscar = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    // WidgetWithChildrenShortcut limits Ctrl+F to this tab and its children. The text is selected
    // so that typing replaces the last search.
    connect(buscar, &QShortcut::activated, this, [this] {
        campo_busca->setFocus(Qt::ShortcutFocusReason);
        campo_busca->selectAll();
    });
}

QWidget* AbaPainel::_criar_barra_de_acoes()
{
    campo_busca = new QLineEdit;
    campo_busca->setObjectName(QStringLiteral("busca_painel"));
    campo_busca->setPlaceholderText(QStringLiteral("Buscar empresa por nome ou CNPJ"));
    campo_busca->setClearButtonEnabled(true);
    largura_em_caracteres(*campo_busca, 34);
    // The filter is reapplied and the totals recounted on every keystroke, because the totals
    // cover only the rows that are shown.
    connect(campo_busca, &QLineEdit::textChanged, this, [this](const QString& texto) {
        filtro_->buscar(texto);
        _mostrar_totais();
    });

    btn_emitir_todas = new QPushButton(QStringLiteral("Emitir todas as prontas"));
    estilo_botao_grande(*btn_emitir_todas);
    connect(btn_emitir_todas, &QPushButton::clicked, this, &AbaPainel::_emitir_todas);
    btn_conferir_todas = new QPushButton(QStringLiteral("Conferir incertas de todas"));
    connect(btn_conferir_todas, &QPushButton::clicked, this, &AbaPainel::_conferir_todas);
    btn_baixar_todas = new QPushButton(QStringLiteral("Baixar todas"));
    btn_baixar_todas->setToolTip(
        QStringLiteral("Baixa os XML de todas as empresas pela procuração, na pasta do escritório."));
    // No work happens here. The click is only re-emitted as baixar_todas_pedido for whoever
    // connects to it.
    connect(btn_baixar_todas, &QPushButton::clicked, this, &AbaPainel::baixar_todas_pedido);
    auto* btn_atualizar = new QPushButton(QStringLiteral("Atualizar"));
    connect(btn_atualizar, &QPushButton::clicked, this, &AbaPainel::atualizar);

    auto* barra = new QWidget;
    auto* linha = new QHBoxLayout(barra);
    linha->setContentsMargins(0, 0, 0, 0);
    linha->setSpacing(6);
    linha->addWidget(new QLabel(QStringLiteral("Buscar")));
    linha->addWidget(campo_busca);
    linha->addWidget(btn_atualizar);
    linha->addStretch(1);
    linha->addWidget(btn_emitir_todas);
    linha->addWidget(btn_conferir_todas);
    linha->addWidget(btn_baixar_todas);
    return barra;
}

QWidget* AbaPainel::_criar_progresso()
{
    texto_progresso = new QLabel;
    texto_progresso->setObjectName(QStringLiteral("progresso_painel"));
    texto_progresso->setStyleSheet(folha_cor_texto(COR_NEUTRA));
    barra_progresso = new QProgressBar;
    barra_progresso->setTextVisible(false);
    barra_progresso->setMaximumHeight(14);
    btn_parar = new QPushButton(QStringLiteral("Parar"));
    btn_parar->setEnabled(false);
    connect(btn_parar, &QPushButton::clicked, this, &AbaPainel::_parar);

    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("area_progresso_painel"));
    auto* linha = new QHBoxLayout(area);
    linha->setContentsMargins(0, 0, 0, 0);
    linha->setSpacing(8);
    linha->addWidget(texto_progresso);
    linha->addWidget(barra_progresso, 1);
    linha->addWidget(btn_parar);
    // The area starts hidden. _mostrar_progresso and _esconder_progresso find it again as
    // texto_progresso's parent widget.
    area->setVisible(false);
    return area;
}

void AbaPainel::showEvent(QShowEvent* evento)
{
    QWidget::showEvent(evento);
    // Another window or lumeva-cli may have issued meanwhile.
    atualizar();
}

void AbaPainel::atualizar()
{
    // If a reading is already running, another one is marked for when it ends, and no second
    // thread is started. A burst of signals therefore costs at most one extra reading.
    if (lendo_) {
        ler_de_novo_ = true;
        return;
    }
    lendo_ = true;
    // A thread of its own rather than a job of the runner: a reading is not
    // work the window waits for, and the tab's end waits for it instead.
    try {
        // Assigning to leitura_ replaces the previous future. The worker holds its own copy of the
        // shared leitor_, and the widgets are touched only inside the callbacks handed to posta,
        // never on the worker thread.
        leitura_ = std::async(std::launch::async, [posta = trabalhos_.correio(this), leitor = leitor_, this] {
            try {
                auto linhas = leitor->ler(mes_corrente());
                posta([this, linhas = std::move(linhas)]() mutable { _mostrar(std::move(linhas)); });
            } catch (...) {
                // The failure text is built inside the catch while the exception is being handled,
                // and only the finished QString travels in the callback.
                posta([this, texto = qtexto(sentenca_falha_atual())] { _falha_ao_ler(texto); });
            }
        });
    } catch (...) {
        // std::async itself throws std::system_error when it cannot start a thread. The failure is
        // then shown directly, and _leitura_terminou still clears lendo_, so later readings are
        // not blocked.
        _falha_ao_ler(qtexto(sentenca_falha_atual()));
    }
}

void AbaPainel::_mostrar(std::vector<LinhaPainel> linhas)
{
    // The selected id is taken before definir replaces the rows, so the same company can be
    // selected again even if its row moved.
    const std::string escolhida = selecionada();
    modelo_->definir(std::move(linhas));
    // Column widths are fitted once, on the first result that has rows, so later readings do not
    // undo widths the user has set.
    if (!colunas_ajustadas_ && modelo_->rowCount() > 0) {
        tabela->resizeColumnsToContents();
        // A long name is elided rather than pushing the sheet and certificate out of sight.
        constexpr int LARGURA_MAXIMA_NOME = 280;
        tabela->setColumnWidth(ModeloPainel::EMPRESA,
                               std::min(tabela->columnWidth(ModeloPainel::EMPRESA), LARGURA_MAXIMA_NOME));
        colunas_ajustadas_ = true;
    }
    // A negative row means the previous id is not among the new rows. In that case no selection is
    // restored.
    if (const int linha = modelo_->linha_de(escolhida); linha >= 0) {
        const QModelIndex indice = filtro_->mapFromSource(modelo_->index(linha, 0));
        tabela->selectionModel()->setCurrentIndex(indice, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
    }
    _mostrar_totais();
    _mostrar_grafico();
    _atualizar_botoes();
    // _leitura_terminou comes last, so a reading requested meanwhile starts only after this one is
    // fully shown.
    _leitura_terminou();
}

void AbaPainel::_falha_ao_ler(const QString& texto)
{
    // The rows shown before stay in place, and only the label switches to the error colour. The
    // next _mostrar_totais sets it back to neutral.
    rotulo_totais->setStyleSheet(folha_cor_texto(COR_ERRO));
    rotulo_totais->setText(texto);
    _leitura_terminou();
}

// What changed while it read is read now.
void AbaPainel::_leitura_terminou()
{
    lendo_ = false;
    if (ler_de_novo_) {
        ler_de_novo_ = false;
        atualizar();
    }
}

std::string AbaPainel::selecionada() const
{
    const QModelIndex atual = tabela->selectionModel()->currentIndex();
    if (!atual.isValid())
        return {};
    // The current index belongs to the proxy. The row is mapped to its model row and checked
    // against rowCount before indexing the vector.
    const int linha = filtro_->mapToSource(atual).row();
    if (linha < 0 || linha >= modelo_->rowCount())
        return {};
    return modelo_->linhas()[static_cast<std::size_t>(linha)].id;
}

// The totals of the rows shown: what the office's clients issued this month.
void AbaPainel::_mostrar_totais()
{
    // Only the rows the filter lets through are summed, and each proxy row i is mapped to its
    // model row first. For example, two shown rows with 3 and 5 notes give "2 empresas" and "8
    // notas".
    int notas = 0;
    utils::Centavos total, iss_proprio, iss_retido;
    std::size_t prontas = 0;
    const int mostradas = filtro_->rowCount();
    for (int i = 0; i < mostradas; ++i) {
        const auto& linha = modelo_->linhas()[static_cast<std::size_t>(filtro_->mapToSource(filtro_->index(i, 0)).row())];
        notas += linha.notas_mes;
        total += linha.total_mes;
        iss_proprio += linha.iss_proprio_mes;
        iss_retido += linha.iss_retido_mes;
        prontas += linha.planilha == EstadoPlanilha::prontas ? 1 : 0;
    }
    rotulo_totais->setStyleSheet(folha_cor_texto(COR_NEUTRA));
    rotulo_totais->setText(QStringLiteral("%1 · %2 · no mês: %3, %4, ISS próprio %5, ISS retido %6")
                               .arg(plural(static_cast<std::size_t>(mostradas), "empresa", "empresas"),
                                    plural(prontas, "com planilha pronta", "com planilha pronta"),
                                    plural(static_cast<std::size_t>(notas), "nota", "notas"),
                                    qtexto(utils::formatar_moeda(total)), qtexto(utils::formatar_moeda(iss_proprio)),
                                    qtexto(utils::formatar_moeda(iss_retido))));
}

void AbaPainel::_mostrar_grafico()
{
    // When nothing is selected, or the id is not among the rows, linha_de's negative result makes
    // the chart show the prompt instead.
    const int linha = modelo_->linha_de(selecionada());
    if (linha < 0) {
        grafico->limpar(QStringLiteral("Selecione uma empresa para ver os últimos 12 meses."));
        return;
    }
    const auto& dados = modelo_->linhas()[static_cast<std::size_t>(linha)];
    grafico->mostrar(QStringLiteral("%1 — últimos 12 meses").arg(nome_na_tabela(dados)), dados.meses);
}

void AbaPainel::_abrir_empresa(const QModelIndex& indice)
{
    const int linha = filtro_->mapToSource(indice).row();
    if (linha < 0 || linha >= modelo_->rowCount())
        return;
    const auto& dados = modelo_->linhas()[static_cast<std::size_t>(linha)];
    // A row whose reading failed carries its error, and opening it shows that error without
    // switching company.
    if (!dados.erro.empty()) {
        mostrar_erro(this, qtexto(dados.erro));
        return;
    }
    // Switching to another company is refused while the runner is busy. Double-clicking the
    // company that is already open still goes through.
    if (dados.id != sessao_.empresa().id && trabalhos_.ocupado()) {
        avisar(this, ESPERE_TROCA);
        return;
    }
    try {
        sessao_.trocar_para(std::string(dados.id)); // the rows are replaced meanwhile: a copy of the id
    } catch (...) {
        mostrar_erro(this, qtexto(texto_falha_atual()));
        return;
    }
    // The signal is emitted only after a successful switch, so listeners already see the new
    // company.
    emit empresa_aberta();
}

void AbaPainel::_modo_mudou(Modo modo)
{
    // The buttons follow every change of mode, not only the return to free.
    _atualizar_botoes();
    if (modo == Modo::livre)
        atualizar(); // whatever ran may have issued, settled or downloaded
}

void AbaPainel::_atualizar_botoes()
{
    // Each bulk button needs the runner to be free and at least one row that gives it work: a
    // ready sheet, an uncertain note, or a row marked escritorio.
    const bool livre = !trabalhos_.ocupado();
    const auto& linhas = modelo_->linhas();
    const bool alguma_pronta = std::any_of(linhas.begin(), linhas.end(),
                                           [](const LinhaPainel& l) { return l.planilha == EstadoPlanilha::prontas; });
    const bool alguma_incerta =
        std::any_of(linhas.begin(), linhas.end(), [](const LinhaPainel& l) { return l.incertas > 0; });
    const bool ha_escritorio =
        std::any_of(linhas.begin(), linhas.end(), [](const LinhaPainel& l) { return l.escritorio; });
    btn_emitir_todas->setEnabled(livre && alguma_pronta);
    btn_conferir_todas->setEnabled(livre && alguma_incerta);
    btn_baixar_todas->setEnabled(livre && ha_escritorio);
}

} // namespace lumeva::app
