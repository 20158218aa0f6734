// Cancelling and replacing an issued note from the tab "Histórico", against
// the fake national API: the motive dialog and its limits, the confirmation,
// the table afterwards, and a replacement issued through the single-note tab.

#include "apoio_historico.hpp"
#include "consultas_falsas.hpp"
#include "janelas_modais.hpp"

#include "batch/lote.hpp"
#include "engine/nfse_motor.hpp"
#include "fakes/sefin_falsa.hpp"
#include "ui/aba_avulsa.hpp"
#include "ui/app.hpp"
#include "ui/dialogo_evento.hpp"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

using namespace lumeva;
using app::App;
namespace ce = lumeva::config_empresa;
using json = nlohmann::ordered_json;

namespace {

// The same taker CNPJ is used in the issued note and in the lookup path stubbed by the replacement
// test, so the stubbed answer is the one the form asks for.
const std::string CNPJ_TOMADOR = "33000167000101";

using teste::Servicos;

// The active company with the fake's certificate and its own folder (notes are
// looked up there), and one note issued through the batch issuer.
std::string nota_emitida(const Servicos& servicos, const std::filesystem::path& raiz, bool producao)
{
    // The caller chooses producao: the cancellation test uses true so that the confirmation
    // carries its production warning, and the other tests use false.
    teste::empresa_com_certificado({{"cnpj", "11222333000181"},
                                    {"razao_social", "EMPRESA DE TESTE LTDA"},
                                    {"municipio_codigo", "3550308"},
                                    {"municipio_texto", "São Paulo/SP"},
                                    {"producao", producao},
                                    {"pasta_arquivos", utils::texto_utf8(raiz / "EMPRESA DE TESTE")}},
                                   servicos.sefin.pfx(), servicos.sefin.senha(), raiz);
    // A single batch row with the taker's full address, service codes, value and competence; the
    // replacement test later expects these same values in the form.
    const json nota = {{"documento", CNPJ_TOMADOR},
                       {"nome", "CLIENTE GRANDE S.A."},
                       {"cep", "01310100"},
                       {"numero", "1000"},
                       {"logradouro", "AVENIDA PAULISTA"},
                       {"bairro", "BELA VISTA"},
                       {"cidade", "SAO PAULO"},
                       {"uf", "SP"},
                       {"cidade_codigo", "3550308"},
                       {"ctribnac", "171901"},
                       {"nbs", "113022100"},
                       {"descricao", "Consultoria em gestão"},
                       {"valor", 1500.0},
                       {"iss_retido", false},
                       {"competencia", "2026-10-01"},
                       {"erros", json::array()}};
    auto config = ce::carregar(teste::empresa_ativa());
    // The batch issuer receives one row, so its only result sits at index 0.
    const auto lote = lote::emitir_lote(teste::empresa_ativa(), {nota}, config);
    const auto& resultado = lote.resultados.at(0);
    // Any result other than "emitida" throws with the issuer's text, so the test fails before the
    // window opens instead of working on a missing note.
    if (resultado.situacao != "emitida")
        throw std::runtime_error(resultado.texto);
    // The access key is what the tests use to find the note's row in the history table.
    return resultado.chave;
}

// Selecting the history tab reads it again on a worker: the click returns once it is shown.
void clicar_na_aba(App& janela, QWidget* aba)
{
    QTabBar* barra = janela.abas->tabBar();
    // The click goes to the centre of the tab's rectangle in the tab bar, as a user's click would,
    // rather than switching the page in code.
    QTest::mouseClick(barra, Qt::LeftButton, {}, barra->tabRect(janela.abas->indexOf(aba)).center());
    // The wait ends once the reload on the worker has finished, so the table can be read straight
    // away.
    QTRY_VERIFY(!janela.historico->carregando());
}

using teste::celula;
using teste::clicar_na_linha;
using teste::fundo;
using teste::linha_da_chave;
using Coluna = teste::Coluna;

// Fills the cancellation dialog: below the minimum the button stays off; `motivo` is the drop-down's row.
void preencher_cancelamento(QWidget& janela, int motivo, const QString& texto)
{
    // Used as a modal step: the step fails unless the modal that opened is the cancellation dialog
    // with its expected title.
    auto* dialogo = qobject_cast<app::DialogoCancelamento*>(&janela);
    QVERIFY(dialogo != nullptr);
    QCOMPARE(dialogo->windowTitle(), QStringLiteral("Cancelar NFS-e"));
    QVERIFY(!dialogo->btn_confirmar->isEnabled());
    // Fourteen characters is one short of the minimum of 15, so the confirm button stays off and
    // the counter reports it.
    QTest::keyClicks(dialogo->motivo->campo_texto, QStringLiteral("Erro no valor!")); // 14 characters
    QVERIFY(!dialogo->btn_confirmar->isEnabled());
    QVERIFY(dialogo->motivo->contador->text().startsWith(QStringLiteral("14 de 255 caracteres (mínimo 15)")));
    // After clearing, the caller's text must reach the minimum; the text used below has 35
    // characters.
    dialogo->motivo->campo_texto->clear();
    QTest::keyClicks(dialogo->motivo->campo_texto, texto);
    QVERIFY(dialogo->btn_confirmar->isEnabled());
    // The combo needs focus for key presses, and each Down moves one entry from the first: motivo
    // 0 keeps "Erro na emissão" and 1 picks "Serviço não prestado", as the checks below expect.
    dialogo->motivo->combo_motivo->setFocus();
    for (int i = 0; i < motivo; ++i)
        QTest::keyClick(dialogo->motivo->combo_motivo, Qt::Key_Down);
    teste::clicar_depois(dialogo->btn_confirmar);
}

} // namespace

