// Screenshots of the history, download and single-note tabs with realistic
// content, and of the dialogs with Qt's own texts, to be looked at: set
// LUMEVA_CAPTURAS to a folder and run under a real display (Xvfb). Skipped
// otherwise.

#include "apoio_ui.hpp"

#include "ui/aba_avulsa.hpp"
#include "ui/app.hpp"
#include "ui/dialogo_evento.hpp"
#include "ui/traducao_qt.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

#include "batch/lote.hpp"
#include "support/pki.hpp"

using namespace lumeva;
using app::App;
namespace ce = lumeva::config_empresa;
using json = nlohmann::ordered_json;

namespace {

// Builds one history entry with a fixed taker document and a placeholder signature; callers add
// number, key, detail or cancellation fields afterwards as each situation needs.
json entrada(const char* quando, bool producao, const char* situacao, const char* nome, double valor)
{
    return {{"quando", quando}, {"producao", producao}, {"assinatura", "x"},   {"documento", "33000167000101"},
            {"nome", nome},     {"valor", valor},       {"situacao", situacao}};
}

// Grabs the whole window into a PNG under the folder named by LUMEVA_CAPTURAS; a failed save fails
// the running test through QVERIFY.
void salvar(App& janela, const QString& nome)
{
    // Waiting lets pending layout, paint and queued loads run first, so the grab shows the state
    // just set rather than the previous frame.
    QTest::qWait(300);
    QVERIFY(janela.grab().save(qEnvironmentVariable("LUMEVA_CAPTURAS") + QLatin1Char('/') + nome));
}

// Fills every visible field of the single-note form with one fixed taker and service; it is called
// again after montar() rebuilds the form for another regime.
void preencher_avulsa(app::AbaAvulsa& aba)
{
    aba.campo_documento->setText(QStringLiteral("529.982.247-25"));
    aba.campo_nome->setText(QStringLiteral("João da Conceição Araújo"));
    aba.campo_numero->setText(QStringLiteral("1578"));
    aba.campo_complemento->setText(QStringLiteral("Sala 12"));
    aba.campo_email->setText(QStringLiteral("joao@exemplo.com.br"));
    aba.campo_ctribnac->setText(QStringLiteral("17.19.01"));
    aba.campo_nbs->setText(QStringLiteral("1.1302.21.00"));
    aba.campo_descricao->setPlainText(
        QStringLiteral("Consultoria em gestão tributária referente a setembro/2026, conforme contrato nº 45/2025."));
    aba.campo_valor->setText(QStringLiteral("4.250,00"));
    aba.campo_competencia->setText(QStringLiteral("30/09/2026"));
    aba.marcar_iss->setChecked(true);
    aba.linha_endereco->setText(QStringLiteral("Avenida Paulista — Bela Vista — São Paulo/SP"));
}

// Saves the next modal window as `nome` once it is painted, then closes it
// with its escape (no, cancel).
void capturar_modal(const QString& nome, int tentativas = 200)
{
    // Polls every 50 ms, at most tentativas more times (200 by default, about ten seconds),
    // because the modal only appears after the caller's click has entered its event loop; timers
    // still fire inside that nested loop. Call this before the click, since the click blocks until
    // the dialog closes.
    QTimer::singleShot(50, [nome, tentativas] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            if (tentativas > 0)
                capturar_modal(nome, tentativas - 1);
            return;
        }
        // With the modal as context object, the grab is dropped if the modal is destroyed during
        // the 400 ms wait; rejecting it afterwards lets the caller's blocked click return.
        QTimer::singleShot(400, modal, [modal, nome] {
            QVERIFY(modal->grab().save(qEnvironmentVariable("LUMEVA_CAPTURAS") + QLatin1Char('/') + nome));
            if (auto* dialogo = qobject_cast<QDialog*>(modal))
                dialogo->reject();
        });
    });
}

