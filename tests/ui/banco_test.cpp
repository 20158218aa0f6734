// The office's server in the window: the dialog "Banco de dados do escritório"
// against the real PostgreSQL the test command starts (pg_virtualenv) and
// against a closed port, the read-only band while the server cannot be
// reached, and the history tab following what another computer writes on the
// server.

#include "apoio_historico.hpp"
#include "apoio_ui.hpp"
#include "janelas_modais.hpp"

#include "store/servidor.hpp"

#include "ui/aba_avulsa.hpp"
#include "ui/aba_historico.hpp"
#include "ui/app.hpp"
#include "ui/dialogo_banco.hpp"
#include "ui/faixa_banco.hpp"
#include "ui/linhas_painel.hpp"

#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "store/armazem.hpp"
#include "support/ambiente.hpp"
#include "support/pki.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <functional>

using namespace lumeva;
using app::App;
using app::DialogoBanco;
namespace ce = lumeva::config_empresa;

namespace {

const QString SEM_CONEXAO = QStringLiteral("Não foi possível conectar ao banco de dados do escritório");

// With LUMEVA_CAPTURAS set (under Xvfb), a picture of `janela` to look at.
void capturar(QWidget& janela, const char* nome)
{
    if (qEnvironmentVariableIsEmpty("LUMEVA_CAPTURAS"))
        return;
    QTest::qWait(300);
    janela.grab().save(qEnvironmentVariable("LUMEVA_CAPTURAS") + QLatin1Char('/') + QLatin1String(nome));
}

// Company menu, then "Banco de dados do escritório...", with the mouse.
void abrir_dialogo(App& janela)
{
    QMenuBar& barra = *janela.menuBar();
    QTest::mouseClick(&barra, Qt::LeftButton, {}, barra.actionGeometry(janela.menu_empresa->menuAction()).center());
    QTRY_VERIFY(janela.menu_empresa->isVisible());
    QTest::mouseClick(janela.menu_empresa, Qt::LeftButton, {},
                      janela.menu_empresa->actionGeometry(janela.acao_banco).center());
}

DialogoBanco& dialogo_de(QWidget& modal)
{
    auto* dialogo = qobject_cast<DialogoBanco*>(&modal);
    if (dialogo == nullptr)
        qFatal("a janela modal não é o diálogo do banco");
    return *dialogo;
}

void digitar(QWidget* campo, const QString& texto)
{
    QTest::keyClick(campo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(campo, texto);
}

void testar_e_esperar(DialogoBanco& dialogo)
{
    QTest::mouseClick(dialogo.btn_testar, Qt::LeftButton);
    QVERIFY(dialogo.testando());
    QTRY_VERIFY_WITH_TIMEOUT(!dialogo.testando(), 30000);
}

// Runs `acao` once `pronto` holds, looked at from the event loop: a modal
// window is gone a moment before its answer is acted on. Past the tries it
// runs anyway, and the test's checks say what is missing.
void quando(std::function<bool()> pronto, std::function<void()> acao, int tentativas = 500)
{
    if (pronto() || tentativas == 0) {
        acao();
        return;
    }
    QTimer::singleShot(10, [pronto = std::move(pronto), acao = std::move(acao), tentativas]() mutable {
        quando(std::move(pronto), std::move(acao), tentativas - 1);
    });
}

std::string conexao_fechada()
{
    return "host=127.0.0.1 port=" + std::to_string(teste::porta_fechada()) + " dbname=escritorio user=contador";
}

} // namespace

class BancoNaJanela : public QObject {
    Q_OBJECT

    std::unique_ptr<teste::AmbienteIsolado> ambiente;

    static void criar_empresa()
    {
        ce::ativar(teste::criar_empresa_completa(
            {{"cnpj", std::string(teste::CNPJ_TESTE)}, {"razao_social", "EMPRESA DE TESTE LTDA"}}));
    }

    static std::unique_ptr<App> mostrar()
    {
        auto janela = std::make_unique<App>();
        janela->show();
        return janela;
    }

    std::unique_ptr<App> abrir()
    {
        criar_empresa();
        return mostrar();
    }

