// The tab "Emitir NFS-e": a note typed for a CNPJ taker (registry lookup while
// typing, a favourite service) and for a CPF taker (address from the postal
// code, Lucro Presumido retentions), issued in homologation against the fake
// national API, with its files, its history entry and the duplicate question.

#include "apoio_ui.hpp"

#include "consultas_falsas.hpp"
#include "engine/nfse_motor.hpp"
#include "fakes/sefin_falsa.hpp"
#include "ui/aba_avulsa.hpp"
#include "ui/app.hpp"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QCompleter>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

using namespace lumeva;
using app::AbaAvulsa;
using app::App;
namespace ce = lumeva::config_empresa;
using json = nlohmann::ordered_json;

namespace {

using teste::Servicos;

// Taker CNPJ, unpunctuated, in the shape the registry path and the history entry use; the test
// types it with punctuation, so the tab has to strip dots, slash and dash before looking it up.
const std::string CNPJ_TOMADOR = "33000167000101";

// The active company, with the fake's certificate installed.
void empresa_emissora(const teste::SefinFalsa& sefin, const std::filesystem::path& raiz, const json& extra)
{
    // Homologation company ("producao" false), so the banner reads HOMOLOGAÇÃO. With no "regime"
    // key the banner shows Simples Nacional; passing {"regime", "presumido"} turns it into Lucro
    // Presumido.
    json dados = {{"cnpj", "11222333000181"},
                  {"razao_social", "EMPRESA DE TESTE LTDA"},
                  {"municipio_codigo", "3550308"},
                  {"municipio_texto", "São Paulo/SP"},
                  {"producao", false}};
    // A top-level merge: keys in extra replace or add to the base ones, and json::object() leaves
    // the base company unchanged.
    dados.update(extra);
    // Installs the company with the fake's own certificate and password, so the company is
    // complete enough to issue. Compare ocupado_ou_incompleto_nao_emite, where a company without a
    // certificate is sent back to 'Minha empresa'.
    teste::empresa_com_certificado(dados, sefin.pfx(), sefin.senha(), raiz);
}

// Picks an entry with real mouse clicks: open the popup, wait until it shows, click the centre of
// the entry's rectangle, then wait until the popup closes so the choice has been applied.
void escolher(QComboBox* lista, int indice)
{
    QTest::mouseClick(lista, Qt::LeftButton);
    QAbstractItemView* itens = lista->view();
    QTRY_VERIFY(itens->isVisible());
    // Waits longer than a double-click interval so the click on the entry is not merged with the
    // opening click into a double click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(itens->viewport(), Qt::LeftButton, {},
                      itens->visualRect(itens->model()->index(indice, 0)).center());
    QTRY_VERIFY(!itens->isVisible());
}

// Clears the field first so the previous text is not kept as a prefix, as happens in the loop of
// documentos_digitados. It then types key by key, so handlers that react to each edit run as they
// would for a user.
void digitar(QLineEdit* campo, const QString& texto)
{
    campo->clear();
    QTest::keyClicks(campo, texto);
}

// Today as an empty competence is dated, dd/mm/aaaa.
QString hoje()
{
    // utils::hoje_em_brasilia gives an ISO date string. It is reformatted to the day/month/year
    // form that the confirmation box prints for an empty competence.
    return QDate::fromString(QString::fromStdString(utils::hoje_em_brasilia()), Qt::ISODate)
        .toString(QStringLiteral("dd/MM/yyyy"));
}

// Returns the whole style sheet, and tests only look for a hex colour in it. Green #1E8449 means
// success, red #C0392B means validation errors and amber #B9770E means issued but to be checked.
QString cor_de(const QLabel* rotulo)
{
    return rotulo->styleSheet();
}

} // namespace