// A batch with one row in every situation.
void preencher_lote(App& janela)
{
    // The nine situations each become one row, so rows run from 2 to 10 and every status colour
    // and text can be seen in a single capture.
    const char* situacoes[] = {"ok",       "erro",      "duplicada", "enviando", "emitida",
                               "conferir", "rejeitada", "incerta",   "pulada"};
    // Row numbers start at 2; each row's document, value and ISS flag derive from this number.
    int linha = 2;
    for (const char* situacao : situacoes) {
        // Odd rows get a CNPJ and even rows a CPF; the value is 1234.5 times the row (row 2 gives
        // 2469.0), and ISS is withheld on rows 3, 6 and 9, where linha % 3 == 0.
        janela.lote->notas.push_back({{"linha", linha},
                                {"nome", "TOMADOR DE SERVIÇOS Nº " + std::to_string(linha) + " COMÉRCIO LTDA"},
                                {"documento", linha % 2 ? "11444777000161" : "11144477735"},
                                {"ctribnac", "171901"},
                                {"nbs", "113022100"},
                                {"valor", 1234.5 * linha},
                                {"iss_retido", linha % 3 == 0},
                                {"descricao", "Consultoria em gestão"},
                                {"situacao", situacao},
                                {"texto", std::string("Situação de exemplo: ") + situacao + " — ação sugerida"}});
        ++linha;
    }
    // One discarded row is set so the batch summary shows that count too; preencher_tabela must
    // run after notas and this counter are set, or the table shows the old batch.
    janela.lote->desconsideradas = 1;
    janela.lote->preencher_tabela();
}

// Walks one window through history, company, batch, download and the single-note form in three
// variants, saving each under its name plus sufixo. It changes the window's company settings at
// the end, so every call needs a fresh App.
void capturar_abas(App& janela, const QString& sufixo)
{
    janela.abas->setCurrentWidget(janela.aba_historico);
    // The history loads asynchronously; selecting before loading ends would hit an empty or
    // soon-replaced model.
    QTRY_VERIFY(!janela.historico->carregando());
    janela.historico->tabela->selectRow(0);
    salvar(janela, QStringLiteral("historico") + sufixo);
    // The last row is selected so the cancel button acts on it; the modal capture is armed before
    // the click that opens the confirmation, and the capture's reject closes it.
    janela.historico->tabela->selectRow(janela.historico->tabela->model()->rowCount() - 1);
    capturar_modal(QStringLiteral("cancelar") + sufixo);
    QTest::mouseClick(janela.historico->btn_cancelar_nota, Qt::LeftButton);

    janela.abas->setCurrentWidget(janela.aba_empresa);
    salvar(janela, QStringLiteral("empresa") + sufixo);

    // The batch is filled before its tab is shown, so the first paint of the tab already has the
    // nine rows.
    preencher_lote(janela);
    janela.abas->setCurrentWidget(janela.aba_lote);
    salvar(janela, QStringLiteral("lote") + sufixo);

    janela.abas->setCurrentWidget(janela.aba_baixar);
    janela.baixar->campo_mes_de->setText(QStringLiteral("09/2026"));
    janela.baixar->campo_mes_ate->setText(QStringLiteral("10/2026"));
    // The download log gets a summary line and a multi-line block with counts, a missing-PDF
    // warning, a skipped cancelled note and the target folder, each passed through registrar as
    // UTF-8.
    for (const char* linha : {"CONSULTORIA EXEMPLO LTDA — 11.222.333/0001-81 — competência 09/2026 a 10/2026",
                              "   Emitidas: 42   Tomadas: 17   (XML + PDF)   ATENÇÃO: 1 sem PDF (o XML foi salvo)\n"
                              "   Cancelada (não salva): Emitida NFSe 1040 - PADARIA SÃO JOSÉ LTDA\n"
                              "   Pasta: /home/contador/Lumeva/Empresas/CONSULTORIA EXEMPLO LTDA\n"})
        janela.baixar->registrar(QString::fromUtf8(linha));
    salvar(janela, QStringLiteral("baixar") + sufixo);

    janela.abas->setCurrentWidget(janela.aba_avulsa);
    preencher_avulsa(*janela.avulsa);
    // The rate is typed after preencher_avulsa, which leaves it empty, so the Simples variant
    // shows an ISS rate.
    janela.avulsa->campo_aliquota->setText(QStringLiteral("2,5"));
    salvar(janela, QStringLiteral("avulsa_simples") + sufixo);

    // The batch module's replacement reasons are copied into the form's own option type so the
    // replacement panel lists the same codes and texts.
    std::vector<app::OpcaoMotivo> motivos;
    for (const auto& motivo : lote::MOTIVOS_SUBSTITUICAO)
        motivos.push_back({std::string(motivo.codigo), std::string(motivo.texto)});
    // Puts the form in replacement mode for the first entry of the active company's stored
    // history, with the replacing note's data as strings ("10,00", "N") like typed input.
    janela.avulsa->substituir(nfse_motor::carregar_historico(janela.sessao.empresa()).front(),
                              {{"documento", "52998224725"},
                               {"nome", "JOÃO DA CONCEIÇÃO ARAÚJO"},
                               {"ctribnac", "171901"},
                               {"nbs", "113022100"},
                               {"descricao", "Consultoria em gestão tributária"},
                               {"valor", "10,00"},
                               {"iss_retido", "N"}},
                              motivos);
    janela.avulsa->motivo_substituicao->campo_texto->setPlainText(
        QStringLiteral("Descrição do serviço estava errada"));
    salvar(janela, QStringLiteral("avulsa_substituindo") + sufixo);

    // Switching regime and environment in the in-memory settings, then refreshing the environment
    // band and rebuilding the form, makes the form show the federal withholding fields used by the
    // presumido regime.
    janela.config_emp["regime"] = "presumido";
    janela.config_emp["producao"] = true;
    janela._atualizar_faixa_ambiente();
    // montar() rebuilds the form, which clears the earlier input, so the fields are filled again
    // before the extra boxes are ticked.
    janela.avulsa->montar();
    preencher_avulsa(*janela.avulsa);
    janela.avulsa->marcar_csrf->setChecked(true);
    janela.avulsa->combo_irrf->setCurrentIndex(2);
    janela.avulsa->marcar_inss->setChecked(true);
    salvar(janela, QStringLiteral("avulsa_presumido") + sufixo);
}


