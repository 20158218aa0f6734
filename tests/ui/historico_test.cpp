// The tab "Histórico": the table built from the company's history, and the
// verification of uncertain notes against the fake national API.

#include "apoio_historico.hpp"
#include "apoio_ui.hpp"
#include "janelas_modais.hpp"

#include "batch/lote.hpp"
#include "engine/nfse_motor.hpp"
#include "fakes/sefin_falsa.hpp"
#include "ui/app.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

#include <functional>
#include <memory>

using namespace lumeva;
using app::App;
namespace ce = lumeva::config_empresa;
using json = nlohmann::ordered_json;

namespace {

// Builds one minimal history entry whose taker document, name and value are fixed, so only the
// moment, the environment flag and the situation vary. Callers then add or erase keys to shape
// each case. A false producao shows as "Homologação" and a true one as "Produção".
json entrada(const char* quando, bool producao, const char* situacao)
{
    return {{"quando", quando},  {"producao", producao}, {"assinatura", "x"},   {"documento", "11222333000181"},
            {"nome", "CLIENTE"}, {"valor", 1234.5},      {"situacao", situacao}};
}

using teste::celula;
using teste::fundo;
using teste::linha_visivel;
using Coluna = teste::Coluna;

void clicar_na_aba(App& janela, QWidget* aba)
{
    // Clicks at the centre of the tab's rectangle in the bar, so the change of tab goes through
    // the same mouse path a person uses.
    QTabBar* barra = janela.abas->tabBar();
    const int indice = janela.abas->indexOf(aba);
    QTest::mouseClick(barra, Qt::LeftButton, {}, barra->tabRect(indice).center());
    QCOMPARE(janela.abas->currentWidget(), aba);
    // The table is filled only after the worker finishes, so every check that follows must wait
    // for carregando() to turn false.
    QTRY_VERIFY(!janela.historico->carregando()); // read on a worker
}

QPushButton* botao(QWidget* aba, const QString& texto)
{
    // Matches the exact visible text among all descendant buttons and returns the first match, or
    // null when no button carries that text.
    for (auto* candidato : aba->findChildren<QPushButton*>())
        if (candidato->text() == texto)
            return candidato;
    return nullptr;
}

// Picks `texto` in a drop-down as a person does with the keyboard.
void escolher(QComboBox& combo, const QString& texto)
{
    // Focus comes first so the key clicks reach the combo. Home then starts the search from the
    // first item, whatever was selected before.
    combo.setFocus();
    QTest::keyClick(&combo, Qt::Key_Home);
    // Down is pressed at most count() times and stops as soon as the text matches. If the text is
    // absent, the loop ends on the last item and the QCOMPARE below fails the test.
    for (int i = 0; i < combo.count() && combo.currentText() != texto; ++i)
        QTest::keyClick(&combo, Qt::Key_Down);
    QCOMPARE(combo.currentText(), texto);
}

// Types a date into a date field reached with Tab: its first section is
// selected, and each full section moves on to the next.
void digitar_data(QDateEdit& campo, const QString& digitos)
{
    // A Tab focus reason puts the typed digits into the first section. For example, "102026" in a
    // month field fills the month with 10 and the year with 2026, and "05102026" fills day, month
    // and year in turn.
    campo.setFocus(Qt::TabFocusReason);
    QTest::keyClicks(&campo, digitos);
    // Enter commits the typed date, so the tab reacts to the finished value rather than to each
    // digit.
    QTest::keyClick(&campo, Qt::Key_Enter);
}

void clicar_no_titulo(QTableView& tabela, int coluna)
{
    QHeaderView* cabecalho = tabela.horizontalHeader();
    // sectionViewportPosition accounts for horizontal scrolling, so the point is the middle of the
    // title as it is drawn, even when the view is scrolled.
    const QPoint ponto(cabecalho->sectionViewportPosition(coluna) + cabecalho->sectionSize(coluna) / 2,
                       cabecalho->height() / 2);
    // The click goes to the header's viewport, where QHeaderView receives mouse events, and that
    // is what triggers the sort.
    QTest::mouseClick(cabecalho->viewport(), Qt::LeftButton, {}, ponto);
}

// Each row shown by its number, or its taker when it has none.
QStringList notas_mostradas(const QTableView& tabela)
{
    QStringList notas;
    for (int linha = 0; linha < tabela.model()->rowCount(); ++linha) {
        const QString numero = celula(tabela, linha, Coluna::NUMERO);
        // Rejected and uncertain rows have an empty Nº cell, so they are named by their taker.
        // That is why the expected lists below mix numbers and names.
        notas << (numero.isEmpty() ? celula(tabela, linha, Coluna::TOMADOR) : numero);
    }
    return notas;
}

json entrada_de(const char* quando, bool producao, const char* situacao, const char* nome, double valor,
                const char* competencia, const char* numero)
{
    // The document is fixed to one CPF for every entry, which lets the "CPF pontuado" case find
    // rows by the punctuated form of that CPF.
    json e{{"quando", quando},       {"producao", producao},  {"assinatura", "x"},
           {"documento", "52998224725"}, {"nome", nome},       {"valor", valor},
           {"situacao", situacao},   {"competencia", competencia}, {"descricao", "Consultoria"}};
    // An empty numero means no issued note: the entry then has neither numero nor chave, and its
    // Nº cell stays empty. Otherwise the key is a fixed prefix followed by the number, so each
    // numbered entry gets a distinct key.
    if (*numero != '\0') {
        e["numero"] = numero;
        e["chave"] = std::string("3550308221122233300018100000000000") + numero;
    }
    return e;
}

} // namespace

