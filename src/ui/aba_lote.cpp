// The tab "Emitir em lote": the company's spreadsheet, its reading on a worker,
// the situation of every row before issuing, the coloured table and the details.

#include "aba_lote.hpp"

#include "caixas.hpp"
#include "email_do_lote.hpp"
#include "planilha_empresa.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "batch/lote.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/colunas.hpp"
#include "spreadsheet/leitura.hpp"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStringList>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <system_error>

namespace lumeva::app {

namespace {

// Shown when the tab is built and again after a company change.
const QString STATUS_INICIAL = QStringLiteral("Abra a planilha da empresa (botão 1), preencha, salve e importe.");

// RETENCOES and LIQUIDO show for Lucro Presumido only.
enum Coluna { LINHA, TOMADOR, DOCUMENTO, SERVICO, VALOR, ISS, RETENCOES, LIQUIDO, SITUACAO, COLUNAS };

// The situations a note reaches by being sent; a recalculation keeps them.
bool situacao_final(const std::string& situacao)
{
    // These situations are skipped by situar and bloquear, so a recalculation never overwrites an
    // outcome already reached.
    return situacao == "emitida" || situacao == "conferir" || situacao == "rejeitada" || situacao == "incerta" ||
           situacao == "pulada";
}

using utils::texto_de;
using utils::verdadeiro;

// Null for a missing key and for a key holding JSON null, so callers treat both alike.
const nlohmann::ordered_json* achar(const nlohmann::ordered_json& objeto, const char* chave)
{
    const auto valor = objeto.find(chave);
    return valor == objeto.end() || valor->is_null() ? nullptr : &*valor;
}

double numero(const nlohmann::ordered_json& objeto, const char* chave)
{
    const auto* valor = achar(objeto, chave);
    // A missing, null or non-numeric value counts as 0.0.
    return valor && valor->is_number() ? valor->get<double>() : 0.0;
}

QString moeda(double valor)
{
    return qtexto(utils::formatar_moeda(valor));
}

QString moeda(utils::Centavos valor)
{
    return qtexto(utils::formatar_moeda(valor));
}

// "Retenções" and "Líquido" of a row; a withheld ISS the national system has
// not worked out yet is named instead of counted.
std::pair<QString, QString> retencao_e_liquido(const lote::ValoresNota& valores)
{
    // With the withheld ISS known, both cells are plain amounts.
    if (!valores.iss_a_apurar)
        return {moeda(valores.retencoes()), moeda(valores.liquido())};
    // Otherwise the unknown ISS is named: retentions read as the known amount followed by " + ISS"
    // and the net as the known amount followed by " − ISS".
    return {moeda(valores.retencoes()) + QStringLiteral(" + ISS"), moeda(valores.liquido()) + QStringLiteral(" − ISS")};
}

// "Prontas (3): valor R$ 3.000,00 | ISS retido R$ 20,00 | ..." for one group of rows.
QString linha_de_totais(const QString& grupo, const lote::TotaisNotas& totais, bool com_iss_proprio)
{
    // Parts in order: value, own ISS (issued group only), withheld ISS, federal retentions, net.
    QStringList partes{QStringLiteral("valor %1").arg(moeda(totais.soma.valor))};
    if (com_iss_proprio)
        partes << QStringLiteral("ISS próprio %1").arg(moeda(totais.soma.iss_proprio));
    // Counts the notes whose withheld ISS the national system still has to work out.
    const int a_calcular = totais.iss_a_apurar;
    // Three cases: none to compute shows the sum; some to compute with a zero known sum shows only
    // their count; some to compute with a non-zero sum shows both, e.g. "ISS retido R$ 20,00 + o
    // de 1 nota(s), calculado na emissão".
    if (a_calcular == 0)
        partes << QStringLiteral("ISS retido %1").arg(moeda(totais.soma.iss_retido));
    else if (totais.soma.iss_retido == utils::Centavos{})
        partes << QStringLiteral("ISS retido calculado na emissão (%1 nota(s))").arg(a_calcular);
    else
        partes << QStringLiteral("ISS retido %1 + o de %2 nota(s), calculado na emissão")
                      .arg(moeda(totais.soma.iss_retido))
                      .arg(a_calcular);
    // When any ISS is still to compute, the net is labelled as lacking it, because the sum cannot
    // include it yet.
    partes << QStringLiteral("retenções federais %1").arg(moeda(totais.soma.retencoes_federais))
           << (a_calcular == 0 ? QStringLiteral("líquido %1") : QStringLiteral("líquido sem o ISS a calcular %1"))
                  .arg(moeda(totais.soma.liquido()));
    // Prefixes the group name and its note count, e.g. "Prontas (3): ".
    return QStringLiteral("%1 (%2): ").arg(grupo).arg(totais.notas) + partes.join(QStringLiteral(" | "));
}

bool situacao_pendente(const std::string& situacao)
{
    // The rows "Emitir de novo as pendentes" can send again; its button shows only while one
    // exists.
    return situacao == "pulada" || situacao == "incerta" || situacao == "rejeitada";
}

QString caminho_q(const std::filesystem::path& caminho)
{
    return qtexto(utils::texto_utf8(caminho));
}

void pintar(QTreeWidgetItem& item, const std::string& situacao)
{
    // A situation with no colour gets the default brush, which also clears a colour painted
    // earlier.
    const auto cor = cor_situacao(situacao);
    for (int coluna = 0; coluna < COLUNAS; ++coluna)
        item.setBackground(coluna, cor ? QBrush(*cor) : QBrush());
}

// The button row. When the window is too narrow for the whole row (its minimum
// width with wide fonts), the controls at the right move to a second row
// instead of having their texts cut.
class FaixaDeBotoes : public QWidget {
public:
    // Column 1 stretches, so the left group stays at the left edge and the right group is pushed
    // to the right edge.
    FaixaDeBotoes(QHBoxLayout* esquerda, QHBoxLayout* direita) : esquerda_(esquerda), direita_(direita)
    {
        grade_->setContentsMargins(0, 0, 0, 0);
        grade_->setHorizontalSpacing(12);
        grade_->setVerticalSpacing(6);
        grade_->setColumnStretch(1, 1);
        grade_->addLayout(esquerda_, 0, 0, Qt::AlignLeft);
        grade_->addLayout(direita_, 0, 2, Qt::AlignRight);
    }

protected:
    void resizeEvent(QResizeEvent* evento) override
    {
        QWidget::resizeEvent(evento);
        // Room the single row needs, e.g. hints of 700 and 300 plus the 12-pixel spacing need 1012
        // pixels; at a width of 1000 the right group folds.
        const int cabe = esquerda_->sizeHint().width() + grade_->horizontalSpacing() + direita_->sizeHint().width();
        const bool dobrar = width() < cabe;
        // The grid is changed only when the folded state flips, not on every resize.
        if (dobrar == dobrada_)
            return;
        dobrada_ = dobrar;
        // removeItem detaches the layout without deleting it, so the same layout is re-added
        // either at row 1, spanning all three columns, or back at row 0, column 2.
        grade_->removeItem(direita_);
        if (dobrar)
            grade_->addLayout(direita_, 1, 0, 1, 3, Qt::AlignRight);
        else
            grade_->addLayout(direita_, 0, 2, Qt::AlignRight);
    }

private:
    // Created with this widget as parent, so it is the widget's layout; being declared first, it
    // exists before the constructor body adds the two groups.
    QGridLayout* grade_ = new QGridLayout(this);
    QHBoxLayout* esquerda_;
    QHBoxLayout* direita_;
    // Starts unfolded, matching the row the constructor builds.
    bool dobrada_ = false;
};

} // namespace

// ---------------------------------------------------------------- build

AbaLote::AbaLote(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent)
    : QWidget(parent), sessao_(sessao), trabalhos_(trabalhos), regime_visto_(regime_do_registro(sessao.cadastro())),
      producao_vista_(sessao.em_producao())
{
    // Widgets are built before the signals are connected, so no slot runs against a widget not yet
    // created.
    _montar();
    connect(&sessao_, &SessaoEmpresa::empresa_trocada, this, &AbaLote::_empresa_trocada);
    connect(&sessao_, &SessaoEmpresa::cadastro_salvo, this, &AbaLote::_cadastro_salvo);
    connect(&trabalhos_, &Trabalhos::modo_mudou, this, &AbaLote::_modo_mudou);
}

void AbaLote::_montar()
{
    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(0);

    // Buttons, 8 pixels below the banner and 6 above the table.
    btn_abrir_planilha = new QPushButton(QStringLiteral("&1. Abrir planilha da empresa"));
    btn_importar = new QPushButton(QStringLiteral("&2. Importar planilha"));
    btn_emitir = new QPushButton(QStringLiteral("&3. Emitir notas"));
    btn_parar = new QPushButton(QStringLiteral("Pa&rar"));
    btn_pendentes = new QPushButton(QStringLiteral("Emitir de no&vo as pendentes"));
    btn_pendentes->setToolTip(QStringLiteral("Envia de novo as linhas não emitidas deste lote: as não enviadas, as "
                                             "incertas (com a mesma DPS) e as rejeitadas já corrigidas na planilha."));
    // Hidden until preencher_tabela finds a row that is skipped, uncertain or rejected.
    btn_pendentes->setVisible(false);
    for (auto* botao : {btn_abrir_planilha.data(), btn_importar.data(), btn_emitir.data()})
        estilo_botao_grande(*botao);
    // Issuing starts disabled and is enabled only by the table's refill when rows are ready; stop
    // is enabled only by ocupado.
    btn_emitir->setEnabled(false);
    btn_parar->setEnabled(false);
    permitir_repetidas = new QCheckBox(QStringLiteral("Permitir repetir notas já emi&tidas"));
    btn_abrir_pasta = new QPushButton(QStringLiteral("Abrir pasta das n&otas"));

    auto* esquerda = new QHBoxLayout;
    esquerda->setSpacing(0);
    esquerda->addWidget(btn_abrir_planilha);
    esquerda->addSpacing(6);
    esquerda->addWidget(btn_importar);
    esquerda->addSpacing(6);
    esquerda->addWidget(btn_emitir);
    esquerda->addSpacing(6);
    esquerda->addWidget(btn_parar);
    esquerda->addSpacing(6);
    esquerda->addWidget(btn_pendentes);
    auto* direita = new QHBoxLayout;
    direita->setSpacing(0);
    direita->addWidget(permitir_repetidas);
    direita->addSpacing(12);
    direita->addWidget(btn_abrir_pasta);
    coluna->addSpacing(8);
    coluna->addWidget(new FaixaDeBotoes(esquerda, direita));
    coluna->addSpacing(6);

    // The table (4 parts) over the details (1 part).
    tabela = new QTreeWidget;
    tabela->setObjectName(QStringLiteral("tabela_lote"));
    tabela->setRootIsDecorated(false);
    tabela->setSelectionMode(QAbstractItemView::SingleSelection);
    tabela->setAllColumnsShowFocus(true);
    tabela->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    preparar_tabela(*tabela);
    tabela->setHeaderLabels({QStringLiteral("Linha"), QStringLiteral("Tomador"), QStringLiteral("CPF/CNPJ"),
                                QStringLiteral("Serviço"), QStringLiteral("Valor"), QStringLiteral("ISS retido"),
                                QStringLiteral("Retenções"), QStringLiteral("Líquido"), QStringLiteral("Situação")});
    // Initial pixel widths, one per Coluna value in order.
    const int larguras[COLUNAS] = {50, 300, 140, 80, 100, 80, 130, 130, 380};
    auto* cabecalho = tabela->header();
    cabecalho->setStretchLastSection(false);
    for (int i = 0; i < COLUNAS; ++i) {
        tabela->setColumnWidth(i, larguras[i]);
        // Only Tomador and Situação take the leftover width; the other columns keep a width the
        // user can drag.
        cabecalho->setSectionResizeMode(i, i == TOMADOR || i == SITUACAO ? QHeaderView::Stretch
                                                                         : QHeaderView::Interactive);
    }
    for (int numerica : {VALOR, RETENCOES, LIQUIDO})
        tabela->headerItem()->setTextAlignment(numerica, Qt::AlignRight | Qt::AlignVCenter);

    auto* caixa = new QGroupBox(QStringLiteral("Detalhes da linha selecionada"));
    detalhe = new QPlainTextEdit;
    detalhe->setReadOnly(true);
    detalhe->setFont(fonte(9));
    detalhe->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Room for six text lines plus 12 pixels, so the details never shrink to nothing.
    detalhe->setMinimumHeight(detalhe->fontMetrics().lineSpacing() * 6 + 12);
    auto* dentro = new QVBoxLayout(caixa);
    dentro->setContentsMargins(6, 4, 6, 6);
    dentro->addWidget(detalhe);

    auto* divisao = new QSplitter(Qt::Vertical);
    divisao->setObjectName(QStringLiteral("divisao_lote")); // its position is remembered by that name
    divisao->addWidget(tabela);
    divisao->addWidget(caixa);
    divisao->setStretchFactor(0, 4);
    divisao->setStretchFactor(1, 1);
    divisao->setChildrenCollapsible(false);
    coluna->addWidget(divisao, 1);
    // The batch e-mail panel sits between the splitter and the footer.
    email_lote = new EmailDoLote(sessao_, trabalhos_);
    coluna->addWidget(email_lote);

    // Footer.
    status_lote = new QLabel(STATUS_INICIAL);
    status_lote->setStyleSheet(folha_cor_texto(COR_NEUTRA));
    status_lote->setWordWrap(true); // the counts take a second line rather than being cut
    totais_lote = new QLabel;
    totais_lote->setObjectName(QStringLiteral("totais_lote"));
    totais_lote->setWordWrap(true);
    // Selectable so the totals can be copied.
    totais_lote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until _mostrar_totais has a ready or issued group to show.
    totais_lote->setVisible(false);
    barra_progresso = new QProgressBar;
    barra_progresso->setFixedWidth(240);
    barra_progresso->setTextVisible(false);
    barra_progresso->setValue(0);
    auto* textos = new QVBoxLayout;
    textos->setSpacing(2);
    textos->addWidget(status_lote);
    textos->addWidget(totais_lote);
    auto* rodape = new QHBoxLayout;
    rodape->setContentsMargins(0, 6, 0, 0);
    rodape->addLayout(textos, 1);
    // Top-aligned so the bar stays beside the status line when the texts wrap to more lines.
    rodape->addWidget(barra_progresso, 0, Qt::AlignTop);
    coluna->addLayout(rodape);

    connect(btn_abrir_planilha, &QPushButton::clicked, this, [this] { _abrir_planilha(); });
    connect(btn_importar, &QPushButton::clicked, this, [this] { _importar(); });
    connect(btn_emitir, &QPushButton::clicked, this, [this] { _emitir(); });
    connect(btn_parar, &QPushButton::clicked, this, [this] { _pedir_parada(); });
    connect(btn_pendentes, &QPushButton::clicked, this, [this] { _emitir_pendentes(); });
    connect(btn_abrir_pasta, &QPushButton::clicked, this, [this] { _abrir_pasta(); });
    // Toggling the checkbox relabels every row at once, since repeats change which rows count as
    // ready.
    connect(permitir_repetidas, &QCheckBox::toggled, this, [this] { recalcular_situacoes(); });
    connect(tabela, &QTreeWidget::itemSelectionChanged, this, [this] { _mostrar_detalhe(); });
}

// ---------------------------------------------------------------- following the company and the runner

// No row of the company left behind stays.
void AbaLote::_empresa_trocada()
{
    // Rows, the sheet's path and the values of issued rows all belong to the old company; the seen
    // regime and environment are re-read so later comparisons in _cadastro_salvo start from the
    // new company.
    notas.clear();
    desconsideradas = 0;
    regime_visto_ = regime_do_registro(sessao_.cadastro());
    producao_vista_ = sessao_.em_producao();
    planilha_lida_.clear();
    impressao_lida_.reset();
    valores_emitidas_.clear();
    preencher_tabela();
    status_lote->setText(STATUS_INICIAL);
}

void AbaLote::_esquecer_resultados()
{
    // Issued values are keyed by row position and go with the outcomes.
    valores_emitidas_.clear();
    for (auto& nota : notas) {
        // Without "situacao" no row is final any more, so the next situar works out every row
        // again.
        nota.erase("situacao");
        nota.erase("texto");
    }
}

void AbaLote::_cadastro_salvo()
{
    const auto regime = regime_do_registro(sessao_.cadastro());
    // A regime change with rows loaded discards them, because the sheet for the new regime has
    // other columns; with no rows only the seen regime is updated.
    if (regime != regime_visto_ && !notas.empty()) {
        regime_visto_ = regime;
        notas.clear();
        desconsideradas = 0;
        preencher_tabela();
        informar(this, QStringLiteral("Regime alterado. A planilha muda (outras colunas): use o botão 1 para abrir a "
                                      "planilha nova, copie os dados e importe."));
        return;
    }
    // Recorded here too, so a later save compares against the current regime.
    regime_visto_ = regime;
    // Outcomes belong to their environment: in the other one the sheet starts
    // afresh, checked against that environment's history.
    if (sessao_.em_producao() != producao_vista_) {
        // On an environment switch the outcomes are forgotten and the bar emptied; the
        // recalculation below then checks the rows against the new environment's history.
        producao_vista_ = sessao_.em_producao();
        _esquecer_resultados();
        barra_progresso->setValue(0);
    }
    recalcular_situacoes();
}

void AbaLote::_modo_mudou(Modo modo)
{
    // Import, pending resend and the repeat checkbox are usable only when the runner is free.
    const bool livre = modo == Modo::livre;
    btn_importar->setEnabled(livre);
    btn_pendentes->setEnabled(livre);
    // Stop is only switched off here; it is switched on by ocupado.
    if (livre)
        btn_parar->setEnabled(false);
    // Relabelling the rows mid-job would show the row being sent as repeated (its own entry).
    permitir_repetidas->setEnabled(livre);
}

void AbaLote::ocupado(bool sim, const QString& texto, bool com_parar)
{
    // Enters the batch mode on the runner, or ends the current job.
    if (sim)
        trabalhos_.entrar(Modo::lote);
    else
        trabalhos_.terminar();
    // Enabled again only by the table's refill, when there are rows ready.
    btn_emitir->setEnabled(false);
    // Stop is enabled only while busy and only when the caller asks for it.
    btn_parar->setEnabled(sim && com_parar);
    barra_progresso->setValue(0);
    barra_progresso->setTextVisible(false);
    // The progress state is dropped only when leaving busy.
    if (!sim)
        andamento_.reset();
    // An empty text keeps the current status, as when falha leaves busy before showing its box.
    if (!texto.isEmpty())
        status_lote->setText(texto);
}

void AbaLote::progresso(int feitas, int total)
{
    // The maximum is at least 1: with a total of 0 both ends would be 0, which Qt shows as a busy
    // indicator, while 1 shows an empty bar.
    barra_progresso->setMaximum(std::max(total, 1));
    barra_progresso->setValue(feitas);
    // Reads as e.g. "3 de 10"; the text shows only when the total is positive.
    barra_progresso->setFormat(QStringLiteral("%v de %m"));
    barra_progresso->setTextVisible(total > 0);
}

void AbaLote::falha(const QString& mensagem)
{
    // Busy ends first, so the error box shows with the controls already released.
    ocupado(false);
    mostrar_erro(this, mensagem);
}

// ---------------------------------------------------------------- the company's spreadsheet

void AbaLote::_abrir_planilha()
{
    // An empty CNPJ means the record was never saved, and without it the company folder for the
    // sheet cannot be used; the company tab is requested.
    if (texto_de(sessao_.cadastro(), "cnpj").empty()) {
        avisar(this, QStringLiteral("Salve o cadastro em 'Minha empresa' primeiro: a planilha fica na pasta da empresa."));
        emit aba_empresa_pedida();
        return;
    }
    std::filesystem::path caminho;
    // While a job runs, no folder or sheet is created; only a sheet already on disk is opened.
    if (trabalhos_.ocupado()) {
        // A running job may be saving the record: only a sheet already there is opened.
        caminho = caminho_planilha(sessao_.cadastro());
        std::error_code erro;
        // The error_code overload turns a filesystem failure into "not there" instead of an
        // exception.
        if (caminho.empty() || !std::filesystem::is_regular_file(caminho, erro)) {
            avisar(this, QStringLiteral("Espere terminar o que está em andamento."));
            return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(caminho_q(caminho)));
        return;
    }
    try {
        // When free, the folder and sheet are created if needed and the sheet's path returned;
        // failures show the likely causes plus technical detail.
        caminho = garantir_pasta_e_planilha(sessao_.cadastro(), sessao_.empresa());
    } catch (const std::exception& e) {
        mostrar_erro(this, QStringLiteral("Não consegui criar a planilha na pasta da empresa. Confira se a pasta existe, se há "
                             "espaço no disco e se a planilha não está aberta no Excel.%1")
                  .arg(qtexto(detalhe_tecnico(e))));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(caminho_q(caminho)));
}

// ---------------------------------------------------------------- reading

void AbaLote::_importar()
{
    // Import needs the full record (CNPJ, municipality and certificate), not only a saved one.
    if (!sessao_.cadastro_completo()) {
        avisar(this, QStringLiteral("Complete o cadastro em 'Minha empresa' (CNPJ, município e certificado) antes."));
        emit aba_empresa_pedida();
        return;
    }
    // Refused while another job holds the runner.
    if (trabalhos_.ocupado()) {
        avisar(this, QStringLiteral("Espere terminar o que está em andamento."));
        return;
    }
    QString inicial;
    const auto pasta = utils::caminho_utf8(texto_de(sessao_.cadastro(), "pasta_arquivos"));
    std::error_code erro;
    // The dialog starts at the company sheet's path only when the files folder exists; otherwise
    // the string stays empty and the dialog uses its own default.
    if (!pasta.empty() && std::filesystem::is_directory(pasta, erro))
        inicial = caminho_q(caminho_planilha(sessao_.cadastro()));
    const QString escolhido = QFileDialog::getOpenFileName(this, QStringLiteral("Escolha a planilha preenchida"),
                                                           inicial, QStringLiteral("Excel (*.xlsx)"));
    // An empty choice is a cancelled dialog.
    if (escolhido.isEmpty())
        return;

    // Busy is entered before the worker starts and left in _planilha_lida or falha.
    ocupado(true, QStringLiteral("Lendo planilha e buscando dados dos tomadores (CNPJ/CEP)..."));
    const auto caminho = utils::caminho_utf8(escolhido.toStdString());
    // The path and its print are recorded only after a successful reading; a failure goes through
    // falha and keeps the previous ones.
    _ler_planilha(caminho, [this, caminho](std::vector<nfse_motor::Nota> lidas, int marcadas_n) {
        planilha_lida_ = caminho;
        impressao_lida_ = todas::impressao_da_planilha(caminho);
        _planilha_lida(std::move(lidas), marcadas_n);
    });
}

void AbaLote::_ler_planilha(const std::filesystem::path& caminho, LeituraConcluida depois)
{
    // The issuer is taken from the record on the window's thread and copied into the worker.
    const auto emitente = planilha::emitente_de(sessao_.cadastro());
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), caminho, emitente, depois = std::move(depois)] {
        try {
            auto lido = planilha::ler_planilha(
                caminho,
                [this, posta](int feitas, int total) { posta([this, feitas, total] { progresso(feitas, total); }); },
                emitente, planilha::consultas_publicas(utils::servicos()));
            // Mutable so the read notes can be moved out of the captured result into the
            // continuation.
            posta([depois, lido = std::move(lido)]() mutable { depois(std::move(lido.notas), lido.desconsideradas); });
        } catch (const std::filesystem::filesystem_error& e) {
            // A permission error usually means the sheet is open elsewhere, so the message asks to
            // save, close and import again; other filesystem errors show their own text.
            const QString texto_falha_leitura =
                e.code() == std::errc::permission_denied
                    ? QStringLiteral("Não consegui abrir a planilha — está aberta no Excel? Salve, feche e importe de "
                                     "novo.")
                    : qtexto(texto_falha(e));
            posta([this, texto_falha_leitura] { falha(texto_falha_leitura); });
        } catch (...) {
            // Any other exception is turned into text on the worker and shown through falha.
            posta([this, texto = texto_falha_atual()] { falha(qtexto(texto)); });
        }
    });
}

