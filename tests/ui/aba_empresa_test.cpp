// The tab "Minha empresa" on a throw-away data folder, with the CNPJ services
// faked on loopback: a company registered through the form, the lookup while
// typing, the checks of the save, the production question, the DPS counter
// and the refusals while a job runs.

#include "janelas_modais.hpp"

#include "ui/app.hpp"
#include "ui/dica.hpp"
#include "ui/favoritos.hpp"

#include "foundation/config_empresa.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/servicos_falsos.hpp"
#include "support/ambiente.hpp"
#include "support/pki.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <xlsxwriter.h>

#include <memory>

using namespace lumeva;
using app::App;
namespace ce = lumeva::config_empresa;

namespace {

// A `std::string` copy, so it can be concatenated into paths and compared with the JSON the
// program stores.
const std::string CNPJ = std::string(teste::CNPJ_TESTE);
// The path the fake lookup service answers; the first test checks it was the only request made.
const std::string CAMINHO_BRASILAPI = "/api/cnpj/v1/" + CNPJ;
// `%1` takes the registration situation. The lower-case name checks that the tab upper-cases it
// ("PADARIA SÃO JOSÉ LTDA"), and the municipality code is expected to turn into "Cascavel/PR".
const char* const RESPOSTA = R"({"razao_social": "padaria são josé ltda", "descricao_situacao_cadastral": "%1",
    "municipio": "CASCAVEL", "uf": "PR", "codigo_municipio_ibge": 4104808})";

// Going through QString lets `arg` fill `%1` while the accented UTF-8 stays intact;
// resposta("BAIXADA") gives a company that is no longer active.
std::string resposta(const char* situacao = "ATIVA")
{
    return QString::fromUtf8(RESPOSTA).arg(QString::fromUtf8(situacao)).toStdString();
}

// A saved company with its own certificate installed, made active.
std::string empresa_pronta(ce::CadastroEmpresa dados = {})
{
    // CNPJ and municipality are always overwritten; the name is only a default, so callers such as
    // `capturas_de_tela` can pass their own.
    dados["cnpj"] = CNPJ;
    if (!dados.contains("razao_social"))
        dados["razao_social"] = "PADARIA";
    dados["municipio_codigo"] = "4104808";
    dados["municipio_texto"] = "Cascavel/PR";
    const auto id = ce::criar_empresa(dados);
    // Activated first, because the lines below reach the record through `empresa_ativa()`.
    ce::ativar(id);
    auto registro = ce::carregar(lumeva::teste::empresa_ativa());
    // A certificate file plus its protected password make the record complete, so opening the
    // window shows no welcome box, as `abrir_empresa_salva_nao_busca` checks.
    teste::escrever_arquivo(ce::caminho_certificado(lumeva::teste::empresa_ativa()),
                            teste::pki_compartilhada().pfx_empresa);
    registro["senha_cert_protegida"] = ce::proteger_senha(teste::SENHA_TESTE);
    ce::salvar(registro, lumeva::teste::empresa_ativa());
    return id;
}

// The company's sheet as the user leaves it: a title row and a filled line.
void preencher_planilha(const std::filesystem::path& caminho)
{
    // Rewrites the file the program placed with a workbook made here, so its bytes differ from the
    // program's template and a later rewrite would show.
    lxw_workbook* livro = workbook_new(caminho.string().c_str());
    // A failure here returns only from this helper; the test function records the failure and goes
    // on.
    QVERIFY(livro != nullptr);
    lxw_worksheet* folha = workbook_add_worksheet(livro, "Notas");
    worksheet_write_string(folha, 0, 0, "Emite? *", nullptr);
    worksheet_write_string(folha, 1, 0, "S", nullptr);
    // The file is written only on close; anything but LXW_NO_ERROR fails the test.
    QCOMPARE(workbook_close(livro), LXW_NO_ERROR);
}

// Clears and types through key events, as a person does, so the field's editing handlers see each
// keystroke.
void digitar(QLineEdit* campo, const QString& texto)
{
    campo->selectAll();
    QTest::keyClick(campo, Qt::Key_Delete);
    QTest::keyClicks(campo, texto);
}

} // namespace

// Every test slot runs on its own isolated data folder and fake services, built in `init` and torn
// down in `cleanup`.
class AbaEmpresaTeste : public QObject {
    Q_OBJECT

private:
    // Declared in the order they are built; `servicos` depends on both of the others.
    std::unique_ptr<teste::AmbienteIsolado> ambiente;
    std::unique_ptr<teste::ServicosFalsos> falsos;
    std::unique_ptr<teste::ServicosDoTeste> servicos;

    // Opens the window on the company tab, waits until the delayed welcome box and any other modal
    // have closed, then forgets the boxes seen so far, so each test counts only its own.
    std::unique_ptr<App> abrir(teste::Modais& modais)
    {
        auto janela = std::make_unique<App>();
        janela->show();
        janela->abas->setCurrentWidget(janela->aba_empresa);
        // The welcome box of an incomplete company comes a moment later.
        [&] { QTRY_VERIFY(!janela->boas_vindas_pendente()); }();
        [] { QTRY_VERIFY(QApplication::activeModalWidget() == nullptr); }();
        modais.caixas.clear();
        return janela;
    }

private slots:
    // Qt Test calls this before every test slot.
    void init()
    {
        ambiente = std::make_unique<teste::AmbienteIsolado>();
        falsos = std::make_unique<teste::ServicosFalsos>();
        // The program's services point at the isolated root and at the fakes' loopback endpoints.
        servicos = std::make_unique<teste::ServicosDoTeste>(ambiente->raiz(), falsos->servicos());
    }
    // Torn down in reverse order of construction, so `servicos` goes before the objects it uses.
    void cleanup()
    {
        servicos.reset();
        falsos.reset();
        ambiente.reset();
    }

