// The favourite services windows over a company record on a throw-away data
// folder: add, edit and delete with real clicks, the list's columns, and the
// checks of the edit form.

#include "janelas_modais.hpp"

#include "ui/app.hpp"
#include "ui/favoritos.hpp"

#include "foundation/config_empresa.hpp"
#include "support/ambiente.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <functional>

using namespace lumeva;
using favoritos::FormFavorito;
using favoritos::JanelaFavoritos;
namespace ce = lumeva::config_empresa;

namespace {

// The text for the form's four fields, set exactly as given, so the test can see how saving
// changes masked codes and spaces.
struct Campos {
    QString apelido;
    QString ctribnac;
    QString nbs;
    QString descricao;
};

// A step that fills the edit form and presses "Salvar".
teste::Modais::Passo preencher(Campos campos)
{
    // The fields are captured by value, because the step runs later, after preencher has returned.
    return [campos](QWidget& janela) {
        auto* form = qobject_cast<FormFavorito*>(&janela);
        QVERIFY(form != nullptr);
        form->campo_apelido->setText(campos.apelido);
        form->campo_ctribnac->setText(campos.ctribnac);
        form->campo_nbs->setText(campos.nbs);
        form->campo_descricao->setPlainText(campos.descricao);
        teste::clicar_depois(form->btn_salvar);
    };
}

// Reads the text of every column of top-level row i, in column order.
QStringList linha(const QTreeWidget& tabela, int i)
{
    QStringList textos;
    for (int c = 0; c < tabela.columnCount(); ++c)
        textos << tabela.topLevelItem(i)->text(c);
    return textos;
}

void selecionar(QTreeWidget& tabela, int i)
{
    // The click lands on the centre of the row's rectangle inside the viewport, where the mouse
    // events are handled.
    const QRect area = tabela.visualItemRect(tabela.topLevelItem(i));
    QTest::mouseClick(tabela.viewport(), Qt::LeftButton, {}, area.center());
}

// Runs `acao` once the list shows what `pronta` expects (or after a few seconds,
// so that its checks fail): the list becomes the active window again as the form
// closes, before it has saved the form's row and refilled the table.
void quando(JanelaFavoritos* lista, std::function<bool()> pronta, std::function<void()> acao, int tentativas = 500)
{
    // With the default 500 tries and 10 ms between them, the wait lasts about 5 seconds; at zero
    // tries acao runs anyway, so its checks fail instead of waiting forever.
    if (pronta() || tentativas == 0) {
        acao();
        return;
    }
    // The timer is tied to the list, and the lambda captures by value, because this call returns
    // before the timer fires.
    QTimer::singleShot(10, lista, [=] { quando(lista, pronta, acao, tentativas - 1); });
}

ce::CadastroEmpresa empresa_salva(const char* regime = "simples")
{
    // The company is created and activated, so the window and empresa_ativa() both see it.
    const auto id = ce::criar_empresa({{"cnpj", "11222333000181"}, {"razao_social", "ACME"}, {"regime", regime}});
    ce::ativar(id);
    return ce::carregar(lumeva::teste::empresa_ativa());
}

} // namespace