void AbaLote::_planilha_lida(std::vector<nfse_motor::Nota> lidas, int marcadas_n)
{
    ocupado(false);
    // Issued values are keyed by row position, and positions in a new sheet do not match the old
    // ones, so they are dropped.
    valores_emitidas_.clear();
    _situar_e_mostrar(std::move(lidas), marcadas_n);
}

// ---------------------------------------------------------------- situations and table

namespace {

// Rows already sent in this window keep their outcome; the others are ready,
// in error, issued before, or a repeat of an earlier row of the sheet.
void situar(std::vector<nfse_motor::Nota>& lista, const std::map<std::string, nfse_motor::RegistroHistorico>& emitidas,
            bool producao, bool repetir)
{
    // Only rows without a final outcome are sent to the situation rules.
    std::vector<nfse_motor::Nota> pendentes;
    for (const auto& nota : lista)
        if (!situacao_final(texto_de(nota, "situacao")))
            pendentes.push_back(nota);
    // One situation comes back per pending row, in the same order.
    const auto situacoes = lote::situacoes_iniciais(pendentes, producao, emitidas, repetir);
    // `i` advances only on non-final rows, e.g. rows [emitida, a, b] get situações[0] on a and
    // situações[1] on b.
    std::size_t i = 0;
    for (auto& nota : lista) {
        if (situacao_final(texto_de(nota, "situacao")))
            continue;
        nota["situacao"] = situacoes[i].situacao;
        nota["texto"] = situacoes[i].texto;
        ++i;
    }
}

// Without a readable history no row can be told apart from an issued one, so
// none may be sent; a later recalculation with a mended history frees them.
void bloquear(std::vector<nfse_motor::Nota>& lista, const std::string& motivo)
{
    // Final rows keep their outcome; every other row becomes an error, so none counts as ready.
    for (auto& nota : lista) {
        if (situacao_final(texto_de(nota, "situacao")))
            continue;
        nota["situacao"] = "erro";
        nota["texto"] = "ERRO: " + motivo;
    }
}

} // namespace

