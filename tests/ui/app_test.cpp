// The main window on a throw-away data folder: start-up, the company selector
// and its new/delete actions, the queue drain, the busy modes and the tooltip.

#include "ui/aba_avulsa.hpp"
#include "ui/app.hpp"
#include "ui/geometria_janela.hpp"
#include "ui/dica.hpp"
#include "ui/fila_acoes.hpp"
#include "ui/traducao_qt.hpp"

#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/utils.hpp"
#include "support/ambiente.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace lumeva;
using app::App;
namespace ce = lumeva::config_empresa;

namespace {

// The welcome text the window shows when the active company cannot issue yet. Tests compare the
// recorded box text against it character for character, so a change of wording in the window must
// be made here too.
const QString BOAS_VINDAS = QStringLiteral(
    "Bem-vindo! Antes de emitir, preencha os dados da sua empresa e selecione o certificado digital A1.");
// The selector's label for a company with neither CNPJ nor company name; the "em branco" row of
// rotulo_da_empresa_data ties this label to such an entry.
const QString EMPRESA_EM_BRANCO = QStringLiteral("Nova empresa (ainda não cadastrada)");

// What any job with a busy mode leaves free: whatever runs, no other job can be started.
void livres(const App& j, bool esperado)
{
    // With `esperado` true, every control that starts a job is enabled, the runner is not busy and
    // no override cursor is set; with false, all of them are disabled, the runner is busy and the
    // wait cursor is up.
    QCOMPARE(j.lote->btn_importar->isEnabled(), esperado);
    QCOMPARE(j.btn_nova_empresa->isEnabled(), esperado);
    QCOMPARE(j.btn_excluir_empresa->isEnabled(), esperado);
    QCOMPARE(j.combo_empresas->isEnabled(), esperado);
    QCOMPARE(j.baixar->btn_baixar->isEnabled(), esperado);
    // The selector is never editable, busy or not, so a company can only be picked from the list
    // and never typed.
    QVERIFY(!j.combo_empresas->isEditable());
    QCOMPARE(j.trabalhos.ocupado(), !esperado);
    // The cursor's presence is compared before its shape is read; a failing QCOMPARE returns at
    // once, so the shape is only read once a cursor has been shown to exist.
    QCOMPARE(QApplication::overrideCursor() != nullptr, !esperado);
    if (!esperado)
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
}

// One message box as it looked when it was answered: title, text, icon, the default button
// (NoButton when the box has none) and the captions of all its buttons.
struct CaixaVista {
    QString titulo;
    QString texto;
    QMessageBox::Icon icone = QMessageBox::NoIcon;
    QMessageBox::StandardButton padrao = QMessageBox::NoButton;
    QStringList botoes; // as read on screen, without the shortcut marks
};

// Answers the message boxes the window opens, in order, by clicking the button
// given for each; records what every box showed. A box with no answer left is
// closed with its escape button so that nothing ever blocks.
class Respondedor {
public:
    // The timer starts at once and checks the active modal widget every 10 ms. A modal box runs
    // its own event loop, which still fires the timer, so even a blocking exec() gets answered.
    // Each test declares it before the window, so it outlives the window and every box it opens.
    explicit Respondedor(std::vector<QMessageBox::StandardButton> respostas = {}) : respostas_(std::move(respostas))
    {
        // The lambda captures `this`; the timer is a member and is destroyed with the object, so
        // it never calls into a Respondedor that is gone.
        QObject::connect(&vigia_, &QTimer::timeout, [this] { responder(); });
        vigia_.start(10);
    }

    // Replaces whatever answers were still pending; the new ones are consumed front first, one per
    // box.
    void responder_com(std::vector<QMessageBox::StandardButton> respostas) { respostas_ = std::move(respostas); }

    // Every box seen, in the order they appeared; tests clear it between steps to count only the
    // boxes of the next action.
    std::vector<CaixaVista> vistas;

private:
    void responder()
    {
        // Only a QMessageBox that is the active modal widget is handled; any other modal dialog is
        // left as it is.
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box that is not visible yet is skipped and picked up on a later tick.
        if (caixa == nullptr || !caixa->isVisible())
            return;
        // The snapshot is taken before the click, since the click closes the box and ends its
        // exec().
        CaixaVista vista{caixa->windowTitle(), caixa->text(), caixa->icon(), QMessageBox::NoButton, {}};
        if (caixa->defaultButton() != nullptr)
            vista.padrao = caixa->standardButton(caixa->defaultButton());
        // Marks are dropped so captions compare as read: "&Sim" is recorded as "Sim".
        for (const QAbstractButton* botao : caixa->buttons())
            vista.botoes << botao->text().remove(QLatin1Char('&'));
        vistas.push_back(vista);

        // An answer is consumed even when the box has no such button: with answers {Yes, Ok} and a
        // box showing only Ok, Yes is used up, button(Yes) gives null, the fallback below clicks,
        // and Ok stays for the next box.
        QAbstractButton* botao = nullptr;
        if (!respostas_.empty()) {
            botao = caixa->button(respostas_.front());
            respostas_.erase(respostas_.begin());
        }
        // Without a usable answer the escape button is clicked, or the first button when the box
        // has none, so a box never stays open.
        if (botao == nullptr)
            botao = caixa->escapeButton() != nullptr ? caixa->escapeButton() : caixa->buttons().front();
        // A real mouse click, so the box handles it as it would a user's, closing with that button
        // as its result.
        QTest::mouseClick(botao, Qt::LeftButton);
    }