class FavoritosTeste : public QObject {
    Q_OBJECT

private slots:
    // All modal steps are queued before the single click on btn_favoritos; each one runs on the
    // next modal that opens, in order: the list, a form, the list again, and so on, until the list
    // is closed.
    void adicionar_editar_e_excluir_pela_aba_da_empresa()
    {
        teste::AmbienteIsolado ambiente;
        empresa_salva();
        teste::Modais modais;
        app::App janela;
        janela.show();
        janela.abas->setCurrentWidget(janela.aba_empresa);
        // The test waits until the welcome box has closed, then forgets it, so the only box
        // recorded afterwards is the delete question.
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1}); // welcome: no certificate yet
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        modais.caixas.clear();
        // Yes answers the delete confirmation that comes near the end.
        modais.responder({QMessageBox::Yes});
        QCOMPARE(janela.minha_empresa->ui.contagem_favoritos->text(), QStringLiteral("Nenhum cadastrado"));

        JanelaFavoritos* lista = nullptr;
        modais.depois([&](QWidget& w) {
            lista = qobject_cast<JanelaFavoritos*>(&w);
            QVERIFY(lista != nullptr);
            teste::clicar_depois(lista->btn_adicionar);
        });
        // The codes are typed with their masks, and the description has a line break and extra
        // spaces.
        modais.depois(preencher({"Consultoria mensal", "17.19.01", "1.1302.21.00", "Consultoria\n  mensal  "}));
        // When the form closes the list is active again, so this step runs on it and presses
        // Adicionar a second time.
        modais.depois([&](QWidget&) { teste::clicar_depois(lista->btn_adicionar); });
        // The same nickname a second time gives a second row, which the two-row check below
        // confirms.
        modais.depois(preencher({"Consultoria mensal", "171901", "113022100", ""}));
        modais.depois([&](QWidget&) {
            const auto duas = [&] { return lista->tabela->topLevelItemCount() == 2; };
            quando(lista, duas, [&] {
                QCOMPARE(lista->tabela->topLevelItemCount(), 2);
                selecionar(*lista->tabela, 1);
                // A double click on a row edits it; made later, as it opens the form.
                QTimer::singleShot(0, lista, [&] {
                    QTest::mouseDClick(lista->tabela->viewport(), Qt::LeftButton, {},
                                       lista->tabela->visualItemRect(lista->tabela->topLevelItem(1)).center());
                });
            });
        });
        // The nickname is typed with spaces around it; the saved record holds "Suporte" and the
        // codes as bare digits.
        modais.depois(preencher({"  Suporte  ", "01.07.01", "1.1502.10.00", "Suporte técnico"}));
        modais.depois([&](QWidget&) {
            // Row 1 showing "Suporte" means the edit has been saved and the table refilled.
            const auto editada = [&] { return lista->tabela->topLevelItem(1)->text(0) == QStringLiteral("Suporte"); };
            quando(lista, editada, [&] {
                // Row 0, the first "Consultoria mensal", is deleted, and the Yes queued earlier
                // confirms it.
                selecionar(*lista->tabela, 0);
                teste::clicar_depois(lista->btn_excluir);
            });
        });
        modais.depois([&](QWidget&) { teste::clicar_depois(lista->btn_fechar); });
        // The steps above run inside the modal loops this click starts, so when it returns the
        // list has been closed.
        QTest::mouseClick(janela.minha_empresa->ui.btn_favoritos, Qt::LeftButton);

        QCOMPARE(modais.textos(), QStringList{QStringLiteral("Excluir o favorito \"Consultoria mensal\"?")});
        QCOMPARE(modais.caixas[0].titulo, QStringLiteral("Lumeva — Serviços favoritos"));
        const auto esperado = nlohmann::ordered_json::array(
            {{{"apelido", "Suporte"}, {"ctribnac", "010701"}, {"nbs", "115021000"}, {"descricao", "Suporte técnico"}}});
        // The one remaining favourite is stored both in the saved company and in the window's copy
        // of its config.
        QVERIFY(ce::carregar(lumeva::teste::empresa_ativa())["servicos_favoritos"] == esperado);
        QVERIFY(janela.config_emp["servicos_favoritos"] == esperado);
        QCOMPARE(janela.minha_empresa->ui.contagem_favoritos->text(), QStringLiteral("1 serviço(s) cadastrado(s)"));
        // The label shows the codes in their dotted form.
        QCOMPARE(QString::fromStdString(favoritos::rotulo(esperado[0])),
                 QStringLiteral("Suporte — Código de tributação nacional 01.07.01 / NBS 1.1502.10.00"));
    }

    // No company has been saved here, so the favourites button only shows a message.
    void favoritos_pedem_cadastro_salvo()
    {
        teste::AmbienteIsolado ambiente;
        teste::Modais modais;
        app::App janela;
        janela.show();
        janela.abas->setCurrentWidget(janela.aba_empresa);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        modais.caixas.clear();
        QTest::mouseClick(janela.minha_empresa->ui.btn_favoritos, Qt::LeftButton);
        QCOMPARE(modais.textos(), QStringList{QStringLiteral("Salve o cadastro da empresa primeiro.")});
    }

    void colunas_da_lista()
    {
        teste::AmbienteIsolado ambiente;
        // A Lucro Presumido company, whose list has the operation-indicator column.
        auto config = empresa_salva("presumido");
        // "Linha um\nlinha dois " has 20 characters, so with the 100 x's the description is 120
        // characters long.
        const std::string longa = "Linha um\nlinha dois " + std::string(100, 'x');
        config["servicos_favoritos"] = {
            {{"apelido", "A"}, {"ctribnac", "171901"}, {"nbs", "113022100"}, {"descricao", longa}}};
        // The list is built directly from the config, without the main window.
        JanelaFavoritos lista(nullptr, config, lumeva::teste::empresa_ativa());
        QCOMPARE(lista.windowTitle(), QStringLiteral("Lumeva — Serviços favoritos"));
        QCOMPARE(lista.tabela->headerItem()->text(3), QStringLiteral("Indicador da operação (cIndOp)"));
        const QStringList textos = linha(*lista.tabela, 0);
        // The codes are shown with their masks, and the operation indicator is filled in although
        // the favourite has none of its own.
        QCOMPARE(textos.mid(0, 4), (QStringList{"A", "17.19.01", "1.1302.21.00", "100301"}));
        // The line break becomes a space and the 120 characters are cut to 80.
        QCOMPARE(textos[4].size(), 80);
        QVERIFY(textos[4].startsWith(QStringLiteral("Linha um linha dois xxx")));

        teste::Modais modais;
        QTest::mouseClick(lista.btn_editar, Qt::LeftButton);
        // Editar with no row selected gives this message and opens no form.
        QCOMPARE(modais.textos(), QStringList{QStringLiteral("Clique num favorito da lista primeiro.")});
    }

    void verificacoes_do_formulario()
    {
        teste::AmbienteIsolado ambiente;
        teste::Modais modais;
        // With false as the last argument the form has no CST field; the presumido form below,
        // built with true, has one.
        FormFavorito simples(nullptr, nlohmann::ordered_json::object(), false);
        QVERIFY(simples.campo_cst == nullptr);
        // Codes of 5 and 8 digits: the missing nickname and both length errors are reported
        // together in one message.
        simples.campo_ctribnac->setText(QStringLiteral("17.19.0"));
        simples.campo_nbs->setText(QStringLiteral("1.1302.21.0"));
        QTest::mouseClick(simples.btn_salvar, Qt::LeftButton);
        QCOMPARE(modais.textos(), QStringList{QStringLiteral("Dê um apelido (ex: Consultoria mensal).\n"
                                                             "Código de tributação nacional deve ter 6 dígitos.\n"
                                                             "NBS deve ter 9 dígitos.")});
        // A refused save leaves resultado empty.
        QVERIFY(!simples.resultado);
        // The national list, as for sheet rows.
        simples.campo_apelido->setText(QStringLiteral("Obra"));
        // A code of the right length can still be refused: 07.02.01 needs construction data, and
        // 17.19.99 is not on the national list.
        simples.campo_ctribnac->setText(QStringLiteral("07.02.01"));
        simples.campo_nbs->setText(QStringLiteral("1.1302.21.00"));
        QTest::mouseClick(simples.btn_salvar, Qt::LeftButton);
        QVERIFY2(modais.textos().last().startsWith(QStringLiteral("Código de tributação nacional 07.02.01 exige os "
                                                                  "dados da obra")),
                 qPrintable(modais.textos().last()));
        simples.campo_ctribnac->setText(QStringLiteral("17.19.99"));
        QTest::mouseClick(simples.btn_salvar, Qt::LeftButton);
        QCOMPARE(modais.textos().last(),
                 QStringLiteral("Código de tributação nacional 17.19.99 não existe na lista nacional de serviços."));
        QVERIFY(!simples.resultado);

        // Lucro Presumido: codes padded with zeros, the operation indicator from the list.
        FormFavorito presumido(nullptr, {{"apelido", "X"}, {"ctribnac", "171901"}, {"nbs", "113022100"}}, true);
        QCOMPARE(presumido.campo_cst->text(), QStringLiteral("000"));
        QCOMPARE(presumido.campo_cclasstrib->text(), QStringLiteral("000001"));
        QVERIFY(presumido.campo_cindop->currentText().startsWith(QStringLiteral("100301 - ")));
        // Four digits are refused; below, "1" is padded to "001", and an empty cClassTrib is saved
        // as "000000".
        presumido.campo_cst->setText(QStringLiteral("1234"));
        QTest::mouseClick(presumido.btn_salvar, Qt::LeftButton);
        QCOMPARE(modais.textos().last(), QStringLiteral("Situação tributária do IBS/CBS (CST) deve ter 3 dígitos."));
        presumido.campo_cst->setText(QStringLiteral("1"));
        presumido.campo_cclasstrib->clear();
        QTest::mouseClick(presumido.btn_salvar, Qt::LeftButton);
        QVERIFY(presumido.resultado);
        QVERIFY((*presumido.resultado)["cst_ibscbs"] == "001");
        QVERIFY((*presumido.resultado)["cclasstrib"] == "000000");
        QVERIFY((*presumido.resultado)["cindop"] == "100301");
    }
};

QTEST_MAIN(FavoritosTeste)
#include "favoritos_test.moc"