    // Outside CI a machine without the server packages skips with a message; CI never does.
    bool servidor_ausente()
    {
        if (teste::servidor_disponivel())
            return false;
        if (teste::em_ci())
            qFatal("Sem servidor PostgreSQL de teste: o comando de teste (pg_virtualenv) deveria tê-lo iniciado.");
        return true;
    }

private slots:
    void init() { ambiente = std::make_unique<teste::AmbienteIsolado>(); }
    void cleanup() { ambiente.reset(); }

    void testa_salva_sem_senha_em_claro_e_desliga_num_servidor_de_verdade()
    {
        if (servidor_ausente())
            QSKIP("PULADO: sem servidor PostgreSQL de teste (instale postgresql e postgresql-common).");
        teste::BancoTemporario banco;
        const QString senha = qEnvironmentVariable("PGPASSWORD");
        QVERIFY(!senha.isEmpty());
        teste::Modais modais({QMessageBox::Yes}); // copy this folder's company to the server
        auto janela = abrir();
        const std::string id_nos_arquivos = utils::id_empresa_ativa();

        bool testado = false;
        modais.depois([&](QWidget& modal) {
            auto& dialogo = dialogo_de(modal);
            QCOMPARE(dialogo.porta->value(), DialogoBanco::PORTA_PADRAO);
            QCOMPARE(dialogo.sslmode->currentData().toString(), QStringLiteral("verify-full"));
            QVERIFY(!dialogo.aviso_sslmode->isVisible());
            QVERIFY(!dialogo.btn_desligar->isEnabled()); // nothing stored yet
            QCOMPARE(dialogo.senha->echoMode(), QLineEdit::Password);
            QTest::keyClicks(dialogo.host, qEnvironmentVariable("PGHOST"));
            digitar(dialogo.porta, qEnvironmentVariable("PGPORT", QStringLiteral("5432")));
            QTest::keyClicks(dialogo.banco, QString::fromStdString(banco.nome()));
            QTest::keyClicks(dialogo.usuario, qEnvironmentVariable("PGUSER", QStringLiteral("postgres")));
            QTest::keyClicks(dialogo.senha, senha);

            // The test server has no TLS: the default mode refuses it, never falls back.
            testar_e_esperar(dialogo);
            QVERIFY2(dialogo.resposta_teste->text().startsWith(SEM_CONEXAO),
                     qPrintable(dialogo.resposta_teste->text()));

            dialogo.sslmode->setFocus();
            while (dialogo.sslmode->currentData().toString() != QStringLiteral("prefer"))
                QTest::keyClick(dialogo.sslmode, Qt::Key_Down);
            QVERIFY(dialogo.aviso_sslmode->isVisible());
            QVERIFY(dialogo.aviso_sslmode->text().contains(QStringLiteral("não é autenticado")));
            testar_e_esperar(dialogo);
            const QString resposta = dialogo.resposta_teste->text();
            QVERIFY2(resposta.startsWith(QStringLiteral("Conectado: PostgreSQL ")), qPrintable(resposta));
            QVERIFY(resposta.contains(QStringLiteral("esquema na versão %1").arg(armazem::VERSAO_ESQUEMA)));
            capturar(dialogo, "banco_dialogo.png");
            testado = true;
            teste::clicar_depois(dialogo.btn_salvar);
        });
        abrir_dialogo(*janela);
        QVERIFY(testado);

        const auto guardada = armazem::conexao_guardada();
        QVERIFY(guardada.has_value());
        QCOMPARE(guardada->banco, banco.nome());
        QCOMPARE(guardada->sslmode, std::string("prefer"));
        QCOMPARE(ce::recuperar_senha(guardada->senha_protegida), senha.toStdString());
        QVERIFY(teste::ler_arquivo(armazem::arquivo_banco()).find(senha.toStdString()) == std::string::npos);
        QCOMPARE(banco.consultar("SELECT versao FROM lumeva_esquema"), std::to_string(armazem::VERSAO_ESQUEMA));
        QTRY_VERIFY(!janela->faixa_banco->conferindo());
        QVERIFY(!janela->faixa_banco->isVisible());

        // The folder's company went to the server before the window read the registry from there: it is
        // listed, still the active one, and no blank company was made for an empty server.
        QCOMPARE(modais.caixas.size(), std::size_t{2});
        QVERIFY2(modais.caixas[0].texto.startsWith(QStringLiteral("Copiar para o banco de dados do escritório a "
                                                                  "empresa desta pasta")),
                 qPrintable(modais.caixas[0].texto));
        QVERIFY2(modais.caixas[1].texto.startsWith(QStringLiteral("Cópia para o banco de dados do escritório: 1 "
                                                                  "empresa(s) copiada(s)")),
                 qPrintable(modais.caixas[1].texto));
        QCOMPARE(banco.consultar("SELECT count(*) FROM empresas"), std::string("1"));
        QCOMPARE(janela->empresas.size(), std::size_t{1});
        QCOMPARE(janela->empresas.front().cnpj, std::string(teste::CNPJ_TESTE));
        QCOMPARE(janela->sessao.empresa().id, id_nos_arquivos);
        modais.caixas.clear();

        // Opened again: the password is not shown back, only that one is kept.
        modais.responder({QMessageBox::Yes});
        bool desligado = false;
        modais.depois([&](QWidget& modal) {
            auto& dialogo = dialogo_de(modal);
            QCOMPARE(dialogo.host->text(), qEnvironmentVariable("PGHOST"));
            QVERIFY(dialogo.senha->text().isEmpty());
            QCOMPARE(dialogo.senha->placeholderText(), QStringLiteral("(guardada — deixe vazio para manter)"));
            QCOMPARE(dialogo.sslmode->currentData().toString(), QStringLiteral("prefer"));
            // Kept unless retyped: the test still gets in.
            testar_e_esperar(dialogo);
            QVERIFY2(dialogo.resposta_teste->text().startsWith(QStringLiteral("Conectado")),
                     qPrintable(dialogo.resposta_teste->text()));
            teste::clicar_depois(dialogo.btn_desligar);
        });
        modais.depois([&](QWidget& modal) {
            auto& dialogo = dialogo_de(modal);
            quando([] { return !std::filesystem::exists(armazem::arquivo_banco()); },
                   [&] {
                       desligado = true;
                       QVERIFY(!std::filesystem::exists(armazem::arquivo_banco()));
                       QVERIFY(!dialogo.btn_desligar->isEnabled());
                       QVERIFY(dialogo.resposta_teste->text().startsWith(QStringLiteral("Pasta de dados desligada")));
                       QTimer::singleShot(0, &dialogo, &QDialog::reject);
                   });
        });
        abrir_dialogo(*janela);
        QTRY_VERIFY(desligado);
        QCOMPARE(modais.caixas.size(), std::size_t{1});
        const auto& pergunta = modais.caixas.front();
        QVERIFY(pergunta.texto.contains(QStringLiteral("arquivos deste computador")));
        QVERIFY(pergunta.texto.contains(QStringLiteral("O servidor continua com os dados dele")));
        QCOMPARE(pergunta.padrao, QMessageBox::No);
        QCOMPARE(banco.consultar("SELECT versao FROM lumeva_esquema"), std::to_string(armazem::VERSAO_ESQUEMA));
    }