// A valid CNPJ of the head office "{base}0001" with its two check digits.
std::string cnpj_de(int base)
{
    // The base is zero-padded to eight digits and the head-office branch 0001 appended, giving the
    // first twelve digits.
    std::string cnpj = QStringLiteral("%1").arg(base, 8, 10, QLatin1Char('0')).toStdString() + "0001";
    // The first pass weighs twelve digits and the second thirteen, including the first check
    // digit; the weight is (tamanho-1-i)%8+2, so for twelve digits it runs
    // 5,4,3,2,9,8,7,6,5,4,3,2.
    for (const int tamanho : {12, 13}) {
        int soma = 0;
        for (int i = 0; i < tamanho; ++i)
            soma += (cnpj[static_cast<std::size_t>(i)] - '0') * ((tamanho - 1 - i) % 8 + 2);
        const int resto = soma % 11;
        // A remainder below 2 gives 0, otherwise 11 minus it. For base 10000000, "100000000001"
        // sums to 1*5+1*2=7, giving digit 4; "1000000000014" sums to 6+3+8=17, remainder 6, giving
        // 5, so the result is 10000000000145.
        cnpj += static_cast<char>('0' + (resto < 2 ? 0 : 11 - resto));
    }
    return cnpj;
}

// An office and its clients as a month goes: certificates of every validity,
// sheets ready, changed, in error or absent, twelve months of issued notes.
void preencher_escritorio(int empresas)
{
    // Names repeat once i passes the thirty entries, since the index wraps with the array size.
    static const char* const nomes[] = {
        "CONTABILIDADE MODELO S/S", "PADARIA SÃO JOSÉ LTDA", "MERCADO BOM PREÇO LTDA", "OFICINA AÇÃO RÁPIDA ME",
        "CLÍNICA SORRISO ODONTOLOGIA", "ESTÚDIO FOCO FOTOGRAFIA", "TRANSPORTES IRMÃOS COSTA LTDA",
        "ACADEMIA CORPO EM FORMA", "ADVOCACIA MENDES & ASSOCIADOS", "ARQUITETURA LINHA RETA", "AUTO ESCOLA VOLANTE",
        "BELEZA PURA SALÃO", "CONSTRUTORA ALICERCE", "DEDETIZADORA LIMPA TUDO", "ELÉTRICA FAÍSCA",
        "ESCOLA DE IDIOMAS FALA BEM", "FARMÁCIA SAÚDE TOTAL", "GRÁFICA IMPRIME JÁ", "HOTEL POUSO BOM",
        "INFORMÁTICA BIT A BIT", "JARDINAGEM VERDE VIDA", "LAVANDERIA BRANCA NEVE", "MARKETING ALCANCE",
        "NUTRIÇÃO EQUILÍBRIO", "ÓTICA VISÃO CLARA", "PET SHOP AMIGO FIEL", "RESTAURANTE SABOR CASEIRO",
        "SEGURANÇA VIGILANTE", "TÁXI AÉREO HORIZONTE", "VETERINÁRIA BICHO FELIZ"};
    static const teste::AutoridadeTeste ca;
    // Indexed by i % 7, these give certificates valid for long, medium, short or near terms,
    // already expired (-5) or absent (0).
    const long validades[] = {400, 200, 25, 12, -5, 90, 0};
    const QDate hoje = QDate::currentDate();
    // Every property derives from i: head office at i 0, power of attorney where i % 4 == 0 and i
    // is not 0, presumido where i % 5 == 0, homologation where i % 3 == 1.
    for (int i = 0; i < empresas; ++i) {
        const std::string nome = nomes[static_cast<std::size_t>(i) % std::size(nomes)];
        // Stepping the base by 7919 per company keeps every CNPJ distinct and eight digits long
        // for the thirty companies used here.
        json dados{{"cnpj", cnpj_de(10'000'000 + i * 7919)},
                   {"razao_social", nome},
                   {"municipio_codigo", "4104808"},
                   {"regime", i % 5 == 0 ? "presumido" : "simples"},
                   {"producao", i % 3 != 1}};
        if (i == 0)
            dados["tipo"] = "escritorio";
        else if (i % 4 == 0)
            dados["acesso"] = "procuracao";
        const auto id = ce::criar_empresa(dados);
        const auto empresa = utils::empresa_de(id);
        auto config = ce::carregar(empresa);
        // A certificate is issued only when the validity is not zero and the company is not
        // accessed by power of attorney; i 4, for example, would get an expired one but is a
        // power-of-attorney company and gets none.
        if (const long dias = validades[i % std::size(validades)]; dias != 0 && dados.value("acesso", "") != "procuracao") {
            teste::DadosCertificado pedido;
            pedido.cn = nome;
            pedido.cnpj_san = dados["cnpj"].get<std::string>();
            pedido.dias_de_validade = dias;
            // The PKCS#12 file is written beside the company folder, installed with the test
            // password and then deleted, so only the installed copy stays.
            const auto origem = empresa.pasta.parent_path() / (id + ".pfx");
            teste::escrever_arquivo(origem, teste::pkcs12(ca.emitir(pedido), teste::SENHA_TESTE));
            ce::instalar_certificado(origem, teste::SENHA_TESTE, config, empresa);
            std::filesystem::remove(origem);
        }
        // Companies with i % 4 == 1 get no sheet; the others get 1 + i % 6 rows, and where i % 4
        // == 2 the CPF "123" is too short, so those sheets carry bad rows.
        if (i % 4 != 1) {
            ce::criar_pasta_arquivos(config, empresa);
            std::vector<teste::LinhaSimples> linhas;
            for (int linha = 0; linha < 1 + i % 6; ++linha)
                linhas.push_back({.cpf = i % 4 == 2 ? "123" : "111.444.777-35", .valor = 150.0 * (linha + 1) + i});
            teste::escrever_planilha_simples(lote::planilha_da_empresa(config), linhas);
        }
        json historico = json::array();
        // Months run from eleven months ago up to the current one, so the chart always spans the
        // year ending today whatever the run date.
        for (int mes = 11; mes >= 0; --mes) {
            const QDate data = hoje.addMonths(-mes);
            // Each month has 2 to 5 notes, from 2 + (i + mes) % 4, and the value cycles through 23
            // steps of 97 above 300.
            for (int nota = 0; nota < 2 + (i + mes) % 4; ++nota) {
                const double valor = 300.0 + 97.0 * ((i * 7 + mes * 3 + nota) % 23);
                // The date format leaves %1 untouched, and .arg(nota) fills it, so note indexes 0
                // to 4 give minutes 10 to 14 on the fifth of the month.
                json entrada_nota{{"quando", data.toString(QStringLiteral("yyyy-MM-05T10:1%1:00")).arg(nota).toStdString()},
                                  {"producao", dados["producao"]},
                                  {"assinatura", "x"},
                                  {"documento", "33000167000101"},
                                  {"nome", "CLIENTE " + std::to_string(nota)},
                                  {"valor", valor},
                                  {"situacao", (mes == 0 && nota == 0 && i % 5 == 2) ? "incerta" : "emitida"},
                                  {"competencia", data.toString(QStringLiteral("yyyy-MM-01")).toStdString()},
                                  {"iss_retido", nota % 3 == 0},
                                  {"valor_iss", valor * 0.03},
                                  {"lote", data.toString(QStringLiteral("yyyy-MM-05T10:10:00")).toStdString()}};
                historico.push_back(entrada_nota);
            }
        }
        teste::escrever_historico(id, historico);
        // The second company, not the office, is made active, so the panel opens with a client
        // selected.
        if (i == 1)
            ce::ativar(id);
    }
}

} // namespace