    // A blank company: installing a certificate fills the CNPJ, the lookup fills the rest, and the
    // save creates the folder and the sheet.
    void empresa_nova_cadastrada_pela_tela()
    {
        // The fake answers with situation ATIVA, so the status line has no situation suffix.
        falsos->responder(CAMINHO_BRASILAPI, 200, resposta());
        const auto pfx = ambiente->raiz() / "empresa.pfx";
        // The PFX lies outside the company folder; installing it copies it in.
        teste::escrever_arquivo(pfx, teste::pki_compartilhada().pfx_empresa);

        teste::Modais modais;
        auto janela = abrir(modais);
        auto& ui = janela->minha_empresa->ui;
        QCOMPARE(janela->abas->currentWidget(), janela->aba_empresa);
        QCOMPARE(janela->minha_empresa->status_certificado->text(), QStringLiteral("Nenhum certificado selecionado."));

        // The certificate of a blank company fills the CNPJ, and the lookup the rest.
        modais.escolher_arquivo(pfx);
        // The file chooser and the password prompt block, so their answers are queued in `modais`
        // before the click.
        modais.digitar(QString::fromUtf8(teste::SENHA_TESTE.data()));
        QTest::mouseClick(ui.btn_certificado, Qt::LeftButton);
        // Installing may finish after the click returns, hence the waiting check.
        QTRY_VERIFY(!modais.caixas.empty());
        QCOMPARE(modais.caixas.back().texto,
                 QStringLiteral("Certificado instalado. A senha fica guardada criptografada neste computador."));
        QVERIFY(ce::tem_certificado(lumeva::teste::empresa_ativa()));
        // The certificate's CNPJ fills the field with punctuation added.
        QCOMPARE(ui.cnpj->text(), QStringLiteral("11.222.333/0001-81"));
        QVERIFY(janela->minha_empresa->status_certificado->text().startsWith(
            QStringLiteral("EMPRESA DE TESTE LTDA\nCNPJ 11.222.333/0001-81")));
        // The lookup is asynchronous and is triggered by the CNPJ the certificate put in the
        // field.
        QTRY_COMPARE(ui.status_cnpj->text(), QStringLiteral("✓ Dados da Receita preenchidos"));
        QCOMPARE(ui.razao_social->text(), QStringLiteral("PADARIA SÃO JOSÉ LTDA"));
        QCOMPARE(ui.municipio->currentText(), QStringLiteral("Cascavel/PR"));

        // The install's box is dropped so the save's only box is `caixas[0]`.
        modais.caixas.clear();
        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        const auto registro = ce::carregar(lumeva::teste::empresa_ativa());
        // The folder is stored as UTF-8 text and turned back into a path so non-ASCII folder names
        // still work.
        const auto pasta = utils::caminho_utf8(registro["pasta_arquivos"].get<std::string>());
        QCOMPARE(modais.caixas[0].icone, QMessageBox::Information);
        QCOMPARE(
            modais.caixas[0].texto,
            QStringLiteral("Cadastro salvo.\n\nPasta da empresa criada:\n%1\n\nA planilha para preencher já está lá "
                           "(Planilha NFS-e - Simples Nacional.xlsx). Abra pelo botão 1 da aba Emitir em lote.")
                .arg(QString::fromStdString(utils::texto_utf8(pasta))));
        QVERIFY(registro["cnpj"] == CNPJ);
        QVERIFY(registro["razao_social"] == "PADARIA SÃO JOSÉ LTDA");
        QVERIFY(registro["municipio_codigo"] == "4104808");
        QVERIFY(registro["municipio_texto"] == "Cascavel/PR");
        // A new company's counter starts at 0, so the next DPS is number 1.
        QVERIFY(registro["ultimo_ndps"] == 0);
        QVERIFY(std::filesystem::exists(pasta / "Planilha NFS-e - Simples Nacional.xlsx"));
        QCOMPARE(janela->combo_empresas->currentText(), QStringLiteral("PADARIA SÃO JOSÉ LTDA — 11.222.333/0001-81"));
        QVERIFY(janela->_cadastro_completo());
        // Exactly one request: the lookup ran once, and only for this CNPJ.
        QCOMPARE(falsos->caminhos_pedidos(), std::vector<std::string>{CAMINHO_BRASILAPI});
    }

