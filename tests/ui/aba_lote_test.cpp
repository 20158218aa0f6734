// The tab "Emitir em lote" end to end against the fake national API: the
// company's spreadsheet from the template, filled by the test and imported
// (ready, wrong and repeated rows with their colours), a batch issued in
// homologation, a stop in the middle, the repeat box and the production question.

#include "consultas_falsas.hpp"
#include "janelas_modais.hpp"

#include "ui/aba_avulsa.hpp"
#include "ui/app.hpp"

#include "batch/todas.hpp"
#include "engine/nfse_motor.hpp"
#include "fakes/sefin_falsa.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/colunas.hpp"
#include "spreadsheet/xlsx.hpp"
#include "support/ambiente.hpp"
#include "support/pki.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <xlsxwriter.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>

using namespace lumeva;
using app::App;
namespace ce = lumeva::config_empresa;

namespace {

// Background colour the tests expect on a ready row. fundo() compares against QColor::name(),
// which gives a lowercase "#rrggbb", so every colour constant here uses that form.
const QString BRANCO = QStringLiteral("#ffffff");

// One row for a CPF taker without postal code (no lookup needed) unless
// `outras` gives one; `outras` sets any other column by its key.
struct Linha {
    std::string emite;
    std::string cpf;
    std::string nome;
    // Written as a numeric cell rather than text, so the import reads a number; 1500.0 appears in
    // the table as "R$ 1.500,00".
    double valor;
    // Written after the fixed columns of the same row, so a key such as descricao or iss_retido
    // goes to the same cell as the default. emitir_de_novo_as_pendentes depends on this when it
    // changes a row's description.
    std::map<std::string, std::string> outras{};
};

// Writes a complete sheet named "Notas" at the given path. The header row comes from
// planilha::colunas(regime), and each Linha goes on the row after the header. Every row also gets
// fixed service code, NBS, description and "N" for withheld ISS. Calling it again on the same path
// replaces the sheet that was imported, which is how the tests "correct" a row.
void escrever_planilha(const std::filesystem::path& caminho, const std::vector<Linha>& linhas,
                       const std::string& regime = "simples")
{
    // libxlsxwriter only writes the file when workbook_close runs, so the final QCOMPARE is where
    // a failure to write shows up.
    lxw_workbook* livro = workbook_new(caminho.string().c_str());
    QVERIFY(livro != nullptr);
    lxw_worksheet* folha = workbook_add_worksheet(livro, "Notas");
    const auto& colunas = planilha::colunas(regime);
    for (std::size_t c = 0; c < colunas.size(); ++c) {
        // Required columns get " *" after their title, as in the template: a required column "X"
        // is written as "X *".
        const auto titulo = std::string(colunas[c].titulo) + (colunas[c].obrigatoria ? " *" : "");
        worksheet_write_string(folha, 0, static_cast<lxw_col_t>(c), titulo.c_str(), nullptr);
    }
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        // The header takes row 0, so Linha index 0 lands on zero-based row 1. That is spreadsheet
        // row 2, which is why the detail panel and the repeat message speak of "Linha 2" for the
        // first data row.
        const auto linha = static_cast<lxw_row_t>(i + 1);
        const auto& l = linhas[i];
        const auto escrever = [&](std::string_view chave, const std::string& texto) {
            // _letra gives the column letter of a key within this regime's layout. lxw_name_to_col
            // turns that letter into the zero-based column index that the write calls need.
            const auto letra = planilha::_letra(chave, colunas);
            const auto coluna = static_cast<lxw_col_t>(lxw_name_to_col(letra.c_str()));
            worksheet_write_string(folha, linha, coluna, texto.c_str(), nullptr);
        };
        escrever("emite", l.emite);
        escrever("documento", l.cpf);
        escrever("nome", l.nome);
        escrever("ctribnac", "17.19.01");
        escrever("nbs", "1.1302.21.00");
        escrever("descricao", "Consultoria em gestão");
        escrever("iss_retido", "N");
        for (const auto& [chave, texto] : l.outras)
            escrever(chave, texto);
        // The value column is written after the text columns, and always as a number.
        const auto letra = planilha::_letra("valor", colunas);
        worksheet_write_number(folha, linha, static_cast<lxw_col_t>(lxw_name_to_col(letra.c_str())), l.valor, nullptr);
    }
    QCOMPARE(workbook_close(livro), LXW_NO_ERROR);
}

// Returns an empty string when column 0 has no brush, so a row with no background set is not
// mistaken for white. Otherwise it returns the colour name in lowercase hex.
QString fundo(const QTreeWidget& tabela, int linha)
{
    const QBrush pincel = tabela.topLevelItem(linha)->background(0);
    return pincel.style() == Qt::NoBrush ? QString() : pincel.color().name();
}

QString situacao(const QTreeWidget& tabela, int linha)
{
    // The row's status is always read from the last column, however many columns the regime's
    // table has.
    return tabela.topLevelItem(linha)->text(tabela.columnCount() - 1);
}

// Finds the column by its header text, so a test does not depend on column positions that change
// with the regime.
QString coluna(const QTreeWidget& tabela, int linha, const QString& titulo)
{
    for (int c = 0; c < tabela.columnCount(); ++c)
        if (tabela.headerItem()->text(c) == titulo)
            return tabela.topLevelItem(linha)->text(c);
    // Returns a readable placeholder instead of failing, so a QCOMPARE against it shows which
    // title was missing.
    return QStringLiteral("(sem a coluna %1)").arg(titulo);
}

// Colour of an issued row. It is the same value the first test checks as a literal.
const QString VERDE = QStringLiteral("#d4edda");

// The DPS documents the fake issued whose description is `descricao`.
int emitidas_com(const teste::SefinFalsa& sefin, const std::string& descricao)
{
    int vezes = 0;
    for (const auto& emitida : sefin.emitidas())
        vezes += emitida.dps_xml.find("<xDescServ>" + descricao + "</xDescServ>") != std::string::npos;
    return vezes;
}

} // namespace

// Qt Test runs each private slot between init() and cleanup(). Every test therefore gets a fresh
// isolated environment, fake national service, postal-code fake, service addresses and
// file-opening recorder.
class AbaLoteTeste : public QObject {
    Q_OBJECT

private:
    // The order of these members matters: cleanup() releases them in reverse order of creation.
    std::unique_ptr<teste::AmbienteIsolado> ambiente;
    std::unique_ptr<teste::SefinFalsa> sefin;
    // Only one route is scripted, in init(), so only the postal code 01310-100 gets a real answer.
    std::unique_ptr<teste::ConsultasFalsas> publicos; // the postal-code service
    std::unique_ptr<teste::ServicosDoTeste> servicos;
    std::unique_ptr<teste::Aberturas> aberturas;