// Each slot builds its own isolated folder, fake services and window, so no slot depends on
// another's notes or history.
class EventosTeste : public QObject {
    Q_OBJECT

private slots:
    // In production: the confirmation warns, defaults to No, and No sends
    // nothing; Yes cancels, and the table shows it.
    void cancelar_pelo_historico()
    {
        teste::AmbienteIsolado ambiente;
        Servicos servicos;
        // A production company, so the confirmation is expected to warn.
        const std::string chave = nota_emitida(servicos, ambiente.raiz(), true);
        // The first answer given is No, which must leave everything unsent.
        teste::Modais modais({QMessageBox::No});
        App janela;
        janela.show();
        clicar_na_aba(janela, janela.aba_historico);
        QTableView& tabela = *janela.historico->tabela;
        // The only row is the note issued above.
        QCOMPARE(tabela.model()->rowCount(), 1);
        QVERIFY(!janela.historico->btn_cancelar_nota->isEnabled()); // nothing selected
        clicar_na_linha(tabela, 0);
        QVERIFY(janela.historico->btn_cancelar_nota->isEnabled());
        QVERIFY(janela.historico->btn_substituir_nota->isEnabled());

        const QString texto = QStringLiteral("Valor lancado em duplicidade no mes");
        // The dialog is filled with motive entry 1 and the 35-character text; then the
        // confirmation is answered No.
        modais.depois([&](QWidget& dialogo) { preencher_cancelamento(dialogo, 1, texto); });
        QTest::mouseClick(janela.historico->btn_cancelar_nota, Qt::LeftButton);
        // The one box is the confirmation: warning icon, No as default, and the chosen motive
        // named in its text.
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        QCOMPARE(modais.caixas[0].icone, QMessageBox::Warning);
        QCOMPARE(modais.caixas[0].padrao, QMessageBox::No);
        QVERIFY2(modais.caixas[0].texto.contains(QStringLiteral("Motivo: Serviço não prestado")),
                 qPrintable(modais.caixas[0].texto));
        // After No, no modal remains, no event reached the fake, and no job is left running.
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(servicos.sefin.eventos().empty());
        QVERIFY(!janela.trabalhos.ocupado());

        // The old record is cleared, and this round answers Yes with motive entry 0.
        modais.caixas.clear();
        modais.responder({QMessageBox::Yes});
        modais.depois([&](QWidget& dialogo) { preencher_cancelamento(dialogo, 0, texto); });
        QTest::mouseClick(janela.historico->btn_cancelar_nota, Qt::LeftButton);
        // The second box, an information one, reports the result after the event has been sent;
        // the timeout allows for the round trip to the fake.
        QTRY_COMPARE_WITH_TIMEOUT(modais.caixas.size(), std::size_t{2}, 20000);
        QCOMPARE(modais.caixas[1].icone, QMessageBox::Information);
        QCOMPARE(servicos.sefin.eventos().size(), std::size_t{1});
        QVERIFY(!janela.trabalhos.ocupado());

        // The table reloads after the cancellation, so the test waits for it before looking the
        // note up again by its key.
        QTRY_VERIFY(!janela.historico->carregando());
        const int linha = linha_da_chave(tabela, chave);
        QVERIFY(linha >= 0);
        QCOMPARE(celula(tabela, linha, Coluna::SITUACAO), QStringLiteral("CANCELADA"));
        // The detail joins the motive's label with the typed text.
        QCOMPARE(celula(tabela, linha, Coluna::DETALHE), QStringLiteral("cancelada (Erro na emissão): ") + texto);
        QCOMPARE(fundo(tabela, linha), QColor("#D5D8DC"));
        clicar_na_linha(tabela, linha);
        // A cancelled note can be neither cancelled again nor replaced.
        QVERIFY(!janela.historico->btn_cancelar_nota->isEnabled());
        QVERIFY(!janela.historico->btn_substituir_nota->isEnabled());
        // The history file keeps the typed justification word for word.
        const auto historico = nfse_motor::carregar_historico(teste::empresa_ativa());
        QCOMPARE(historico.at(0)["cancelamento"]["texto"].get<std::string>(), texto.toStdString());
        // The test waits for every job to end before the window goes out of scope.
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
    }

