/*
 * The tab that downloads the issued and taken notes of a competence period. It builds a grid form
 * with the period, the kinds of note and, for an office record only, the choice between every
 * company and the office alone. A click checks the form and the record, works out the targets on
 * the UI thread, then hands the download to the worker through `Trabalhos`. The worker sends each
 * progress line back through the post closure to `registrar`, and ends with `_concluido`, which
 * calls `terminar`. Session signals redraw the company options, and the work mode enables or
 * disables the download button.
 */
#include "aba_baixar.hpp"

#include "caixas.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "download/baixar_xml.hpp"
#include "foundation/utils.hpp"

#include <QCheckBox>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace lumeva::app {

namespace {

// Messages shown by the checks in `_baixar`, in the order they are tried.
const QString PERIODO_INVALIDO = QStringLiteral("Período inválido. Use mês/ano, ex: 09/2026.");
const QString MESES_INVERTIDOS = QStringLiteral("O mês inicial é depois do mês final.");
const QString MARQUE_UMA = QStringLiteral("Marque Emitidas, Tomadas ou as duas.");
const QString SALVE_ANTES = QStringLiteral("Salve o cadastro em 'Minha empresa' antes.");
// The folders are named with the platform's own separator.
QString texto_explicacao()
{
    return QStringLiteral(
               "Baixa do sistema nacional os XML das notas EMITIDAS e TOMADAS (recebidas de fornecedores), pela data "
               "de competência, e gera o PDF de cada uma. Salva na pasta da empresa, em MM-AAAA%1Emitidas e "
               "MM-AAAA%1Tomadas, cada uma com as pastas XML e PDF. Sempre traz todas as notas do período de novo, "
               "substituindo as que já estavam lá; notas canceladas não ficam. No cadastro do escritório dá para baixar "
               "as de todas as empresas de uma vez, na pasta dele.")
        .arg(QDir::separator());
}
// Minimum height of the log, in text lines.
constexpr int LINHAS_DO_LOG = 14;

// The grid has no horizontal spacing, so the 12 px right margin is the only gap between a row's
// label and its fields.
QLabel* rotulo_de_linha(const QString& texto)
{
    auto* rotulo = new QLabel(texto);
    rotulo->setContentsMargins(0, 0, 12, 0);
    return rotulo;
}

QLineEdit* campo_de_mes(const QString& inicial)
{
    auto* campo = new QLineEdit(inicial);
    // Nine characters leaves room for "MM/AAAA" with a little spare.
    largura_em_caracteres(*campo, 9);
    return campo;
}

} // namespace

AbaBaixar::AbaBaixar(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent)
    : QWidget(parent), sessao_(sessao), trabalhos_(trabalhos)
{
    // `_montar` already calls `_mostrar_opcoes_da_empresa`, so the options match the current
    // company before any signal arrives.
    _montar();
    connect(&sessao_, &SessaoEmpresa::empresa_trocada, this, &AbaBaixar::_mostrar_opcoes_da_empresa);
    connect(&sessao_, &SessaoEmpresa::cadastro_salvo, this, &AbaBaixar::_mostrar_opcoes_da_empresa);
    connect(&trabalhos_, &Trabalhos::modo_mudou, this, &AbaBaixar::_modo_mudou);
}