    // A company with its certificate installed, and the window on the batch tab.
    std::unique_ptr<App> abrir(bool producao = false, const std::string& regime = "simples")
    {
        // Creates and activates a company with the fixed test CNPJ. The producao flag decides
        // which environment the window starts in, and regime decides which column layout the sheet
        // uses.
        const auto id = ce::criar_empresa({{"cnpj", std::string(teste::CNPJ_TESTE)},
                                           {"razao_social", "EMPRESA DE TESTE LTDA"},
                                           {"municipio_codigo", "4104808"},
                                           {"municipio_texto", "Cascavel/PR"},
                                           {"regime", regime},
                                           {"producao", producao}});
        ce::ativar(id);
        auto registro = ce::carregar(lumeva::teste::empresa_ativa());
        // The fake service's own certificate is written into the isolated root and installed with
        // its password. Only then is the App built, so the window starts with a company that can
        // sign. certificado_vencido shows that a certificate installed later must also be copied
        // into config_emp.
        const auto pfx = ambiente->raiz() / "empresa.pfx";
        teste::escrever_arquivo(pfx, sefin->pfx());
        ce::instalar_certificado(pfx, sefin->senha(), registro, lumeva::teste::empresa_ativa());
        auto janela = std::make_unique<App>();
        janela->show();
        // Every test starts on the batch tab. Tests that use other tabs switch to them explicitly.
        janela->abas->setCurrentWidget(janela->aba_lote);
        return janela;
    }

    // Button 1 makes the spreadsheet from the template and opens it; the test fills it.
    std::filesystem::path preparar_planilha(App& janela, const std::vector<Linha>& linhas,
                                            const std::string& regime = "simples")
    {
        // The fake opener records each path instead of launching a program. Exactly one recorded
        // path here means this click is the first opening in the test.
        QTest::mouseClick(janela.lote->btn_abrir_planilha, Qt::LeftButton);
        // QCOMPARE returns from the enclosing function on failure. That cannot compile in a
        // function returning a path, so the check is wrapped in a lambda that returns void.
        [&] { QCOMPARE(aberturas->caminhos.size(), std::size_t{1}); }();
        const auto caminho = aberturas->caminhos.back();
        [&] {
            // The generated file name carries the regime's display name, for example "Planilha
            // NFS-e - <nome_regime(regime)>.xlsx".
            QCOMPARE(QString::fromStdString(caminho.filename().string()),
                     QStringLiteral("Planilha NFS-e - %1.xlsx").arg(QString::fromStdString(std::string(planilha::nome_regime(regime)))));
        }();
        // The template just made is replaced with the test's rows. The path returned is the one
        // the import dialog will then be given.
        escrever_planilha(caminho, linhas, regime);
        return caminho;
    }

    // Issues the imported rows and waits up to 30 s for the closing status, then waits for the job
    // runner to be idle. Only then may the caller inspect the outcome.
    void emitir_e_esperar(App& janela, teste::Modais& modais)
    {
        // Answers are used in the order the boxes appear: Yes to the confirmation, then No to the
        // summary's offer to open the folder.
        modais.responder({QMessageBox::Yes, QMessageBox::No});
        QTest::mouseClick(janela.lote->btn_emitir, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(janela.lote->status_lote->text().startsWith(QStringLiteral("Lote concluído")), 30000);
        QTRY_VERIFY(!janela.trabalhos.ocupado());
    }

    // Pre-selects the file the fake dialog will return, then waits until the import job ends and
    // rows are loaded.
    void importar(App& janela, teste::Modais& modais, const std::filesystem::path& caminho)
    {
        modais.escolher_arquivo(caminho);
        QTest::mouseClick(janela.lote->btn_importar, Qt::LeftButton);
        // Waiting for the notes list as well as idleness keeps the caller from reading the table
        // before the import has filled it.
        QTRY_VERIFY(!janela.trabalhos.ocupado() && !janela.lote->notas.empty());
    }

private slots:
    void init()
    {
        ambiente = std::make_unique<teste::AmbienteIsolado>();
        sefin = std::make_unique<teste::SefinFalsa>();
        publicos = std::make_unique<teste::ConsultasFalsas>();
        // The fake postal-code service answers only this path, which is the code 01310-100 with
        // the hyphen removed.
        publicos->responder("/ws/01310100/json/",
                            R"({"cep": "01310-100", "logradouro": "Avenida Paulista", "bairro": "Bela Vista",
                                "localidade": "São Paulo", "uf": "SP", "ibge": "3550308"})");
        auto enderecos = sefin->servicos();
        // Only the postal code of the rows that give one is looked up; a CNPJ lookup fails on loopback.
        enderecos.brasilapi = enderecos.receitaws = enderecos.terceiro_cnpj = "http://127.0.0.1:1/";
        // The postal-code base ends in "/ws/", so a lookup for 01310-100 reaches the scripted
        // "/ws/01310100/json/" route.
        enderecos.viacep = publicos->base() + "/ws/";
        // Every address the application uses comes from this object. It is built after the
        // addresses are edited so the edits take effect.
        servicos = std::make_unique<teste::ServicosDoTeste>(ambiente->raiz(), enderecos);
        aberturas = std::make_unique<teste::Aberturas>();
    }
    void cleanup()
    {
        // Released in the reverse order of init(), so the environment folder goes last, after
        // everything that might still use it.
        aberturas.reset();
        servicos.reset();
        publicos.reset();
        sefin.reset();
        ambiente.reset();
    }