    // A cancellation whose send broke off is only looked up: the button says
    // so, nothing is sent again, and a cancellation the national system does
    // not have leaves the note issued.
    void conferir_cancelamento_incerto()
    {
        teste::AmbienteIsolado ambiente;
        Servicos servicos;
        // A non-production company; the uncertain state is written straight into its history
        // below.
        const std::string chave = nota_emitida(servicos, ambiente.raiz(), false);
        auto historico = nfse_motor::carregar_historico(teste::empresa_ativa());
        // The cancellation record is marked "incerta", as a send that broke off would leave it,
        // and is written to historico.json before the window first reads it.
        historico.at(0)["cancelamento"] = {
            {"situacao", "incerta"}, {"motivo", "1"}, {"texto", "Erro no valor da nota"}};
        teste::escrever_arquivo(teste::empresa_ativa().pasta / "historico.json", json(historico).dump(1));
        teste::Modais modais;
        App janela;
        janela.show();
        clicar_na_aba(janela, janela.aba_historico);
        QTableView& tabela = *janela.historico->tabela;
        QCOMPARE(celula(tabela, 0, Coluna::SITUACAO), QStringLiteral("CANCELAMENTO INCERTO"));
        QCOMPARE(fundo(tabela, 0), QColor("#FFE8B3"));
        clicar_na_linha(tabela, 0);
        // For an uncertain cancellation the cancel button is relabelled to a check, and replacing
        // stays off.
        QCOMPARE(janela.historico->btn_cancelar_nota->text(), QStringLiteral("Conferir cancelamento"));
        QVERIFY(!janela.historico->btn_substituir_nota->isEnabled());

        // Requests already recorded by the fake are cleared, so the loop below sees only those
        // made by this click.
        servicos.sefin.limpar_recebidas();
        QTest::mouseClick(janela.historico->btn_cancelar_nota, Qt::LeftButton); // no dialog, no question: only the query
        QTRY_COMPARE_WITH_TIMEOUT(modais.caixas.size(), std::size_t{1}, 20000);
        // A critical box tells the user the cancellation is not on record.
        QCOMPARE(modais.caixas[0].icone, QMessageBox::Critical);
        QVERIFY2(modais.caixas[0].texto.contains(QStringLiteral("NÃO foi registrado")),
                 qPrintable(modais.caixas[0].texto));
        QVERIFY(!servicos.sefin.recebidas().empty());
        // Every request after the click is a GET, so the click only queried the fake.
        for (const auto& pedido : servicos.sefin.recebidas())
            QCOMPARE(QString::fromStdString(pedido.metodo), QStringLiteral("GET"));
        QVERIFY(servicos.sefin.eventos().empty());
        QTRY_VERIFY(!janela.historico->carregando());
        // The cancellation the fake does not have leaves the note as EMITIDA after the reload.
        QCOMPARE(celula(tabela, linha_da_chave(tabela, chave), Coluna::SITUACAO), QStringLiteral("EMITIDA"));
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
    }

