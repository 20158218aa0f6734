/*
 * Reads and edits a company's favourite services, which are JSON objects in the record's
 * "servicos_favoritos" array. JanelaFavoritos lists them in a table whose row order matches the
 * array. Adding or editing opens a FormFavorito with exec(), then reads its `resultado`. A changed
 * copy of the array goes to _gravar, which stores only that key through
 * config_empresa::alterar_cadastro, replaces the in-memory record, refills the table and calls
 * ao_mudar. For Lucro Presumido companies, both the form and the table carry three more tax
 * fields.
 */
#include "favoritos.hpp"

#include "fila_acoes.hpp"
#include "visual.hpp"

#include "foundation/utils.hpp"
#include "spreadsheet/colunas.hpp"
#include "spreadsheet/servicos_nacionais.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace lumeva::favoritos {

namespace {

const QString ESCOLHA_UM = QStringLiteral("Clique num favorito da lista primeiro.");

// A missing key and a value that is not a string both give an empty string; for example, a number
// stored under "ctribnac" reads as "".
std::string campo(const ServicoFavorito& favorito, const char* chave)
{
    const auto valor = favorito.find(chave);
    if (valor == favorito.end() || !valor->is_string())
        return {};
    return valor->get<std::string>();
}

// A stored value, or `padrao` when it is missing or empty.
std::string campo_ou(const ServicoFavorito& favorito, const char* chave, const char* padrao)
{
    auto valor = campo(favorito, chave);
    return valor.empty() ? std::string(padrao) : valor;
}

// The code is split at each position in `pontos` with a dot. For example, "171901" with size 6 and
// points {2, 4} gives "17." then "19." then "01", that is "17.19.01". A code of any other length
// is returned unchanged.
std::string formatar(std::string_view codigo, std::size_t tamanho, std::initializer_list<std::size_t> pontos)
{
    if (codigo.size() != tamanho)
        return std::string(codigo);
    std::string resultado;
    std::size_t inicio = 0;
    for (const auto fim : pontos) {
        resultado.append(codigo.substr(inicio, fim - inicio)).push_back('.');
        inicio = fim;
    }
    resultado.append(codigo.substr(inicio));
    return resultado;
}

QString titulo_q()
{
    return QString::fromUtf8(TITULO_FAVORITOS);
}

// Only the exact string "presumido" counts. A missing regime, or one that is not a string, means
// the presumido fields are not used.
bool eh_presumido(const CadastroEmpresa& config)
{
    const auto regime = config.find("regime");
    return regime != config.end() && regime->is_string() && regime->get<std::string>() == "presumido";
}

std::string texto_q(const QString& texto)
{
    return texto.toStdString();
}

// Digits of `texto` padded with zeros at the left to `tamanho`; none when longer.
std::optional<std::string> codigo_completado(const QString& texto, std::size_t tamanho)
{
    // Non-digits are dropped first. Then "12" with size 3 becomes "012", "1234" gives none, and an
    // empty field becomes all zeros.
    auto digitos = utils::somente_digitos(texto_q(texto));
    if (digitos.size() > tamanho)
        return std::nullopt;
    digitos.insert(0, tamanho - digitos.size(), '0');
    return digitos;
}

QLineEdit* campo_texto(const std::string& valor, int caracteres)
{
    auto* campo_linha = new QLineEdit(app::qtexto(valor));
    app::largura_em_caracteres(*campo_linha, caracteres);
    return campo_linha;
}

} // namespace

std::string _formatar_ctn(std::string_view codigo)
{
    return formatar(codigo, 6, {2, 4});
}

// Example: "113022100" split at {1, 5, 7} gives "1.1302.21.00".
std::string _formatar_nbs(std::string_view codigo)
{
    return formatar(codigo, 9, {1, 5, 7});
}

// Missing fields give empty parts, and codes of the wrong length appear as stored.
std::string rotulo(const ServicoFavorito& favorito)
{
    return campo(favorito, "apelido") + " — Código de tributação nacional " + _formatar_ctn(campo(favorito, "ctribnac")) + " / NBS " +
           _formatar_nbs(campo(favorito, "nbs"));
}

// ---------------------------------------------------------------- edit form