    // A server that cannot be reached: the test says why, saving asks first,
    // and once saved the window is read-only and says so.
    void porta_fechada_pede_confirmacao_e_deixa_a_janela_so_para_consulta()
    {
        teste::Modais modais({QMessageBox::No, QMessageBox::Yes});
        auto janela = abrir();
        QVERIFY(!janela->faixa_banco->isVisible());
        const int porta = teste::porta_fechada();
        const auto ca = ambiente->raiz() / "ca-do-escritorio.pem";
        teste::escrever_arquivo(ca, "-----BEGIN CERTIFICATE-----\n");

        modais.depois([&](QWidget& modal) {
            auto& dialogo = dialogo_de(modal);
            QTest::keyClicks(dialogo.host, QStringLiteral("127.0.0.1"));
            digitar(dialogo.porta, QString::number(porta));
            QTest::keyClicks(dialogo.banco, QStringLiteral("escritorio"));
            QTest::keyClicks(dialogo.usuario, QStringLiteral("contador"));
            QTest::keyClicks(dialogo.senha, QStringLiteral("segredo-do-escritorio"));
            testar_e_esperar(dialogo);
            QVERIFY2(dialogo.resposta_teste->text().startsWith(SEM_CONEXAO),
                     qPrintable(dialogo.resposta_teste->text()));
            teste::clicar_depois(dialogo.btn_ca);
        });
        modais.escolher_arquivo(ca);
        modais.depois([&](QWidget& modal) {
            auto& dialogo = dialogo_de(modal);
            quando([&] { return dialogo.ca->text() == QString::fromStdString(ca.string()); },
                   [&] { teste::clicar_depois(dialogo.btn_salvar); });
        });
        modais.depois([&](QWidget& modal) { // answered No: nothing stored, the dialog stays
            auto& dialogo = dialogo_de(modal);
            QVERIFY(!std::filesystem::exists(armazem::arquivo_banco()));
            teste::clicar_depois(dialogo.btn_salvar);
        });
        abrir_dialogo(*janela);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{2});
        for (const auto& caixa : modais.caixas) {
            QVERIFY(caixa.texto.startsWith(SEM_CONEXAO));
            QVERIFY(caixa.texto.contains(QStringLiteral("Salvar a conexão assim mesmo?")));
            QCOMPARE(caixa.padrao, QMessageBox::No);
        }
        const auto guardada = armazem::conexao_guardada();
        QVERIFY(guardada.has_value());
        QCOMPARE(guardada->porta, std::to_string(porta));
        QCOMPARE(guardada->sslmode, std::string("verify-full"));
        QCOMPARE(guardada->ca, ca.string());
        QVERIFY(teste::ler_arquivo(armazem::arquivo_banco()).find("segredo-do-escritorio") == std::string::npos);