    // The single-note tab filled from the issued note, a banner naming it, the
    // replacement's motive enforced; the new note carries the replaced key.
    void substituir_pela_aba_avulsa()
    {
        teste::AmbienteIsolado ambiente;
        Servicos servicos;
        // The CNPJ lookup for the taker is answered with this body, so the single-note tab can
        // fill in the name, which the test waits for at the name check.
        servicos.responder("/api/cnpj/v1/" + CNPJ_TOMADOR,
                           R"({"razao_social": "cliente grande s.a.", "descricao_situacao_cadastral": "ATIVA",
                                        "cep": "01310-100", "descricao_tipo_de_logradouro": "AVENIDA",
                                        "logradouro": "PAULISTA", "numero": "1000", "complemento": "",
                                        "bairro": "BELA VISTA", "municipio": "SAO PAULO", "uf": "SP",
                                        "codigo_municipio_ibge": 3550308})");
        const std::string antiga = nota_emitida(servicos, ambiente.raiz(), false);
        teste::Modais modais;
        App janela;
        janela.show();
        clicar_na_aba(janela, janela.aba_historico);
        clicar_na_linha(*janela.historico->tabela, 0);
        // Asking to replace the note switches to the single-note tab with the note's data loaded.
        QTest::mouseClick(janela.historico->btn_substituir_nota, Qt::LeftButton);

        QCOMPARE(janela.abas->currentWidget(), janela.aba_avulsa);
        app::AbaAvulsa& aba = *janela.avulsa;
        // The tab holds the note being replaced and shows a banner naming its number, its taker
        // and its key.
        QVERIFY(aba.substituindo.has_value());
        QVERIFY(aba.faixa_substituicao->isVisible());
        const auto* aviso = aba.faixa_substituicao->findChild<QLabel*>();
        QVERIFY(aviso->text().startsWith(QStringLiteral("SUBSTITUINDO a NFS-e nº 1 — CLIENTE GRANDE S.A.")));
        QVERIFY(aviso->text().contains(QString::fromStdString(antiga)));
        // Non-digits are stripped before the comparison, so any mask on the document field does
        // not matter.
        QCOMPARE(aba.campo_documento->text().remove(QRegularExpression(QStringLiteral("\\D"))),
                 QString::fromStdString(CNPJ_TOMADOR));
        QCOMPARE(aba.campo_descricao->toPlainText(), QStringLiteral("Consultoria em gestão"));
        // The value 1500.0 of the issued note is shown with a comma and two decimals.
        QCOMPARE(aba.campo_valor->text(), QStringLiteral("1500,00"));
        QTRY_COMPARE(aba.campo_nome->text(), QStringLiteral("CLIENTE GRANDE S.A."));
        // What the national system refuses to see changed in a Simples replacement is locked, with the reason.
        for (QWidget* fixo : std::initializer_list<QWidget*>{aba.campo_competencia, aba.campo_ctribnac,
                                                             aba.combo_favoritos, aba.campo_documento, aba.campo_valor})
            QVERIFY(!fixo->isEnabled());
        // The description stays editable and is the field changed below.
        QVERIFY(aba.campo_descricao->isEnabled());
        const auto* fixos = aba.faixa_substituicao->findChild<QLabel*>(QStringLiteral("campos_fixos_substituicao"));
        QVERIFY(fixos && fixos->text().contains(QStringLiteral("cancele a nota e emita outra")));