// Qt Test object: each private slot except init and cleanup runs as one test, with init before it
// and cleanup after it.
class AvulsaTeste : public QObject {
    Q_OBJECT

public slots:
    // Receives the file URLs that QDesktopServices::openUrl would hand to the desktop, and records
    // them instead of launching a viewer.
    void arquivo_aberto(const QUrl& url) { abertos << url; }

private:
    QList<QUrl> abertos;

private slots:
    // Registers this object as the handler for the "file" scheme, so opening the issued PDF is
    // captured in abertos.
    void init()
    {
        abertos.clear();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "arquivo_aberto");
    }
    // Unregisters the handler so it does not outlive the test object.
    void cleanup() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void tomador_cnpj_com_favorito()
    {
        teste::AmbienteIsolado ambiente;
        Servicos servicos;
        // Fake registry reply. The lowercase razao_social should come back uppercased in the name
        // field. BAIXADA should show in the status and in a warning line of the confirmation. The
        // address parts should join as "AVENIDA PAULISTA, 1000 — BELA VISTA — SAO PAULO/SP",
        // leaving out the empty complemento.
        servicos.responder("/api/cnpj/v1/" + CNPJ_TOMADOR,
                           R"({"razao_social": "cliente grande s.a.", "descricao_situacao_cadastral": "BAIXADA",
                                        "cep": "01310-100", "descricao_tipo_de_logradouro": "AVENIDA",
                                        "logradouro": "PAULISTA", "numero": "1000", "complemento": "",
                                        "bairro": "BELA VISTA", "municipio": "SAO PAULO", "uf": "SP",
                                        "codigo_municipio_ibge": 3550308})");
        // One favourite service. The combo should label it with the code and NBS in punctuated
        // form, 171901 as 17.19.01 and 113022100 as 1.1302.21.00.
        empresa_emissora(servicos.sefin, ambiente.raiz(),
                         {{"servicos_favoritos", json::array({{{"apelido", "Consultoria mensal"},
                                                               {"ctribnac", "171901"},
                                                               {"nbs", "113022100"},
                                                               {"descricao", "Consultoria em gestão"}}})}});
        // Answers message boxes in order, Yes to the confirmation and No to the clear-form offer,
        // and records each box it answered in vistas.
        teste::Respondedor respondedor({QMessageBox::Yes, QMessageBox::No});
        App janela;
        janela.show();
        // With a complete company the window opens on the issuing tab, with no welcome box.
        QCOMPARE(janela.abas->currentWidget(), janela.aba_avulsa);
        AbaAvulsa& aba = *janela.avulsa;
        QCOMPARE(aba.faixa_ambiente->text(),
                 QStringLiteral("HOMOLOGAÇÃO (teste) — não gera nota real   |   Simples Nacional"));
        QCOMPARE(aba.status_documento->text(), QStringLiteral("Digite o CNPJ ou CPF"));

        // Typed with punctuation, one key at a time: one lookup, when the 14th digit makes it valid.
        QTest::keyClicks(aba.campo_documento, QStringLiteral("33.000.167/0001-01"));
        QTRY_COMPARE(aba.status_documento->text(), QStringLiteral("✓ Dados da Receita — situação BAIXADA"));
        // Eighteen keystrokes, but only the one that makes a valid CNPJ triggers a request.
        QCOMPARE(servicos.pedidos_para("/api/cnpj/v1/" + CNPJ_TOMADOR), 1);
        QVERIFY(cor_de(aba.status_documento).contains(QStringLiteral("#1E8449")));
        QCOMPARE(aba.campo_nome->text(), QStringLiteral("CLIENTE GRANDE S.A."));
        QCOMPARE(aba.linha_endereco->text(), QStringLiteral("AVENIDA PAULISTA, 1000 — BELA VISTA — SAO PAULO/SP"));
        // The registry supplies the address, so postal code and number are disabled. _campos then
        // reports them as empty strings.
        QVERIFY(!aba.campo_cep->isEnabled());
        QVERIFY(!aba.campo_numero->isEnabled());

        // The favourite fills the service.
        QCOMPARE(aba.combo_favoritos->itemText(0),
                 QStringLiteral("Consultoria mensal — Código de tributação nacional 17.19.01 / NBS 1.1302.21.00"));
        escolher(aba.combo_favoritos, 0);
        QCOMPARE(aba.campo_ctribnac->text(), QStringLiteral("171901"));
        QCOMPARE(aba.campo_descricao->toPlainText(), QStringLiteral("Consultoria em gestão"));
        // Brazilian format. No retention is marked, so the retention total is zero and the net
        // value equals the value.
        digitar(aba.campo_valor, QStringLiteral("1.500,00"));
        QCOMPARE(aba.linha_resumo->text(),
                 QStringLiteral("Valor R$ 1.500,00   |   Retenções R$ 0,00   |   Líquido R$ 1.500,00"));
        // _campos is the map of strings the tab collects for issuing, and it is read here after
        // the favourite was applied.
        const auto campos = aba._campos();
        QCOMPARE(campos.at("cep"), std::string()); // the registry gives the address
        QCOMPARE(campos.at("numero"), std::string());
        QCOMPARE(campos.at("iss_retido"), std::string("N"));

        QTest::mouseClick(aba.btn_emitir, Qt::LeftButton);
        // Issuing runs as background work, so the result is polled for up to 20 s instead of being
        // read right after the click.
        QTRY_VERIFY_WITH_TIMEOUT(aba.linha_resultado->text().startsWith(QStringLiteral("Emitida — NFS-e nº ")), 20000);
        QVERIFY(cor_de(aba.linha_resultado).contains(QStringLiteral("#1E8449")));
        // After the outcome no work is pending and the issue button is usable again.
        QVERIFY(!janela.trabalhos.ocupado());
        QVERIFY(aba.btn_emitir->isEnabled());
        // The confirmation, then the offer to clear the form, answered No: what was typed stays.
        QTRY_COMPARE(respondedor.vistas.size(), std::size_t{2});
        QCOMPARE(respondedor.vistas[0].titulo, QStringLiteral("Lumeva — Emitir NFS-e"));
        // Compared line by line so a mismatch points at the differing line. The taker shows
        // punctuated, and the competence, left empty, is today's date.
        QCOMPARE(respondedor.vistas[0].texto.split(QLatin1Char('\n')),
                 QStringLiteral("Emitir nota de TESTE (homologação)?\n\nTomador: CLIENTE GRANDE S.A. "
                                "(33.000.167/0001-01)\nServiço: Código de tributação nacional 171901 / NBS 113022100\n"
                                "Descrição: Consultoria em gestão\nCompetência: %1\nValor: R$ 1.500,00\n"
                                "ISS: não retido\nAtenção: CNPJ com situação BAIXADA na Receita")
                     .arg(hoje())
                     .split(QLatin1Char('\n')));
        QCOMPARE(respondedor.vistas[1].texto, QStringLiteral("Nota emitida. Limpar o formulário para digitar a próxima?"));
        QCOMPARE(aba.campo_descricao->toPlainText(), QStringLiteral("Consultoria em gestão"));

        // Its files, the PDF offered, and the history entry.
        QCOMPARE(servicos.sefin.emitidas().size(), std::size_t{1});
        QVERIFY(aba.pdf_emitido.has_value());
        QVERIFY(std::filesystem::exists(*aba.pdf_emitido));
        // The PDF is saved in the session's last folder, with an XML of the same stem beside it.
        QCOMPARE(aba.pdf_emitido->parent_path(), janela.sessao.ultima_pasta());
        QVERIFY(std::filesystem::exists(aba.pdf_emitido->parent_path() / aba.pdf_emitido->stem().concat(".xml")));
        QVERIFY(aba.btn_abrir_pdf->isEnabled());
        // The click goes through QDesktopServices and is caught by arquivo_aberto, so exactly one
        // URL is recorded and nothing is launched.
        QTest::mouseClick(aba.btn_abrir_pdf, Qt::LeftButton);
        QCOMPARE(abertos.size(), 1);
        // The history is read from disk for the active company: one entry, marked emitida, with
        // the CNPJ unpunctuated.
        const auto historico = nfse_motor::carregar_historico(lumeva::teste::empresa_ativa());
        QCOMPARE(historico.size(), std::size_t{1});
        QCOMPARE(historico[0]["situacao"].get<std::string>(), std::string("emitida"));
        QCOMPARE(historico[0]["documento"].get<std::string>(), CNPJ_TOMADOR);

        // The same note again: asked, and No sends nothing.
        respondedor.vistas.clear();
        respondedor.responder_com({QMessageBox::No});
        QTest::mouseClick(aba.btn_emitir, Qt::LeftButton);
        // Same taker, value, description and competence as the first note, so the tab asks first;
        // on No the result line says so.
        QTRY_COMPARE(aba.linha_resultado->text(), QStringLiteral("Não emitida (nota repetida)."));
        QCOMPARE(respondedor.vistas.size(), std::size_t{1});
        // Only the fixed start of the text is checked, because the date and note number that
        // follow it vary.
        QVERIFY(respondedor.vistas[0].texto.startsWith(
            QStringLiteral("Uma nota igual (mesmo tomador, valor, descrição e competência) já foi emitida em 20")));
        QVERIFY(respondedor.vistas[0].texto.endsWith(QStringLiteral(".\n\nEmitir outra mesmo assim?")));
        QVERIFY(respondedor.vistas[0].texto.contains(QStringLiteral(", NFS-e nº ")));
        QCOMPARE(respondedor.vistas[0].icone, QMessageBox::Warning);
        // Warning icon with No as the default button, so pressing Enter does not issue a
        // duplicate.
        QCOMPARE(respondedor.vistas[0].padrao, QMessageBox::No);
        QVERIFY(!janela.trabalhos.ocupado());
        // Still one note at the fake: answering No sent nothing.
        QCOMPARE(servicos.sefin.emitidas().size(), std::size_t{1});
        // Waits for every background job to end before the window is destroyed.
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
    }

    // What the tab says of each document as it is typed: a CNPJ with letters,
    // in any case and punctuation, is looked up like a numeric one.
    void documentos_digitados()
    {
        teste::AmbienteIsolado ambiente;
        Servicos servicos;
        const char* const ativa = R"({"razao_social": "tomador ltda", "descricao_situacao_cadastral": "ATIVA"})";
        // The alphanumeric CNPJ is registered under its uppercase path. The lowercase entry in the
        // cases must therefore be normalised to uppercase before the lookup.
        servicos.responder("/api/cnpj/v1/12ABC34501DE35", ativa);
        servicos.responder("/api/cnpj/v1/" + CNPJ_TOMADOR, ativa);
        empresa_emissora(servicos.sefin, ambiente.raiz(), json::object());
        teste::Respondedor respondedor;
        App janela;
        janela.show();
        AbaAvulsa& aba = *janela.avulsa;
        const QString achado = QStringLiteral("✓ Dados da Receita");
        const QString cnpj_invalido = QStringLiteral("CNPJ inválido");
        // Each pair is the typed text and the expected status. Changing the check digit 35 to 36,
        // or 01 to 02, makes the CNPJ invalid. A letter in a CPF makes it invalid. Eight
        // characters are too short to judge, so the status shows the prompt again.
        const std::vector<std::pair<QString, QString>> casos{
            {QStringLiteral("12.abc.345/01de-35"), achado},
            {QStringLiteral("12.ABC.345/01DE-36"), cnpj_invalido},
            {QStringLiteral("33.000.167/0001-01"), achado},
            {QStringLiteral("33000167000102"), cnpj_invalido},
            {QStringLiteral("529.982.247-25"), QStringLiteral("CPF válido — preencha nome, CEP e número")},
            {QStringLiteral("111.444.77A-35"), QStringLiteral("CPF inválido")},
            {QStringLiteral("12ABC345"), QStringLiteral("Digite o CNPJ ou CPF")},
        };
        for (const auto& [digitado, status] : casos) {
            digitar(aba.campo_documento, digitado);
            QTRY_COMPARE(aba.status_documento->text(), status);
        }
        // One request on the uppercase path confirms that the lowercase entry was looked up as
        // uppercase.
        QCOMPARE(servicos.pedidos_para("/api/cnpj/v1/12ABC34501DE35"), 1);
        // Typing documents never opens a dialog.
        QVERIFY(respondedor.vistas.empty());
    }

    void tomador_cpf_no_presumido()
    {
        teste::AmbienteIsolado ambiente;
        Servicos servicos;
        // Postal-code service reply, requested by the digits alone (01310100).
        servicos.responder("/ws/01310100/json/",
                           R"({"cep": "01310-100", "logradouro": "Avenida Paulista", "bairro": "Bela Vista",
                                        "localidade": "São Paulo", "uf": "SP", "ibge": "3550308"})");
        empresa_emissora(servicos.sefin, ambiente.raiz(), {{"regime", "presumido"}});
        teste::Respondedor respondedor({QMessageBox::Yes, QMessageBox::Yes});
        App janela;
        janela.show();
        AbaAvulsa& aba = *janela.avulsa;
        QCOMPARE(aba.faixa_ambiente->text(),
                 QStringLiteral("HOMOLOGAÇÃO (teste) — não gera nota real   |   Lucro Presumido"));
        // campo_aliquota is a null guarded pointer in this regime, which has no rate field. The
        // summary instead says the municipality's rate is computed nationally.
        QVERIFY(aba.campo_aliquota.isNull());
        // Defaults in Lucro Presumido: tax situation 000, and an operation indicator whose text
        // starts with its code 100301.
        QCOMPARE(aba.campo_cst->text(), QStringLiteral("000"));
        QCOMPARE(aba.combo_cindop->currentText().left(6), QStringLiteral("100301"));

        // Nothing typed: the validation's errors, one per line.
        QTest::mouseClick(aba.btn_emitir, Qt::LeftButton);
        QTRY_VERIFY(aba.linha_resultado->text().startsWith(QStringLiteral("Corrija antes de emitir:\n• ")));
        QVERIFY(cor_de(aba.linha_resultado).contains(QStringLiteral("#C0392B")));
        QVERIFY(!janela.trabalhos.ocupado());
        QVERIFY(respondedor.vistas.empty());

        // Changing the last check digit from 5 to 4 makes the CPF invalid. For a CPF the postal
        // code is enabled, since no registry supplies the address.
        digitar(aba.campo_documento, QStringLiteral("529.982.247-24"));
        QCOMPARE(aba.status_documento->text(), QStringLiteral("CPF inválido"));
        digitar(aba.campo_documento, QStringLiteral("529.982.247-25"));
        QCOMPARE(aba.status_documento->text(), QStringLiteral("CPF válido — preencha nome, CEP e número"));
        QVERIFY(aba.campo_cep->isEnabled());
        digitar(aba.campo_nome, QStringLiteral("Fulano de Tal"));
        digitar(aba.campo_cep, QStringLiteral("01310-100"));
        // The address comes from the postal-code reply as "logradouro — bairro — localidade/uf".
        // The number is typed separately.
        QTRY_COMPARE(aba.linha_endereco->text(), QStringLiteral("Avenida Paulista — Bela Vista — São Paulo/SP"));
        digitar(aba.campo_numero, QStringLiteral("1000"));
        digitar(aba.campo_ctribnac, QStringLiteral("17.19.01"));
        digitar(aba.campo_nbs, QStringLiteral("1.1302.21.00"));
        QTest::keyClicks(aba.campo_descricao, QStringLiteral("Consultoria contabil mensal"));
        digitar(aba.campo_valor, QStringLiteral("1000"));
        QTest::mouseClick(aba.marcar_iss, Qt::LeftButton);
        QTest::mouseClick(aba.marcar_csrf, Qt::LeftButton);
        // The combo gets focus first. Two Down presses from its current entry reach 1,5, which is
        // then checked.
        aba.combo_irrf->setFocus();
        QTest::keyClick(aba.combo_irrf, Qt::Key_Down);
        QTest::keyClick(aba.combo_irrf, Qt::Key_Down);
        QCOMPARE(aba.combo_irrf->currentText(), QStringLiteral("1,5"));
        // Worked numbers: PIS/COFINS/CSLL 46,50 on 1.000,00 is 4,65 %, and IRRF 1,5 % is 15,00.
        // Retentions are 46,50 + 15,00 = 61,50, and the net is 1.000,00 − 61,50 = 938,50. The
        // retained ISS is not in that sum because the national system computes it.
        QCOMPARE(aba.linha_resumo->text(),
                 QStringLiteral("Valor R$ 1.000,00   |   Retenções R$ 61,50   |   Líquido R$ 938,50\n"
                                "ISS retido (alíquota do município, calculado pelo sistema nacional)  •  "
                                "PIS/COFINS/CSLL R$ 46,50  •  IRRF R$ 15,00"));
        // Exactly one lookup of the postal code, however many keys were typed.
        QCOMPARE(servicos.pedidos_para("/ws/01310100/json/"), 1);

        QTest::mouseClick(aba.btn_emitir, Qt::LeftButton);
        // Waits for a final result, skipping the transient "Conferindo os dados..." and
        // "Emitindo..." texts.
        QTRY_VERIFY_WITH_TIMEOUT(!aba.linha_resultado->text().isEmpty() &&
                                     aba.linha_resultado->text() != QStringLiteral("Emitindo...") &&
                                     aba.linha_resultado->text() != QStringLiteral("Conferindo os dados..."),
                                 20000);
        // The fake answers a net value without retentions: issued, to be checked.
        QVERIFY2(aba.linha_resultado->text().startsWith(QStringLiteral("Emitida — NFS-e nº ")),
                 qPrintable(aba.linha_resultado->text()));
        // A returned net value that differs from the expected one keeps the note issued, but marks
        // it CONFERIR in amber.
        QVERIFY(aba.linha_resultado->text().contains(QStringLiteral("CONFERIR")));
        QVERIFY(cor_de(aba.linha_resultado).contains(QStringLiteral("#B9770E")));
        QCOMPARE(respondedor.vistas.size(), std::size_t{2});
        QCOMPARE(respondedor.vistas[0].texto.split(QLatin1Char('\n')),
                 QStringLiteral("Emitir nota de TESTE (homologação)?\n\nTomador: FULANO DE TAL (529.982.247-25)\n"
                                "Serviço: Código de tributação nacional 171901 / NBS 113022100\n"
                                "Descrição: Consultoria contabil mensal\nCompetência: %1\nValor: R$ 1.000,00\n"
                                "ISS retido pelo tomador (alíquota do município, calculada pelo sistema nacional)\n"
                                "Retenções federais: PIS/COFINS/CSLL R$ 46,50  •  IRRF R$ 15,00\n"
                                "Líquido: R$ 938,50")
                     .arg(hoje())
                     .split(QLatin1Char('\n')));
        // Cleared for the next note on Yes; the note just issued keeps its result and its PDF.
        QCOMPARE(respondedor.vistas[1].padrao, QMessageBox::Yes);
        // After Yes the form empties and the CSRF box is unchecked. The result line and the PDF
        // button stay, and focus returns to the document field for the next note.
        QTRY_VERIFY(aba.campo_documento->text().isEmpty());
        QVERIFY(aba.campo_descricao->toPlainText().isEmpty());
        QVERIFY(!aba.marcar_csrf->isChecked());
        QVERIFY(aba.linha_resultado->text().startsWith(QStringLiteral("Emitida — NFS-e nº ")));
        QVERIFY(aba.btn_abrir_pdf->isEnabled());
        QVERIFY(aba.pdf_emitido.has_value());
        QCOMPARE(janela.focusWidget(), aba.campo_documento.data());

        const auto historico = nfse_motor::carregar_historico(lumeva::teste::empresa_ativa());
        QCOMPARE(historico.size(), std::size_t{1});
        // A CPF is stored unpunctuated, and the entry carries conferir = true from the mismatch
        // above.
        QCOMPARE(historico[0]["documento"].get<std::string>(), std::string("52998224725"));
        QCOMPARE(historico[0]["situacao"].get<std::string>(), std::string("emitida"));
        QVERIFY(historico[0].value("conferir", false));
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
    }

    // From the click to the outcome nothing typed could be lost: the form,
    // "Limpar" and "Favoritos..." are disabled. A rejection spends a DPS number;
    // the window takes the counter back and the company tab shows it.
    void formulario_travado_e_contador_de_volta()
    {
        teste::AmbienteIsolado ambiente;
        Servicos servicos;
        // Every POST of a note gets a 400 with error E0312, so the note is rejected.
        servicos.sefin.roteirizar("POST", "/SefinNacional/nfse",
                                  {400, R"({"erros": [{"codigo": "E0312", "descricao": "Tomador não encontrado."}]})"});
        empresa_emissora(servicos.sefin, ambiente.raiz(), json::object());
        teste::Respondedor respondedor({QMessageBox::Yes});
        App janela;
        janela.show();
        AbaAvulsa& aba = *janela.avulsa;
        digitar(aba.campo_documento, QStringLiteral("529.982.247-25"));
        digitar(aba.campo_nome, QStringLiteral("Fulano de Tal"));
        digitar(aba.campo_ctribnac, QStringLiteral("17.19.01"));
        digitar(aba.campo_nbs, QStringLiteral("1.1302.21.00"));
        QTest::keyClicks(aba.campo_descricao, QStringLiteral("Consultoria"));
        digitar(aba.campo_valor, QStringLiteral("100"));
        // The company's stored DPS counter before the click, defaulting to 0 when absent.
        const auto antes = ce::carregar(lumeva::teste::empresa_ativa()).value("ultimo_ndps", 0LL);
        const QList<QWidget*> travados = {aba.campo_documento, aba.campo_nome,    aba.campo_valor,
                                          aba.campo_descricao, aba.btn_favoritos, aba.combo_favoritos,
                                          aba.marcar_iss,      aba.btn_emitir};

        // Checked right after the click, before the event loop runs again, so disabling the form
        // must happen within the click itself.
        QTest::mouseClick(aba.btn_emitir, Qt::LeftButton);
        // The check has only been handed to its worker here.
        for (QWidget* controle : travados)
            QVERIFY2(!controle->isEnabled(), qPrintable(controle->metaObject()->className()));
        // "Limpar" is found by its label with the mnemonic ampersand, since only the issue and
        // open-PDF buttons are reached as members here.
        const QList<QPushButton*> botoes = aba.btn_emitir->parentWidget()->findChildren<QPushButton*>();
        for (QPushButton* botao : botoes)
            if (botao->text() == QStringLiteral("Limp&ar"))
                QVERIFY(!botao->isEnabled());

        // The rejection code appears in the result line once the work is over.
        QTRY_VERIFY_WITH_TIMEOUT(!janela.trabalhos.ocupado() && aba.linha_resultado->text().contains(QStringLiteral("E0312")),
                                 20000);
        for (QWidget* controle : travados)
            QVERIFY2(controle->isEnabled(), qPrintable(controle->metaObject()->className()));
        // Every button comes back except open-PDF, because a rejected note has no PDF.
        for (QPushButton* botao : botoes)
            QVERIFY(botao->isEnabled() || botao == aba.btn_abrir_pdf);
        QCOMPARE(aba.campo_nome->text(), QStringLiteral("Fulano de Tal"));

        // The counter on disk grew despite the rejection. The window's in-memory config matches
        // it, and the company tab offers counter + 1 as the next number.
        const auto depois = ce::carregar(lumeva::teste::empresa_ativa()).value("ultimo_ndps", 0LL);
        QVERIFY(depois > antes);
        QCOMPARE(janela.config_emp.value("ultimo_ndps", 0LL), depois);
        QCOMPARE(janela.minha_empresa->ui.proximo_ndps->text(), QString::number(depois + 1));
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
    }

    void ocupado_ou_incompleto_nao_emite()
    {
        teste::AmbienteIsolado ambiente;
        // A company with only CNPJ and name, with no municipality or certificate, so it is
        // incomplete.
        ce::ativar(ce::criar_empresa({{"cnpj", "11222333000181"}, {"razao_social", "ACME"}}));
        teste::Respondedor respondedor;
        App janela;
        janela.show();
        // An incomplete company gets a welcome box at start. It is cleared so the later text
        // checks see only their own box.
        QTRY_COMPARE(respondedor.vistas.size(), std::size_t{1}); // the welcome box
        respondedor.vistas.clear();
        janela.abas->setCurrentWidget(janela.aba_avulsa);

        // Issuing with an incomplete company names what is missing and switches to the company
        // tab.
        QTest::mouseClick(janela.avulsa->btn_emitir, Qt::LeftButton);
        QCOMPARE(respondedor.textos(), QStringList{QStringLiteral("Complete o cadastro em 'Minha empresa' (CNPJ, "
                                                                  "município e certificado) antes.")});
        QCOMPARE(janela.abas->currentWidget(), janela.aba_empresa);

        respondedor.vistas.clear();
        // Marks a download as running, so issuing is refused. It is reset afterwards so the flag
        // does not stay set.
        janela._ocupado_download(true);
        QTest::mouseClick(janela.avulsa->btn_emitir, Qt::LeftButton);
        QCOMPARE(respondedor.textos(), QStringList{QStringLiteral("Espere terminar o que está em andamento.")});
        janela._ocupado_download(false);
    }

    // The national code list is offered with its descriptions, searched by any
    // word; a choice leaves only the code, which the note reads as typed.
    void lista_nacional_de_servicos()
    {
        teste::AmbienteIsolado ambiente;
        ce::ativar(ce::criar_empresa({{"cnpj", "11222333000181"}, {"razao_social", "ACME"}}));
        teste::Respondedor respondedor;
        App janela;
        janela.show();
        janela.abas->setCurrentWidget(janela.aba_avulsa);
        QLineEdit* ctn = janela.avulsa->campo_ctribnac;
        QCompleter* completar = ctn->completer();
        QVERIFY(completar != nullptr);
        // 335 entries in the national code list.
        QCOMPARE(completar->model()->rowCount(), 335);
        ctn->setFocus();
        // A word from the description, not the code, is enough to find 17.19.01.
        QTest::keyClicks(ctn, QStringLiteral("contabilidade"));
        QTRY_VERIFY(completar->popup()->isVisible());
        QVERIFY(completar->currentCompletion().startsWith(QStringLiteral("17.19.01 ")));
        // Down selects the first suggestion and Return accepts it. The field keeps only the
        // punctuated code, which _campos passes on as typed.
        QTest::keyClick(completar->popup(), Qt::Key_Down);
        QTest::keyClick(completar->popup(), Qt::Key_Return);
        QTRY_COMPARE(ctn->text(), QStringLiteral("17.19.01"));
        QCOMPARE(janela.avulsa->_campos().at("ctribnac"), std::string("17.19.01"));
    }
};

// Creates the application object, runs every private slot as a test and returns the failure count.
// The moc include is needed because Q_OBJECT is declared in this source file.
QTEST_MAIN(AvulsaTeste)
#include "avulsa_test.moc"