// Test object with one slot per set of screenshots; each slot skips itself unless LUMEVA_CAPTURAS
// names a folder, and builds its data in an isolated environment before opening windows.
class CapturasTeste : public QObject {
    Q_OBJECT

private slots:
    void capturas()
    {
        if (qEnvironmentVariable("LUMEVA_CAPTURAS").isEmpty())
            QSKIP("LUMEVA_CAPTURAS not set");
        // The isolated environment must outlive every App below, which read companies and
        // histories from it.
        teste::AmbienteIsolado ambiente;
        const auto id =
            teste::criar_empresa_completa({{"cnpj", "11222333000181"},
                                           {"razao_social", "CONSULTORIA EXEMPLO LTDA"},
                                           {"regime", "simples"},
                                           {"servicos_favoritos", json::array({{{"apelido", "Consultoria mensal"},
                                                                                {"ctribnac", "171901"},
                                                                                {"nbs", "113022100"},
                                                                                {"descricao", "Consultoria"}}})}});
        ce::ativar(id);
        // Entries cover issued, flagged for checking, rejected with no name, uncertain, confirmed
        // not issued, homologation, cancelled, replaced with its replacement, and a cancellation
        // in doubt, one per status the history can draw.
        auto conferir = entrada("2026-10-02T09:31:12", true, "emitida", "MERCADO BOM PREÇO LTDA", 12890.4);
        conferir["conferir"] = true;
        conferir["numero"] = "1043";
        conferir["chave"] = "35503082211222333000181000000000104326100000000010";
        conferir["detalhe"] = "ISS retido: esperado R$ 257,81, veio R$ 0,00";
        auto emitida = entrada("2026-10-01T16:05:44", true, "emitida", "PADARIA SÃO JOSÉ LTDA", 1500);
        emitida["numero"] = "1042";
        emitida["chave"] = "35503082211222333000181000000000104226100000000019";
        auto rejeitada = entrada("2026-10-01T15:58:03", true, "rejeitada", "", 980.5);
        rejeitada["detalhe"] = "E0310: O CNPJ do tomador não consta no cadastro nacional. Confira o número.";
        auto incerta = entrada("2026-09-30T11:20:00", false, "incerta", "OFICINA AÇÃO RÁPIDA ME", 320);
        incerta["detalhe"] = "Falha de comunicação: tempo esgotado";
        auto nao_emitida = entrada("2026-09-29T10:00:00", false, "nao_emitida", "JOÃO DA CONCEIÇÃO", 75);
        nao_emitida["detalhe"] = "Confirmado: não foi emitida";
        auto homolog = entrada("2026-09-28T08:12:40", false, "emitida", "CLIENTE DE TESTE S.A.", 10);
        homolog["numero"] = "7";
        homolog["chave"] = "35503082211222333000181000000000000726090000000013";
        auto cancelada = entrada("2026-10-03T10:15:00", true, "cancelada", "ATACADO CENTRAL LTDA", 2300);
        cancelada["numero"] = "1044";
        cancelada["chave"] = "35503082211222333000181000000000104426100000000015";
        cancelada["cancelamento"] = {
            {"momento", "2026-10-04T08:00:00"}, {"motivo", "1"}, {"texto", "Valor lançado em duplicidade no mês"}};
        auto substituida = entrada("2026-10-03T11:00:00", true, "substituida", "LOJA DO BAIRRO LTDA", 700);
        substituida["numero"] = "1045";
        substituida["chave"] = "35503082211222333000181000000000104526100000000011";
        substituida["substituida_por"] = "35503082211222333000181000000000104626100000000018";
        auto substituta = entrada("2026-10-04T09:12:00", true, "emitida", "LOJA DO BAIRRO LTDA", 750);
        substituta["numero"] = "1046";
        substituta["chave"] = "35503082211222333000181000000000104626100000000018";
        // The replacing entry points back to the replaced one's key, and the replaced one points
        // forward, so both directions of the link appear.
        substituta["substitui"] = substituida["chave"];
        auto cancelando = entrada("2026-10-04T09:30:00", true, "emitida", "ESCRITÓRIO MODELO S/S", 4100);
        cancelando["numero"] = "1047";
        cancelando["chave"] = "35503082211222333000181000000000104726100000000014";
        cancelando["cancelamento"] = {{"situacao", "incerta"}, {"motivo", "9"}, {"texto", "Serviço cobrado em dobro"}};
        cancelando["detalhe"] = "Falha de comunicação — NÃO sei se o cancelamento foi registrado.";
        // The list is written in this order; capturar_abas selects the first and last rows of the
        // table as it is shown, not by position in this array.
        teste::escrever_historico(id, json::array({homolog, nao_emitida, incerta, rejeitada, emitida, conferir,
                                                   cancelada, substituida, substituta, cancelando}));

        // Two fixed sizes check layout at a roomy and a cramped window; each iteration builds a
        // new App because capturar_abas changes its settings.
        for (const QSize tamanho : {QSize(1150, 680), QSize(900, 560)}) {
            const QString sufixo = QStringLiteral("_%1x%2.png").arg(tamanho.width()).arg(tamanho.height());
            App janela;
            janela.resize(tamanho);
            janela.show();
            QVERIFY(QTest::qWaitForWindowExposed(&janela));
            capturar_abas(janela, sufixo);
        }
        // As a first start on this screen opens it, and maximised.
        for (const bool maximizada : {false, true}) {
            App janela;
            // Without resize the window keeps its default size, and the suffix records the actual
            // size after showing, so the files name what was grabbed.
            maximizada ? janela.showMaximized() : janela.show();
            QVERIFY(QTest::qWaitForWindowExposed(&janela));
            const QString sufixo = QStringLiteral("_%1_%2x%3.png")
                                       .arg(maximizada ? QStringLiteral("maximizada") : QStringLiteral("inicial"))
                                       .arg(janela.width())
                                       .arg(janela.height());
            capturar_abas(janela, sufixo);
        }
    }