        QTRY_VERIFY_WITH_TIMEOUT(janela->faixa_banco->isVisible(), 20000);
        QVERIFY(janela->faixa_banco->texto->text().contains(app::FaixaBanco::SO_CONSULTA.toHtmlEscaped()));
        QVERIFY(janela->faixa_banco->texto->text().contains(SEM_CONEXAO));
        capturar(*janela, "banco_faixa.png");

        // Issuing and writing are refused up front with the band's sentence.
        janela->abas->setCurrentWidget(janela->aba_avulsa);
        for (QPushButton* botao : {janela->avulsa->btn_emitir.data(), janela->btn_nova_empresa}) {
            modais.caixas.clear();
            QTest::mouseClick(botao, Qt::LeftButton);
            QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
            QVERIFY(modais.caixas.front().texto.startsWith(app::FaixaBanco::SO_CONSULTA));
            QVERIFY(modais.caixas.front().texto.contains(SEM_CONEXAO));
            QCOMPARE(modais.caixas.front().icone, QMessageBox::Warning);
        }
    }

    // LUMEVA_BANCO names a server that is down when the program starts: the
    // window opens read-only, and the dialog shows the variable's connection
    // without letting it be changed there.
    void inicio_com_o_servidor_fora_e_lumeva_banco()
    {
        criar_empresa();
        teste::VariavelTemporaria variavel(std::string(armazem::VARIAVEL_BANCO), conexao_fechada());
        teste::Modais modais;
        auto janela = mostrar();
        QVERIFY(janela->sessao.sem_servidor());
        QVERIFY(!janela->boas_vindas_pendente()); // no record to call incomplete
        QTRY_VERIFY_WITH_TIMEOUT(janela->faixa_banco->isVisible(), 20000);
        janela->abas->setCurrentWidget(janela->aba_historico);
        QTRY_VERIFY(!janela->historico->carregando());
        QCOMPARE(janela->historico->tabela->model()->rowCount(), 0);
        QVERIFY(modais.caixas.empty()); // the band says it, no box at start-up
        capturar(*janela, "banco_inicio_sem_servidor.png");

        bool visto = false;
        modais.depois([&](QWidget& modal) {
            auto& dialogo = dialogo_de(modal);
            QVERIFY(dialogo.rotulo_situacao->text().contains(QStringLiteral("LUMEVA_BANCO")));
            QCOMPARE(dialogo.host->text(), QStringLiteral("127.0.0.1"));
            QCOMPARE(dialogo.usuario->text(), QStringLiteral("contador"));
            QVERIFY(dialogo.host->isReadOnly() && dialogo.senha->isReadOnly());
            QVERIFY(!dialogo.sslmode->isEnabled());
            QVERIFY(!dialogo.btn_salvar->isEnabled() && !dialogo.btn_desligar->isEnabled());
            testar_e_esperar(dialogo);
            QVERIFY(dialogo.resposta_teste->text().startsWith(SEM_CONEXAO));
            visto = true;
            QTimer::singleShot(0, &dialogo, &QDialog::reject);
        });
        abrir_dialogo(*janela);
        QVERIFY(visto);
        QVERIFY(!std::filesystem::exists(armazem::arquivo_banco()));
    }