void AbaLote::recalcular_situacoes()
{
    // Recomputes the current rows: a copy is passed and replaces `notas` only on success.
    _situar_e_mostrar(notas, desconsideradas);
}

void AbaLote::_situar_e_mostrar(std::vector<nfse_motor::Nota> lista, int marcadas_n)
{
    const bool producao = sessao_.em_producao();
    // The checkbox is a QPointer and counts as unchecked when gone.
    const bool repetir = permitir_repetidas && permitir_repetidas->isChecked();
    // Every caller is a slot: a damaged history must end in a message, never escape.
    try {
        std::map<std::string, nfse_motor::RegistroHistorico> emitidas;
        // The history is looked up only when there are rows.
        if (!lista.empty())
            emitidas = nfse_motor::ja_emitidas(sessao_.empresa(), producao, lista);
        situar(lista, emitidas, producao, repetir);
    } catch (const std::exception& e) {
        const auto motivo = texto_falha(e);
        // On failure the rows held so far are blocked and shown, and the reason is shown in a box.
        bloquear(notas, motivo);
        preencher_tabela();
        mostrar_erro(this, qtexto(motivo));
        return;
    }
    // Committed only after every situation was worked out.
    notas = std::move(lista);
    desconsideradas = marcadas_n;
    preencher_tabela();
}