    // The office's panel over 30 companies, as the first tab: the whole list,
    // a search, the chart of the selected company, the question of "Emitir
    // todas as prontas", and the band of certificates due.
    void painel()
    {
        if (qEnvironmentVariable("LUMEVA_CAPTURAS").isEmpty())
            QSKIP("LUMEVA_CAPTURAS not set");
        teste::AmbienteIsolado ambiente;
        // Thirty companies reuse each validity, sheet and regime pattern four or more times.
        preencher_escritorio(30);
        for (const QSize tamanho : {QSize(1150, 680), QSize(1400, 900)}) {
            const QString sufixo = QStringLiteral("_%1x%2.png").arg(tamanho.width()).arg(tamanho.height());
            App janela;
            janela.resize(tamanho);
            janela.show();
            QVERIFY(QTest::qWaitForWindowExposed(&janela));
            // Panel refresh and the certificate check run in the background; the 20-second limit
            // covers reading thirty histories and certificates.
            QTRY_VERIFY_WITH_TIMEOUT(!janela.painel->atualizando() && !janela.aviso_certificados->verificando(), 20000);
            salvar(janela, QStringLiteral("painel") + sufixo);
            // Hiding the certificate band gives the table and chart the height the band took, so
            // the chart capture shows the whole chart.
            janela.aviso_certificados->hide();
            janela.painel->tabela->selectRow(3);
            salvar(janela, QStringLiteral("painel_grafico") + sufixo);
            // keyClicks types one letter at a time, so filtering runs as it would for a user;
            // clearing afterwards restores the full list before the button is pressed.
            QTest::keyClicks(janela.painel->campo_busca, QStringLiteral("ltda"));
            salvar(janela, QStringLiteral("painel_busca") + sufixo);
            janela.painel->campo_busca->clear();
            // The question is armed before the click and rejected by capturar_modal; the waits
            // after it ensure no job is still running when the App is destroyed at the end of the
            // iteration.
            capturar_modal(QStringLiteral("painel_emitir_todas") + sufixo);
            QTest::mouseClick(janela.painel->btn_emitir_todas, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!janela.trabalhos.ocupado(), 20000);
            QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
        }
    }

