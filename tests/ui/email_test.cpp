// E-mail in the window, against the fake national API and the tests' own SMTP
// server: the settings dialog and its test button, the batch tab's check box
// with its background sending and summary, the history's "Enviar por e-mail...".

#include "apoio_historico.hpp"
#include "apoio_ui.hpp"
#include "janelas_modais.hpp"

#include "ui/aba_empresa.hpp"
#include "ui/aba_historico.hpp"
#include "ui/aba_lote.hpp"
#include "ui/app.hpp"
#include "ui/dialogo_email.hpp"
#include "ui/email_do_lote.hpp"

#include "email/email.hpp"
#include "fakes/sefin_falsa.hpp"
#include "foundation/config_empresa.hpp"
#include "support/ambiente.hpp"
#include "support/smtp_local.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>


using namespace lumeva;
using app::App;
namespace ce = lumeva::config_empresa;

namespace {

// A Simples row to a CPF taker, its e-mail as given; value and description tell the rows apart.
teste::LinhaSimples linha_com_email(std::string nome, std::string email, double valor)
{
    return {.nome = nome, .valor = valor, .descricao = "Consultoria " + nome, .email = std::move(email)};
}

// With LUMEVA_CAPTURAS set (under Xvfb), a picture of `janela` to look at.
void capturar(QWidget& janela, const char* nome)
{
    // Without LUMEVA_CAPTURAS the helper returns at once, so ordinary runs neither wait nor write
    // any picture.
    if (qEnvironmentVariableIsEmpty("LUMEVA_CAPTURAS"))
        return;
    // QTest::qWait keeps processing events for 300 ms, so pending repaints reach the widget before
    // it is grabbed.
    QTest::qWait(300);
    // The picture goes into the folder named by the variable under the caller's name; for example,
    // LUMEVA_CAPTURAS=/tmp/c with "email_lote.png" gives /tmp/c/email_lote.png.
    janela.grab().save(qEnvironmentVariable("LUMEVA_CAPTURAS") + QLatin1Char('/') + QLatin1String(nome));
}

} // namespace

// init() rebuilds every fixture member before each test slot and cleanup() drops them afterwards,
// so no test sees another's company, server or sent messages.
class EmailNaJanela : public QObject {
    Q_OBJECT

    std::unique_ptr<teste::AmbienteIsolado> ambiente;
    // The fake national API; abrir() also takes the company's certificate file and its password
    // from it.
    std::unique_ptr<teste::SefinFalsa> sefin;
    // Built from the fake's endpoints in init(), with the CNPJ and CEP lookups pointed elsewhere.
    std::unique_ptr<teste::ServicosDoTeste> servicos;
    // Records the paths the window asks to open; the batch test writes its sheet to the path
    // recorded here.
    std::unique_ptr<teste::Aberturas> aberturas;
    // The tests' SMTP server: configuracao() takes its port and CA from it, and the tests count
    // its received messages.
    std::unique_ptr<teste::ServidorSmtpLocal> smtp;

    // The settings point at the local server with the tests' account and the server's own CA, so
    // the connection can be checked against it; enviar_apos_lote makes the batch tab's e-mail box
    // start ticked, which the batch test asserts first.
    email::ConfiguracaoEmail configuracao() const
    {
        email::ConfiguracaoEmail c;
        c.servidor = "127.0.0.1";
        c.porta = smtp->porta();
        c.usuario = std::string(teste::USUARIO_SMTP);
        c.senha = std::string(teste::SENHA_SMTP);
        c.remetente = "notas@escritorio-teste.com.br";
        c.ca = smtp->ca();
        c.intervalo = std::chrono::milliseconds(0);
        c.enviar_apos_lote = true;
        return c;
    }

    // The company is created, activated and given the fake's certificate before App is built, so
    // the window starts on a complete company; with com_email false no e-mail settings exist and
    // the dialog test has to enter them itself.
    std::unique_ptr<App> abrir(bool com_email)
    {
        const auto id = ce::criar_empresa({{"cnpj", std::string(teste::CNPJ_TESTE)},
                                           {"razao_social", "EMPRESA DE TESTE LTDA"},
                                           {"municipio_codigo", "4104808"},
                                           {"municipio_texto", "Cascavel/PR"}});
        ce::ativar(id);
        // The record of the company just activated, which instalar_certificado updates together
        // with the pfx path and password.
        auto registro = ce::carregar(teste::empresa_ativa());
        // The pfx file lives under the isolated root, so installing it touches only the test's own
        // folder.
        const auto pfx = ambiente->raiz() / "empresa.pfx";
        teste::escrever_arquivo(pfx, sefin->pfx());
        ce::instalar_certificado(pfx, sefin->senha(), registro, teste::empresa_ativa());
        if (com_email)
            email::configurar(teste::empresa_ativa(), configuracao(), true);
        auto janela = std::make_unique<App>();
        // Showing the window matters for the isVisible() checks below, since Qt reports a widget
        // as not visible while its window is hidden.
        janela->show();
        return janela;
    }

private slots:
    void init()
    {
        // Each slot is skipped rather than failed when the local SMTP server cannot run on this
        // machine.
        if (!teste::ServidorSmtpLocal::disponivel())
            QSKIP("sem python3-aiosmtpd");
        ambiente = std::make_unique<teste::AmbienteIsolado>();
        sefin = std::make_unique<teste::SefinFalsa>();
        auto enderecos = sefin->servicos();
        // The fake's own endpoints stay, but the CNPJ and CEP lookups go to port 1 on the local
        // host, so the tests do not depend on the public services answering.
        enderecos.brasilapi = enderecos.receitaws = enderecos.terceiro_cnpj = "http://127.0.0.1:1/";
        enderecos.viacep = "http://127.0.0.1:1/ws/";
        servicos = std::make_unique<teste::ServicosDoTeste>(ambiente->raiz(), enderecos);
        aberturas = std::make_unique<teste::Aberturas>();
        smtp = std::make_unique<teste::ServidorSmtpLocal>(ambiente->raiz() / "smtp");
    }
    // Teardown runs in the reverse order of init(), so the SMTP server and the services stop
    // before the fake API and the folder they use go away.
    void cleanup()
    {
        smtp.reset();
        aberturas.reset();
        servicos.reset();
        sefin.reset();
        ambiente.reset();
    }