FormFavorito::FormFavorito(QWidget* pai, const ServicoFavorito& favorito, bool presumido)
    : QDialog(pai), presumido_(presumido)
{
    setWindowTitle(titulo_q());
    setModal(true);

    auto* grade = new QGridLayout;
    grade->setHorizontalSpacing(12);
    int linha = 0;
    // Each call adds one grid row below the previous one, so the order of the calls below sets the
    // order of the form's fields.
    const auto adicionar = [&](const char* rotulo_campo, QWidget* controle) {
        // Beside a one-line field the label is centred; beside the text box, at its top.
        const Qt::Alignment vertical = qobject_cast<QPlainTextEdit*>(controle) ? Qt::AlignTop : Qt::AlignVCenter;
        auto* texto = new QLabel(QString::fromUtf8(rotulo_campo));
        if (vertical == Qt::AlignTop)
            texto->setContentsMargins(0, 4, 0, 0);
        grade->addWidget(texto, linha, 0, Qt::AlignLeft | vertical);
        grade->addWidget(controle, linha, 1, Qt::AlignLeft);
        ++linha;
    };

    campo_apelido = campo_texto(campo(favorito, "apelido"), 40);
    adicionar("Apelido *", campo_apelido);
    campo_ctribnac = campo_texto(campo(favorito, "ctribnac"), 14);
    adicionar("Código de tributação nacional * (6 dígitos)", campo_ctribnac);
    campo_nbs = campo_texto(campo(favorito, "nbs"), 16);
    adicionar("NBS * (9 dígitos)", campo_nbs);

    campo_descricao = new QPlainTextEdit(app::qtexto(campo(favorito, "descricao")));
    campo_descricao->setFont(app::fonte(9));
    campo_descricao->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    campo_descricao->setTabChangesFocus(true);
    const QFontMetrics medidas(campo_descricao->font());
    // The box is fixed at 62 average characters wide and four lines tall, plus 12 px for its
    // frame.
    campo_descricao->setFixedSize(medidas.averageCharWidth() * 62, medidas.lineSpacing() * 4 + 12);
    adicionar("Descrição padrão", campo_descricao);

    // The three presumido controls exist only under this flag; otherwise they stay null. _salvar
    // reads them only under the same flag.
    if (presumido_) {
        // Missing or empty values start as "000" and "000001".
        campo_cst = campo_texto(campo_ou(favorito, "cst_ibscbs", "000"), 8);
        adicionar("Situação tributária IBS/CBS (CST, 3 dígitos)", campo_cst);
        campo_cclasstrib = campo_texto(campo_ou(favorito, "cclasstrib", "000001"), 10);
        adicionar("Classificação tributária (cClassTrib, 6 dígitos)", campo_cclasstrib);

        campo_cindop = new QComboBox;
        for (const auto& texto : planilha::TEXTOS_CINDOP)
            campo_cindop->addItem(app::qtexto(texto));
        const auto cindop = campo_ou(favorito, "cindop", planilha::CINDOP_PADRAO.data());
        // A code outside the table is kept as it was stored.
        const QString inicial =
            planilha::codigo_cindop_valido(cindop) ? app::qtexto(planilha::texto_cindop(cindop)) : app::qtexto(cindop);
        // The code is added at the top when the list lacks it. Without that, setCurrentText on
        // this non-editable box would not select it.
        if (campo_cindop->findText(inicial) < 0)
            campo_cindop->insertItem(0, inicial);
        campo_cindop->setCurrentText(inicial);
        campo_cindop->setMinimumContentsLength(70);
        campo_cindop->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        adicionar("Indicador da Operação (cIndOp)", campo_cindop);
    }

    btn_salvar = new QPushButton(QStringLiteral("Salvar"));
    // Enter in a line field triggers Salvar.
    btn_salvar->setDefault(true);
    btn_cancelar = new QPushButton(QStringLiteral("Cancelar"));
    connect(btn_salvar, &QPushButton::clicked, this, &FormFavorito::_salvar);
    connect(btn_cancelar, &QPushButton::clicked, this, &QDialog::reject);
    auto* botoes = new QHBoxLayout;
    botoes->addStretch(1);
    botoes->addWidget(btn_salvar);
    botoes->addWidget(btn_cancelar);

    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(12, 12, 12, 12);
    coluna->addLayout(grade);
    coluna->addSpacing(8);
    coluna->addLayout(botoes);
}