    // The CNPJ typed in lower case with its punctuation is the certificate's own;
    // another one is installed with the warning.
    void certificado_de_cnpj_alfanumerico()
    {
        // Each PFX holds an e-CNPJ of the given CNPJ in the default modern PKCS#12 cipher.
        const auto pfx_de = [&](const char* cnpj) {
            const auto caminho = ambiente->raiz() / (std::string(cnpj) + ".pfx");
            teste::escrever_arquivo(
                caminho, teste::pkcs12(teste::pki_compartilhada().ca.e_cnpj("NOVA LTDA", cnpj), teste::SENHA_TESTE));
            return caminho;
        };
        // A service that does not know the new CNPJ yet: the name is typed.
        falsos->responder("/api/cnpj/v1/12ABC34501DE35", 404, "{}");
        teste::Modais modais;
        auto janela = abrir(modais);
        auto& ui = janela->minha_empresa->ui;
        digitar(ui.cnpj, QStringLiteral("12.abc.345/01de-35"));
        // Generous waits: on a loaded machine the lookup and the install take seconds.
        QTRY_COMPARE_WITH_TIMEOUT(ui.status_cnpj->text(),
                                  QStringLiteral("Não consegui buscar (CNPJ não encontrado na Receita) — preencha à mão"),
                                  30000);
        // An empty `aviso` means the certificate matches the typed CNPJ and installs with one box;
        // otherwise the mismatch warning comes first and the install confirmation second.
        struct Caso {
            const char* cnpj;
            QString aviso;
        };
        // The first matches the typed CNPJ once upper-cased and stripped; the second belongs to
        // another company and is still installed after the warning.
        const Caso casos[] = {
            {"12ABC34501DE35", {}},
            {"AB1CD2EF3GH490", QStringLiteral("O certificado é do CNPJ AB.1CD.2EF/3GH4-90, diferente do CNPJ do "
                                              "cadastro. A emissão só funciona com o certificado da própria empresa.")},
        };
        for (const auto& caso : casos) {
            modais.caixas.clear();
            const auto pfx = pfx_de(caso.cnpj);
            modais.escolher_arquivo(pfx);
            modais.digitar(QString::fromUtf8(teste::SENHA_TESTE.data()));
            QTest::mouseClick(ui.btn_certificado, Qt::LeftButton);
            // One box for a match, two for a mismatch.
            QTRY_COMPARE_WITH_TIMEOUT(modais.caixas.size(), std::size_t{caso.aviso.isEmpty() ? 1u : 2u}, 30000);
            if (!caso.aviso.isEmpty())
                QCOMPARE(modais.caixas.front().texto, caso.aviso);
            QCOMPARE(modais.caixas.back().texto,
                     QStringLiteral("Certificado instalado. A senha fica guardada criptografada neste computador."));
            // The installed file is a byte copy of the chosen PFX, and the second case replaces
            // the first.
            QCOMPARE(teste::ler_arquivo(ce::caminho_certificado(lumeva::teste::empresa_ativa())),
                     teste::ler_arquivo(pfx));
        }
        // A CNPJ the user typed stays as typed; the certificate does not overwrite it as it fills
        // a blank one.
        QCOMPARE(ui.cnpj->text(), QStringLiteral("12.abc.345/01de-35"));
        const QString status = janela->minha_empresa->status_certificado->text();
        // The status describes the last certificate installed, not the typed CNPJ.
        QVERIFY2(status.startsWith(QStringLiteral("NOVA LTDA\nCNPJ AB.1CD.2EF/3GH4-90")), qPrintable(status));

        // Saved as the program keeps it.
        modais.caixas.clear();
        // The lookup failed, so name and municipality are entered by hand before saving.
        ui.razao_social->setText(QStringLiteral("NOVA LTDA"));
        ui.municipio->setEditText(QStringLiteral("Cascavel/PR"));
        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        // Stored in upper case with no punctuation, whatever the field shows.
        QVERIFY(ce::carregar(lumeva::teste::empresa_ativa())["cnpj"] == "12ABC34501DE35");
        QCOMPARE(janela->combo_empresas->currentText(), QStringLiteral("NOVA LTDA — 12.ABC.345/01DE-35"));
    }

    // The lookup starts only once the CNPJ is valid, and fills the form even over a typed name.
    void busca_do_cnpj_enquanto_digita()
    {
        // The fake reports BAIXADA, a registration that is no longer active.
        falsos->responder(CAMINHO_BRASILAPI, 200, resposta("BAIXADA"));
        teste::Modais modais;
        auto janela = abrir(modais);
        auto& ui = janela->minha_empresa->ui;

        // The check digits of a valid CNPJ end in 81, so 80 is refused at once and no lookup is
        // sent.
        digitar(ui.cnpj, QStringLiteral("11.222.333/0001-80"));
        QCOMPARE(ui.status_cnpj->text(), QStringLiteral("CNPJ inválido"));
        // The history tab reads on a worker when the window opens: wait for it; a lookup would reach the fake.
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0);
        QVERIFY(falsos->pedidos().empty());