    // Answers still to give, front first.
    std::vector<QMessageBox::StandardButton> respostas_;
    // Polls for modal boxes for the whole life of the object.
    QTimer vigia_;
};

// Minimal registration data; the window labels it "ACME SERVICOS — 11.222.333/0001-81", which
// several tests expect.
ce::CadastroEmpresa acme()
{
    return {{"cnpj", "11222333000181"}, {"razao_social", "ACME SERVICOS"}};
}

// A company that can issue: CNPJ, municipality and its own certificate file.
std::string criar_empresa_completa(ce::CadastroEmpresa dados)
{
    // The municipality is always overwritten, even when `dados` brings one.
    dados["municipio_codigo"] = "4104808";
    const auto id = ce::criar_empresa(dados);
    // Writes placeholder bytes at the path where the company's certificate is looked for, so the
    // file exists without being a real certificate.
    teste::escrever_arquivo(ce::caminho_certificado(utils::empresa_de(id)), "pfx");
    return id;
}

// Overwrites the company's history.json with `entradas`, indented one space per level.
void escrever_historico(const std::string& id, const nlohmann::ordered_json& entradas)
{
    teste::escrever_arquivo(utils::empresa_de(id).pasta / "historico.json", entradas.dump(1));
}

// One history entry where only the environment and situation vary; deletion tests mix these to
// control how many questions the window asks.
nlohmann::ordered_json entrada_historico(bool producao, const char* situacao)
{
    return {{"quando", "2026-10-01T10:00:00"},
            {"producao", producao},
            {"assinatura", "x"},
            {"documento", "11222333000181"},
            {"nome", "CLIENTE"},
            {"valor", 10.0},
            {"situacao", situacao}};
}

// Ids in the order listar_empresas gives them.
std::vector<std::string> ids_das_empresas()
{
    std::vector<std::string> ids;
    for (const auto& entrada : ce::listar_empresas())
        ids.push_back(entrada.id);
    return ids;
}

// The letter that Alt reaches in a control's text ("E&xcluir" gives 'x'); none without one.
QChar letra_de_atalho(const QString& texto)
{
    // `i + 1 < size` lets a trailing '&' fall out with no letter. Examples: "Limp&ar" gives 'a',
    // "&2. Importar planilha" gives '2', "A&&B" gives none. The letter is lowered so Alt+E and
    // Alt+e count as one.
    for (qsizetype i = 0; i + 1 < texto.size(); ++i) {
        if (texto[i] != QLatin1Char('&'))
            continue;
        if (texto[i + 1] != QLatin1Char('&'))
            return texto[i + 1].toLower();
        ++i; // "&&" is a plain ampersand
    }
    // A null QChar, which callers test with isNull().
    return {};
}

// The selector's entries in display order, as shown on screen.
QStringList itens_do_seletor(const App& janela)
{
    QStringList itens;
    for (int i = 0; i < janela.combo_empresas->count(); ++i)
        itens << janela.combo_empresas->itemText(i);
    return itens;
}

// Opens the selector's list with a click and clicks entry `indice`.
void escolher_no_seletor(App& janela, int indice)
{
    // A real click, so the popup opens as it would for the user.
    QTest::mouseClick(janela.combo_empresas, Qt::LeftButton);
    QAbstractItemView* lista = janela.combo_empresas->view();
    // The popup opens asynchronously, so the test waits for it before doing anything else.
    QTRY_VERIFY(lista->isVisible());
    // The list ignores a release that comes within a double-click of the click that opened it.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // visualRect is in viewport coordinates, which is why the click below goes to the viewport and
    // not to the view.
    const QRect area = lista->visualRect(lista->model()->index(indice, 0));
    QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, area.center());
    // The popup closing is the sign that the choice was taken; without this wait the test could
    // read the selector before it changed.
    QTRY_VERIFY(!lista->isVisible());
}

} // namespace

// Most slots start with an AmbienteIsolado, so the companies and settings one slot creates never
// reach the next.
class AppTeste : public QObject {
    Q_OBJECT

private:
    // The window as the user gets it: shown, with the welcome box (if any) answered.
    std::unique_ptr<App> abrir(Respondedor& respondedor, bool espera_boas_vindas = true)
    {
        // abrir builds and shows the window; the caller owns it and keeps the Respondedor alive
        // while it exists.
        auto janela = std::make_unique<App>();
        janela->show();
        if (espera_boas_vindas) {
            // QTRY_VERIFY returns from the enclosing function on failure, and a bare return cannot
            // leave a function returning unique_ptr, hence the immediately called lambda.
            [&] { QTRY_VERIFY(!respondedor.vistas.empty()); }();
            // Cleared so that the test's own box counts start from zero.
            respondedor.vistas.clear();
        }
        return janela;
    }

private slots:
    // With no company at all, start-up creates one blank company, "empresa_1", and opens on the
    // company tab.
    void primeira_abertura()
    {
        teste::AmbienteIsolado ambiente;
        Respondedor respondedor;
        auto janela = std::make_unique<App>();
        janela->show();

        QCOMPARE(janela->windowTitle(), QStringLiteral("Lumeva — Emissão de NFS-e em lote"));
        // The minimum size is TAMANHO_MINIMO cut down to the screen's work area.
        QCOMPARE(janela->minimumSize(),
                 app::caber_na_area(app::TAMANHO_MINIMO, janela->screen()->availableGeometry()));
        QCOMPARE(ids_das_empresas(), std::vector<std::string>{"empresa_1"});
        QCOMPARE(itens_do_seletor(*janela), QStringList{EMPRESA_EM_BRANCO});
        QCOMPARE(janela->combo_empresas->currentText(), EMPRESA_EM_BRANCO);
        QCOMPARE(janela->abas->currentWidget(), janela->aba_empresa);

        // The welcome box comes after show(), through the event loop, so the count is awaited.
        QTRY_COMPARE(respondedor.vistas.size(), std::size_t{1});
        QCOMPARE(respondedor.vistas[0].texto, BOAS_VINDAS);
        QCOMPARE(respondedor.vistas[0].icone, QMessageBox::Information);
        QCOMPARE(respondedor.vistas[0].titulo, QString::fromUtf8(app::TITULO));

        // tabText returns the raw title: the padding spaces and the '&' marks are part of it.
        const QStringList titulos{"  &Emitir NFS-e  ", "  Emitir em &lote  ", "  &Minha empresa  ", "  &Histórico  ",
                                  "  &Baixar XML  "};
        QCOMPARE(janela->abas->count(), titulos.size());
        for (int i = 0; i < titulos.size(); ++i)
            QCOMPARE(janela->abas->tabText(i), titulos[i]);
        // A newly created company is in homologation and in Simples Nacional, and the banner
        // states both.
        QCOMPARE(janela->faixa_ambiente->text(),
                 QStringLiteral("HOMOLOGAÇÃO (teste) — nada aqui gera nota real. Troque em 'Minha empresa' quando "
                                "estiver tudo certo.   |   Simples Nacional"));
    }

    // The first start fits the work area, frame included; a restart puts the
    // window back where the user left it, with the batch splitter as it was.
    void lugar_da_janela_lembrado_entre_inicios()
    {
        teste::AmbienteIsolado ambiente;
        // Saved window state goes under this variable, here inside the isolated config folder, so
        // the second window reads what the first one wrote.
        const teste::VariavelTemporaria local("LOCALAPPDATA", ambiente.configuracao().string());
        ce::ativar(criar_empresa_completa(acme()));
        Respondedor respondedor;
        QSize tamanho;
        QPoint lugar;
        QList<int> divisao;
        {
            // The company is complete, so no welcome box is awaited.
            auto janela = abrir(respondedor, false);
            QVERIFY(QTest::qWaitForWindowExposed(janela.get()));
            const QRect area = janela->screen()->availableGeometry();
            // The first start takes caber_na_area(TAMANHO_INICIAL, area), and the whole frame fits
            // the work area.
            QCOMPARE(janela->size(), app::caber_na_area(app::TAMANHO_INICIAL, area));
            QVERIFY(area.contains(janela->frameGeometry()));

            // Somewhere else than the first start, the title bar well inside the work area.
            tamanho = QSize(std::min(janela->width() + 6, area.width() - 4), janela->height() - 60)
                          .expandedTo(janela->minimumSize());
            // The new size must differ from the first one, or the restored-size check below would
            // prove nothing.
            QVERIFY(tamanho != janela->size());
            janela->resize(tamanho);
            // Offset 40 px down so the title bar lies inside the work area.
            janela->move(area.topLeft() + QPoint(2, 40));
            janela->abas->setCurrentWidget(janela->aba_lote);
            auto* divisoria = janela->findChild<QSplitter*>(QStringLiteral("divisao_lote"));
            QVERIFY(divisoria != nullptr);
            // The splitter only has a real height once layout has run; splitting earlier would
            // record sizes that layout then changes.
            QTRY_VERIFY(divisoria->height() > 200);
            // Halves keep the total: 401 becomes 200 and 201.
            const int total = divisoria->sizes().at(0) + divisoria->sizes().at(1);
            divisoria->setSizes({total / 2, total - total / 2});
            // Read back, because the splitter may adjust the sizes it was given.
            divisao = divisoria->sizes();
            // The move is applied by the platform later, so the test waits until the position has
            // changed.
            QTRY_VERIFY(janela->pos() != area.topLeft());
            lugar = janela->pos(); // where the platform put it, frame and all
            // Closed here, and the block then destroys the first window before the second is made.
            janela->close();
        }
        auto janela = abrir(respondedor, false);
        QVERIFY(QTest::qWaitForWindowExposed(janela.get()));
        // The second start takes the saved size, not the initial one.
        QCOMPARE(janela->size(), tamanho);
        QCOMPARE(janela->pos(), lugar);
        janela->abas->setCurrentWidget(janela->aba_lote);
        // The tab is made current first so the splitter gets laid out; its sizes are awaited as
        // the first split.
        QTRY_COMPARE(janela->findChild<QSplitter*>(QStringLiteral("divisao_lote"))->sizes(), divisao);
    }