// Each private slot is one test, run by QTEST_MAIN, and each builds its own isolated environment,
// company and window.
class HistoricoTeste : public QObject {
    Q_OBJECT

private slots:
    void tabela_com_cada_situacao()
    {
        // Declared first so it is destroyed last, after the window and the other objects that use
        // its files.
        teste::AmbienteIsolado ambiente;
        const auto id = teste::criar_empresa_completa({{"cnpj", "11222333000181"}, {"razao_social", "ACME"}});
        ce::ativar(id);
        // Records every message box the window raises in vistas, with its text, icon and title. An
        // empty vistas therefore proves that no box appeared.
        teste::Respondedor respondedor;
        App janela;
        janela.show();
        QTRY_VERIFY(!janela.historico->carregando());
        // A company without a history file loads as an empty table rather than raising an error
        // box.
        QCOMPARE(janela.historico->tabela->model()->rowCount(), 0); // no history file: empty

        auto emitida = entrada("2026-09-01T08:00:00", false, "emitida");
        emitida["numero"] = "15";
        emitida["chave"] = "41041080211222333000181000000000001526090000000015";
        auto conferir = entrada("2026-09-02T09:30:00", true, "emitida");
        conferir["numero"] = "16";
        conferir["chave"] = "CHAVE16";
        // The conferir flag turns an issued note into "EMITIDA — CONFERIR", with a background of
        // its own.
        conferir["conferir"] = true;
        conferir["detalhe"] = "ISS retido: esperado R$ 10,00, veio R$ 0,00";
        auto rejeitada = entrada("2026-09-03T10:00:00", true, "rejeitada");
        rejeitada["detalhe"] = "E0310: CNPJ do tomador não encontrado";
        // With an empty name, the Tomador column falls back to the formatted document, as the
        // expected values of row 2 show.
        rejeitada["nome"] = "";
        auto incerta = entrada("2026-09-04T11:00:00", false, "incerta");
        incerta["detalhe"] = "tempo esgotado";
        auto nao_emitida = entrada("2026-09-05T12:00:00", false, "nao_emitida");
        nao_emitida["detalhe"] = "Confirmado: não foi emitida";
        // Without valor, the row shows R$ 0,00, as row 0 shows.
        nao_emitida.erase("valor");
        // Written after the window has loaded, so the table keeps its old content until the tab
        // click below reloads it.
        teste::escrever_historico(id, json::array({emitida, conferir, rejeitada, incerta, nao_emitida}));

        // Selecting the tab reloads the table, newest first; one company: no company column, the key hidden.
        clicar_na_aba(janela, janela.aba_historico);
        // The nine visible titles leave out the company column, because only one company is
        // involved, and the key column, which is hidden by default.
        const QTableView& tabela = *janela.historico->tabela;
        QCOMPARE(tabela.model()->rowCount(), 5);
        QCOMPARE(teste::titulos_visiveis(tabela),
                 (QStringList{"Data/hora", "Competência", "Ambiente", "Tomador", "CPF/CNPJ", "Valor", "Situação",
                              "Nº NFS-e", "Detalhe"}));

        // Each row's CPF/CNPJ cell shows the entry's 14-digit document in this punctuated form.
        const QString doc = QStringLiteral("11.222.333/0001-81");
        // Newest moment first, so the entry dated 09-05 is row 0. Competência is empty because
        // entrada sets none.
        QCOMPARE(linha_visivel(tabela, 0), (QStringList{"05/09/2026 12:00", "", "Homologação", "CLIENTE", doc,
                                                        "R$ 0,00", "NAO EMITIDA", "", "Confirmado: não foi emitida"}));
        // Only the not-issued row keeps the table's background; each of the other four situations
        // gets its own colour.
        QVERIFY(!fundo(tabela, 0).isValid()); // the table's own background
        QCOMPARE(linha_visivel(tabela, 1), (QStringList{"04/09/2026 11:00", "", "Homologação", "CLIENTE", doc,
                                                        "R$ 1.234,50", "INCERTA", "", "tempo esgotado"}));
        QCOMPARE(fundo(tabela, 1), QColor("#FFE8B3"));
        QCOMPARE(linha_visivel(tabela, 2), (QStringList{"03/09/2026 10:00", "", "Produção", doc, doc, "R$ 1.234,50",
                                                        "REJEITADA", "", "E0310: CNPJ do tomador não encontrado"}));
        QCOMPARE(fundo(tabela, 2), QColor("#F8D7DA"));
        QCOMPARE(linha_visivel(tabela, 3),
                 (QStringList{"02/09/2026 09:30", "", "Produção", "CLIENTE", doc, "R$ 1.234,50", "EMITIDA — CONFERIR",
                              "16", "ISS retido: esperado R$ 10,00, veio R$ 0,00"}));
        // The key column is hidden from view, yet the model still holds the key, which celula
        // reads.
        QCOMPARE(celula(tabela, 3, Coluna::CHAVE), QStringLiteral("CHAVE16"));
        QCOMPARE(fundo(tabela, 3), QColor("#F5B041"));
        QCOMPARE(linha_visivel(tabela, 4), (QStringList{"01/09/2026 08:00", "", "Homologação", "CLIENTE", doc,
                                                        "R$ 1.234,50", "EMITIDA", "15", ""}));
        QCOMPARE(celula(tabela, 4, Coluna::CHAVE), QStringLiteral("41041080211222333000181000000000001526090000000015"));
        QCOMPARE(fundo(tabela, 4), QColor("#D4EDDA"));
        // The alignment role may combine horizontal and vertical flags, so only the horizontal bit
        // is tested: values right, names left.
        QVERIFY(tabela.model()->index(4, Coluna::VALOR).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
        QVERIFY(tabela.model()->index(4, Coluna::TOMADOR).data(Qt::TextAlignmentRole).toInt() & Qt::AlignLeft);

        // "Atualizar" reads the file again.
        teste::escrever_historico(id, json::array({emitida}));
        // The file now holds a single entry. Atualizar must reread it, and QTRY waits because the
        // read runs on a worker.
        QTest::mouseClick(botao(janela.aba_historico, QStringLiteral("Atualizar")), Qt::LeftButton);
        QTRY_COMPARE(tabela.model()->rowCount(), 1);
        // No box appeared at any point, not even during the reloads.
        QVERIFY(respondedor.vistas.empty());
    }

    void historico_danificado()
    {
        teste::AmbienteIsolado ambiente;
        const auto id = teste::criar_empresa_completa({{"cnpj", "11222333000181"}, {"razao_social", "ACME"}});
        ce::ativar(id);
        // One valid entry is written first, so that later the table has a row to lose.
        teste::escrever_historico(id, json::array({entrada("2026-09-01T08:00:00", false, "incerta")}));
        teste::Respondedor respondedor;
        App janela;
        janela.show();
        clicar_na_aba(janela, janela.aba_historico);
        QCOMPARE(janela.historico->tabela->model()->rowCount(), 1);

        // The file is cut in the middle of an object, so parsing it fails. It replaces the file
        // that the tab has just read.
        teste::escrever_arquivo(utils::empresa_de(id).pasta / "historico.json", "[{\"quando\": ");
        QTest::mouseClick(botao(janela.aba_historico, QStringLiteral("Atualizar")), Qt::LeftButton);
        // The box arrives only after the worker's read fails, hence the wait.
        QTRY_COMPARE(respondedor.vistas.size(), std::size_t{1});
        // The table is emptied rather than keeping the row from the previous good read.
        QCOMPARE(janela.historico->tabela->model()->rowCount(), 0);
        const QString& texto = respondedor.vistas[0].texto;
        // The message names the file by its full path and says nothing was changed. The next check
        // ensures no parser exception text leaks into it.
        QVERIFY(texto.startsWith(QStringLiteral("O histórico de emissões está danificado")));
        QVERIFY(
            texto.contains(QString::fromStdString(utils::texto_utf8(utils::empresa_de(id).pasta / "historico.json"))));
        QVERIFY(texto.contains(QStringLiteral("Nada foi alterado")));
        QVERIFY2(!texto.contains(QStringLiteral("json.exception")), qPrintable(texto));
        QCOMPARE(respondedor.vistas[0].icone, QMessageBox::Critical);
        QCOMPARE(respondedor.vistas[0].titulo, QString::fromUtf8(app::TITULO));
    }

    void verificar_incertas()
    {
        teste::AmbienteIsolado ambiente;
        teste::SefinFalsa sefin;
        // Kept alive for the whole test, so the app's service addresses lead to the in-process
        // fake.
        const teste::ServicosApontados apontados(sefin.servicos());
        // The company carries the fake's certificate and password, so the requests the app signs
        // are accepted by the fake.
        const auto id = teste::empresa_com_certificado(
            {{"cnpj", "11222333000181"}, {"razao_social", "ACME"}, {"municipio_codigo", "3550308"}}, sefin.pfx(),
            sefin.senha(), ambiente.raiz());
        teste::Respondedor respondedor;
        App janela;
        janela.show();
        clicar_na_aba(janela, janela.aba_historico);
        QPushButton* verificar = botao(janela.aba_historico, QStringLiteral("Verificar notas com resultado incerto"));

        // Nothing uncertain: nothing to ask.
        teste::escrever_historico(id, json::array({entrada("2026-09-01T08:00:00", false, "emitida")}));
        // With only an issued entry, the answer is immediate and needs no wait. Exactly one
        // informational sentence appears, and nothing is sent.
        QTest::mouseClick(verificar, Qt::LeftButton);
        QCOMPARE(respondedor.textos(), QStringList{QStringLiteral("Nenhuma nota com resultado incerto.")});

        // One note really issued by the fake, whose outcome the history lost; one the fake never saw.
        auto config = ce::carregar(lumeva::teste::empresa_ativa());
        // A complete, valid note, issued below through the batch path so that the fake really
        // holds it.
        const json nota = {{"documento", "33000167000101"},
                           {"nome", "FOI EMITIDA LTDA"},
                           {"cep", "01310100"},
                           {"numero", "1000"},
                           {"logradouro", "AVENIDA PAULISTA"},
                           {"bairro", "BELA VISTA"},
                           {"cidade", "SAO PAULO"},
                           {"uf", "SP"},
                           {"cidade_codigo", "3550308"},
                           {"ctribnac", "010101"},
                           {"nbs", "115013000"},
                           {"descricao", "Consultoria"},
                           {"valor", 100.0},
                           {"iss_retido", false},
                           {"competencia", "2026-10-01"},
                           {"erros", json::array()}};
        // Issuing appends an entry to the history. back() is that entry, which is then degraded to
        // uncertain.
        const auto emissao = lote::emitir_lote(lumeva::teste::empresa_ativa(), {nota}, config);
        QVERIFY2(emissao.resultados.at(0).situacao == "emitida", emissao.resultados.at(0).texto.c_str());
        auto emitida = nfse_motor::carregar_historico(lumeva::teste::empresa_ativa()).back();
        // The number and key are removed, as if the outcome had been lost; verification must
        // recover them from the fake.
        emitida["situacao"] = "incerta";
        emitida.erase("chave");
        emitida.erase("numero");
        auto nao_emitida = entrada("2026-09-03T08:00:00", false, "incerta");
        // A DPS id with sequence 999, which the fake never received, so the query finds nothing.
        // The message later cites nº 999.
        nao_emitida["id_dps"] = nfse_motor::montar_id_dps(config, 999);
        // With an empty name, the message line falls back to the entry's document, as the second
        // expected line shows.
        nao_emitida["nome"] = "";
        teste::escrever_historico(id, json::array({emitida, nao_emitida}));

        // Refused while a job runs: a batch may have a note in flight.
        respondedor.vistas.clear();
        // Marks a download job as running, which must disable the button.
        janela._ocupado_download(true);
        QVERIFY(!verificar->isEnabled());
        // A click on a disabled button is not delivered, so no verification starts and no box
        // appears.
        QTest::mouseClick(verificar, Qt::LeftButton);
        janela._ocupado_download(false);
        QVERIFY(respondedor.vistas.empty()); // disabled: the click never arrives
        QVERIFY(verificar->isEnabled());

        respondedor.vistas.clear();
        QTest::mouseClick(verificar, Qt::LeftButton);
        // Verification makes network requests on a worker, hence the generous timeout.
        QTRY_COMPARE_WITH_TIMEOUT(respondedor.vistas.size(), std::size_t{1}, 20000);
        QVERIFY2(respondedor.vistas[0].icone == QMessageBox::Information, qPrintable(respondedor.vistas[0].texto));
        // One line for each uncertain entry: the issued one first, then the one not found.
        const QStringList linhas = respondedor.vistas[0].texto.split(QLatin1Char('\n'));
        QVERIFY2(linhas.size() == 2, qPrintable(respondedor.vistas[0].texto));
        // Only the prefix is checked, because the note number is chosen by the fake.
        QVERIFY(linhas[0].startsWith(QStringLiteral("FOI EMITIDA LTDA: FOI emitida — NFS-e nº ")));
        // Not found is no proof: the next issue of that row sends the same DPS again.
        QCOMPARE(linhas[1], QStringLiteral("11222333000181: ainda não encontrada no sistema nacional. A próxima "
                                           "emissão desta nota reenvia a mesma DPS (nº 999), que o sistema nacional "
                                           "nunca aceita duas vezes: não emita esta nota por fora."));

        // The table was reloaded with the settled entries (the one issued today first: newest by moment).
        QTRY_VERIFY(!janela.historico->carregando());
        // The entry that was not found stays INCERTA. As the message says, not being found proves
        // nothing.
        QCOMPARE(celula(*janela.historico->tabela, 1, Coluna::SITUACAO), QStringLiteral("INCERTA"));
        QCOMPARE(celula(*janela.historico->tabela, 0, Coluna::SITUACAO), QStringLiteral("EMITIDA"));
        QCOMPARE(fundo(*janela.historico->tabela, 0), QColor("#D4EDDA"));
        // All background jobs must end before the window is destroyed at the end of the test.
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
    }

    // A verification with nothing to say, and one that fails on the server's
    // side: both boxes carry sentences, never an empty box or a type name.
    void verificacao_sem_frase_e_falha_do_servidor()
    {
        teste::AmbienteIsolado ambiente;
        teste::SefinFalsa sefin;
        const teste::ServicosApontados apontados(sefin.servicos());
        const auto id = teste::empresa_com_certificado(
            {{"cnpj", "11222333000181"}, {"razao_social", "ACME"}, {"municipio_codigo", "3550308"}}, sefin.pfx(),
            sefin.senha(), ambiente.raiz());
        teste::Respondedor respondedor;
        App janela;
        janela.show();
        clicar_na_aba(janela, janela.aba_historico);
        QPushButton* verificar = botao(janela.aba_historico, QStringLiteral("Verificar notas com resultado incerto"));

        // Uncertain, but nothing was ever built for it: nothing to ask the server.
        teste::escrever_historico(id, json::array({entrada("2026-09-01T08:00:00", false, "incerta")}));
        // An uncertain entry without id_dps has nothing to look up. Even so, the answer is an
        // informational sentence, not an empty box.
        QTest::mouseClick(verificar, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(respondedor.vistas.size(), std::size_t{1}, 20000);
        QCOMPARE(respondedor.vistas[0].icone, QMessageBox::Information);
        QVERIFY2(respondedor.vistas[0].texto.startsWith(QStringLiteral("Nenhuma nota precisou ser conferida")),
                 qPrintable(respondedor.vistas[0].texto));

        auto enviada = entrada("2026-09-02T08:00:00", false, "incerta");
        // The same entry with a DPS id built from sequence 7, so there is now something to query.
        enviada["id_dps"] = nfse_motor::montar_id_dps(ce::carregar(lumeva::teste::empresa_ativa()), 7);
        teste::escrever_historico(id, json::array({enviada}));
        teste::RespostaFalsa falha;
        falha.status = 500;
        falha.corpo = "falha interna";
        // GET requests on the DPS path are answered with HTTP 500 and a plain body.
        sefin.roteirizar("GET", "/SefinNacional/dps/", falha);
        respondedor.vistas.clear();
        QTest::mouseClick(verificar, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(respondedor.vistas.size(), std::size_t{1}, 20000);
        const QString& texto = respondedor.vistas[0].texto;
        QCOMPARE(respondedor.vistas[0].icone, QMessageBox::Critical);
        // The failure is reported as a critical box that puts the status into a sentence, with no
        // exception class name.
        QVERIFY2(
            texto.startsWith(QStringLiteral("Não consegui verificar agora: O sistema nacional da NFS-e não atendeu a "
                                            "consulta agora (respondeu HTTP 500")),
            qPrintable(texto));
        QVERIFY2(!texto.contains(QStringLiteral("ErroHttp")), qPrintable(texto));
        QTRY_VERIFY(!janela.historico->carregando());
        // A failed query leaves the entry uncertain, and the table is reloaded to show that.
        QCOMPARE(celula(*janela.historico->tabela, 0, Coluna::SITUACAO), QStringLiteral("INCERTA"));
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
    }

    // Two companies, the window's in production and another in homologation:
    // every filter, the sort and the totals by real clicks and keys; the
    // export is what is shown.
    void filtros_ordem_e_totais()
    {
        teste::AmbienteIsolado ambiente;
        // The first company works in production and is the window's company. The second is never
        // activated, and its entries are in homologation.
        const auto alfa = teste::criar_empresa_completa(
            {{"cnpj", "11222333000181"}, {"razao_social", "ALFA LTDA"}, {"producao", true}});
        const auto beta = ce::criar_empresa({{"cnpj", "33000167000101"}, {"razao_social", "BETA ME"}});
        ce::ativar(alfa);
        // Tiny amounts, with 0.01 of ISS retained and 0.03 of federal withholdings, check the
        // cents in the totals.
        auto padaria = entrada_de("2026-10-02T10:00:00", true, "emitida", "Padaria Pão Quente", 0.20, "2026-10-01", "2");
        padaria.update(json{{"valor_iss", 0.01}, {"iss_retido", true}, {"retencoes_federais", 0.03}});
        auto acme = entrada_de("2026-10-03T11:00:00", true, "emitida", "ACME", 1000, "2026-10-15", "3");
        acme["valor_iss"] = 50;
        // The rejected entry has value 999 but no number. It counts as a listed note but adds
        // nothing to the value total.
        teste::escrever_historico(
            alfa, json::array({entrada_de("2026-09-30T09:00:00", true, "emitida", "JOÃO DA SILVA", 100.10,
                                          "2026-09-01", "1"),
                               padaria, acme,
                               entrada_de("2026-10-03T11:05:00", true, "rejeitada", "ACME", 999, "2026-10-15", "")}));
        teste::escrever_historico(
            beta, json::array({entrada_de("2026-10-04T08:00:00", false, "incerta", "Maria Ângela", 0.70,
                                          "2026-10-05", ""),
                               entrada_de("2026-10-01T07:00:00", false, "emitida", "ZETA", 50, "2026-11-01", "10")}));
        teste::Respondedor respondedor;
        App janela;
        janela.show();
        janela.activateWindow();
        // Ctrl+F below reaches the window only when it is active, so the test waits for that
        // first.
        QVERIFY(QTest::qWaitForWindowActive(&janela));
        clicar_na_aba(janela, janela.aba_historico);
        app::AbaHistorico& aba = *janela.historico;
        QTableView& tabela = *aba.tabela;

        // Switches the company filter to all companies and waits for the reload that follows.
        const auto todas = [&] {
            escolher(*aba.combo_empresa, QStringLiteral("Todas as empresas"));
            QTRY_VERIFY(!aba.carregando());
        };
        struct Caso {
            const char* nome;
            std::function<void()> fazer;
            QStringList notas;
            QString totais{};
        };
        // Each case starts from the reset below. Worked totals for the first case: the issued
        // notes sum to 100.10 + 0.20 + 1000 = 1100.30. Only the row numbered 3 has its own ISS,
        // 50. The retained 0.01 and the federal 0.03 are subtracted to give a net of 1100.26,
        // while the own ISS is not subtracted. With all companies, the issued homologation note
        // adds 50, giving 1150.30, and the uncertain 0.70 is left out.
        const std::vector<Caso> casos{
            {"a empresa da janela", [] {}, {"ACME", "3", "2", "1"},
             "4 notas na tabela, 3 emitidas — valor R$ 1.100,30 · ISS próprio R$ 50,00 · ISS retido R$ 0,01 · "
             "retenções federais R$ 0,03 · líquido R$ 1.100,26"},
            {"todas as empresas", todas, {"Maria Ângela", "ACME", "3", "2", "10", "1"},
             "6 notas na tabela, 4 emitidas — valor R$ 1.150,30 · ISS próprio R$ 50,00 · ISS retido R$ 0,01 · "
             "retenções federais R$ 0,03 · líquido R$ 1.150,26"},
            {"busca digitada sem acento", [&] { todas(); QTest::keyClicks(aba.campo_busca, QStringLiteral("pao")); },
             {"2"}},
            {"Ctrl+F leva à busca",
             [&] {
                 // Focus is put on the table first, so that the shortcut is shown to move focus
                 // into the search field from elsewhere. The typing then goes to whatever widget
                 // has focus.
                 todas();
                 tabela.setFocus();
                 QTest::keyClick(&janela, Qt::Key_F, Qt::ControlModifier);
                 QVERIFY(aba.campo_busca->hasFocus());
                 QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("acme"));
             },
             {"ACME", "3"}},
            {"CPF pontuado", [&] { QTest::keyClicks(aba.campo_busca, QStringLiteral("529.982.247-25")); },
             {"ACME", "3", "2", "1"}},
            {"situação", [&] { todas(); escolher(*aba.combo_situacao, QStringLiteral("Emitida")); },
             {"3", "2", "10", "1"}},
            {"ambiente", [&] { todas(); escolher(*aba.combo_ambiente, QStringLiteral("Homologação")); },
             {"Maria Ângela", "10"},
             "2 notas na tabela, 1 emitida — valor R$ 50,00 · ISS próprio R$ 0,00 · ISS retido R$ 0,00 · "
             "retenções federais R$ 0,00 · líquido R$ 50,00"},
            {"competência do mês",
             [&] {
                 // Month 10/2026 keeps competences of 2026-10-01, -05 and -15, and drops those of
                 // 2026-09-01 and 2026-11-01.
                 todas();
                 escolher(*aba.combo_periodo, QStringLiteral("Competência do mês"));
                 digitar_data(*aba.data_mes, QStringLiteral("102026"));
             },
             {"Maria Ângela", "ACME", "3", "2"}},
            {"período de competência",
             [&] {
                 // From 05/10 to 20/10: the rows with competence 10-05, the first day, and 10-15
                 // stay, while the one of 10-01 is dropped.
                 todas();
                 escolher(*aba.combo_periodo, QStringLiteral("Período de competência"));
                 digitar_data(*aba.data_de, QStringLiteral("05102026"));
                 digitar_data(*aba.data_ate, QStringLiteral("20102026"));
             },
             {"Maria Ângela", "ACME", "3"}},
            {"ordem por valor", [&] { todas(); clicar_no_titulo(tabela, Coluna::VALOR); },
             {"2", "Maria Ângela", "10", "1", "ACME", "3"}},
            {"valor outra vez, decrescente",
             [&] { todas(); clicar_no_titulo(tabela, Coluna::VALOR); clicar_no_titulo(tabela, Coluna::VALOR); },
             {"3", "ACME", "1", "10", "Maria Ângela", "2"}},
            {"número como número", [&] { todas(); clicar_no_titulo(tabela, Coluna::NUMERO); },
             {"Maria Ângela", "ACME", "1", "2", "3", "10"}},
        };
        for (const auto& caso : casos) {
            // Back to how the tab opens: the window's company, no filter, newest first.
            aba.campo_busca->clear();
            // These calls go straight to the widgets, not through keys, so every case starts from
            // the same state as the opening tab.
            aba.combo_periodo->setCurrentIndex(0);
            aba.combo_situacao->setCurrentIndex(0);
            aba.combo_ambiente->setCurrentIndex(0);
            // The company combo stores the company id as item data. Index 0 is all companies, as
            // the column check below relies on.
            aba.combo_empresa->setCurrentIndex(aba.combo_empresa->findData(QString::fromStdString(alfa)));
            tabela.sortByColumn(Coluna::DATA_HORA, Qt::DescendingOrder);
            QTRY_VERIFY(!aba.carregando());
            caso.fazer();
            QTRY_VERIFY(!aba.carregando());
            // The sort cases show numeric order. By value, 0.20 < 0.70 < 50 < 100.10 < 999 < 1000.
            // By number, empty first, then 1, 2, 3, 10, where a text sort would put 10 before 2.
            QCOMPARE(notas_mostradas(tabela), caso.notas);
            // Cases without totals leave the string empty, so only the label check is skipped.
            if (!caso.totais.isEmpty())
                QCOMPARE(aba.rotulo_totais->text(), caso.totais);
            // The company column shows only when all companies are listed.
            QCOMPARE(tabela.isColumnHidden(Coluna::EMPRESA), aba.combo_empresa->currentIndex() != 0);
        }

        // The export is what is shown: the one row found, then the totals.
        todas();
        // Accents and case are ignored, so the search finds only the row numbered 2.
        QTest::keyClicks(aba.campo_busca, QStringLiteral("padaria"));
        const auto csv = ambiente.raiz() / "historico.csv";
        // Gives the file dialog its answer in advance, so the export writes to this path without
        // asking.
        respondedor.escolher_arquivos({QString::fromStdString(csv.string())});
        QTest::mouseClick(aba.btn_exportar_csv, Qt::LeftButton);
        QTRY_COMPARE(respondedor.vistas.size(), std::size_t{1});
        QVERIFY(respondedor.vistas[0].texto.startsWith(QStringLiteral("Histórico exportado em ")));
        // The file uses CRLF line ends. Splitting on them leaves an empty last item after the
        // final line end.
        const QStringList linhas = QString::fromStdString(teste::ler_arquivo(csv)).split(QStringLiteral("\r\n"));
        QCOMPARE(linhas.size(), 4); // the header, the padaria, the totals and nothing after the last line end
        // The export puts the company first and writes the competence as MM/yyyy, with semicolons
        // between fields.
        QVERIFY(linhas[1].startsWith(QStringLiteral("ALFA LTDA;02/10/2026 10:00;10/2026;Produção;Padaria Pão Quente;")));
        QVERIFY(linhas[2].startsWith(QStringLiteral("Total: 1 nota listada, 1 emitida;")));
    }

    // An issued note's files: double-click opens its PDF, the buttons its XML,
    // its folder and copy its key; the key column shows on request.
    void arquivos_e_chave_da_nota()
    {
        teste::AmbienteIsolado ambiente;
        teste::SefinFalsa sefin;
        const teste::ServicosApontados apontados(sefin.servicos());
        // The files folder is placed under the isolated root, so the issued note's files stay
        // inside it.
        teste::empresa_com_certificado({{"cnpj", "11222333000181"},
                                        {"razao_social", "ACME"},
                                        {"municipio_codigo", "3550308"},
                                        {"pasta_arquivos", utils::texto_utf8(ambiente.raiz() / "ACME")}},
                                       sefin.pfx(), sefin.senha(), ambiente.raiz());
        auto config = ce::carregar(lumeva::teste::empresa_ativa());
        const json nota = {{"documento", "33000167000101"}, {"nome", "CLIENTE LTDA"}, {"cep", "01310100"},
                           {"numero", "1000"}, {"logradouro", "AVENIDA PAULISTA"}, {"bairro", "BELA VISTA"},
                           {"cidade", "SAO PAULO"}, {"uf", "SP"}, {"cidade_codigo", "3550308"},
                           {"ctribnac", "010101"}, {"nbs", "115013000"}, {"descricao", "Consultoria"},
                           {"valor", 100.0}, {"iss_retido", false}, {"competencia", "2026-10-01"},
                           {"erros", json::array()}};
        // A real emission through the fake, so the XML and PDF files exist and the history holds a
        // key.
        const auto lote = lote::emitir_lote(lumeva::teste::empresa_ativa(), {nota}, config);
        const auto& emitida = lote.resultados.at(0);
        QVERIFY2(emitida.situacao == "emitida", emitida.texto.c_str());

        // Records every path the window asks to open, in order.
        teste::Aberturas aberturas;
        teste::Respondedor respondedor;
        App janela;
        janela.show();
        clicar_na_aba(janela, janela.aba_historico);
        app::AbaHistorico& aba = *janela.historico;
        QTableView& tabela = *aba.tabela;
        QCOMPARE(tabela.model()->rowCount(), 1);
        QCOMPARE(celula(tabela, 0, Coluna::COMPETENCIA), QStringLiteral("10/2026"));
        // The file buttons stay disabled until a row is selected.
        QVERIFY(!aba.btn_abrir_pdf->isEnabled()); // nothing selected

        const QPoint centro = tabela.visualRect(tabela.model()->index(0, Coluna::VALOR)).center();
        // The single click selects the row; the double click then opens its PDF.
        QTest::mouseClick(tabela.viewport(), Qt::LeftButton, {}, centro);
        QTest::mouseDClick(tabela.viewport(), Qt::LeftButton, {}, centro);
        QTest::mouseClick(aba.btn_abrir_xml, Qt::LeftButton);
        QTest::mouseClick(aba.btn_abrir_pasta, Qt::LeftButton);
        // The PDF sits beside the XML, with the same name and a .pdf extension.
        std::filesystem::path pdf = emitida.arquivo;
        pdf.replace_extension(".pdf");
        QCOMPARE(aberturas.caminhos,
                 (std::vector<std::filesystem::path>{pdf, emitida.arquivo, emitida.arquivo.parent_path()}));

        QTest::mouseClick(aba.btn_copiar_chave, Qt::LeftButton);
        // The button copies the note's key even while the key column is hidden.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(emitida.chave));
        QVERIFY(tabela.isColumnHidden(Coluna::CHAVE));
        // Checking the box reveals the key column.
        QTest::mouseClick(aba.caixa_mostrar_chave, Qt::LeftButton);
        QVERIFY(!tabela.isColumnHidden(Coluna::CHAVE));
        QVERIFY(respondedor.vistas.empty());
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
    }
};

// Builds the application object and runs each private slot in turn. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(HistoricoTeste)
#include "historico_test.moc"