    // The history of an office with 30 client companies, all of them at once,
    // then one month's issued notes of one search.
    void historico_de_trinta_empresas()
    {
        if (qEnvironmentVariable("LUMEVA_CAPTURAS").isEmpty())
            QSKIP("LUMEVA_CAPTURAS not set");
        teste::AmbienteIsolado ambiente;
        const char* const tomadores[] = {"PADARIA PÃO QUENTE LTDA", "JOÃO DA CONCEIÇÃO ARAÚJO", "CLÍNICA SÃO LUCAS",
                                         "ATACADO CENTRAL LTDA", "OFICINA AÇÃO RÁPIDA ME"};
        const char* const situacoes[] = {"emitida", "emitida", "emitida", "rejeitada", "incerta", "cancelada"};
        std::string primeira;
        // One history per company is written directly, forty entries each; the first company's id
        // is kept to activate it after the loop.
        for (int e = 0; e < 30; ++e) {
            const auto id = teste::criar_empresa_completa(
                {{"razao_social", "CLIENTE " + std::to_string(e + 1) + " SERVIÇOS LTDA"}, {"producao", e % 4 != 0}});
            if (e == 0)
                primeira = id;
            json lista = json::array();
            for (int i = 0; i < 40; ++i) {
                // Entries spread over months 7 to 10, and the situation and taker cycle with e +
                // i, so each company has a different mix; three of the six situations are issued.
                const int mes = 7 + i % 4;
                auto registro = entrada("2026-10-01T10:00:00", e % 4 != 0, situacoes[(e + i) % 6],
                                        tomadores[(e + i) % 5], 150.0 + 37.5 * i + e);
                // Pads to two digits, so 7 gives "07" and 12 stays "12", keeping the timestamps in
                // a sortable ISO form.
                const auto dois = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
                // The minute is 10 plus the company index, so the same moment in different
                // companies still differs in the merged list.
                registro["quando"] = "2026-" + dois(mes) + "-" + dois(10 + i % 18) + "T" + dois(8 + i % 10) + ":" +
                                     dois(10 + e) + ":00";
                registro["competencia"] = "2026-" + dois(mes) + "-01";
                registro["descricao"] = "Consultoria contábil mensal";
                registro["valor_iss"] = (150.0 + 37.5 * i + e) * 0.02;
                registro["iss_retido"] = i % 3 == 0;
                registro["marca_no_pdf"] = true; // the cancelled ones carry their watermark already
                // Rejected and uncertain entries get no number or key; the key ends in a 17-digit
                // counter plus i, so each entry within a company gets its own key.
                if (registro["situacao"] != "rejeitada" && registro["situacao"] != "incerta") {
                    registro["numero"] = std::to_string(100 + i);
                    registro["chave"] = "355030822112223330001810000000001" + std::to_string(10000000000000000LL + i);
                }
                lista.push_back(registro);
            }
            teste::escrever_historico(id, lista);
        }
        ce::ativar(primeira);
        teste::Respondedor respondedor;
        App janela;
        janela.resize(1400, 860);
        janela.show();
        QVERIFY(QTest::qWaitForWindowExposed(&janela));
        janela.abas->setCurrentWidget(janela.aba_historico);
        app::AbaHistorico& aba = *janela.historico;
        // Index 0 of the company combo is used for the all-companies view, and the test waits for
        // that combined load before the first capture.
        aba.combo_empresa->setCurrentIndex(0);
        QTRY_VERIFY(!aba.carregando());
        salvar(janela, QStringLiteral("historico_30_empresas.png"));
        // The filters are set one after another without waiting, since the second capture only
        // needs the final filtered state.
        aba.combo_periodo->setCurrentIndex(1);
        aba.data_mes->setDate(QDate(2026, 9, 1));
        aba.combo_situacao->setCurrentIndex(1);
        aba.campo_busca->setText(QStringLiteral("padaria"));
        aba.caixa_mostrar_chave->setChecked(true);
        salvar(janela, QStringLiteral("historico_30_empresas_filtrado.png"));
    }