    // Another computer writes to the history on the server: the shown tab
    // follows, and the row the user is on stays selected.
    void historico_no_servidor_acompanha_os_outros_computadores()
    {
        if (servidor_ausente())
            QSKIP("PULADO: sem servidor PostgreSQL de teste (instale postgresql e postgresql-common).");
        teste::BancoTemporario banco;
        teste::VariavelTemporaria variavel(std::string(armazem::VARIAVEL_BANCO), banco.conninfo());
        teste::Modais modais;
        auto janela = abrir();
        const auto entrada = [](const char* quando, const char* nome) {
            return nfse_motor::RegistroHistorico{{"quando", quando}, {"producao", false}, {"assinatura", nome},
                                                 {"nome", nome},     {"valor", 10.0},      {"situacao", "emitida"}};
        };
        nfse_motor::registrar_historico(janela->empresa, entrada("2026-10-01T10:00:00", "PRIMEIRO TOMADOR"));

        janela->abas->setCurrentWidget(janela->aba_historico);
        QTableView& tabela = *janela->historico->tabela;
        QTRY_COMPARE(tabela.model()->rowCount(), 1);
        teste::clicar_na_linha(tabela, 0);

        nfse_motor::registrar_historico(janela->empresa, entrada("2026-10-02T10:00:00", "SEGUNDO TOMADOR"));
        QTRY_COMPARE_WITH_TIMEOUT(tabela.model()->rowCount(), 2, 3 * app::AbaHistorico::INTERVALO_BANCO_MS);
        QCOMPARE(teste::celula(tabela, 0, teste::Coluna::TOMADOR), QStringLiteral("SEGUNDO TOMADOR"));
        const auto selecionadas = tabela.selectionModel()->selectedRows();
        QCOMPARE(selecionadas.size(), 1);
        QCOMPARE(selecionadas.front().row(), 1); // still the first note
        QVERIFY(!std::filesystem::exists(janela->empresa.pasta / nfse_motor::ARQUIVO_HISTORICO));
        QVERIFY(modais.caixas.empty());
    }

    // The office panel's counts of a history on the server follow it too.
    void painel_le_o_historico_do_servidor_a_cada_leitura()
    {
        if (servidor_ausente())
            QSKIP("PULADO: sem servidor PostgreSQL de teste (instale postgresql e postgresql-common).");
        teste::BancoTemporario banco;
        teste::VariavelTemporaria variavel(std::string(armazem::VARIAVEL_BANCO), banco.conninfo());
        const auto empresa = utils::empresa_de(ce::criar_empresa({{"cnpj", std::string(teste::CNPJ_TESTE)}}));
        app::LeitorPainel leitor;
        const auto incertas = [&] { return leitor.ler(app::mes_corrente()).front().incertas; };
        for (int vez = 1; vez <= 2; ++vez) {
            nfse_motor::registrar_historico(empresa, {{"quando", "2026-10-01T10:00:00"}, {"producao", false},
                                                      {"assinatura", "NOTA " + std::to_string(vez)},
                                                      {"situacao", "incerta"}});
            QCOMPARE(incertas(), vez);
        }
    }
};

QTEST_MAIN(BancoNaJanela)
#include "banco_test.moc"