    // The size a first start takes on screens people have: never more than
    // the work area (taskbar left out) less the window's frame.
    void tamanho_inicial_cabe_na_area_data()
    {
        // Rows show the initial size capped at 1150x680; otherwise it takes the area less 16 in
        // width and 40 in height: 1024x560 gives 1008x520, and a 680-high area gives height 640.
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("esperado");
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1040) << QSize(1150, 680);
        QTest::newRow("1366x768") << QRect(0, 0, 1366, 728) << QSize(1150, 680);
        QTest::newRow("1920x1080 a 150%") << QRect(0, 0, 1280, 680) << QSize(1150, 640);
        // The area starts at x 60; only its size counts, so the result matches a full 1280x720
        // screen.
        QTest::newRow("1280x720, barra à esquerda") << QRect(60, 0, 1220, 720) << QSize(1150, 680);
        QTest::newRow("1024x600") << QRect(0, 0, 1024, 560) << QSize(1008, 520);
    }
    void tamanho_inicial_cabe_na_area()
    {
        QFETCH(QRect, area);
        QFETCH(QSize, esperado);
        QCOMPARE(app::caber_na_area(app::TAMANHO_INICIAL, area), esperado);
        // On any area the minimum height stays within the initial one, so a first start never
        // opens below its own minimum.
        QVERIFY(app::caber_na_area(app::TAMANHO_MINIMO, area).height() <= esperado.height());
    }

    // Alt and a letter reach every tab and the main buttons; on screen at one
    // time no letter serves two controls.
    void atalhos_sem_repeticao()
    {
        teste::AmbienteIsolado ambiente;
        auto dados = acme();
        // Lucro Presumido, a regime other than the default Simples.
        dados["regime"] = "presumido";
        ce::ativar(criar_empresa_completa(dados));
        Respondedor respondedor;
        auto janela = abrir(respondedor, false);
        // Each tab's exact title with its '&' letter, looked up through the tab widget rather than
        // by position.
        const std::pair<QWidget*, const char*> titulos[] = {
            {janela->aba_avulsa, "  &Emitir NFS-e  "},    {janela->aba_lote, "  Emitir em &lote  "},
            {janela->aba_empresa, "  &Minha empresa  "},  {janela->aba_historico, "  &Histórico  "},
            {janela->aba_baixar, "  &Baixar XML  "},
        };
        for (const auto& [aba, titulo] : titulos)
            QCOMPARE(janela->abas->tabText(janela->abas->indexOf(aba)), QString::fromUtf8(titulo));
        // The batch tab's import button carries the digit 2 as its Alt key.
        QCOMPARE(janela->lote->btn_importar->text(), QStringLiteral("&2. Importar planilha"));

        // For each current tab, letters are collected from every tab title and every button
        // visible then; a letter met twice fails and names both texts.
        for (int aba = 0; aba < janela->abas->count(); ++aba) {
            janela->abas->setCurrentIndex(aba);
            QMap<QChar, QString> vistos;
            const auto anotar = [&](const QString& texto) {
                const QChar letra = letra_de_atalho(texto);
                // Texts with no Alt letter are skipped.
                if (letra.isNull())
                    return;
                QVERIFY2(!vistos.contains(letra), qPrintable(QStringLiteral("Alt+%1: \"%2\" e \"%3\"")
                                                                  .arg(letra, vistos.value(letra), texto)));
                vistos.insert(letra, texto);
            };
            for (int i = 0; i < janela->abas->count(); ++i)
                anotar(janela->abas->tabText(i));
            // isVisibleTo excludes buttons on tabs not shown, since only controls on screen
            // together can clash.
            for (const QAbstractButton* botao : janela->findChildren<QAbstractButton*>())
                if (botao->isVisibleTo(janela.get()))
                    anotar(botao->text());
        }
    }

    // Real keystrokes: Alt and a tab's letter brings it forward; Enter on a
    // focused button presses it.
    void teclas_de_atalho_e_enter()
    {
        teste::AmbienteIsolado ambiente;
        ce::ativar(criar_empresa_completa(acme()));
        Respondedor respondedor;
        auto janela = abrir(respondedor, false);
        // Key events only reach shortcuts in the active window, so activation is awaited before
        // any key is sent.
        janela->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(janela.get()));

        // Alt+M reaches "&Minha empresa" and Alt+E "&Emitir NFS-e", matching the marks in the
        // titles.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_M, Qt::AltModifier);
        QCOMPARE(janela->abas->currentWidget(), janela->aba_empresa);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::AltModifier);
        QCOMPARE(janela->abas->currentWidget(), janela->aba_avulsa);

        app::AbaAvulsa& avulsa = *janela->avulsa;
        // A name is typed so that clearing has something visible to remove.
        QTest::keyClicks(avulsa.campo_nome, QStringLiteral("Fulano"));
        QPushButton* limpar = nullptr;
        // Found by its raw text, '&' mark included.
        for (QPushButton* botao : janela->aba_avulsa->findChildren<QPushButton*>())
            if (botao->text() == QStringLiteral("Limp&ar"))
                limpar = botao;
        QVERIFY(limpar != nullptr);
        limpar->setFocus();
        // Return on a focused push button presses it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Retried until the clear shows; the pointer is tested before it is used.
        QTRY_VERIFY(avulsa.campo_nome && avulsa.campo_nome->text().isEmpty());
    }

    // Tab walks each form in reading order, field after field; the scroll
    // area around a long form never takes a Tab of its own.
    void ordem_do_tab()
    {
        teste::AmbienteIsolado ambiente;
        ce::ativar(criar_empresa_completa(acme()));
        Respondedor respondedor;
        auto janela = abrir(respondedor, false);
        janela->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(janela.get()));
        // Focuses `primeiro`, then presses Tab passos − 1 times, recording the focused widget each
        // time; the result has `passos` entries, the start included.
        const auto percorrer = [](QWidget* primeiro, int passos) {
            primeiro->setFocus();
            std::vector<QWidget*> vistos{QApplication::focusWidget()};
            for (int i = 1; i < passos; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                vistos.push_back(QApplication::focusWidget());
            }
            return vistos;
        };

        const app::AbaAvulsa& a = *janela->avulsa;
        // The single-note form in reading order, ending at the issue button.
        const std::vector<QWidget*> avulsa{a.campo_documento, a.campo_nome,     a.campo_cep,       a.campo_numero,
                                           a.campo_complemento, a.campo_email,  a.combo_favoritos, a.btn_favoritos,
                                           a.campo_ctribnac,  a.campo_nbs,      a.campo_descricao, a.campo_valor,
                                           a.campo_competencia, a.marcar_iss,   a.campo_aliquota,  a.btn_emitir};
        // From the tab titles the next Tab is the form's first field.
        std::vector<QWidget*> desde_as_abas{janela->abas->tabBar()};
        desde_as_abas.insert(desde_as_abas.end(), avulsa.begin(), avulsa.end());
        // Starting on the tab bar, the first Tab must land on the form's first field.
        QCOMPARE(percorrer(janela->abas->tabBar(), static_cast<int>(desde_as_abas.size())), desde_as_abas);

        // Same walk on the company tab, where the e-mail button sits outside the generated form,
        // just before Salvar.
        janela->abas->setCurrentWidget(janela->aba_empresa);
        const auto& e = janela->minha_empresa->ui;
        const std::vector<QWidget*> empresa{e.tipo_empresa, e.cnpj, e.razao_social, e.municipio, e.regime_simples,
                                            e.serie, e.inscricao_municipal, e.proximo_ndps, e.trib_simples,
                                            e.btn_favoritos, e.btn_abrir_pasta, e.pasta_saida, e.btn_escolher_pasta,
                                            e.homologacao, e.acesso_proprio, e.btn_certificado,
                                            janela->minha_empresa->btn_email, e.btn_salvar};
        desde_as_abas = {janela->abas->tabBar()};
        desde_as_abas.insert(desde_as_abas.end(), empresa.begin(), empresa.end());
        QCOMPARE(percorrer(janela->abas->tabBar(), static_cast<int>(desde_as_abas.size())), desde_as_abas);
    }

    void empresa_completa_abre_sem_boas_vindas()
    {
        teste::AmbienteIsolado ambiente;
        auto dados = acme();
        // Production with Lucro Presumido, so the banner shows the real-notes warning and the
        // regime.
        dados["producao"] = true;
        dados["regime"] = "presumido";
        ce::ativar(criar_empresa_completa(dados));
        Respondedor respondedor;
        auto janela = abrir(respondedor, false);

        QVERIFY(!janela->boas_vindas_pendente());
        // Lets pending events run before checking that no box was recorded.
        QCoreApplication::processEvents();
        QVERIFY(respondedor.vistas.empty());
        // A complete company opens on the first tab, not on the company tab.
        QCOMPARE(janela->abas->currentIndex(), 0);
        QVERIFY(janela->_cadastro_completo());
        QCOMPARE(janela->combo_empresas->currentText(), QStringLiteral("ACME SERVICOS — 11.222.333/0001-81"));
        QCOMPARE(janela->faixa_ambiente->text(),
                 QStringLiteral("PRODUÇÃO — as notas emitidas são REAIS e têm valor fiscal   |   Lucro Presumido"));
    }

    // A proxy access with a municipality, but no office company and no certificate file, is still
    // incomplete, so the window opens on the company tab with the welcome box.
    void procuracao_sem_escritorio_esta_incompleta()
    {
        teste::AmbienteIsolado ambiente;
        auto dados = acme();
        dados["acesso"] = "procuracao";
        dados["municipio_codigo"] = "4104808";
        ce::ativar(ce::criar_empresa(dados));
        Respondedor respondedor;
        auto janela = abrir(respondedor);

        QVERIFY(!janela->_cadastro_completo());
        QCOMPARE(janela->abas->currentWidget(), janela->aba_empresa);
    }

    void rotulo_da_empresa_data()
    {
        QTest::addColumn<QString>("cnpj");
        QTest::addColumn<QString>("razao_social");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("acesso");
        QTest::addColumn<QString>("rotulo");
        // Each row is the label the selector shows: the CNPJ formatted as 11.222.333/0001-81, a
        // placeholder for a missing name, an ESCRITÓRIO: prefix and a "(procuração)" suffix after
        // two spaces.
        QTest::newRow("em branco") << ""
                                   << ""
                                   << "empresa"
                                   << "proprio" << EMPRESA_EM_BRANCO;
        QTest::newRow("com nome") << "11222333000181"
                                  << "ACME"
                                  << "empresa"
                                  << "proprio"
                                  << "ACME — 11.222.333/0001-81";
        QTest::newRow("sem nome") << "11222333000181"
                                  << ""
                                  << "empresa"
                                  << "proprio"
                                  << "(sem razão social) — 11.222.333/0001-81";
        QTest::newRow("escritório") << "11222333000181"
                                    << "CONTAB"
                                    << "escritorio"
                                    << "proprio"
                                    << "ESCRITÓRIO: CONTAB — 11.222.333/0001-81";
        QTest::newRow("procuração") << "11222333000181"
                                    << "ACME"
                                    << "empresa"
                                    << "procuracao"
                                    << "ACME — 11.222.333/0001-81  (procuração)";
    }

    void rotulo_da_empresa()
    {
        QFETCH(QString, cnpj);
        QFETCH(QString, razao_social);
        QFETCH(QString, tipo);
        QFETCH(QString, acesso);
        QFETCH(QString, rotulo);
        // The entry is built in memory and no file is touched, so no isolated environment is
        // needed.
        ce::EntradaEmpresa entrada;
        entrada.id = "empresa_1";
        entrada.cnpj = cnpj.toStdString();
        entrada.razao_social = razao_social.toStdString();
        entrada.tipo = tipo.toStdString();
        entrada.acesso = acesso.toStdString();
        QCOMPARE(QString::fromStdString(App::_rotulo_empresa(entrada)), rotulo);
    }

    void trocar_de_empresa_em_branco_a_remove()
    {
        teste::AmbienteIsolado ambiente;
        ce::preparar(); // the blank company of the first start, active
        // Registered but not activated; the blank company stays active.
        const auto registrada = ce::criar_empresa(acme());
        Respondedor respondedor;
        auto janela = abrir(respondedor);
        // The registered company is listed first and the blank one last.
        QCOMPARE(itens_do_seletor(*janela),
                 (QStringList{QStringLiteral("ACME SERVICOS — 11.222.333/0001-81"), EMPRESA_EM_BRANCO}));

        escolher_no_seletor(*janela, 0);

        // Leaving the blank company deletes it, and the chosen one becomes active.
        QCOMPARE(utils::id_empresa_ativa(), registrada);
        QCOMPARE(ids_das_empresas(), std::vector<std::string>{registrada});
        QCOMPARE(itens_do_seletor(*janela), QStringList{QStringLiteral("ACME SERVICOS — 11.222.333/0001-81")});
        // The window's in-memory configuration is reloaded for the new company.
        QCOMPARE(QString::fromStdString(janela->config_emp["cnpj"].get<std::string>()),
                 QStringLiteral("11222333000181"));
    }

    void escolher_a_empresa_ativa_nada_faz()
    {
        teste::AmbienteIsolado ambiente;
        const auto ativa = ce::criar_empresa(acme());
        ce::ativar(ativa);
        ce::criar_empresa({{"cnpj", "99888777000166"}, {"razao_social", "BETA"}});
        Respondedor respondedor;
        auto janela = abrir(respondedor);
        janela->config_emp["so_na_memoria"] = true; // a reload would drop it
        // Set to the first tab so any tab switch caused by the pick would show.
        janela->abas->setCurrentIndex(0);

        escolher_no_seletor(*janela, 0);

        // The marker survives, so picking the active company did not reload its configuration.
        QVERIFY(janela->config_emp.contains("so_na_memoria"));
        QCOMPARE(janela->abas->currentIndex(), 0);
        QCOMPARE(utils::id_empresa_ativa(), ativa);
        QCOMPARE(ids_das_empresas().size(), std::size_t{2});
        QVERIFY(respondedor.vistas.empty());
    }

    void nova_empresa_com_a_ativa_em_branco_nao_cria_outra()
    {
        teste::AmbienteIsolado ambiente;
        Respondedor respondedor;
        auto janela = abrir(respondedor);
        janela->abas->setCurrentIndex(0);

        // With the blank company active, the button reuses it: no new company, only the company
        // tab and a hint box.
        QTest::mouseClick(janela->btn_nova_empresa, Qt::LeftButton);

        QCOMPARE(ids_das_empresas(), std::vector<std::string>{"empresa_1"});
        QCOMPARE(janela->abas->currentWidget(), janela->aba_empresa);
        QCOMPARE(respondedor.vistas.size(), std::size_t{1});
        QCOMPARE(respondedor.vistas[0].texto,
                 QStringLiteral("Nova empresa: preencha CNPJ, município e regime, selecione o certificado digital e "
                                "clique em Salvar cadastro.\n\nAs outras empresas continuam na lista 'Empresa "
                                "emissora'."));
    }

    void nova_empresa_com_a_ativa_cadastrada_cria_e_ativa()
    {
        teste::AmbienteIsolado ambiente;
        ce::ativar(criar_empresa_completa(acme()));
        Respondedor respondedor;
        auto janela = abrir(respondedor, false);

        QTest::mouseClick(janela->btn_nova_empresa, Qt::LeftButton);

        // A complete active company makes the button create a second, blank one and activate it.
        QCOMPARE(ids_das_empresas().size(), std::size_t{2});
        QVERIFY(ce::em_branco(lumeva::teste::empresa_ativa()));
        QCOMPARE(janela->combo_empresas->currentText(), EMPRESA_EM_BRANCO);
        QCOMPARE(janela->abas->currentWidget(), janela->aba_empresa);
        QCOMPARE(respondedor.vistas.size(), std::size_t{1});
    }

    void excluir_a_unica_empresa_em_branco()
    {
        teste::AmbienteIsolado ambiente;
        Respondedor respondedor;
        auto janela = abrir(respondedor);

        // The only company is blank, so there is nothing to delete and an information box says so.
        QTest::mouseClick(janela->btn_excluir_empresa, Qt::LeftButton);

        QCOMPARE(respondedor.vistas.size(), std::size_t{1});
        QCOMPARE(respondedor.vistas[0].texto, QStringLiteral("Não há empresa cadastrada para excluir."));
        QCOMPARE(respondedor.vistas[0].icone, QMessageBox::Information);
        QCOMPARE(ids_das_empresas(), std::vector<std::string>{"empresa_1"});
    }

    void excluir_em_branco_com_outras_sem_perguntar()
    {
        teste::AmbienteIsolado ambiente;
        ce::preparar();
        const auto registrada = ce::criar_empresa(acme());
        Respondedor respondedor;
        auto janela = abrir(respondedor);

        // A blank company is deleted without asking when others exist, and one of them becomes
        // active.
        QTest::mouseClick(janela->btn_excluir_empresa, Qt::LeftButton);

        QVERIFY(respondedor.vistas.empty());
        QCOMPARE(ids_das_empresas(), std::vector<std::string>{registrada});
        QCOMPARE(utils::id_empresa_ativa(), registrada);
        QCOMPARE(janela->combo_empresas->count(), 1);
    }

    void excluir_com_historico_de_homologacao_pergunta_uma_vez()
    {
        teste::AmbienteIsolado ambiente;
        const auto id = criar_empresa_completa(acme());
        ce::ativar(id);
        // One homologation note issued and one production note rejected: no real note was issued,
        // so only the first question comes.
        escrever_historico(id, nlohmann::ordered_json::array(
                                   {entrada_historico(false, "emitida"), entrada_historico(true, "rejeitada")}));
        // No is the first answer, so the first click deletes nothing.
        Respondedor respondedor({QMessageBox::No});
        auto janela = abrir(respondedor, false);
        const QString pergunta =
            QStringLiteral("Excluir a empresa\nACME SERVICOS — 11.222.333/0001-81?\n\nVai ser apagado deste "
                           "computador:\n  • o cadastro da empresa\n  • a cópia do certificado digital e a senha "
                           "guardada\n  • o histórico de notas enviadas por ela\n\nNÃO é apagada a pasta da empresa "
                           "(planilha, notas emitidas e XML baixados), e nada muda no sistema nacional da NFS-e.\n\n"
                           "Não tem como desfazer.");

        QTest::mouseClick(janela->btn_excluir_empresa, Qt::LeftButton);
        QCOMPARE(respondedor.vistas.size(), std::size_t{1});
        QCOMPARE(respondedor.vistas[0].texto, pergunta);
        QCOMPARE(respondedor.vistas[0].icone, QMessageBox::Warning);
        // No is the default button, so Enter alone never deletes.
        QCOMPARE(respondedor.vistas[0].padrao, QMessageBox::No);
        QCOMPARE(ids_das_empresas(), std::vector<std::string>{id});

        respondedor.vistas.clear();
        // Yes confirms, and Ok closes the "Empresa excluída" box that follows.
        respondedor.responder_com({QMessageBox::Yes, QMessageBox::Ok});
        QTest::mouseClick(janela->btn_excluir_empresa, Qt::LeftButton);
        QCOMPARE(respondedor.vistas.size(), std::size_t{2});
        QCOMPARE(respondedor.vistas[1].texto, QStringLiteral("Empresa excluída:\nACME SERVICOS — 11.222.333/0001-81"));
        QCOMPARE(respondedor.vistas[1].icone, QMessageBox::Information);
        // The last company gone, a new blank one takes its place.
        QCOMPARE(ids_das_empresas().size(), std::size_t{1});
        // The deleted company was the only one, so a blank one replaces it and becomes active.
        QVERIFY(ce::em_branco(lumeva::teste::empresa_ativa()));
        QCOMPARE(itens_do_seletor(*janela), QStringList{EMPRESA_EM_BRANCO});
        QCOMPARE(janela->abas->currentWidget(), janela->aba_empresa);
    }

    void excluir_com_nota_real_pergunta_duas_vezes()
    {
        teste::AmbienteIsolado ambiente;
        const auto id = criar_empresa_completa(acme());
        const auto outra = ce::criar_empresa({{"cnpj", "99888777000166"}, {"razao_social", "BETA"}});
        ce::ativar(id);
        // Production issued, production "incerta" and homologation issued: the second question
        // counts 1 real note, so only the production entry in situation "emitida" is counted.
        escrever_historico(
            id, nlohmann::ordered_json::array({entrada_historico(true, "emitida"), entrada_historico(true, "incerta"),
                                               entrada_historico(false, "emitida")}));
        // Yes to the first question and No to the second: nothing is deleted.
        Respondedor respondedor({QMessageBox::Yes, QMessageBox::No});
        auto janela = abrir(respondedor, false);
        const QString segunda = QStringLiteral(
            "Essa empresa tem 1 nota(s) REAL(IS) no histórico.\n\nSem o histórico, o programa não consegue mais avisar "
            "se uma nota repetida for importada de novo.\n\nExcluir mesmo assim?");

        QTest::mouseClick(janela->btn_excluir_empresa, Qt::LeftButton);
        QCOMPARE(respondedor.vistas.size(), std::size_t{2});
        QCOMPARE(respondedor.vistas[1].texto, segunda);
        QCOMPARE(respondedor.vistas[1].icone, QMessageBox::Warning);
        QCOMPARE(respondedor.vistas[1].padrao, QMessageBox::No);
        QCOMPARE(ids_das_empresas().size(), std::size_t{2});

        respondedor.vistas.clear();
        // Yes to both questions and Ok to the result box.
        respondedor.responder_com({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok});
        QTest::mouseClick(janela->btn_excluir_empresa, Qt::LeftButton);
        QCOMPARE(respondedor.vistas.size(), std::size_t{3});
        // With another company present, that one becomes active instead of a new blank one.
        QCOMPARE(ids_das_empresas(), std::vector<std::string>{outra});
        QCOMPARE(utils::id_empresa_ativa(), outra);
        QCOMPARE(janela->combo_empresas->currentText(), QStringLiteral("BETA — 99.888.777/0001-66"));
    }

    void acoes_postadas_entre_duas_passagens_rodam_na_seguinte_em_ordem()
    {
        teste::AmbienteIsolado ambiente;
        Respondedor respondedor;
        auto janela = abrir(respondedor);
        std::vector<int> ordem;

        // Posts from a thread other than the interface thread; the actions capture `ordem` and are
        // run later on the interface thread.
        std::thread trabalhador([&] {
            for (int i = 1; i <= 5; ++i)
                janela->trabalhos.fila().postar([&ordem, i] { ordem.push_back(i); });
        });
        trabalhador.join();
        QVERIFY(ordem.empty()); // only the interface thread runs them

        // processar runs everything queued now, first posted first.
        janela->trabalhos.processar();
        QCOMPARE(ordem, (std::vector<int>{1, 2, 3, 4, 5}));
        QVERIFY(janela->trabalhos.fila().vazia());

        // The drain keeps running on its own.
        janela->trabalhos.fila().postar([&ordem] { ordem.push_back(6); });
        // Nothing is called by hand this time; the window's own drain picks the action up.
        QTRY_COMPARE(ordem.size(), std::size_t{6});
    }

    void acao_que_falha_nao_para_a_fila()
    {
        teste::AmbienteIsolado ambiente;
        Respondedor respondedor;
        auto janela = abrir(respondedor);
        std::vector<int> ordem;

        // The throwing action is posted first, so the next one shows that the drain carries on
        // past a failure.
        janela->trabalhos.fila().postar([] { throw std::runtime_error("quebrou"); });
        janela->trabalhos.fila().postar([&ordem] { ordem.push_back(1); });
        QTRY_COMPARE(ordem.size(), std::size_t{1});
        QTRY_COMPARE(respondedor.vistas.size(), std::size_t{1});
        // The failure reaches the user as a Critical box, with the text texto_falha gives a
        // std::runtime_error.
        QCOMPARE(respondedor.vistas[0].texto, QStringLiteral("runtime_error: quebrou"));
        QCOMPARE(respondedor.vistas[0].icone, QMessageBox::Critical);

        // After the failure the queue keeps working for later posts.
        janela->trabalhos.fila().postar([&ordem] { ordem.push_back(2); });
        QTRY_COMPARE(ordem.size(), std::size_t{2});
    }

    void trabalho_em_segundo_plano()
    {
        teste::AmbienteIsolado ambiente;
        Respondedor respondedor;
        auto janela = abrir(respondedor);
        const auto thread_da_interface = std::this_thread::get_id();
        std::thread::id thread_do_trabalho;
        bool resultado_chegou = false;

        // The mail function is copied into the job, so the job can post back to the interface
        // thread from its own thread.
        janela->trabalhos.em_segundo_plano([&, posta = janela->correio()] {
            thread_do_trabalho = std::this_thread::get_id();
            posta([&resultado_chegou] { resultado_chegou = true; });
        });
        QTRY_VERIFY(resultado_chegou);
        // em_andamento returns to 0 once the job has ended.
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0);
        QVERIFY(thread_do_trabalho != thread_da_interface);

        // A failure that a job lets escape still reaches the user and leaves
        // whichever busy mode the job was in.
        janela->lote->ocupado(true, QStringLiteral("Emitindo..."), true);
        janela->trabalhos.em_segundo_plano([] { throw ErroValidacao("O certificado venceu."); });
        QTRY_COMPARE(respondedor.vistas.size(), std::size_t{1});
        // An ErroValidacao is shown as its bare message, with no type name.
        QCOMPARE(respondedor.vistas[0].texto, QStringLiteral("O certificado venceu."));
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0);
        QVERIFY(!janela->trabalhos.ocupado());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(janela->btn_nova_empresa->isEnabled());

        // Download mode this time: the escaping failure also leaves it.
        janela->_ocupado_download(true);
        janela->trabalhos.em_segundo_plano([] { throw std::runtime_error("sem rede"); });
        QTRY_COMPARE(respondedor.vistas.size(), std::size_t{2});
        QVERIFY(!janela->trabalhos.ocupado());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(janela->combo_empresas->isEnabled());
    }

    void modos_ocupado_data()
    {
        QTest::addColumn<app::Modo>("modo");
        QTest::newRow("download") << app::Modo::download;
        QTest::newRow("verificação de incertas") << app::Modo::verificacao;
        QTest::newRow("cancelamento") << app::Modo::evento;
        QTest::newRow("nota avulsa") << app::Modo::avulsa;
        QTest::newRow("lista de clientes") << app::Modo::lista_clientes;
        QTest::newRow("lote") << app::Modo::lote;
    }
    void modos_ocupado()
    {
        QFETCH(app::Modo, modo);
        teste::AmbienteIsolado ambiente;
        Respondedor respondedor;
        auto janela = abrir(respondedor);
        App& j = *janela;

        // A mode leaves the batch's own controls as they are; only the batch tab drives them.
        j.lote->btn_emitir->setEnabled(true);
        j.lote->barra_progresso->setValue(1);
        j.lote->status_lote->setText(QStringLiteral("antes"));
        // Enters the mode directly, without running a job.
        j.trabalhos.entrar(modo);
        livres(j, false);
        QVERIFY(j.lote->btn_emitir->isEnabled());
        QVERIFY(!j.lote->btn_parar->isEnabled());
        QCOMPARE(j.lote->barra_progresso->value(), 1);
        QCOMPARE(j.lote->status_lote->text(), QStringLiteral("antes"));
        // Every start asks the runner.
        QVERIFY(!j.trabalhos.iniciar(app::Modo::download, [] {}));

        // Disabled before terminar and still disabled after: leaving a mode does not restore the
        // batch's issue button.
        j.lote->btn_emitir->setEnabled(false);
        j.trabalhos.terminar();
        livres(j, true);
        QVERIFY(!j.lote->btn_emitir->isEnabled());
        // Entering and leaving a mode shows no box.
        QVERIFY(respondedor.vistas.empty());
    }

    void modo_do_lote()
    {
        teste::AmbienteIsolado ambiente;
        Respondedor respondedor;
        auto janela = abrir(respondedor);
        App& j = *janela;

        // Reading a spreadsheet: no stop.
        j.lote->btn_emitir->setEnabled(true);
        j.lote->barra_progresso->setRange(0, 10);
        j.lote->barra_progresso->setValue(7);
        // Reading without stop: issue and stop are disabled, progress resets to 0 and the status
        // takes the given text.
        j.lote->ocupado(true, QStringLiteral("Lendo planilha"));
        livres(j, false);
        QVERIFY(!j.lote->btn_emitir->isEnabled());
        QVERIFY(!j.lote->btn_parar->isEnabled());
        QCOMPARE(j.lote->barra_progresso->value(), 0);
        QCOMPARE(j.lote->status_lote->text(), QStringLiteral("Lendo planilha"));

        // progresso(2, 5) sets the maximum to 5 and the value to 2.
        j.lote->progresso(2, 5);
        QCOMPARE(j.lote->barra_progresso->maximum(), 5);
        QCOMPARE(j.lote->barra_progresso->value(), 2);
        // A total of zero gives maximum 1, not 0; a 0–0 range would turn the bar into Qt's busy
        // indicator.
        j.lote->progresso(0, 0);
        QCOMPARE(j.lote->barra_progresso->maximum(), 1);

        // Leaving reading frees the window but does not re-enable issuing.
        j.lote->ocupado(false);
        livres(j, true);
        QVERIFY(!j.lote->btn_emitir->isEnabled());
        QVERIFY(!j.lote->btn_parar->isEnabled());
        QCOMPARE(j.lote->status_lote->text(), QStringLiteral("Lendo planilha")); // empty text leaves it

        // Issuing: "Parar" enabled.
        j.lote->ocupado(true, QStringLiteral("Emitindo..."), true);
        livres(j, false);
        QVERIFY(j.lote->btn_parar->isEnabled());
        j.lote->ocupado(false, QStringLiteral("fim"));
        QVERIFY(!j.lote->btn_parar->isEnabled());
        QCOMPARE(j.lote->status_lote->text(), QStringLiteral("fim"));

        // A failure leaves the batch mode, keeps the status line and shows the error.
        j.lote->ocupado(true, QStringLiteral("Emitindo..."), true);
        // falha leaves the mode, keeps "Emitindo..." and shows the message as Critical.
        j.lote->falha(QStringLiteral("Não deu."));
        livres(j, true);
        QCOMPARE(j.lote->status_lote->text(), QStringLiteral("Emitindo..."));
        QCOMPARE(respondedor.vistas.size(), std::size_t{1});
        QCOMPARE(respondedor.vistas[0].texto, QStringLiteral("Não deu."));
        QCOMPARE(respondedor.vistas[0].icone, QMessageBox::Critical);
    }

    void nao_troca_de_empresa_com_trabalho_em_andamento()
    {
        teste::AmbienteIsolado ambiente;
        const auto ativa = criar_empresa_completa(acme());
        ce::ativar(ativa);
        ce::criar_empresa({{"cnpj", "99888777000166"}, {"razao_social", "BETA"}});
        Respondedor respondedor;
        auto janela = abrir(respondedor, false);
        // Download mode disables both company buttons.
        janela->_ocupado_download(true);

        QTest::mouseClick(janela->btn_nova_empresa, Qt::LeftButton);
        QTest::mouseClick(janela->btn_excluir_empresa, Qt::LeftButton);
        QCOMPARE(ids_das_empresas().size(), std::size_t{2});
        QCOMPARE(utils::id_empresa_ativa(), ativa);
        QVERIFY(respondedor.vistas.empty()); // disabled: the clicks never arrive
        // Download mode is left so the window is idle when it is destroyed.
        janela->_ocupado_download(false);
    }

    // Whatever the system's language, Qt's own texts come in Portuguese.
    void textos_do_qt_em_portugues_data()
    {
        QTest::addColumn<QLocale>("sistema");
        QTest::newRow("português do Brasil") << QLocale(QLocale::Portuguese, QLocale::Brazil);
        QTest::newRow("português de Portugal") << QLocale(QLocale::Portuguese, QLocale::Portugal);
        QTest::newRow("inglês") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("alemão") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("C") << QLocale::c();
    }

    void textos_do_qt_em_portugues()
    {
        QFETCH(QLocale, sistema);
        // The result is kept in a local until the slot ends, and the translations are checked
        // while it is held.
        const auto traducao = app::traduzir_qt(sistema);
        QVERIFY2(traducao != nullptr, "Qt's Portuguese catalogue is not installed (scripts/instalar_dependencias.sh)");
        // Standard dialog button texts come from the QPlatformTheme context.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Sim"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Procurar em:"));
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Copiar"));
    }

    void pergunta_responde_sim_e_nao()
    {
        // An English system locale, set before the window exists, still gives Portuguese buttons.
        const auto traducao = app::traduzir_qt(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(traducao != nullptr);
        teste::AmbienteIsolado ambiente;
        ce::ativar(criar_empresa_completa(acme()));
        // No is clicked, so the company stays.
        Respondedor respondedor({QMessageBox::No});
        auto janela = abrir(respondedor, false);

        QTest::mouseClick(janela->btn_excluir_empresa, Qt::LeftButton);
        QCOMPARE(respondedor.vistas.size(), std::size_t{1});
        QStringList botoes = respondedor.vistas[0].botoes;
        // Sorted, since button order depends on the platform.
        botoes.sort();
        QCOMPARE(botoes, (QStringList{QStringLiteral("Não"), QStringLiteral("Sim")}));
    }

    void texto_de_falha_do_trabalho()
    {
        // ErroValidacao gives its bare message; other standard exceptions give their type name, a
        // colon and the message.
        QCOMPARE(app::texto_falha(ErroValidacao("Planilha sem notas.")), std::string("Planilha sem notas."));
        QCOMPARE(app::texto_falha(std::runtime_error("sem rede")), std::string("runtime_error: sem rede"));
        QCOMPARE(app::texto_falha(std::out_of_range("fora")), std::string("out_of_range: fora"));
        // A filesystem_error for a permission refusal becomes a plain sentence naming its first
        // path as the user sees it.
        const std::filesystem::filesystem_error negado("cannot create directories", "/dados/empresas",
                                                       std::make_error_code(std::errc::permission_denied));
        QCOMPARE(app::texto_falha(negado), "Sem permissão para usar \"" + utils::texto_para_usuario("/dados/empresas") +
                                               "\". Confira as permissões da pasta e se o arquivo não está aberto "
                                               "em outro programa.");
    }

    void abrir_pasta_que_nao_existe()
    {
        teste::AmbienteIsolado ambiente;
        Respondedor respondedor;
        auto janela = abrir(respondedor);

        // An empty path and a path that does not exist both get the same information box.
        janela->_abrir({});
        janela->_abrir(ambiente.raiz() / "nao_existe");

        QCOMPARE(respondedor.vistas.size(), std::size_t{2});
        for (const auto& vista : respondedor.vistas) {
            QCOMPARE(vista.texto, QStringLiteral("A pasta ainda não existe (é criada ao salvar o cadastro)."));
            QCOMPARE(vista.icone, QMessageBox::Information);
        }
    }

    void cores_das_situacoes()
    {
        // "conferir" has its own fixed colour; "erro" and "rejeitada" share one.
        QCOMPARE(app::cor_situacao("conferir"), std::optional<QColor>(QColor(0xF5, 0xB0, 0x41)));
        QCOMPARE(app::cor_situacao("erro"), app::cor_situacao("rejeitada"));
        // An empty optional leaves the table's default colour.
        QCOMPARE(app::cor_situacao("nao_emitida"), std::optional<QColor>()); // the table's default
    }

    void dica_aparece_e_some()
    {
        // A bare widget: the tooltip needs neither App nor an isolated environment.
        QWidget janela;
        janela.resize(300, 200);
        auto* botao = new QPushButton(QStringLiteral("?"), &janela);
        botao->move(40, 30);
        auto* dica = new app::Dica(*botao, QStringLiteral("Primeira linha\nSegunda"));
        janela.show();
        QVERIFY(QTest::qWaitForWindowExposed(&janela));
        // The help button gets the what's-this cursor.
        QCOMPARE(botao->cursor().shape(), Qt::WhatsThisCursor);

        // Local, scene and global points all at (2, 2) inside the button.
        QEnterEvent entrada(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(botao, &entrada);
        // Entering only schedules the show; no window exists yet, and one appears after the delay.
        QVERIFY(dica->exibicao_pendente());
        QVERIFY(dica->janela() == nullptr);
        QTRY_VERIFY(dica->janela() != nullptr);
        const QPoint canto = botao->mapToGlobal(QPoint(0, 0));
        // Placed 12 px right of the button's left edge and 4 px below its bottom: a button at
        // global (100, 50) and 30 px high gives (112, 84).
        QCOMPARE(dica->janela()->pos(), QPoint(canto.x() + 12, canto.y() + botao->height() + 4));
        QCOMPARE(dica->janela()->text(), QStringLiteral("Primeira linha\nSegunda"));

        QEvent saida(QEvent::Leave);
        QApplication::sendEvent(botao, &saida);
        // Leaving closes the shown tooltip at once.
        QVERIFY(dica->janela() == nullptr);

        // Leaving before the delay cancels the show.
        QApplication::sendEvent(botao, &entrada);
        QApplication::sendEvent(botao, &saida);
        // Leaving before the delay drops the pending show, and no window appears afterwards.
        QVERIFY(!dica->exibicao_pendente());
        QCoreApplication::processEvents();
        QVERIFY(dica->janela() == nullptr);
    }

    void imagens_ausentes_sao_ignoradas()
    {
        teste::PastaTemporaria pasta;
        const auto invalido = pasta.caminho() / "lumeva.ico";
        // A file with a .ico name but text content yields a null icon.
        teste::escrever_arquivo(invalido, "isto não é um ícone");
        QVERIFY(app::icone_do_arquivo(QString::fromStdString(invalido.string())).isNull());
        QVERIFY(app::icone_do_arquivo(QStringLiteral("/nao/existe.ico")).isNull());
        QVERIFY(app::imagem_do_arquivo(QStringLiteral("/nao/existe.png"), 56, 1.0).isNull());
        // The shipped ones load.
        const auto recurso = [](const char* nome) { return QString::fromStdString(utils::recurso(nome).string()); };
        QVERIFY(!app::icone_do_arquivo(recurso("lumeva.ico")).isNull());
        // The image is scaled to the requested 56 px height at scale 1.0.
        QCOMPARE(app::imagem_do_arquivo(recurso("logo_lumeva.png"), 56, 1.0).height(), 56);
    }

    // Screenshots to look at: set LUMEVA_CAPTURAS to a folder and run under a real display.
    void capturas_de_tela()
    {
        // Skipped unless the variable names a folder.
        const QString pasta = qEnvironmentVariable("LUMEVA_CAPTURAS");
        if (pasta.isEmpty())
            QSKIP("LUMEVA_CAPTURAS not set");
        teste::AmbienteIsolado ambiente;
        auto dados = acme();
        dados["razao_social"] = "CONSULTORIA EXEMPLO EM GESTAO EMPRESARIAL E TRIBUTARIA LTDA";
        ce::ativar(criar_empresa_completa(dados));
        // A second company of the office type, so the selector has two entries.
        ce::criar_empresa({{"cnpj", "99888777000166"}, {"razao_social", "BETA"}, {"tipo", "escritorio"}});
        Respondedor respondedor;
        auto janela = abrir(respondedor, false);
        janela->abas->setCurrentWidget(janela->aba_lote);
        QVERIFY(QTest::qWaitForWindowExposed(janela.get()));
        // Two window sizes, each saved as a separate picture.
        for (const QSize tamanho : {QSize(1150, 680), QSize(900, 560)}) {
            janela->resize(tamanho);
            // Lets layout and painting settle after the resize.
            QTest::qWait(200);
            // For example "<pasta>/janela_900x560.png".
            const QString nome =
                QStringLiteral("%1/janela_%2x%3.png").arg(pasta).arg(tamanho.width()).arg(tamanho.height());
            QVERIFY(janela->grab().save(nome));
        }
        // Production is switched on in memory only, and the banner is refreshed to show it.
        janela->config_emp["producao"] = true;
        janela->_atualizar_faixa_ambiente();
        QTest::qWait(100);
        QVERIFY(janela->grab().save(pasta + QStringLiteral("/janela_producao.png")));
    }
};

// QTEST_MAIN creates the QApplication and runs each slot; the moc include is needed because
// AppTeste has Q_OBJECT in a .cpp file.
QTEST_MAIN(AppTeste)
#include "app_test.moc"