    // Three rows give three outcomes: one address that receives its message, one row with no
    // address, and one address expected to fail. The test then checks the batch summary, the
    // single delivered message and the history details, and finally re-sends the no-address note
    // from the history to a typed address.
    void lote_envia_em_segundo_plano_e_historico_reenvia()
    {
        teste::Modais modais;
        auto janela = abrir(true);
        janela->abas->setCurrentWidget(janela->aba_lote);
        auto& email_lote = *janela->lote->email_lote;
        QVERIFY(email_lote.marcar->isChecked()); // the company's setting

        // The click makes one open request, which aberturas records; the sheet is written to that
        // same path, and the next file dialog is made to pick it.
        QTest::mouseClick(janela->lote->btn_abrir_planilha, Qt::LeftButton);
        QCOMPARE(aberturas->caminhos.size(), std::size_t{1});
        teste::escrever_planilha_simples(aberturas->caminhos.back(),
                                         {linha_com_email("COM EMAIL", "tomador@cliente-teste.com.br", 100.0),
                                          linha_com_email("SEM EMAIL", "", 101.0),
                                          linha_com_email("RECUSADO", "recusado@cliente-teste.com.br", 102.0)});
        modais.escolher_arquivo(aberturas->caminhos.back());
        QTest::mouseClick(janela->lote->btn_importar, Qt::LeftButton);
        // Import runs on a worker, so the test waits until no job is busy and all three rows are
        // loaded.
        QTRY_VERIFY(!janela->trabalhos.ocupado() && janela->lote->notas.size() == 3);

        // Two answers wait for the next message boxes in order, Yes and then No, before the issue
        // click brings them up.
        modais.responder({QMessageBox::Yes, QMessageBox::No});
        QTest::mouseClick(janela->lote->btn_emitir, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(janela->lote->status_lote->text().startsWith(QStringLiteral("Lote concluído")), 30000);
        // All three notes are issued; e-mail problems do not count as rejections.
        QCOMPARE(janela->lote->status_lote->text(), QStringLiteral("Lote concluído — Emitidas: 3 | Rejeitadas: 0"));
        // The e-mail summary only appears once background sending has finished; after that the
        // progress bar is expected to be hidden.
        QTRY_COMPARE_WITH_TIMEOUT(email_lote.status->text(),
                                  QStringLiteral("1 e-mail não foi enviado — ver Histórico (1 sem e-mail do tomador)"),
                                  20000);
        QVERIFY(!email_lote.barra->isVisible());
        // Only the COM EMAIL row reached the server.
        QCOMPARE(smtp->recebidas().size(), std::size_t{1});
        capturar(*janela, "email_lote.png");

        // From the history: the note without an address goes to one typed there.
        janela->abas->setCurrentWidget(janela->aba_historico);
        QTableView& tabela = *janela->historico->tabela;
        QTRY_VERIFY(!janela->historico->carregando() && tabela.model()->rowCount() == 3);
        // The history's row order is not asserted, so the no-address note is found by its taker's
        // name.
        int sem_email = -1;
        for (int linha = 0; linha < tabela.model()->rowCount(); ++linha)
            if (teste::celula(tabela, linha, teste::Coluna::TOMADOR) == QStringLiteral("SEM EMAIL"))
                sem_email = linha;
        QVERIFY(sem_email >= 0);
        // The lambda reads the table again on every call, so after a reload it still finds each
        // taker's current detail.
        const auto detalhe_de = [&](const QString& tomador) {
            for (int linha = 0; linha < tabela.model()->rowCount(); ++linha)
                if (teste::celula(tabela, linha, teste::Coluna::TOMADOR) == tomador)
                    return teste::celula(tabela, linha, teste::Coluna::DETALHE);
            return QString();
        };
        QCOMPARE(detalhe_de(QStringLiteral("SEM EMAIL")), QStringLiteral("e-mail sem endereço"));
        QVERIFY(detalhe_de(QStringLiteral("RECUSADO")).startsWith(QStringLiteral("e-mail falhou: ")));
        QVERIFY(detalhe_de(QStringLiteral("COM EMAIL")).startsWith(QStringLiteral("e-mail enviado em ")));
        teste::clicar_na_linha(tabela, sem_email);
        QTRY_VERIFY(janela->historico->btn_enviar_email->isEnabled());
        // The typed address and the OK answer are set up before the click, so the address prompt
        // and the box that follows are both answered.
        modais.digitar(QStringLiteral("outro@cliente-teste.com.br"));
        modais.responder({QMessageBox::Ok});
        QTest::mouseClick(janela->historico->btn_enviar_email, Qt::LeftButton);
        // The second message at the server is the one sent from the history.
        QTRY_COMPARE_WITH_TIMEOUT(smtp->recebidas().size(), std::size_t{2}, 20000);
        QTRY_VERIFY(modais.textos().join('\n').contains(QStringLiteral("outro@cliente-teste.com.br")));
        // The history row's detail changes from "e-mail sem endereço" to a sent message once the
        // re-send succeeds.
        QTRY_VERIFY(detalhe_de(QStringLiteral("SEM EMAIL")).startsWith(QStringLiteral("e-mail enviado em ")));
    }

    // The settings dialog is filled as a user would fill it, its test button is run against the
    // local server, and the settings are saved. The test then checks the stored values, and checks
    // that the password text does not appear in empresa.json.
    void dialogo_guarda_e_testa_com_a_resposta_do_servidor()
    {
        teste::Modais modais;
        auto janela = abrir(false);
        janela->abas->setCurrentWidget(janela->aba_empresa);
        // Port and CA are read before the step is registered; the lambda captures them by
        // reference, and QTRY_VERIFY(visto) keeps these locals alive until it has run.
        const int porta = smtp->porta();
        const QString ca = QString::fromStdString(smtp->ca().string());
        bool visto = false;
        // This step runs on the modal window that the click on btn_email opens.
        modais.depois([&](QWidget& janela_modal) {
            auto* dialogo = qobject_cast<app::DialogoEmail*>(&janela_modal);
            QVERIFY(dialogo != nullptr);
            visto = true;
            QTest::keyClicks(dialogo->servidor, QStringLiteral("127.0.0.1"));
            dialogo->porta->setValue(porta);
            // Index 2 is the option that must show the warning; going back to index 0 must hide it
            // again.
            dialogo->seguranca->setCurrentIndex(2);
            QVERIFY(dialogo->aviso_seguranca->isVisible()); // "Nenhuma" only with the warning
            dialogo->seguranca->setCurrentIndex(0);
            QVERIFY(!dialogo->aviso_seguranca->isVisible());
            QTest::keyClicks(dialogo->usuario, QString::fromUtf8(teste::USUARIO_SMTP.data()));
            // QTest types ASCII only: the accented password goes in as a paste would.
            dialogo->senha->insert(QString::fromUtf8(teste::SENHA_SMTP.data()));
            QTest::keyClicks(dialogo->remetente, QStringLiteral("notas@escritorio-teste.com.br"));
            QTest::keyClicks(dialogo->endereco_empresa, QStringLiteral("financeiro@empresa-teste.com.br"));
            dialogo->ca->setText(ca);
            // The test button really sends a message, which is why the server holds exactly one
            // afterwards.
            QTest::mouseClick(dialogo->btn_teste, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(dialogo->resposta_teste->text().contains(QStringLiteral("aceitou")), 20000);
            QVERIFY(dialogo->resposta_teste->text().contains(QStringLiteral("financeiro@empresa-teste.com.br")));
            // 250 is SMTP's success reply, shown in the dialog as the server's answer.
            QVERIFY(dialogo->resposta_teste->text().contains(QStringLiteral("250")));
            capturar(*dialogo, "email_dialogo.png");
            teste::clicar_depois(dialogo->btn_salvar);
        });
        QTest::mouseClick(janela->minha_empresa->btn_email, Qt::LeftButton);
        QTRY_VERIFY(visto);
        // The only message is the one from the test button; saving sends nothing.
        QCOMPARE(smtp->recebidas().size(), std::size_t{1});
        // Read back through email::configuracao_da_empresa, the password comes back whole, yet the
        // raw empresa.json must not contain it, so it is kept in some other form or place.
        const auto salvo = email::configuracao_da_empresa(ce::carregar(teste::empresa_ativa()));
        QCOMPARE(salvo.servidor, std::string("127.0.0.1"));
        QCOMPARE(salvo.porta, porta);
        QCOMPARE(salvo.senha, std::string(teste::SENHA_SMTP));
        QCOMPARE(salvo.endereco_empresa, std::string("financeiro@empresa-teste.com.br"));
        QVERIFY(teste::ler_arquivo(teste::empresa_ativa().pasta / "empresa.json").find(teste::SENHA_SMTP) ==
                std::string::npos);
    }
};

// QTEST_MAIN creates the application and runs every private slot; the .moc include is needed
// because a Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(EmailNaJanela)
#include "email_test.moc"