    // Covers import classification, issuing in homologation, the saved files and counter, and
    // re-importing the same sheet.
    void importar_emitir_e_importar_de_novo()
    {
        teste::Modais modais;
        auto janela = abrir();
        auto& tabela = *janela->lote->tabela;
        // Nothing is imported yet, so issuing is disabled.
        QVERIFY(!janela->lote->btn_emitir->isEnabled());
        // Four rows: two valid CPFs, one CPF with wrong check digits ("ERRADO"), and one row
        // marked N in the EMITE? column.
        const auto caminho = preparar_planilha(*janela, {{"S", "111.444.777-35", "FULANO", 1500.0},
                                                         {"S", "123.456.789-09", "BELTRANA", 1000.0},
                                                         {"S", "123.456.789-00", "ERRADO", 10.0},
                                                         {"N", "111.444.777-35", "NAO EMITE", 5.0}});
        importar(*janela, modais, caminho);

        // The row marked N is not listed: four rows in the sheet, minus one N, gives three rows in
        // the table.
        QCOMPARE(tabela.topLevelItemCount(), 3);
        // Only the two ready rows are totalled: 1500 + 1000 = R$ 2.500,00. The error row and the N
        // row are reported as counts.
        QCOMPARE(janela->lote->status_lote->text(),
                 QStringLiteral("2 nota(s) pronta(s) — total R$ 2.500,00   |   1 com erro (corrija na planilha e "
                                "importe de novo)   |   1 linha(s) com EMITE? = N (não serão emitidas)"));
        QCOMPARE(situacao(tabela, 0), QStringLiteral("Pronta para emitir"));
        QCOMPARE(fundo(tabela, 0), BRANCO);
        QVERIFY(situacao(tabela, 2).startsWith(QStringLiteral("ERRO: ")));
        // Reddish background for an error row. The row marked N never reaches the table, so the
        // error row is table index 2.
        QCOMPARE(fundo(tabela, 2), QStringLiteral("#f8d7da"));
        // Column 4 holds the formatted value of the row.
        QCOMPARE(tabela.topLevelItem(0)->text(4), QStringLiteral("R$ 1.500,00"));
        QVERIFY(janela->lote->btn_emitir->isEnabled());

        // Details of the selected row.
        QTest::mouseClick(tabela.viewport(), Qt::LeftButton, {},
                          tabela.visualItemRect(tabela.topLevelItem(0)).center());
        // Codes are shown without their dots: 17.19.01 becomes 171901 and 1.1302.21.00 becomes
        // 113022100. The row is named by its sheet number, 2.
        QVERIFY(janela->lote->detalhe->toPlainText().startsWith(QStringLiteral(
            "Linha 2 — FULANO (111.444.777-35)\nEndereço: não informado\nCódigo de tributação nacional "
            "171901 | NBS 113022100 | Valor R$ 1.500,00 | ISS não retido\nSituação: Pronta para emitir")));

        // Issue in homologation: both ready rows turn green, the summary offers the folder.
        modais.responder({QMessageBox::Yes, QMessageBox::No});
        // Answers were queued at the previous step, so this click confirms the batch and declines
        // opening the folder.
        QTest::mouseClick(janela->lote->btn_emitir, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(janela->lote->status_lote->text().startsWith(QStringLiteral("Lote concluído")), 30000);
        QCOMPARE(janela->lote->status_lote->text(), QStringLiteral("Lote concluído — Emitidas: 2 | Rejeitadas: 0"));
        // Exactly two boxes: the confirmation before sending and the summary after the batch.
        QTRY_COMPARE(modais.caixas.size(), std::size_t{2});
        QCOMPARE(modais.caixas[0].texto, QStringLiteral("Emitir 2 nota(s) de TESTE (homologação), total R$ 2.500,00?"));
        QCOMPARE(modais.caixas[1].texto, QStringLiteral("Lote concluído.\n\nEmitidas: 2\nRejeitadas: 0\n\nXML, PDF e o "
                                                        "relatório (.xlsx) foram salvos. Abrir a pasta agora?"));
        // Only table rows 0 and 1 were ready, and only they are expected to turn green with a note
        // number.
        for (int i : {0, 1}) {
            QVERIFY(situacao(tabela, i).startsWith(QStringLiteral("Emitida — NFS-e nº ")));
            QCOMPARE(fundo(tabela, i), QStringLiteral("#d4edda"));
        }
        QCOMPARE(janela->lote->barra_progresso->value(), 0); // leaving the busy mode resets it
        // The fake received exactly the two ready notes, both tagged with the homologation
        // environment.
        QCOMPARE(sefin->emitidas().size(), std::size_t{2});
        for (const auto& emitida : sefin->emitidas())
            QCOMPARE(emitida.ambiente, std::string(teste::HOMOLOGACAO));
        int xml = 0;
        int pdf = 0;
        int xlsx = 0;
        // The batch's folder should hold one XML and one PDF per issued note, plus a single report
        // workbook: 2, 2 and 1 here.
        for (const auto& arquivo : std::filesystem::directory_iterator(janela->sessao.ultima_pasta())) {
            const auto extensao = arquivo.path().extension();
            xml += extensao == ".xml";
            pdf += extensao == ".pdf";
            xlsx += extensao == ".xlsx";
        }
        QCOMPARE(xml, 2);
        QCOMPARE(pdf, 2);
        QCOMPARE(xlsx, 1);
        // The panel tells a changed sheet from the version this batch read.
        const auto registro = ce::carregar(lumeva::teste::empresa_ativa());
        // The record now holds a fingerprint of the sheet this batch read. The sheet has not
        // changed since, so alterada_desde_o_ultimo_lote reports no change.
        QVERIFY(registro.contains(std::string(todas::CHAVE_PLANILHA_DO_ULTIMO_LOTE)));
        QVERIFY(!todas::alterada_desde_o_ultimo_lote(registro, todas::impressao_da_planilha(caminho)));
        // The company tab shows the counter the batch left.
        const auto ultimo = ce::carregar(lumeva::teste::empresa_ativa())["ultimo_ndps"].get<long long>();
        QCOMPARE(janela->minha_empresa->ui.proximo_ndps->text(), QString::number(ultimo + 1));

        // Imported again, the issued rows are repeated ones; the box lets them through.
        modais.caixas.clear();
        // The same file is read again. The rows issued a moment ago are now found in this
        // environment's history.
        importar(*janela, modais, caminho);
        QVERIFY(situacao(tabela, 0).startsWith(QStringLiteral("Já emitida em ")));
        QVERIFY(situacao(tabela, 0).endsWith(QStringLiteral(") — não será enviada")));
        // Amber background for a repeated row, whether it repeats the history or another row of
        // the sheet.
        QCOMPARE(fundo(tabela, 1), QStringLiteral("#ffe8b3"));
        QVERIFY(janela->lote->status_lote->text().contains(QStringLiteral("   |   2 já emitida(s) antes")));
        // Both formerly ready rows are now repeats and the third row still has its error, so
        // nothing is ready and issuing is disabled.
        QVERIFY(!janela->lote->btn_emitir->isEnabled());
        // Checking the box relabels the rows at once, with no new import. Clicking again restores
        // the amber marking, so a later test step starts from the default.
        QTest::mouseClick(janela->lote->permitir_repetidas, Qt::LeftButton);
        QCOMPARE(situacao(tabela, 0), QStringLiteral("Pronta para emitir"));
        QVERIFY(janela->lote->btn_emitir->isEnabled());
        QTest::mouseClick(janela->lote->permitir_repetidas, Qt::LeftButton);
        QCOMPARE(fundo(tabela, 0), QStringLiteral("#ffe8b3"));
    }

    // Row 3 repeats row 2: marked on import, not sent unless the box allows it.
    void linha_repetida_na_planilha()
    {
        teste::Modais modais;
        auto janela = abrir();
        auto& tabela = *janela->lote->tabela;
        // Table row 1 is sheet row 3 and repeats sheet row 2 exactly.
        const auto caminho = preparar_planilha(*janela, {{"S", "111.444.777-35", "FULANO", 1500.0},
                                                         {"S", "111.444.777-35", "FULANO", 1500.0},
                                                         {"S", "123.456.789-09", "BELTRANA", 1000.0}});
        importar(*janela, modais, caminho);
        QCOMPARE(situacao(tabela, 1), QStringLiteral("Repetida da linha 2"));
        QCOMPARE(fundo(tabela, 1), QStringLiteral("#ffe8b3"));
        // Only the first of the two identical rows counts toward the total: 1500 + 1000 = R$
        // 2.500,00.
        QCOMPARE(janela->lote->status_lote->text(),
                 QStringLiteral("2 nota(s) pronta(s) — total R$ 2.500,00   |   1 repetida(s) na planilha (não serão "
                                "emitidas)"));
        QTest::mouseClick(janela->lote->permitir_repetidas, Qt::LeftButton);
        QCOMPARE(situacao(tabela, 1), QStringLiteral("Pronta para emitir"));
        QTest::mouseClick(janela->lote->permitir_repetidas, Qt::LeftButton);

        // The box is back to its default, so only the two distinct notes are sent.
        modais.responder({QMessageBox::Yes, QMessageBox::No});
        QTest::mouseClick(janela->lote->btn_emitir, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(janela->lote->status_lote->text().startsWith(QStringLiteral("Lote concluído")), 30000);
        // The repeated row was not sent, so the fake received two notes, not three.
        QCOMPARE(sefin->emitidas().size(), std::size_t{2});
        QVERIFY(situacao(tabela, 1).startsWith(QStringLiteral("Já emitida em "))); // row 2 is in the history now
    }

    // A damaged history stops no trigger of the recalculation with an escaped
    // failure: each one shows the reader's sentence, keeps the loaded rows and
    // leaves none of them to issue.
    void historico_danificado_em_cada_gatilho()
    {
        // Each of the three triggers below must meet the damaged history and report it without
        // losing the rows already shown.
        teste::Modais modais;
        auto janela = abrir();
        auto& tabela = *janela->lote->tabela;
        const auto caminho = preparar_planilha(*janela, {{"S", "111.444.777-35", "FULANO", 1500.0},
                                                         {"S", "123.456.789-09", "BELTRANA", 1000.0}});
        importar(*janela, modais, caminho);
        QVERIFY(janela->lote->btn_emitir->isEnabled());
        // Truncated JSON replaces the history file in the company folder, so the next reading of
        // the history fails.
        teste::escrever_arquivo(janela->empresa.pasta / "historico.json", "[{\"situacao\": ");
        // A third row that the failed import must not bring in.
        escrever_planilha(caminho, {{"S", "111.444.777-35", "FULANO", 1500.0},
                                    {"S", "123.456.789-09", "BELTRANA", 1000.0},
                                    {"S", "529.982.247-25", "TERCEIRO", 10.0}});

        // Three different triggers of the same recalculation: the repeat box, a new import, and
        // saving on the company tab.
        const std::vector<std::pair<const char*, std::function<void()>>> gatilhos = {
            {"caixa", [&] { QTest::mouseClick(janela->lote->permitir_repetidas, Qt::LeftButton); }},
            {"importar",
             [&] {
                 modais.escolher_arquivo(caminho);
                 QTest::mouseClick(janela->lote->btn_importar, Qt::LeftButton);
             }},
            {"salvar", [&] { QTest::mouseClick(janela->minha_empresa->ui.btn_salvar, Qt::LeftButton); }},
        };
        for (const auto& [nome, disparar] : gatilhos) {
            modais.caixas.clear();
            disparar();
            // Waits for the job to end and for a box to appear. The trigger's name is passed as
            // the failure message so a failure points to the trigger.
            QTRY_VERIFY2(!janela->trabalhos.ocupado() && !modais.caixas.empty(), nome);
            QVERIFY2(modais.caixas.front().texto.startsWith(
                         QStringLiteral("O histórico de emissões está danificado e não pôde ser lido: ")),
                     nome);
            QCOMPARE(modais.caixas.front().icone, QMessageBox::Critical);
            // Still two rows: the third row written above must not appear, because the import
            // failed while reading the history.
            QCOMPARE(tabela.topLevelItemCount(), 2);
            for (int i : {0, 1})
                QVERIFY2(situacao(tabela, i).startsWith(QStringLiteral("ERRO: O histórico de emissões")), nome);
            // Every row carries the history error, so issuing stays disabled.
            QVERIFY2(!janela->lote->btn_emitir->isEnabled(), nome);
        }

        // Mended, the next recalculation frees the rows again.
        std::filesystem::remove(janela->empresa.pasta / "historico.json");
        // A click on the box is enough to run the recalculation, whichever state the box ends in.
        QTest::mouseClick(janela->lote->permitir_repetidas, Qt::LeftButton);
        QCOMPARE(situacao(tabela, 0), QStringLiteral("Pronta para emitir"));
        QVERIFY(janela->lote->btn_emitir->isEnabled());
    }

    void parar_no_meio()
    {
        // The answers are queued at construction: Yes to the confirmation, No to the summary.
        teste::Modais modais({QMessageBox::Yes, QMessageBox::No});
        auto janela = abrir();
        auto& tabela = *janela->lote->tabela;
        const auto caminho = preparar_planilha(*janela, {{"S", "111.444.777-35", "UM", 1.0},
                                                         {"S", "123.456.789-09", "DOIS", 2.0},
                                                         {"S", "111.444.777-35", "TRES", 3.0}});
        importar(*janela, modais, caminho);
        // The first answer is held until "Parar" has been clicked.
        teste::RespostaFalsa segurada;
        // segurar holds the first POST's answer until soltar(). comportamento_padrao lets the fake
        // answer as it normally would once released.
        segurada.segurar = true;
        segurada.comportamento_padrao = true;
        sefin->roteirizar("POST", "/SefinNacional/nfse", segurada);

        QTest::mouseClick(janela->lote->btn_emitir, Qt::LeftButton);
        // The row being sent shows "Enviando..." while its answer is held.
        QTRY_COMPARE_WITH_TIMEOUT(situacao(tabela, 0), QStringLiteral("Enviando..."), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sefin->seguradas(), 1, 20000);
        // Light blue marks the row in flight.
        QCOMPARE(fundo(tabela, 0), QStringLiteral("#d6eaf8"));
        QVERIFY(janela->lote->btn_parar->isEnabled());
        // While it runs, the box cannot relabel the rows (the one being sent would read as repeated).
        QVERIFY(!janela->lote->permitir_repetidas->isEnabled());
        // Parar only asks the batch to stop. The status says it will stop after the current note,
        // and the button turns off so it is not asked twice.
        QTest::mouseClick(janela->lote->btn_parar, Qt::LeftButton);
        QCOMPARE(janela->lote->status_lote->text(), QStringLiteral("Parando depois da nota atual..."));
        QVERIFY(!janela->lote->btn_parar->isEnabled());
        // Releasing the held answer lets the note already in flight finish. The remaining rows are
        // never sent.
        sefin->soltar();

        QTRY_VERIFY_WITH_TIMEOUT(janela->lote->status_lote->text().startsWith(QStringLiteral("Lote concluído")), 30000);
        // One issued, and the two rows after it counted as not sent because of the stop.
        QCOMPARE(janela->lote->status_lote->text(),
                 QStringLiteral("Lote concluído — Emitidas: 1 | Rejeitadas: 0 | Não enviadas (parado): 2"));
        QVERIFY(situacao(tabela, 0).startsWith(QStringLiteral("Emitida")));
        for (int i : {1, 2}) {
            QCOMPARE(situacao(tabela, i), QStringLiteral("Cancelado pelo usuário"));
            // Grey background for rows cancelled by the stop.
            QCOMPARE(fundo(tabela, i), QStringLiteral("#eeeeee"));
        }
        QCOMPARE(sefin->emitidas().size(), std::size_t{1});
        QVERIFY(!janela->lote->btn_emitir->isEnabled()); // nothing ready is left in this sheet
        // Once the job ends, the repeat box is enabled again.
        QVERIFY(janela->lote->permitir_repetidas->isEnabled());
    }

    // Button 1 opens the sheet the user filled; it never puts a blank template in its place.
    void abrir_planilha_preenchida()
    {
        teste::Modais modais;
        auto janela = abrir();
        // The first click, inside preparar_planilha, makes and opens the file. The test then fills
        // it and keeps its bytes.
        const auto caminho = preparar_planilha(*janela, {{"S", "111.444.777-35", "UM", 1.0}});
        const std::string preenchida = teste::ler_arquivo(caminho);
        // A second click with the file present only opens it again. The path is the same and the
        // contents are unchanged byte for byte.
        QTest::mouseClick(janela->lote->btn_abrir_planilha, Qt::LeftButton);
        QCOMPARE(aberturas->caminhos.size(), std::size_t{2});
        QCOMPARE(aberturas->caminhos.back(), caminho);
        QVERIFY(teste::ler_arquivo(caminho) == preenchida);
        QVERIFY(modais.caixas.empty());
    }

    // While a job runs, button 1 opens the sheet only when it exists: making
    // the company folder would save the record under the job.
    void abrir_planilha_ocupado()
    {
        teste::Modais modais;
        auto janela = abrir();
        const auto caminho = preparar_planilha(*janela, {{"S", "111.444.777-35", "UM", 1.0}});
        // Puts the tab into busy mode by hand, with no job behind it.
        janela->lote->ocupado(true, QStringLiteral("Emitindo..."));
        // While busy, an existing sheet is still opened: a second recorded opening and no message.
        QTest::mouseClick(janela->lote->btn_abrir_planilha, Qt::LeftButton);
        QCOMPARE(aberturas->caminhos.size(), std::size_t{2});
        QVERIFY(modais.caixas.empty());

        // With the file gone, the same click must neither create it nor open anything. It only
        // shows the "wait" message.
        std::filesystem::remove(caminho);
        QTest::mouseClick(janela->lote->btn_abrir_planilha, Qt::LeftButton);
        QTRY_COMPARE(modais.textos(), QStringList{QStringLiteral("Espere terminar o que está em andamento.")});
        QVERIFY(!std::filesystem::exists(caminho));
        QCOMPARE(aberturas->caminhos.size(), std::size_t{2});
        // Leaves busy mode so the window is in a normal state for teardown.
        janela->lote->ocupado(false);
    }

    // A batch that cannot start (expired certificate): the issuer's sentence in an
    // error box, no summary, no folder, and nothing sent.
    void certificado_vencido()
    {
        teste::Modais modais;
        auto janela = abrir();
        const auto caminho = preparar_planilha(*janela, {{"S", "111.444.777-35", "UM", 10.0}});
        importar(*janela, modais, caminho);
        const auto pfx = ambiente->raiz() / "vencido.pfx";
        // An expired certificate from the shared test PKI, packed with the password "x".
        teste::escrever_arquivo(pfx, teste::pkcs12(teste::pki_compartilhada().ca.vencido(), "x"));
        auto registro = ce::carregar(lumeva::teste::empresa_ativa());
        ce::instalar_certificado(pfx, "x", registro, lumeva::teste::empresa_ativa());
        // The window keeps its own copy of the record. It is updated here so the batch picks up
        // the expired certificate.
        janela->config_emp = registro;

        // Only the confirmation needs an answer. The second box is the error, and no summary
        // follows it.
        modais.responder({QMessageBox::Yes});
        QTest::mouseClick(janela->lote->btn_emitir, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(modais.caixas.size(), std::size_t{2}, 20000);
        QTRY_VERIFY(!janela->trabalhos.ocupado());
        QCOMPARE(modais.caixas[1].icone, QMessageBox::Critical);
        QVERIFY2(modais.caixas[1].texto.startsWith(QStringLiteral("Certificado vencido em ")),
                 qPrintable(modais.caixas[1].texto));
        // Busy mode's text stays, because the batch never reached the point where it reports
        // completion.
        QCOMPARE(janela->lote->status_lote->text(), QStringLiteral("Emitindo..."));
        // No batch folder was made, so there is no last folder.
        QVERIFY(janela->sessao.ultima_pasta().empty());
        // Issuing remains disabled after the failed start.
        QVERIFY(!janela->lote->btn_emitir->isEnabled());
        // The fake received no request of any kind.
        QVERIFY(sefin->recebidas().empty());
    }

    // At the window's minimum size no control of the button row has its text cut.
    void botoes_inteiros_no_tamanho_minimo()
    {
        auto janela = abrir();
        // Resizes to the minimum and waits until the window reports that size, since the resize
        // can apply later.
        janela->resize(janela->minimumSize());
        QTRY_COMPARE(janela->size(), janela->minimumSize());
        for (QWidget* controle : std::initializer_list<QWidget*>{
                 janela->lote->btn_abrir_planilha, janela->lote->btn_importar, janela->lote->btn_emitir, janela->lote->btn_parar,
                 janela->lote->permitir_repetidas, janela->lote->btn_abrir_pasta}) {
            // A control is cut when it is narrower than its preferred width. The control's "text"
            // property names it in the failure message.
            QTRY_VERIFY2(controle->width() >= controle->sizeHint().width(),
                         qPrintable(controle->property("text").toString()));
        }
    }

    // Lucro Presumido with every withholding: the rows' columns, the footer's
    // totals before and after issue (the ISS the national system worked out),
    // and the workbook's totals row. Homologation keeps the withheld ISS in the
    // net amount, as expected there: the row stays green.
    void totais_do_presumido_com_todas_as_retencoes()
    {
        // The fake works out the taxes itself. The expected ISS figures below match 5% of each
        // value: 50 on 1000 (withheld) and 100 on 2000 (own).
        sefin->apurar_tributos(5.0);
        teste::Modais modais;
        auto janela = abrir(false, "presumido");
        auto& tabela = *janela->lote->tabela;
        // The postal code is one the postal-code fake answers, so this row's address lookup
        // succeeds. "S" in iss_retido replaces the default "N", and the IRRF rate uses a decimal
        // comma.
        const std::map<std::string, std::string> retido_tudo{{"cep", "01310-100"}, {"numero", "100"},
                                                             {"iss_retido", "S"}, {"csrf_retido", "S"},
                                                             {"irrf", "1,5"},    {"inss", "S"}};
        const auto caminho = preparar_planilha(
            *janela, {{"S", "111.444.777-35", "RETIDO", 1000.0, retido_tudo}, {"S", "123.456.789-09", "SEM", 2000.0}},
            "presumido");
        importar(*janela, modais, caminho);
        // Federal withholdings are known before issue. The ISS is not, so the columns add or
        // subtract it as a word: 1000 − 171,50 = 828,50 "− ISS".
        QCOMPARE(coluna(tabela, 0, QStringLiteral("Retenções")), QStringLiteral("R$ 171,50 + ISS"));
        QCOMPARE(coluna(tabela, 0, QStringLiteral("Líquido")), QStringLiteral("R$ 828,50 − ISS"));
        QCOMPARE(coluna(tabela, 1, QStringLiteral("Líquido")), QStringLiteral("R$ 2.000,00"));
        // Before issue the footer counts the notes whose ISS is still to be worked out, and leaves
        // that ISS out of the net: 3000 − 171,50 = 2.828,50.
        QCOMPARE(janela->lote->totais_lote->text(),
                 QStringLiteral("Prontas (2): valor R$ 3.000,00 | ISS retido calculado na emissão (1 nota(s)) | "
                                "retenções federais R$ 171,50 | líquido sem o ISS a calcular R$ 2.828,50"));

        emitir_e_esperar(*janela, modais);
        // In homologation the row ends with the expected-difference text instead of a warning, and
        // it stays green.
        QVERIFY2(situacao(tabela, 0).endsWith(QString::fromUtf8(lote::TEXTO_ESPERADO_EM_HOMOLOGACAO.data(),
                                                                lote::TEXTO_ESPERADO_EM_HOMOLOGACAO.size())),
                 qPrintable(situacao(tabela, 0)));
        QCOMPARE(fundo(tabela, 0), VERDE);
        // After issue the withheld ISS of 50 is known: withholdings become 171,50 + 50 = 221,50,
        // and the net 1000 − 221,50 = 778,50.
        QCOMPARE(coluna(tabela, 0, QStringLiteral("Retenções")), QStringLiteral("R$ 221,50"));
        QCOMPARE(coluna(tabela, 0, QStringLiteral("Líquido")), QStringLiteral("R$ 778,50"));
        // The footer now uses the ISS from the answers: own 100, withheld 50, and net 3000 −
        // 171,50 − 50 = 2.778,50.
        QCOMPARE(janela->lote->totais_lote->text(),
                 QStringLiteral("Emitidas (2): valor R$ 3.000,00 | ISS próprio R$ 100,00 | ISS retido R$ 50,00 | "
                                "retenções federais R$ 171,50 | líquido R$ 2.778,50"));
        QVERIFY(janela->lote->status_lote->text().startsWith(QStringLiteral("Lote concluído — Emitidas: 2 | ")));
        // No row needed checking, so the status does not contain "CONFERIR".
        QVERIFY(!janela->lote->status_lote->text().contains(QStringLiteral("CONFERIR")));

        std::filesystem::path relatorio;
        // The batch folder has only one workbook, the report, as the first test checks.
        for (const auto& arquivo : std::filesystem::directory_iterator(janela->sessao.ultima_pasta()))
            if (arquivo.path().extension() == ".xlsx")
                relatorio = arquivo.path();
        const auto linhas = planilha::ler_primeira_aba(relatorio);
        // Four rows in the report: header, two notes and the totals row.
        QCOMPARE(linhas.size(), std::size_t{4});
        const auto& total = linhas.back();
        QCOMPARE(planilha::texto_da_celula(total.at(0)), std::string("Total"));
        QCOMPARE(planilha::texto_da_celula(total.at(1)), std::string("2 nota(s) emitida(s)"));
        // Zero-based column indexes of the report paired with their sums. They match the footer's
        // issued figures above.
        const std::vector<std::pair<std::size_t, double>> somas{{3, 3000.0}, {8, 100.0}, {9, 50.0}, {10, 171.5},
                                                                {11, 2778.5}};
        for (const auto& [c, esperado] : somas)
            QCOMPARE(std::get<double>(total.at(c)), esperado);
    }

    // The bar counts the notes and, after a few, says how long the rest takes.
    void progresso_com_numeros()
    {
        teste::Modais modais;
        auto janela = abrir();
        auto& barra = *janela->lote->barra_progresso;
        const auto caminho = preparar_planilha(*janela, {{"S", "111.444.777-35", "UM", 1.0},
                                                         {"S", "123.456.789-09", "DOIS", 2.0},
                                                         {"S", "987.654.321-00", "TRES", 3.0},
                                                         {"S", "111.444.777-35", "QUATRO", 4.0}});
        importar(*janela, modais, caminho);
        // Answers scripted for the same route are used one per request, in order. Three answers
        // pass after 50 ms each, and the fourth is held.
        teste::RespostaFalsa normal;
        normal.comportamento_padrao = true;
        normal.atraso = std::chrono::milliseconds(50);
        for (int i = 0; i < 3; ++i)
            sefin->roteirizar("POST", "/SefinNacional/nfse", normal);
        teste::RespostaFalsa segurada = normal;
        segurada.segurar = true;
        sefin->roteirizar("POST", "/SefinNacional/nfse", segurada);

        modais.responder({QMessageBox::Yes, QMessageBox::No});
        QTest::mouseClick(janela->lote->btn_emitir, Qt::LeftButton);
        // Right after the confirmation the bar shows text starting from zero of the four notes.
        QVERIFY(barra.isTextVisible());
        QCOMPARE(barra.text(), QStringLiteral("0 de 4"));
        QTRY_COMPARE_WITH_TIMEOUT(sefin->seguradas(), 1, 20000);
        // After three answers the bar shows a time estimate for the remaining note.
        QTRY_VERIFY2(barra.text().startsWith(QStringLiteral("3 de 4 — faltam cerca de ")), qPrintable(barra.text()));
        QCOMPARE(barra.value(), 3);
        // The totals follow the issued rows as they go.
        QTRY_VERIFY2(janela->lote->totais_lote->text().startsWith(QStringLiteral("Emitidas (3): valor R$ 6,00 | ")),
                     qPrintable(janela->lote->totais_lote->text()));
        sefin->soltar();
        QTRY_VERIFY_WITH_TIMEOUT(janela->lote->status_lote->text().startsWith(QStringLiteral("Lote concluído")), 30000);
        // Leaving busy mode hides the bar's text again.
        QVERIFY(!barra.isTextVisible());
    }

    // Outcomes belong to their environment: switching it clears the batch's
    // rows and the single note's result; the sheet stays, checked against the
    // new environment's history (and the old one's again on the way back).
    void trocar_de_ambiente_limpa_os_resultados()
    {
        teste::Modais modais;
        auto janela = abrir();
        auto& tabela = *janela->lote->tabela;
        auto& avulsa = *janela->avulsa;
        janela->abas->setCurrentWidget(janela->aba_avulsa);
        // A single note typed on the single-note tab is issued first, so the homologation history
        // holds a single note as well as the batch's.
        QTest::keyClicks(avulsa.campo_documento, QStringLiteral("529.982.247-25"));
        QTest::keyClicks(avulsa.campo_nome, QStringLiteral("AVULSO"));
        QTest::keyClicks(avulsa.campo_ctribnac, QStringLiteral("17.19.01"));
        QTest::keyClicks(avulsa.campo_nbs, QStringLiteral("1.1302.21.00"));
        QTest::keyClicks(avulsa.campo_descricao, QStringLiteral("Consultoria avulsa"));
        QTest::keyClicks(avulsa.campo_valor, QStringLiteral("50"));
        modais.responder({QMessageBox::Yes});
        QTest::mouseClick(avulsa.btn_emitir, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(avulsa.linha_resultado->text().startsWith(QStringLiteral("Emitida — NFS-e nº ")),
                                 20000);
        QTRY_VERIFY(!janela->trabalhos.ocupado());

        janela->abas->setCurrentWidget(janela->aba_lote);
        // Then one batch row is issued, so the batch table has a green row to clear.
        const auto caminho = preparar_planilha(*janela, {{"S", "111.444.777-35", "FULANO", 10.0}});
        importar(*janela, modais, caminho);
        emitir_e_esperar(*janela, modais);
        QCOMPARE(fundo(tabela, 0), VERDE);

        // Chooses an environment on the company tab, queues Yes for the question the save raises,
        // and saves.
        const auto salvar_no_ambiente = [&](QAbstractButton* escolha) {
            janela->abas->setCurrentWidget(janela->aba_empresa);
            QTest::mouseClick(escolha, Qt::LeftButton);
            modais.responder({QMessageBox::Yes});
            QTest::mouseClick(janela->minha_empresa->ui.btn_salvar, Qt::LeftButton);
            QTRY_VERIFY(modais.caixas.empty() || QApplication::activeModalWidget() == nullptr);
        };
        // Production's history does not have the row, so it is ready again and white.
        salvar_no_ambiente(janela->minha_empresa->ui.producao.data());
        QTRY_VERIFY(janela->sessao.em_producao());
        QCOMPARE(tabela.topLevelItemCount(), 1);
        QCOMPARE(situacao(tabela, 0), QStringLiteral("Pronta para emitir"));
        QCOMPARE(fundo(tabela, 0), BRANCO);
        // In production the footer shows withheld ISS as a figure (R$ 0,00 here), not as
        // "calculated at issue" as in the presumido test.
        QCOMPARE(janela->lote->totais_lote->text(),
                 QStringLiteral("Prontas (1): valor R$ 10,00 | ISS retido R$ 0,00 | retenções federais R$ 0,00 | "
                                "líquido R$ 10,00"));
        // The single note's result line and PDF button are cleared along with the batch's
        // outcomes. Nothing is pending.
        QVERIFY(!janela->lote->btn_pendentes->isVisible());
        QVERIFY(janela->avulsa->linha_resultado->text().isEmpty());
        QVERIFY(!janela->avulsa->btn_abrir_pdf->isEnabled());

        // Back in homologation the old history applies again, and the row reads as already issued
        // there.
        salvar_no_ambiente(janela->minha_empresa->ui.homologacao.data());
        QTRY_VERIFY(!janela->sessao.em_producao());
        QVERIFY2(situacao(tabela, 0).startsWith(QStringLiteral("Já emitida em ")), qPrintable(situacao(tabela, 0)));
        // Switching environments sent nothing: still the single note plus the batch note.
        QCOMPARE(sefin->emitidas().size(), std::size_t{2});
    }

    // "Emitir de novo as pendentes" sends the rows a batch left: the one not
    // sent at once, the rejected one only after it was corrected in the sheet
    // (read again); no note reaches the national system twice.
    void emitir_de_novo_as_pendentes()
    {
        teste::Modais modais;
        auto janela = abrir();
        auto& tabela = *janela->lote->tabela;
        // Each row has its own description, so emitidas_com can count how often each one reached
        // the fake.
        std::vector<Linha> linhas{{"S", "111.444.777-35", "A", 1.0, {{"descricao", "Servico A"}}},
                                  {"S", "123.456.789-09", "B", 2.0, {{"descricao", "Servico B"}}},
                                  {"S", "987.654.321-00", "C", 3.0, {{"descricao", "Servico C"}}},
                                  {"S", "111.444.777-35", "D", 4.0, {{"descricao", "Servico D"}}}};
        const auto caminho = preparar_planilha(*janela, linhas);
        importar(*janela, modais, caminho);
        QVERIFY(!janela->lote->btn_pendentes->isVisible());
        teste::RespostaFalsa normal;
        normal.comportamento_padrao = true;
        teste::RespostaFalsa segurada = normal;
        segurada.segurar = true;
        // Answers in request order: A is accepted, B is rejected with E0312, and C is held. D is
        // never sent because Parar is clicked while C is held.
        sefin->roteirizar("POST", "/SefinNacional/nfse", normal);
        sefin->roteirizar("POST", "/SefinNacional/nfse",
                          {400, R"({"erros": [{"codigo": "E0312", "descricao": "Tomador não encontrado."}]})"});
        sefin->roteirizar("POST", "/SefinNacional/nfse", segurada);

        // C is held until "Parar": D is not sent.
        modais.responder({QMessageBox::Yes, QMessageBox::No});
        QTest::mouseClick(janela->lote->btn_emitir, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(sefin->seguradas(), 1, 20000);
        QTest::mouseClick(janela->lote->btn_parar, Qt::LeftButton);
        // C completes after its release, and the stop keeps D from being sent.
        sefin->soltar();
        QTRY_VERIFY_WITH_TIMEOUT(janela->lote->status_lote->text().startsWith(QStringLiteral("Lote concluído")), 30000);
        QTRY_VERIFY(!janela->trabalhos.ocupado());
        QVERIFY(situacao(tabela, 1).contains(QStringLiteral("E0312")));
        QCOMPARE(situacao(tabela, 3), QStringLiteral("Cancelado pelo usuário"));
        // The pending button appears only once the batch left rows unissued.
        QVERIFY(janela->lote->btn_pendentes->isVisible());
        QVERIFY(janela->lote->btn_pendentes->isEnabled());

        // The rejected row, unchanged in the sheet, stays; the one not sent goes.
        modais.caixas.clear();
        // Only D goes this time, worth R$ 4,00. B is unchanged in the sheet, so it is not sent
        // again.
        modais.responder({QMessageBox::Yes, QMessageBox::No});
        QTest::mouseClick(janela->lote->btn_pendentes, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(situacao(tabela, 3).startsWith(QStringLiteral("Emitida — NFS-e nº ")), 30000);
        QTRY_VERIFY(!janela->trabalhos.ocupado());
        QTRY_COMPARE(modais.caixas.size(), std::size_t{2});
        QCOMPARE(modais.caixas[0].texto, QStringLiteral("Emitir 1 nota(s) de TESTE (homologação), total R$ 4,00?"));
        // The rejected row keeps its rejection code, and the button stays because that row is
        // still pending.
        QVERIFY(situacao(tabela, 1).contains(QStringLiteral("E0312")));
        QVERIFY(janela->lote->btn_pendentes->isVisible());

        // Nothing corrected yet: nothing to send.
        modais.caixas.clear();
        // No answers are queued. The single box that appears is an information message, not a
        // confirmation.
        QTest::mouseClick(janela->lote->btn_pendentes, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(modais.caixas.size(), std::size_t{1}, 20000);
        QVERIFY(modais.caixas[0].texto.startsWith(QStringLiteral("Nenhuma linha pendente para emitir de novo.")));
        QTRY_VERIFY(!janela->trabalhos.ocupado());

        // Corrected in the sheet, the rejected row goes.
        linhas[1].outras["descricao"] = "Servico B corrigido";
        // Rewriting the sheet with a new description for B counts as a correction. The pending
        // button reads the sheet again before choosing rows.
        escrever_planilha(caminho, linhas);
        modais.caixas.clear();
        modais.responder({QMessageBox::Yes, QMessageBox::No});
        QTest::mouseClick(janela->lote->btn_pendentes, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(situacao(tabela, 1).startsWith(QStringLiteral("Emitida — NFS-e nº ")), 30000);
        QTRY_VERIFY(!janela->trabalhos.ocupado());
        // Nothing is left pending, so the button is hidden.
        QVERIFY(!janela->lote->btn_pendentes->isVisible());

        // Four notes in all, each description exactly once, and B's first text never reached the
        // service.
        QCOMPARE(sefin->emitidas().size(), std::size_t{4});
        for (const char* descricao : {"Servico A", "Servico B corrigido", "Servico C", "Servico D"})
            QCOMPARE(emitidas_com(*sefin, descricao), 1);
        QCOMPARE(emitidas_com(*sefin, "Servico B"), 0);
    }

    // A row whose send got no answer goes again under its own DPS: one history
    // entry, one DPS Id, one note.
    void pendente_incerta_vai_com_a_mesma_dps()
    {
        teste::Modais modais;
        auto janela = abrir();
        auto& tabela = *janela->lote->tabela;
        const auto caminho = preparar_planilha(*janela, {{"S", "111.444.777-35", "FULANO", 10.0}});
        importar(*janela, modais, caminho);
        // The same gateway error answers both the send and the DPS query, so the outcome of the
        // send stays unknown. Each route gets that answer once; later requests use the fake's
        // normal behaviour.
        const teste::RespostaFalsa gateway{502, "<html>gateway</html>", "text/html"};
        sefin->roteirizar("POST", "/SefinNacional/nfse", gateway);
        sefin->roteirizar("GET", "/SefinNacional/dps", gateway);
        emitir_e_esperar(*janela, modais);
        // An unknown outcome shows its own text instead of an error or a note number.
        QCOMPARE(situacao(tabela, 0), QString::fromUtf8(lote::TEXTO_INCERTA.data(), lote::TEXTO_INCERTA.size()));
        QVERIFY(sefin->emitidas().empty());

        modais.responder({QMessageBox::Yes, QMessageBox::No});
        // The pending button retries the uncertain row. This time the fake answers normally.
        QTest::mouseClick(janela->lote->btn_pendentes, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(situacao(tabela, 0).startsWith(QStringLiteral("Emitida — NFS-e nº ")), 30000);
        QTRY_VERIFY(!janela->trabalhos.ocupado());
        // One history entry, one note, and the note's DPS Id equal to the history's: the retry
        // reused the first DPS.
        const auto historico = nfse_motor::carregar_historico(janela->sessao.empresa());
        QCOMPARE(historico.size(), std::size_t{1});
        QCOMPARE(sefin->emitidas().size(), std::size_t{1});
        QCOMPARE(historico[0]["id_dps"].get<std::string>(), sefin->emitidas()[0].id_dps);
    }

    // Confirmed, a production batch talks to the production service only.
    void producao_respondida_sim()
    {
        teste::Modais modais;
        auto janela = abrir(true);
        const auto caminho = preparar_planilha(*janela, {{"S", "111.444.777-35", "UM", 10.0}});
        importar(*janela, modais, caminho);
        // Yes to the production confirmation, No to the summary's offer to open the folder.
        modais.responder({QMessageBox::Yes, QMessageBox::No});
        QTest::mouseClick(janela->lote->btn_emitir, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(janela->lote->status_lote->text().startsWith(QStringLiteral("Lote concluído")), 30000);
        QCOMPARE(janela->lote->status_lote->text(), QStringLiteral("Lote concluído — Emitidas: 1 | Rejeitadas: 0"));
        QTRY_COMPARE(modais.caixas.size(), std::size_t{2});
        QCOMPARE(sefin->emitidas().size(), std::size_t{1});
        QCOMPARE(sefin->emitidas()[0].ambiente, std::string(teste::PRODUCAO));
        // Every request the fake received, not only the issued note, carries the production
        // environment.
        const auto recebidas = sefin->recebidas();
        QVERIFY(!recebidas.empty());
        for (const auto& pedido : recebidas)
            QCOMPARE(pedido.ambiente, std::string(teste::PRODUCAO));
    }

    void producao_respondida_nao()
    {
        teste::Modais modais;
        auto janela = abrir(true);
        // The value is chosen so the production question's total reads R$ 1.234,50.
        const auto caminho = preparar_planilha(*janela, {{"S", "111.444.777-35", "UM", 1234.5}});
        importar(*janela, modais, caminho);
        // Answering No to the production question ends the attempt before anything is sent.
        modais.responder({QMessageBox::No});
        QTest::mouseClick(janela->lote->btn_emitir, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        QCOMPARE(modais.caixas[0].texto, QStringLiteral("ATENÇÃO: PRODUÇÃO\n\nVão ser emitidas 1 NOTA(S) FISCAL(IS) "
                                                        "REAL(IS), total R$ 1.234,50.\n\nConfirma a emissão?"));
        // The production question uses a warning icon and defaults to No.
        QCOMPARE(modais.caixas[0].icone, QMessageBox::Warning);
        QCOMPARE(modais.caixas[0].padrao, QMessageBox::No);
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0); // the history's own reading ends; nothing went to the service
        QVERIFY(!janela->trabalhos.ocupado());
        QVERIFY(sefin->recebidas().empty());
        // Declining leaves the row exactly as it was after import.
        QCOMPARE(situacao(*janela->lote->tabela, 0), QStringLiteral("Pronta para emitir"));
    }
};

// QTEST_MAIN builds the application and runs every private slot of the class. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(AbaLoteTeste)
#include "aba_lote_test.moc"