void AbaLote::preencher_tabela()
{
    // The table is a QPointer and may be gone.
    if (!tabela)
        return;
    // Rebuilt in the order of `notas`, so an item's index equals its row position;
    // _mostrar_detalhe and _mostrar_emitida rely on that.
    tabela->clear();
    int prontas = 0;
    int com_erro = 0;
    int duplicadas = 0;
    int repetidas = 0;
    utils::Centavos soma;
    for (std::size_t i = 0; i < notas.size(); ++i) {
        const auto& nota = notas[i];
        const auto situacao = texto_de(nota, "situacao");
        const auto nome = texto_de(nota, "nome");
        // Uses the issued values when known, otherwise those worked out from the sheet.
        const auto [retencoes, liquido] = retencao_e_liquido(_valores_da_linha(i));
        auto* item = new QTreeWidgetItem(QStringList{
            qtexto(texto_de(nota, "linha")), nome.empty() ? QStringLiteral("(nome não encontrado)") : qtexto(nome),
            qtexto(utils::formatar_documento(texto_de(nota, "documento"))), qtexto(texto_de(nota, "ctribnac")),
            moeda(numero(nota, "valor")),
            verdadeiro(nota, "iss_retido") ? QStringLiteral("Sim") : QStringLiteral("Não"), retencoes, liquido,
            qtexto(texto_de(nota, "texto"))});
        for (int numerica : {VALOR, RETENCOES, LIQUIDO})
            item->setTextAlignment(numerica, Qt::AlignRight | Qt::AlignVCenter);
        pintar(*item, situacao);
        tabela->addTopLevelItem(item);
        // Only ready rows count towards the total; "duplicada" splits by its text: those starting
        // with TEXTO_REPETIDA repeat an earlier sheet row, the others were issued before.
        if (situacao == "ok") {
            ++prontas;
            soma += lote::valores_da_nota(nota).valor;
        } else if (situacao == "erro") {
            ++com_erro;
        } else if (situacao == "duplicada" && texto_de(nota, "texto").starts_with(lote::TEXTO_REPETIDA)) {
            ++repetidas;
        } else if (situacao == "duplicada") {
            ++duplicadas;
        }
    }

    if (status_lote) {
        QString linha = QStringLiteral("%1 nota(s) pronta(s) — total %2").arg(prontas).arg(moeda(soma));
        if (com_erro > 0)
            linha += QStringLiteral("   |   %1 com erro (corrija na planilha e importe de novo)").arg(com_erro);
        if (duplicadas > 0)
            linha += QStringLiteral("   |   %1 já emitida(s) antes").arg(duplicadas);
        if (repetidas > 0)
            linha += QStringLiteral("   |   %1 repetida(s) na planilha (não serão emitidas)").arg(repetidas);
        if (desconsideradas > 0)
            linha += QStringLiteral("   |   %1 linha(s) com EMITE? = N (não serão emitidas)").arg(desconsideradas);
        status_lote->setText(linha);
    }
    // Issuing is enabled only with ready rows and a free runner.
    if (btn_emitir)
        btn_emitir->setEnabled(prontas > 0 && !trabalhos_.ocupado());
    // Retentions and net show only for the "presumido" regime.
    const bool presumido = regime_do_registro(sessao_.cadastro()) == "presumido";
    tabela->setColumnHidden(RETENCOES, !presumido);
    tabela->setColumnHidden(LIQUIDO, !presumido);
    _mostrar_totais();
    if (btn_pendentes)
        btn_pendentes->setVisible(_ha_pendentes());
    // Clearing the table drops the selection, so the details are cleared too.
    if (detalhe)
        detalhe->clear();
}