void AbaBaixar::_montar()
{
    auto* grade = new QGridLayout;
    grade->setHorizontalSpacing(0);
    grade->setVerticalSpacing(0);
    // Rows span columns 1 to 3, and only column 3 stretches, so spare width goes to the right of
    // the fields.
    grade->setColumnStretch(3, 1);

    auto* explicacao = new QLabel(texto_explicacao());
    explicacao->setWordWrap(true);
    explicacao->setMaximumWidth(900);
    explicacao->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    explicacao->setContentsMargins(0, 0, 0, 12);

    // The previous month, set once when the window is built.
    const QString mes_anterior = QDate::currentDate().addMonths(-1).toString(QStringLiteral("MM/yyyy"));
    campo_mes_de = campo_de_mes(mes_anterior);
    campo_mes_ate = campo_de_mes(mes_anterior);
    auto* periodo = new QHBoxLayout;
    periodo->setSpacing(6);
    periodo->addWidget(new QLabel(QStringLiteral("de")));
    periodo->addWidget(campo_mes_de);
    periodo->addWidget(new QLabel(QStringLiteral("até")));
    periodo->addWidget(campo_mes_ate);
    auto* formato = new QLabel(QStringLiteral("(MM/AAAA)"));
    formato->setStyleSheet(folha_cor_texto(COR_NEUTRA));
    periodo->addWidget(formato);
    periodo->addStretch();
    grade->addWidget(rotulo_de_linha(QStringLiteral("Período (competência)")), 1, 0);
    grade->addLayout(periodo, 1, 1, 1, 3);

    marcar_emitidas = new QCheckBox(QStringLiteral("Emitid&as"));
    marcar_tomadas = new QCheckBox(QStringLiteral("T&omadas"));
    marcar_emitidas->setChecked(true);
    marcar_tomadas->setChecked(true);
    auto* notas_marcadas = new QHBoxLayout;
    notas_marcadas->setContentsMargins(0, 8, 0, 8);
    notas_marcadas->setSpacing(16);
    notas_marcadas->addWidget(marcar_emitidas);
    notas_marcadas->addWidget(marcar_tomadas);
    notas_marcadas->addStretch();
    grade->addWidget(rotulo_de_linha(QStringLiteral("Notas")), 2, 0);
    grade->addLayout(notas_marcadas, 2, 1, 1, 3);

    opcao_todas_empresas = new QRadioButton(
        QStringLiteral("Todas as empresas cadastradas, pela procuração — tudo na pasta do escritório"));
    opcao_so_escritorio = new QRadioButton(QStringLiteral("Só as notas do escritório"));
    // Both buttons start from `todas_empresas_`. Only the first is connected, because choosing the
    // other one unchecks it and sets the flag to false.
    opcao_todas_empresas->setChecked(todas_empresas_);
    opcao_so_escritorio->setChecked(!todas_empresas_);
    connect(opcao_todas_empresas, &QRadioButton::toggled, this, [this](bool marcada) { todas_empresas_ = marcada; });
    texto_so_esta_empresa = new QLabel;
    auto* opcoes = new QVBoxLayout;
    opcoes->setSpacing(2);
    opcoes->addWidget(opcao_todas_empresas);
    opcoes->addWidget(opcao_so_escritorio);
    opcoes->addWidget(texto_so_esta_empresa);
    grade->addWidget(rotulo_de_linha(QStringLiteral("Empresa")), 3, 0, Qt::AlignTop);
    grade->addLayout(opcoes, 3, 1, 1, 3);

    btn_baixar = new QPushButton(QStringLiteral("Ba&ixar XML"));
    estilo_botao_grande(*btn_baixar);
    connect(btn_baixar, &QPushButton::clicked, this, &AbaBaixar::_baixar);
    auto* btn_abrir_pasta = new QPushButton(QStringLiteral("Abrir pas&ta da empresa"));
    connect(btn_abrir_pasta, &QPushButton::clicked, this, [this] {
        // The folder is read from the record at click time, so a folder saved later is the one
        // opened.
        abrir_pasta(this, utils::caminho_utf8(utils::texto_de(sessao_.cadastro(), "pasta_arquivos")));
    });
    auto* botoes = new QHBoxLayout;
    botoes->setContentsMargins(0, 14, 0, 8);
    botoes->setSpacing(6);
    botoes->addWidget(btn_baixar);
    botoes->addWidget(btn_abrir_pasta);
    botoes->addStretch();
    grade->addLayout(botoes, 4, 0, 1, 4);

    log_baixar = new QPlainTextEdit;
    log_baixar->setObjectName(QStringLiteral("log_baixar"));
    log_baixar->setReadOnly(true);
    log_baixar->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_baixar->setFont(fonte(9));
    // With a line spacing of 15 px, for example, this is 15 × 14 + 10 = 220 px.
    log_baixar->setMinimumHeight(log_baixar->fontMetrics().lineSpacing() * LINHAS_DO_LOG + 10);
    grade->addWidget(log_baixar, 5, 0, 1, 4);
    grade->setRowStretch(5, 1);

    // Outside the grid: a wrapped label spanning grid columns gets too little height and loses its last line.
    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->addWidget(explicacao);
    coluna->addLayout(grade, 1);
    _mostrar_opcoes_da_empresa();
}

void AbaBaixar::_mostrar_opcoes_da_empresa()
{
    const auto& config_emp = sessao_.cadastro();
    // An office record shows the two radio buttons. Any other record shows only the label naming
    // its own access.
    const bool escritorio = utils::texto_de(config_emp, "tipo") == "escritorio";
    opcao_todas_empresas->setVisible(escritorio);
    opcao_so_escritorio->setVisible(escritorio);
    texto_so_esta_empresa->setVisible(!escritorio);
    const QString via = utils::texto_de(config_emp, "acesso") == "procuracao"
                            ? QStringLiteral("procuração do escritório")
                            : QStringLiteral("certificado próprio");
    texto_so_esta_empresa->setText(QStringLiteral("Só as notas desta empresa (%1), na pasta dela.").arg(via));
}

void AbaBaixar::_modo_mudou(Modo modo)
{
    // The button is enabled only in `Modo::livre`; any running job disables it.
    btn_baixar->setEnabled(modo == Modo::livre);
}

// Only the digits count, and there must be six of them. "09/2026" gives "092026", month 9 and year
// 2026, returned as {2026, 9}. "9/2026" has five digits and gives nullopt. Putting the year first
// makes pair comparison chronological.
std::optional<std::pair<int, int>> AbaBaixar::ler_mes(const QString& texto)
{
    const std::string digitos = utils::somente_digitos(texto.toStdString());
    if (digitos.size() != 6)
        return std::nullopt;
    const int mes = std::stoi(digitos.substr(0, 2));
    const int ano = std::stoi(digitos.substr(2));
    if (mes < 1 || mes > 12 || ano < 2000 || ano > 2100)
        return std::nullopt;
    return std::pair{ano, mes};
}