        // A justification shorter than the minimum is refused before anything is checked or sent.
        QTest::keyClicks(aba.motivo_substituicao->campo_texto, QStringLiteral("curto"));
        QTest::mouseClick(aba.btn_emitir, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        QCOMPARE(modais.caixas[0].icone, QMessageBox::Warning);
        QVERIFY(!janela.trabalhos.ocupado());

        aba.motivo_substituicao->campo_texto->clear();
        QTest::keyClicks(aba.motivo_substituicao->campo_texto, QStringLiteral("Descricao do servico estava errada"));
        aba.motivo_substituicao->combo_motivo->setFocus();
        // End jumps to the last entry, whose code is 99.
        QTest::keyClick(aba.motivo_substituicao->combo_motivo, Qt::Key_End); // 99 — Outros
        QCOMPARE(aba.motivo_substituicao->codigo(), std::string("99"));
        // "Outros" needs its explanation; curly quotes are not plain text.
        QVERIFY(aba.motivo_substituicao->valido());
        aba.motivo_substituicao->campo_texto->clear();
        QVERIFY(!aba.motivo_substituicao->valido());
        aba.motivo_substituicao->campo_texto->setPlainText(QStringLiteral("Descricao \u201cerrada\u201d do servico"));
        QVERIFY(!aba.motivo_substituicao->valido());
        aba.motivo_substituicao->campo_texto->clear();
        // A valid justification is typed again, and the description is changed so the new note
        // differs from the old one.
        QTest::keyClicks(aba.motivo_substituicao->campo_texto, QStringLiteral("Descricao do servico estava errada"));
        aba.campo_descricao->clear();
        QTest::keyClicks(aba.campo_descricao, QStringLiteral("Consultoria em gestao tributaria"));

        // The same taker and value as the replaced note: no repeat question, only the confirmation.
        modais.caixas.clear();
        // Only Yes is queued: the first box is the confirmation, and the second, which offers to
        // clear the form, is left open.
        modais.responder({QMessageBox::Yes});
        QTest::mouseClick(aba.btn_emitir, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(aba.linha_resultado->text().startsWith(QStringLiteral("Emitida — NFS-e nº ")), 20000);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{2}); // then the offer to clear the form, left unanswered
        // The confirmation names the key of the note being replaced.
        QVERIFY2(modais.caixas[0].texto.contains(QStringLiteral("Substitui a NFS-e de chave ") +
                                                 QString::fromStdString(antiga)),
                 qPrintable(modais.caixas[0].texto));
        // After the issue the replacement state is cleared, the banner is gone and the locked
        // fields are enabled again.
        QVERIFY(!aba.substituindo.has_value());
        QTRY_VERIFY(aba.faixa_substituicao.isNull());
        QVERIFY(aba.campo_valor->isEnabled() && aba.campo_ctribnac->isEnabled());

        // The fake holds two notes; the second one's DPS carries the old key in chSubstda and
        // motive 99 in cMotivo.
        const auto emitidas = servicos.sefin.emitidas();
        QCOMPARE(emitidas.size(), std::size_t{2});
        QVERIFY(emitidas[1].dps_xml.find("<chSubstda>" + antiga + "</chSubstda>") != std::string::npos);
        QVERIFY(emitidas[1].dps_xml.find("<cMotivo>99</cMotivo>") != std::string::npos);

        // Back in the history, the two rows point at each other: the old one is SUBSTITUÍDA and
        // names the new key, and the new one is EMITIDA and names the old key.
        clicar_na_aba(janela, janela.aba_historico);
        QTableView& tabela = *janela.historico->tabela;
        const int linha_antiga = linha_da_chave(tabela, antiga);
        const int linha_nova = linha_da_chave(tabela, emitidas[1].chave);
        QCOMPARE(celula(tabela, linha_antiga, Coluna::SITUACAO), QStringLiteral("SUBSTITUÍDA"));
        QCOMPARE(celula(tabela, linha_antiga, Coluna::DETALHE),
                 QString::fromStdString("substituída pela nota de chave " + emitidas[1].chave));
        QCOMPARE(fundo(tabela, linha_antiga), QColor("#E8DAEF"));
        QCOMPARE(celula(tabela, linha_nova, Coluna::SITUACAO), QStringLiteral("EMITIDA"));
        QCOMPARE(celula(tabela, linha_nova, Coluna::DETALHE),
                 QString::fromStdString("substitui a nota de chave " + antiga));
        clicar_na_linha(tabela, linha_antiga);
        // A note that has been replaced cannot be replaced again.
        QVERIFY(!janela.historico->btn_substituir_nota->isEnabled());
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
    }
};

QTEST_MAIN(EventosTeste)
#include "eventos_test.moc"