lote::ValoresNota AbaLote::_valores_da_linha(std::size_t posicao) const
{
    const auto emitida = valores_emitidas_.find(posicao);
    // Values recorded at issue take precedence over those worked out from the sheet row.
    return emitida != valores_emitidas_.end() ? emitida->second : lote::valores_da_nota(notas[posicao]);
}

void AbaLote::_mostrar_totais()
{
    if (!totais_lote)
        return;
    lote::TotaisNotas prontas;
    lote::TotaisNotas emitidas;
    // Ready rows sum their current values; issued or "conferir" rows count only once their issued
    // values are recorded.
    for (std::size_t i = 0; i < notas.size(); ++i) {
        const auto situacao = texto_de(notas[i], "situacao");
        if (situacao == "ok")
            prontas.somar(_valores_da_linha(i));
        else if ((situacao == "emitida" || situacao == "conferir") && valores_emitidas_.contains(i))
            emitidas.somar(valores_emitidas_.at(i));
    }
    QStringList linhas;
    if (prontas.notas > 0)
        linhas << linha_de_totais(QStringLiteral("Prontas"), prontas, false);
    if (emitidas.notas > 0)
        linhas << linha_de_totais(QStringLiteral("Emitidas"), emitidas, true);
    // One line per non-empty group; the label hides when both groups are empty.
    totais_lote->setText(linhas.join(QLatin1Char('\n')));
    totais_lote->setVisible(!linhas.isEmpty());
}