void FormFavorito::_salvar()
{
    // Only digits are kept from the codes, so "17.19.01" typed with dots is read as "171901".
    const auto apelido = utils::aparar(texto_q(campo_apelido->text()));
    const auto ctribnac = utils::somente_digitos(texto_q(campo_ctribnac->text()));
    const auto nbs = utils::somente_digitos(texto_q(campo_nbs->text()));

    // Every problem is gathered here and shown together in one message box.
    QStringList erros;
    if (apelido.empty())
        erros << QStringLiteral("Dê um apelido (ex: Consultoria mensal).");
    // erro_codigo_servico is consulted only once the code has the right length.
    if (ctribnac.size() != 6)
        erros << QStringLiteral("Código de tributação nacional deve ter 6 dígitos.");
    else if (const auto erro = planilha::erro_codigo_servico(ctribnac))
        erros << app::qtexto(*erro + ".");
    if (nbs.size() != 9)
        erros << QStringLiteral("NBS deve ter 9 dígitos.");

    // The object is built even when there are errors; it is kept only if the list of errors stays
    // empty.
    ServicoFavorito favorito = {{"apelido", apelido},
                                {"ctribnac", ctribnac},
                                {"nbs", nbs},
                                {"descricao", utils::aparar(texto_q(campo_descricao->toPlainText()))}};
    if (presumido_) {
        const auto cst = codigo_completado(campo_cst->text(), 3);
        const auto cclasstrib = codigo_completado(campo_cclasstrib->text(), 6);
        if (!cst)
            erros << QStringLiteral("Situação tributária do IBS/CBS (CST) deve ter 3 dígitos.");
        if (!cclasstrib)
            erros << QStringLiteral("Classificação tributária (cClassTrib) deve ter 6 dígitos.");
        favorito["cst_ibscbs"] = cst.value_or("");
        favorito["cclasstrib"] = cclasstrib.value_or("");
        // Only the first six characters of the shown text are stored as the code. This applies
        // both to table entries and to a code kept as it was stored.
        favorito["cindop"] = texto_q(campo_cindop->currentText().left(6));
    }

    // The dialog stays open with what was typed, so the user can correct it.
    if (!erros.isEmpty()) {
        QMessageBox::critical(this, titulo_q(), erros.join(QLatin1Char('\n')));
        return;
    }
    // `resultado` is set only here; Cancelar or closing the window leaves it empty.
    resultado = std::move(favorito);
    accept();
}

// ---------------------------------------------------------------- list window

JanelaFavoritos::JanelaFavoritos(QWidget* pai, CadastroEmpresa& config, utils::Empresa empresa,
                                 std::function<void()> ao_mudar)
    : QDialog(pai), config_(config), empresa_(std::move(empresa)), ao_mudar_(std::move(ao_mudar)),
      presumido_(eh_presumido(config))
{
    setWindowTitle(titulo_q());
    setModal(true);
    resize(760, 380);

    // An empty or missing company name shows "esta empresa" instead.
    const auto razao = campo(config_, "razao_social");
    auto* titulo = new QLabel(QStringLiteral("Serviços favoritos de %1")
                                  .arg(razao.empty() ? QStringLiteral("esta empresa") : app::qtexto(razao)));
    titulo->setFont(app::fonte(11, true));
    titulo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    tabela = new QTreeWidget;
    tabela->setRootIsDecorated(false);
    tabela->setSelectionMode(QAbstractItemView::SingleSelection);
    tabela->setAllColumnsShowFocus(true);
    app::preparar_tabela(*tabela);
    QStringList titulos{QStringLiteral("Apelido"), QStringLiteral("Código de tributação nacional"), QStringLiteral("NBS")};
    std::vector<int> larguras{200, 120, 110};
    // The cIndOp column exists only for presumido. The description is always the last column and
    // has no set width, because it is the one that stretches.
    if (presumido_) {
        titulos << QStringLiteral("Indicador da operação (cIndOp)");
        larguras.push_back(180);
    }
    titulos << QStringLiteral("Descrição padrão");
    tabela->setHeaderLabels(titulos);
    for (std::size_t i = 0; i < larguras.size(); ++i)
        tabela->setColumnWidth(static_cast<int>(i), larguras[i]);
    tabela->header()->setStretchLastSection(true); // only the description grows
    // The minimum height leaves room for ten rows plus the header.
    tabela->setMinimumHeight(10 * app::ALTURA_LINHA_TABELA + tabela->header()->sizeHint().height());
    connect(tabela, &QTreeWidget::itemDoubleClicked, this, [this] { _editar(); });

    btn_adicionar = new QPushButton(QStringLiteral("Adicionar..."));
    btn_editar = new QPushButton(QStringLiteral("Editar..."));
    btn_excluir = new QPushButton(QStringLiteral("Excluir"));
    btn_fechar = new QPushButton(QStringLiteral("Fechar"));
    connect(btn_adicionar, &QPushButton::clicked, this, &JanelaFavoritos::_adicionar);
    connect(btn_editar, &QPushButton::clicked, this, &JanelaFavoritos::_editar);
    connect(btn_excluir, &QPushButton::clicked, this, &JanelaFavoritos::_excluir);
    connect(btn_fechar, &QPushButton::clicked, this, &QDialog::accept);
    auto* botoes = new QHBoxLayout;
    botoes->addWidget(btn_adicionar);
    botoes->addWidget(btn_editar);
    botoes->addWidget(btn_excluir);
    botoes->addStretch(1);
    botoes->addWidget(btn_fechar);

    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(10, 10, 10, 10);
    coluna->addWidget(titulo);
    coluna->addWidget(tabela, 1);
    coluna->addLayout(botoes);
    _preencher();
}