        // A name typed before the lookup is replaced by the one the service returns.
        ui.razao_social->setText(QStringLiteral("NOME DIGITADO"));
        // Backspace removes the final 0 and "1" makes the valid 11.222.333/0001-81; the
        // "searching" status is already set when the key event returns.
        QTest::keyClick(ui.cnpj, Qt::Key_Backspace);
        QTest::keyClicks(ui.cnpj, QStringLiteral("1"));
        QCOMPARE(ui.status_cnpj->text(), QStringLiteral("Buscando na Receita..."));
        // A registration that is not active still fills the form, in red.
        QTRY_COMPARE(ui.status_cnpj->text(), QStringLiteral("✓ Dados da Receita preenchidos  (situação BAIXADA)"));
        // A situation other than ATIVA is shown in the error colour.
        QCOMPARE(ui.status_cnpj->styleSheet(), app::folha_cor_texto(app::COR_ERRO));
        QCOMPARE(ui.razao_social->text(), QStringLiteral("PADARIA SÃO JOSÉ LTDA"));
    }

    // A saved complete company opens without a lookup and without a welcome box.
    void abrir_empresa_salva_nao_busca()
    {
        empresa_pronta();
        teste::Modais modais;
        auto janela = abrir(modais);
        QCOMPARE(janela->minha_empresa->ui.cnpj->text(), QString::fromStdString(CNPJ));
        // The history tab reads on a worker when the window opens: wait for it; a lookup would reach the fake.
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0);
        QVERIFY(falsos->pedidos().empty());
        QVERIFY(modais.caixas.empty()); // complete: no welcome
    }

    // Each row names a field, the text typed into it and the error box the save must show.
    void verificacoes_ao_salvar_data()
    {
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QString>("valor");
        QTest::addColumn<QString>("mensagem");
        const QString ndps = QStringLiteral("Próximo nº da DPS deve ser um número inteiro maior que zero.");
        const QString percentual =
            QStringLiteral("Percentual de tributos aproximados inválido (use um número, ex: 6,5).");
        QTest::newRow("cnpj") << "cnpj"
                              << "11.222.333/0001-80"
                              << "CNPJ inválido.";
        // The valid alphanumeric CNPJ ends in 35 (the certificate test uses it), so 36 fails the
        // check digit.
        QTest::newRow("cnpj alfanumerico com digito errado") << "cnpj"
                                                            << "12.abc.345/01de-36"
                                                            << "CNPJ inválido.";
        // A valid CPF typed into the CNPJ field is still refused.
        QTest::newRow("cpf") << "cnpj"
                             << "529.982.247-25"
                             << "CNPJ inválido.";
        // Letters are accepted only in CNPJ form, not in a CPF-shaped text.
        QTest::newRow("letras num cpf") << "cnpj"
                                        << "111.444.77A-35"
                                        << "CNPJ inválido.";
        // Both rows need a text that matches a list entry exactly in "City/UF" form: one lacks the
        // UF, the other misspells the city.
        QTest::newRow("municipio sem UF") << "municipio"
                                          << "Cascavel"
                                          << "Escolha o município na lista (formato Cidade/UF).";
        QTest::newRow("municipio desconhecido") << "municipio"
                                                << "Cascavelo/PR"
                                                << "Escolha o município na lista (formato Cidade/UF).";
        // Six digits, one more than the five allowed.
        QTest::newRow("serie") << "serie"
                               << "123456"
                               << "Série da DPS: até 5 dígitos.";
        // Shared tail of the series error: valid series run from 1 to 49999, so 90000, 50000 and 0
        // are all refused.
        const char* const fora_da_faixa = " fora da faixa 1 a 49999: as outras séries são dos emissores do próprio "
                                          "sistema nacional (E0010). Corrija em 'Minha empresa'.";
        QTest::newRow("serie reservada") << "serie"
                                         << "90000" << QStringLiteral("Série da DPS 90000") + QString::fromUtf8(fora_da_faixa);
        QTest::newRow("serie do emissor movel") << "serie"
                                                << "50000"
                                                << QStringLiteral("Série da DPS 50000") + QString::fromUtf8(fora_da_faixa);
        QTest::newRow("serie zero") << "serie"
                                    << "0" << QStringLiteral("Série da DPS 0") + QString::fromUtf8(fora_da_faixa);
        // The next DPS number must be a whole number above zero: 0, letters and a fraction are
        // refused.
        QTest::newRow("ndps zero") << "ndps"
                                   << "0" << ndps;
        QTest::newRow("ndps letras") << "ndps"
                                     << "abc" << ndps;
        QTest::newRow("ndps fracao") << "ndps"
                                     << "1.5" << ndps;
        // A percentage above 100 is refused even when written with a decimal comma.
        QTest::newRow("simples acima de 100") << "simples"
                                              << "100,5" << percentual;
        // The federal percentage row is hidden under the default regime, yet its text is still
        // checked when saving.
        QTest::newRow("federal escondido") << "federal"
                                           << "x" << percentual;
    }

    void verificacoes_ao_salvar()
    {
        QFETCH(QString, campo);
        QFETCH(QString, valor);
        QFETCH(QString, mensagem);
        empresa_pronta();
        // Byte snapshot of the record, used to prove that a refused save writes nothing.
        const auto antes = teste::ler_arquivo(lumeva::teste::empresa_ativa().pasta / "empresa.json");
        teste::Modais modais;
        auto janela = abrir(modais);
        auto& ui = janela->minha_empresa->ui;
        // The municipality is an editable drop-down and gets its text directly; the other fields
        // are typed into.
        if (campo == QStringLiteral("municipio"))
            ui.municipio->setEditText(valor);
        else
            digitar(campo == QStringLiteral("cnpj")      ? ui.cnpj.data()
                    : campo == QStringLiteral("serie")   ? ui.serie.data()
                    : campo == QStringLiteral("ndps")    ? ui.proximo_ndps.data()
                    : campo == QStringLiteral("simples") ? ui.trib_simples.data()
                                                         : ui.trib_federal.data(),
                    valor);
        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        QCOMPARE(modais.caixas[0].texto, mensagem);
        // Refusals use the critical icon.
        QCOMPARE(modais.caixas[0].icone, QMessageBox::Critical);
        QCOMPARE(teste::ler_arquivo(lumeva::teste::empresa_ativa().pasta / "empresa.json"), antes);
    }

    void valores_normalizados_e_cnpj_de_outra()
    {
        // A second company with another CNPJ exists first, so the duplicate check has something to
        // find; `empresa_pronta` then makes the bakery the active one.
        ce::criar_empresa({{"cnpj", "11444777000161"}, {"razao_social", "OUTRA"}});
        empresa_pronta();
        teste::Modais modais;
        auto janela = abrir(modais);
        auto& ui = janela->minha_empresa->ui;
        // Saved as normalised: "A12" keeps only its digits ("12"), next number 1 becomes last used
        // 0, and " 6,5 " is trimmed with its comma turned into "6.5".
        digitar(ui.serie, QStringLiteral("A12"));
        digitar(ui.proximo_ndps, QStringLiteral("1"));
        digitar(ui.trib_simples, QStringLiteral(" 6,5 "));
        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        QCOMPARE(modais.caixas[0].texto.left(15), QStringLiteral("Cadastro salvo."));
        auto registro = ce::carregar(lumeva::teste::empresa_ativa());
        QVERIFY(registro["serie_dps"] == "12");
        QVERIFY(registro["ultimo_ndps"] == 0);
        QVERIFY(registro["trib_aprox_simples"] == "6.5");

        // The other company's CNPJ is refused with a pointer to the company list, and the record
        // keeps its own CNPJ.
        digitar(ui.cnpj, QStringLiteral("11.444.777/0001-61"));
        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{2});
        QCOMPARE(modais.caixas[1].texto, QStringLiteral("Esse CNPJ já está cadastrado (OUTRA — 11.444.777/0001-61).\n\n"
                                                        "Escolha ela na lista 'Empresa emissora', lá em cima."));
        QVERIFY(ce::carregar(lumeva::teste::empresa_ativa())["cnpj"] == CNPJ);
    }

    // The municipal inscription is stored as typed (trimmed); the warning line
    // under the form tells what the national system may refuse in the record.
    void inscricao_municipal_e_avisos_do_cadastro()
    {
        empresa_pronta();
        teste::Modais modais({QMessageBox::Ok, QMessageBox::Ok});
        auto janela = abrir(modais);
        auto& ui = janela->minha_empresa->ui;
        QVERIFY(ui.avisos_cadastro->isHidden());
        digitar(ui.inscricao_municipal, QStringLiteral(" 123.456-7 "));
        // Choosing access through a power of attorney is what makes the saved record show the
        // warning line checked below.
        QTest::mouseClick(ui.acesso_procuracao, Qt::LeftButton);
        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        auto registro = ce::carregar(lumeva::teste::empresa_ativa());
        // Trimmed, but its dots and dash are kept.
        QVERIFY(registro["inscricao_municipal"] == "123.456-7");
        QVERIFY(!ui.avisos_cadastro->isHidden());
        QVERIFY(ui.avisos_cadastro->text().contains(QStringLiteral("(E0718)")));
    }

    // Refusing the production question keeps the test environment selected and stored.
    void producao_respondida_nao()
    {
        empresa_pronta();
        // The only queued answer is No to the confirmation.
        teste::Modais modais({QMessageBox::No});
        auto janela = abrir(modais);
        auto& ui = janela->minha_empresa->ui;
        QTest::mouseClick(ui.producao, Qt::LeftButton);
        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        QCOMPARE(modais.caixas[0].texto, QStringLiteral("Mudar para PRODUÇÃO?\n\nA partir daí, as notas emitidas serão "
                                                        "REAIS e terão valor fiscal."));
        QCOMPARE(modais.caixas[0].icone, QMessageBox::Warning);
        // No is the default button, so pressing Enter does not switch to production.
        QCOMPARE(modais.caixas[0].padrao, QMessageBox::No);
        QVERIFY(ui.homologacao->isChecked());
        QVERIFY(ce::carregar(lumeva::teste::empresa_ativa())["producao"] == false);
    }

    // A save after a batch must not write back the number the tab showed before it.
    void contador_da_dps_nao_volta()
    {
        // The field shows the next number, the stored last one plus one: 5 shows as 6.
        empresa_pronta({{"ultimo_ndps", 5}});
        teste::Modais modais;
        auto janela = abrir(modais);
        auto& ui = janela->minha_empresa->ui;
        QCOMPARE(ui.proximo_ndps->text(), QStringLiteral("6"));

        // Stands in for a batch run: memory and file both say 9 while the field still shows 6.
        janela->config_emp["ultimo_ndps"] = 9; // as the batch issuer leaves it
        ce::salvar(janela->config_emp, janela->empresa);
        // Saving does not write 5 back; 9 stays and the field refreshes to 10.
        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        QVERIFY(ce::carregar(lumeva::teste::empresa_ativa())["ultimo_ndps"] == 9);
        QCOMPARE(ui.proximo_ndps->text(), QStringLiteral("10"));

        // Typing 20 means the last used becomes 19.
        digitar(ui.proximo_ndps, QStringLiteral("20"));
        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{2});
        QVERIFY(ce::carregar(lumeva::teste::empresa_ativa())["ultimo_ndps"] == 19);

        // A scheduled lumeva-cli run moves the file on; the window never learns of it.
        ce::alterar_cadastro(janela->empresa, {{"ultimo_ndps", 25}, {"serie_dps", "7"}});
        // Saving an unrelated field keeps the file's 25 rather than the window's 19, and the field
        // then shows 26.
        digitar(ui.razao_social, QStringLiteral("OUTRO NOME LTDA"));
        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{3});
        const auto gravado = ce::carregar(lumeva::teste::empresa_ativa());
        QVERIFY(gravado["ultimo_ndps"] == 25);
        QVERIFY(gravado["razao_social"] == "OUTRO NOME LTDA");
        QCOMPARE(ui.proximo_ndps->text(), QStringLiteral("26"));

        // Lowered on purpose, it goes down.
        digitar(ui.proximo_ndps, QStringLiteral("3"));
        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{4});
        QVERIFY(ce::carregar(lumeva::teste::empresa_ativa())["ultimo_ndps"] == 2);
    }

    // Saving again finds the sheet the user filled in the folder and leaves it as it is.
    void segundo_salvar_mantem_a_planilha()
    {
        empresa_pronta();
        teste::Modais modais;
        auto janela = abrir(modais);
        // The first save creates the company folder and places the sheet.
        QTest::mouseClick(janela->minha_empresa->ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        const auto registro = ce::carregar(lumeva::teste::empresa_ativa());
        const auto planilha = utils::caminho_utf8(registro["pasta_arquivos"].get<std::string>()) /
                              "Planilha NFS-e - Simples Nacional.xlsx";
        QVERIFY(std::filesystem::exists(planilha));
        // The sheet now holds the user's rows, so its bytes differ from the template.
        preencher_planilha(planilha);
        const std::string preenchida = teste::ler_arquivo(planilha);

        // The second save still reports success and leaves the filled sheet byte for byte.
        QTest::mouseClick(janela->minha_empresa->ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{2});
        QCOMPARE(modais.caixas[1].icone, QMessageBox::Information);
        QVERIFY(teste::ler_arquivo(planilha) == preenchida);
    }

    void salvar_e_certificado_esperam_o_trabalho()
    {
        empresa_pronta();
        const auto antes = teste::ler_arquivo(lumeva::teste::empresa_ativa().pasta / "empresa.json");
        teste::Modais modais;
        auto janela = abrir(modais);
        // Marks a job as running: both buttons answer with the same refusal and the record stays
        // untouched.
        janela->_ocupado_download(true);
        QTest::mouseClick(janela->minha_empresa->ui.btn_salvar, Qt::LeftButton);
        QTest::mouseClick(janela->minha_empresa->ui.btn_certificado, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{2});
        for (const auto& caixa : modais.caixas)
            QCOMPARE(caixa.texto, QStringLiteral("Espere terminar o que está em andamento."));
        QCOMPARE(teste::ler_arquivo(lumeva::teste::empresa_ativa().pasta / "empresa.json"), antes);
        // Cleared again before the window is destroyed at the end of the test.
        janela->_ocupado_download(false);
    }

    void escritorio_e_procuracao()
    {
        empresa_pronta();
        teste::Modais modais;
        auto janela = abrir(modais);
        auto& ui = janela->minha_empresa->ui;
        // A company accessing with its own certificate does not offer the client list import.
        QVERIFY(ui.acesso_proprio->isVisible());
        QVERIFY(!janela->minha_empresa->btn_importar_lista->isVisible());

        // Power of attorney with no office registered: the status explains it and the certificate
        // button is disabled.
        QTest::mouseClick(ui.acesso_procuracao, Qt::LeftButton);
        QCOMPARE(janela->minha_empresa->status_certificado->text(),
                 QStringLiteral("Nenhum escritório cadastrado. Cadastre o escritório (tipo 'Escritório de "
                                "contabilidade', com o e-CNPJ dele) antes."));
        QVERIFY(!ui.btn_certificado->isEnabled());

        // An accounting office: the own-access choice disappears, the client list buttons appear,
        // and its own certificate can be installed again.
        QTest::mouseClick(ui.tipo_escritorio, Qt::LeftButton);
        QVERIFY(!ui.acesso_proprio->isVisible());
        QVERIFY(janela->minha_empresa->btn_modelo_lista->isVisible());
        QVERIFY(janela->minha_empresa->btn_importar_lista->isVisible());
        QCOMPARE(janela->minha_empresa->btn_importar_lista->text(), QStringLiteral("&Importar lista de clientes (CNPJs)..."));
        QVERIFY(ui.btn_certificado->isEnabled());
        QVERIFY(janela->minha_empresa->status_certificado->text().startsWith(QStringLiteral("EMPRESA DE TESTE LTDA")));

        // Regime rows: the hidden ones come back in place.
        QVERIFY(ui.trib_simples->isVisible());
        QVERIFY(!ui.trib_federal->isVisible());
        // The presumed-profit regime swaps which tax percentage row is shown.
        QTest::mouseClick(ui.regime_presumido, Qt::LeftButton);
        QVERIFY(!ui.trib_simples->isVisible());
        QVERIFY(ui.trib_federal->isVisible());
    }

    // Typed into the drop-down as a person does: the names that contain the
    // text, case and accents ignored, are offered; the one chosen with the
    // keyboard is saved as the table writes it.
    void municipio_digitado_e_escolhido()
    {
        // Matching ignores case and accents and finds the text anywhere in "City/UF"; the entry
        // chosen is saved with the table's spelling and code.
        empresa_pronta();
        teste::Modais modais;
        auto janela = abrir(modais);
        auto& ui = janela->minha_empresa->ui;
        QComboBox* lista = ui.municipio;
        QCompleter* completar = lista->completer();
        QVERIFY(completar != nullptr);

        // Into whatever has the keyboard once the person is in the field.
        const auto digitar_no_municipio = [&](const QString& texto) {
            // A message box takes activation; without it the keys would not reach the field.
            janela->activateWindow(); // back from a message box
            QVERIFY(QTest::qWaitForWindowActive(janela.get()));
            lista->setFocus();
            lista->clearEditText();
            // Keys go to whichever widget holds focus, the combo's line edit once the combo has
            // it.
            QTest::keyClicks(QApplication::focusWidget(), texto);
        };
        // Reads the rows the completer currently offers from its popup model, in display order.
        const auto oferecidos = [&] {
            QStringList nomes;
            for (int i = 0; i < completar->completionCount(); ++i)
                nomes << completar->popup()->model()->index(i, 0).data().toString();
            return nomes;
        };
        struct Caso {
            QString digitado;
            QStringList oferecidos;
        };
        // "maring" also offers Nova Maringá/MT, and "inhais/p" matches inside names and across
        // into the UF. The same city name in two states is listed under each UF.
        const Caso casos[] = {
            {QStringLiteral("maring"), {QStringLiteral("Maringá/PR"), QStringLiteral("Nova Maringá/MT")}},
            {QStringLiteral("MARINGÁ"), {QStringLiteral("Maringá/PR"), QStringLiteral("Nova Maringá/MT")}},
            {QStringLiteral("sao jose dos pin"), {QStringLiteral("São José dos Pinhais/PR")}},
            {QStringLiteral("inhais/p"), {QStringLiteral("Pinhais/PR"), QStringLiteral("São José dos Pinhais/PR")}},
            {QStringLiteral("CASCAV"), {QStringLiteral("Cascavel/CE"), QStringLiteral("Cascavel/PR")}},
        };
        for (const auto& caso : casos) {
            digitar_no_municipio(caso.digitado);
            QTRY_VERIFY2(completar->popup()->isVisible(), qPrintable(caso.digitado));
            QCOMPARE(oferecidos(), caso.oferecidos);
            // Escape closes the popup so the next case starts from a closed list.
            QTest::keyClick(completar->popup(), Qt::Key_Escape);
        }

        digitar_no_municipio(QStringLiteral("maring"));
        QTRY_VERIFY(completar->popup()->isVisible());
        // Down selects the first offer, Maringá/PR, and Return accepts it.
        QTest::keyClick(completar->popup(), Qt::Key_Down);
        QTest::keyClick(completar->popup(), Qt::Key_Return);
        QTRY_VERIFY(!completar->popup()->isVisible());
        QCOMPARE(lista->currentText(), QStringLiteral("Maringá/PR"));

        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        auto registro = ce::carregar(lumeva::teste::empresa_ativa());
        QVERIFY(registro["municipio_texto"] == "Maringá/PR");
        // The code is stored together with the text chosen from the table.
        QVERIFY(registro["municipio_codigo"] == "4115200");

        // Typed whole without its accent and never chosen: still saved as the table writes it.
        modais.caixas.clear();
        // The full name without accents, never picked from the list, still resolves to the
        // accented table entry when saving.
        digitar_no_municipio(QStringLiteral("sao jose dos pinhais/pr"));
        QTest::keyClick(completar->popup(), Qt::Key_Escape);
        QTest::mouseClick(ui.btn_salvar, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        registro = ce::carregar(lumeva::teste::empresa_ativa());
        QVERIFY(registro["municipio_texto"] == "São José dos Pinhais/PR");
    }

    // No font need hold a special symbol: every label text is drawable by its
    // own font, and the hint marker is painted right after the label's text.
    void marcador_de_dica_desenhado()
    {
        empresa_pronta();
        teste::Modais modais;
        auto janela = abrir(modais);
        // Every label on the tab must be drawable with its own font, newlines aside.
        const auto rotulos = janela->aba_empresa->findChildren<QLabel*>();
        for (const QLabel* rotulo : rotulos) {
            const QFontMetrics medida(rotulo->font());
            for (const char32_t letra : rotulo->text().toUcs4())
                QVERIFY2(letra == U'\n' || medida.inFontUcs4(letra),
                         qPrintable(
                             QStringLiteral("U+%1 em \"%2\"").arg(letra, 4, 16, QLatin1Char('0')).arg(rotulo->text())));
        }

        // At least 8 labels carry a hint marker.
        const auto com_dica = janela->aba_empresa->findChildren<app::RotuloComDica*>();
        QVERIFY(com_dica.size() >= 8);
        for (const app::RotuloComDica* rotulo : com_dica) {
            // The marker is painted, never a character in the label's text.
            QVERIFY2(!rotulo->text().contains(QChar(0x24D8)), qPrintable(rotulo->text()));
            const QRect marcador = rotulo->area_do_marcador();
            // The text ends at the content rectangle's left edge plus the text's width; the marker
            // must start after it and lie inside the label.
            const int fim_do_texto =
                rotulo->contentsRect().left() + rotulo->fontMetrics().horizontalAdvance(rotulo->text());
            QVERIFY2(marcador.left() > fim_do_texto, qPrintable(rotulo->text()));
            QVERIFY2(rotulo->rect().contains(marcador), qPrintable(rotulo->text()));
            QVERIFY(marcador.width() >= 9);
        }
        // The marker shows: the pixels where it is drawn are not all the background.
        const QImage imagem = com_dica.front()->grab().toImage();
        const QRect marcador = com_dica.front()->area_do_marcador();
        const QRgb fundo = imagem.pixel(0, 0);
        int tingidos = 0;
        for (int y = marcador.top(); y <= marcador.bottom(); ++y)
            for (int x = marcador.left(); x <= marcador.right(); ++x)
                tingidos += imagem.pixel(x, y) != fundo ? 1 : 0;
        QVERIFY2(tingidos > marcador.width() * 2, qPrintable(QString::number(tingidos)));
    }

    // Pictures of both tabs and of the favourites windows, to be looked at (run under a real X server).
    void capturas_de_tela()
    {
        // Runs only when the variable names an output folder.
        const QString pasta = qEnvironmentVariable("LUMEVA_CAPTURAS");
        if (pasta.isEmpty())
            QSKIP("LUMEVA_CAPTURAS not set");
        // Presumed-profit regime, a long name that tests wrapping, and two favourite services for
        // the favourites windows.
        empresa_pronta({{"regime", "presumido"},
                        {"razao_social", "CONSULTORIA EXEMPLO EM GESTÃO EMPRESARIAL E TRIBUTÁRIA LTDA"},
                        {"servicos_favoritos",
                         nlohmann::ordered_json::array(
                             {{{"apelido", "Consultoria mensal"},
                               {"ctribnac", "171901"},
                               {"nbs", "113022100"},
                               {"descricao", "Consultoria em gestão empresarial — acompanhamento mensal de "
                                             "indicadores, reuniões de diretoria e relatório de atividades"}},
                              {{"apelido", "Suporte técnico"},
                               {"ctribnac", "010701"},
                               {"nbs", "115021000"},
                               {"descricao", "Suporte técnico em informática"},
                               {"cindop", "030101"}}})}});
        teste::Modais modais;
        auto janela = abrir(modais);
        janela->resize(1150, 680);
        QVERIFY(QTest::qWaitForWindowExposed(janela.get()));
        // The short wait lets pending repaints finish before the grab.
        const auto salvar = [&](const QString& nome, QWidget& alvo) {
            QTest::qWait(150);
            QVERIFY(alvo.grab().save(pasta + QLatin1Char('/') + nome));
        };
        salvar(QStringLiteral("aba_empresa_presumido.png"), *janela);
        janela->minha_empresa->ui.regime_simples->setChecked(true);
        janela->minha_empresa->ui.tipo_escritorio->setChecked(true);
        salvar(QStringLiteral("aba_empresa_escritorio_simples.png"), *janela);

        // The batch table with one row of every situation.
        const char* situacoes[] = {"ok",       "erro",      "duplicada", "enviando", "emitida",
                                   "conferir", "rejeitada", "incerta",   "pulada"};
        int linha = 2;
        for (const char* situacao : situacoes) {
            janela->lote->notas.push_back({{"linha", linha++},
                                     {"nome", "TOMADOR DE SERVIÇOS Nº " + std::to_string(linha) + " LTDA"},
                                     {"documento", linha % 2 ? "11444777000161" : "11144477735"},
                                     {"ctribnac", "171901"},
                                     {"nbs", "113022100"},
                                     {"valor", 1234.5 * linha},
                                     {"iss_retido", linha % 3 == 0},
                                     {"descricao", "Consultoria em gestão"},
                                     {"situacao", situacao},
                                     {"texto", std::string("Situação de exemplo: ") + situacao + " — ação"}});
        }
        janela->lote->desconsideradas = 1;
        // Rebuilds the table from the rows pushed above and the one discarded line.
        janela->lote->preencher_tabela();
        janela->abas->setCurrentWidget(janela->aba_lote);
        janela->lote->tabela->setCurrentItem(janela->lote->tabela->topLevelItem(1));
        salvar(QStringLiteral("aba_lote.png"), *janela);
        // Switching to production changes the environment strip before the smaller capture.
        janela->config_emp["producao"] = true;
        janela->_atualizar_faixa_ambiente();
        janela->resize(900, 560);
        salvar(QStringLiteral("aba_lote_900x560.png"), *janela);

        // Opened on the window's company record, whose two favourites appear in the list.
        favoritos::JanelaFavoritos lista(janela.get(), janela->config_emp, janela->empresa);
        lista.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lista));
        salvar(QStringLiteral("janela_favoritos.png"), lista);
        favoritos::FormFavorito form(&lista, janela->config_emp["servicos_favoritos"][0], true);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        salvar(QStringLiteral("form_favorito.png"), form);
    }
};

// Creates the QApplication the widgets need and runs every private slot above as a test.
QTEST_MAIN(AbaEmpresaTeste)
#include "aba_empresa_test.moc"