void AbaLote::_mostrar_emitida(std::size_t posicao, const lote::ValoresNota& valores)
{
    // The values are recorded, and the row's two cells are updated in place instead of rebuilding
    // the table.
    valores_emitidas_[posicao] = valores;
    if (auto* item = tabela ? tabela->topLevelItem(static_cast<int>(posicao)) : nullptr) {
        const auto [retencoes, liquido] = retencao_e_liquido(valores);
        item->setText(RETENCOES, retencoes);
        item->setText(LIQUIDO, liquido);
    }
    _mostrar_totais();
}

bool AbaLote::_ha_pendentes() const
{
    // True when any row is skipped, uncertain or rejected.
    return std::any_of(notas.begin(), notas.end(),
                       [](const nfse_motor::Nota& nota) { return situacao_pendente(texto_de(nota, "situacao")); });
}

void AbaLote::_mostrar_detalhe()
{
    const auto selecionados = tabela ? tabela->selectedItems() : QList<QTreeWidgetItem*>{};
    // Nothing changes while no row is selected; the refill clears the details itself.
    if (selecionados.isEmpty())
        return;
    const auto posicao = tabela->indexOfTopLevelItem(selecionados.front());
    // An item index outside the rows is ignored.
    if (posicao < 0 || static_cast<std::size_t>(posicao) >= notas.size())
        return;
    const auto& nota = notas[static_cast<std::size_t>(posicao)];

    QStringList linhas;
    linhas << QStringLiteral("Linha %1 — %2 (%3)")
                  .arg(qtexto(texto_de(nota, "linha")), qtexto(texto_de(nota, "nome")),
                       qtexto(utils::formatar_documento(texto_de(nota, "documento"))));
    // The address is shown only when the row has a non-null city code.
    if (achar(nota, "cidade_codigo")) {
        QString endereco = QStringLiteral("Endereço: %1, %2")
                               .arg(qtexto(texto_de(nota, "logradouro")), qtexto(texto_de(nota, "numero")));
        if (const auto complemento = texto_de(nota, "complemento"); !complemento.empty())
            endereco += QLatin1Char(' ') + qtexto(complemento);
        endereco += QStringLiteral(" — %1 — %2/%3 — CEP %4")
                        .arg(qtexto(texto_de(nota, "bairro")), qtexto(texto_de(nota, "cidade")),
                             qtexto(texto_de(nota, "uf")), qtexto(texto_de(nota, "cep")));
        linhas << endereco;
    } else {
        linhas << QStringLiteral("Endereço: não informado");
    }
    QString servico =
        QStringLiteral("Código de tributação nacional %1 | NBS %2 | Valor %3")
            .arg(qtexto(texto_de(nota, "ctribnac")), qtexto(texto_de(nota, "nbs")), moeda(numero(nota, "valor")));
    servico += verdadeiro(nota, "iss_retido") ? QStringLiteral(" | ISS retido pelo tomador")
                                              : QStringLiteral(" | ISS não retido");
    // The rate shows with two decimals, e.g. 2.5 as "2.50%".
    if (const auto* aliquota = achar(nota, "aliquota"); aliquota && aliquota->is_number())
        servico += QStringLiteral(", alíquota %1%").arg(aliquota->get<double>(), 0, 'f', 2);
    linhas << servico;
    // Tax lines show only when the row carries a PIS value.
    if (achar(nota, "v_pis")) {
        QString tributos =
            QStringLiteral("PIS %1 | COFINS %2").arg(moeda(numero(nota, "v_pis")), moeda(numero(nota, "v_cofins")));
        if (verdadeiro(nota, "csrf_retido"))
            tributos += QStringLiteral(" (PIS/COFINS/CSLL retidos)");
        QStringList retencoes;
        // Each withholding is listed only when its value is a number.
        for (const auto& [chave, nome] : {std::pair{"v_ret_csll", "PIS/COFINS/CSLL 4,65%"},
                                          std::pair{"v_ret_irrf", "IRRF"}, std::pair{"v_ret_inss", "INSS"}}) {
            if (const auto* valor = achar(nota, chave); valor && valor->is_number())
                retencoes << QStringLiteral("%1 %2").arg(QString::fromUtf8(nome), moeda(valor->get<double>()));
        }
        if (!retencoes.isEmpty())
            tributos += QStringLiteral(" | Retenções: ") + retencoes.join(QStringLiteral(", "));
        linhas << tributos;
        linhas << QStringLiteral(
                      "IBS/CBS: situação tributária (CST) %1 | classificação tributária (cClassTrib) %2 | indicador da operação "
                      "(cIndOp) %3 (valores calculados pelo sistema nacional)")
                      .arg(qtexto(texto_de(nota, "cst_ibscbs")), qtexto(texto_de(nota, "cclasstrib")),
                           qtexto(texto_de(nota, "cindop")));
    }
    linhas << QStringLiteral("Situação: %1").arg(qtexto(texto_de(nota, "texto")));
    linhas << QString() << QStringLiteral("Descrição:") << qtexto(texto_de(nota, "descricao"));
    detalhe->setPlainText(linhas.join(QLatin1Char('\n')));
}

void AbaLote::_abrir_pasta()
{
    // The session's last folder comes first; otherwise the company's folder of issued notes.
    auto pasta = sessao_.ultima_pasta();
    if (pasta.empty())
        pasta = config_empresa::pasta_notas_emitidas(sessao_.cadastro());
    std::error_code erro;
    // A missing folder, or one that cannot be checked, means nothing has been issued yet.
    if (!pasta.empty() && std::filesystem::is_directory(pasta, erro)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(caminho_q(pasta)));
        return;
    }
    informar(this, QStringLiteral("Nenhuma nota emitida ainda."));
}

} // namespace lumeva::app