    // A question, the file chooser and the box of a damaged history, with
    // Qt's own texts in Portuguese as the program shows them.
    void dialogos()
    {
        if (qEnvironmentVariable("LUMEVA_CAPTURAS").isEmpty())
            QSKIP("LUMEVA_CAPTURAS not set");
        // The returned translation must be kept in a local for the whole test so Qt's standard
        // texts stay translated while the dialogs are open.
        const auto traducao = app::traduzir_qt(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(traducao != nullptr);
        teste::AmbienteIsolado ambiente;
        const auto id = teste::criar_empresa_completa(
            {{"cnpj", "11222333000181"}, {"razao_social", "CONSULTORIA EXEMPLO LTDA"}, {"regime", "simples"}});
        ce::ativar(id);
        App janela;
        janela.resize(1150, 680);
        janela.show();
        QVERIFY(QTest::qWaitForWindowExposed(&janela));

        // Each modal is armed right before the click that opens it; the click returns only after
        // capturar_modal has saved and rejected the dialog.
        capturar_modal(QStringLiteral("pergunta_excluir.png"));
        QTest::mouseClick(janela.btn_excluir_empresa, Qt::LeftButton);

        janela.abas->setCurrentWidget(janela.aba_lote);
        capturar_modal(QStringLiteral("seletor_planilha.png"));
        QTest::mouseClick(janela.lote->btn_importar, Qt::LeftButton);

        // The history file is replaced by a JSON array cut off inside its first object, so it can
        // no longer be parsed.
        teste::escrever_arquivo(utils::empresa_de(id).pasta / "historico.json",
                                "[{\"quando\": \"2026-10-01T10:00:00\", \"producao\": true,");
        // The capture is armed before the tab switch because opening the history tab loads the
        // damaged file and raises its box; the wait gives the poll, the 400 ms delay and the
        // reject time to finish before the App is destroyed.
        capturar_modal(QStringLiteral("historico_danificado.png"));
        janela.abas->setCurrentWidget(janela.aba_historico);
        QTest::qWait(1500);
    }
};

// QTEST_MAIN creates the QApplication and runs every private slot; the moc include follows because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(CapturasTeste)
#include "capturas_test.moc"