void AbaBaixar::escolher_todas_as_empresas()
{
    // The flag is set directly as well, since `setChecked` emits toggled only when the state
    // actually changes.
    todas_empresas_ = true;
    opcao_todas_empresas->setChecked(true);
    campo_mes_de->setFocus();
    campo_mes_de->selectAll();
}

void AbaBaixar::registrar(const QString& texto, bool substituir)
{
    // The area always ends in a line break; the last line written is the block before the empty last one.
    QTextCursor cursor(log_baixar->document());
    cursor.movePosition(QTextCursor::End);
    // When replacing, the selection runs from the end back over the previous block, so the last
    // line written is removed and overwritten, as a progress line needs. In an empty log the move
    // fails and the text is simply appended.
    if (substituir && cursor.movePosition(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor))
        cursor.removeSelectedText();
    cursor.insertText(texto + QLatin1Char('\n'));
    // Keeps the newest line in view.
    log_baixar->verticalScrollBar()->setValue(log_baixar->verticalScrollBar()->maximum());
}

void AbaBaixar::_baixar()
{
    // Checked first, so a running job blocks the click before any field is read.
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    const auto& config_emp = sessao_.cadastro();
    const auto de = ler_mes(campo_mes_de->text());
    const auto ate = ler_mes(campo_mes_ate->text());
    if (!de || !ate) {
        mostrar_erro(this, PERIODO_INVALIDO);
        return;
    }
    // The pairs are {year, month}, so {2026, 10} > {2026, 9}, and 12/2025 to 01/2026 passes.
    if (*de > *ate) {
        mostrar_erro(this, MESES_INVERTIDOS);
        return;
    }
    if (!marcar_emitidas->isChecked() && !marcar_tomadas->isChecked()) {
        mostrar_erro(this, MARQUE_UMA);
        return;
    }
    // A record with no usable CNPJ has not been saved yet.
    if (utils::normalizar_documento(utils::texto_de(config_emp, "cnpj")).empty()) {
        avisar(this, SALVE_ANTES);
        return;
    }

    baixar_xml::PedidoDownload pedido;
    pedido.inicio = {de->first, de->second};
    pedido.fim = {ate->first, ate->second};
    pedido.emitidas = marcar_emitidas->isChecked();
    pedido.tomadas = marcar_tomadas->isChecked();
    // The "all companies" flag counts only for an office record; a leftover true from an earlier
    // office company is ignored here.
    pedido.todas = utils::texto_de(config_emp, "tipo") == "escritorio" && todas_empresas_;
    std::vector<baixar_xml::AlvoDownload> alvos;
    try {
        // The targets come from the record on the UI thread. Any exception shows the current
        // failure text and starts nothing.
        alvos = baixar_xml::alvos_download(config_emp, sessao_.empresa(), pedido.todas);
    } catch (...) {
        mostrar_erro(this, qtexto(texto_falha_atual()));
        return;
    }

    // Each run starts with an empty log.
    log_baixar->clear();
    // The worker files on its own copy of the record; the folder it may create comes back with the totals.
    trabalhos_.iniciar(Modo::download, [this, posta = trabalhos_.correio(this), config = config_emp,
                                        empresa = sessao_.empresa(), alvos, pedido]() mutable {
        QStringList totais;
        try {
            // Each progress line from the download is converted and posted to `registrar`, keeping
            // its replace flag.
            const auto anotar = [posta, this](const std::string& texto, bool substituir) {
                posta([this, linha = qtexto(texto), substituir] { registrar(linha, substituir); });
            };
            const auto resultado =
                baixar_xml::baixar_empresas(config, empresa, alvos, pedido, anotar,
                                            [](const std::exception& erro) { return texto_falha(erro); });
            for (const auto& total : resultado.totais)
                totais << qtexto(total);
        } catch (...) {
            const QString falha = qtexto(texto_falha_atual());
            posta([this, falha] { registrar(QStringLiteral("ERRO: ") + falha); });
            totais = QStringList{QStringLiteral("Nada foi baixado (veja o quadro).")};
        }
        posta([this, totais, pasta = utils::texto_de(config, "pasta_arquivos")] {
            // The folder the worker may have created is adopted only when the record now in the
            // session still has none, so an existing folder is never overwritten.
            if (!pasta.empty() && utils::texto_de(sessao_.cadastro(), "pasta_arquivos").empty()) {
                auto com_pasta = sessao_.cadastro();
                com_pasta["pasta_arquivos"] = pasta;
                sessao_.adotar(com_pasta);
            }
            // `_concluido` is posted last, after every log line the worker queued.
            _concluido(totais);
        });
    });
}

void AbaBaixar::_concluido(const QStringList& totais)
{
    // The job ends before the message is shown, so the mode is released even while the box stays
    // open.
    trabalhos_.terminar();
    informar(this, QStringLiteral("Download concluído.\n\n") + totais.join(QLatin1Char('\n')));
}

} // namespace lumeva::app