// A missing or non-array list reads as empty. The copy returned is what callers change before
// handing it to _gravar.
nlohmann::ordered_json JanelaFavoritos::_lista() const
{
    const auto lista = config_.find("servicos_favoritos");
    if (lista == config_.end() || !lista->is_array())
        return nlohmann::ordered_json::array();
    return *lista;
}

void JanelaFavoritos::_preencher()
{
    tabela->clear();
    // Rows follow the array's order, so a row's index is the array position that _selecionado
    // returns.
    for (const auto& favorito : _lista()) {
        QStringList colunas{app::qtexto(campo(favorito, "apelido")),
                            app::qtexto(_formatar_ctn(campo(favorito, "ctribnac"))),
                            app::qtexto(_formatar_nbs(campo(favorito, "nbs")))};
        if (presumido_)
            colunas << app::qtexto(campo_ou(favorito, "cindop", planilha::CINDOP_PADRAO.data()));
        QString descricao = app::qtexto(campo(favorito, "descricao"));
        // "\r\n" is replaced first so it becomes one space instead of two. The text is then cut to
        // LIMITE_DESCRICAO_TABELA (80) characters.
        descricao.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        descricao.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        colunas << descricao.left(static_cast<qsizetype>(LIMITE_DESCRICAO_TABELA));
        tabela->addTopLevelItem(new QTreeWidgetItem(colunas));
    }
}

std::optional<std::size_t> JanelaFavoritos::_selecionado()
{
    auto* item = tabela->currentItem();
    // A current item that is not selected, for example after the selection was cleared, counts as
    // no choice.
    if (item == nullptr || !item->isSelected()) {
        QMessageBox::information(this, titulo_q(), ESCOLHA_UM);
        return std::nullopt;
    }
    return static_cast<std::size_t>(tabela->indexOfTopLevelItem(item));
}

void JanelaFavoritos::_gravar(nlohmann::ordered_json nova_lista)
{
    try {
        // Only the list: a batch or lumeva-cli may be changing other fields meanwhile.
        config_ = config_empresa::alterar_cadastro(empresa_, {{"servicos_favoritos", std::move(nova_lista)}});
    } catch (...) {
        // The record in memory stays as it was.
        QMessageBox::critical(this, titulo_q(), app::qtexto(app::texto_falha_atual()));
        return;
    }
    // The table is refilled and ao_mudar runs only after a successful save.
    _preencher();
    if (ao_mudar_)
        ao_mudar_();
}

void JanelaFavoritos::_adicionar()
{
    // An empty object opens the form with blank fields and the presumido defaults.
    FormFavorito form(this, ServicoFavorito::object(), presumido_);
    form.exec();
    if (!form.resultado)
        return;
    auto lista = _lista();
    lista.push_back(*form.resultado);
    _gravar(std::move(lista));
}

void JanelaFavoritos::_editar()
{
    const auto posicao = _selecionado();
    if (!posicao)
        return;
    // The form receives the element at the chosen position. That element is replaced in place, so
    // the favourite keeps its position in the list.
    const auto lista_atual = _lista();
    FormFavorito form(this, lista_atual.at(*posicao), presumido_);
    form.exec();
    if (!form.resultado)
        return;
    auto lista = lista_atual;
    lista[*posicao] = *form.resultado;
    _gravar(std::move(lista));
}

void JanelaFavoritos::_excluir()
{
    const auto posicao = _selecionado();
    if (!posicao)
        return;
    auto lista = _lista();
    const auto apelido = app::qtexto(campo(lista.at(*posicao), "apelido"));
    if (QMessageBox::question(this, titulo_q(), QStringLiteral("Excluir o favorito \"%1\"?").arg(apelido),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Later favourites move up by one, matching the table once it is refilled.
    lista.erase(lista.begin() + static_cast<std::ptrdiff_t>(*posicao));
    _gravar(std::move(lista));
}

} // namespace lumeva::favoritos
