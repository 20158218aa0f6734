// The tab "Histórico": the table built from the company's history, and the
// verification of uncertain notes against the fake national API.

#include "apoio_ui.hpp"

#include "batch/lote.hpp"
#include "engine/nfse_motor.hpp"
#include "fakes/sefin_falsa.hpp"
#include "ui/app.hpp"

#include <QHeaderView>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>

#include <memory>

using namespace lumeva;
using app::App;
namespace ce = lumeva::config_empresa;
using json = nlohmann::ordered_json;

namespace {

json entrada(const char* quando, bool producao, const char* situacao)
{
    return {{"quando", quando},  {"producao", producao}, {"assinatura", "x"},   {"documento", "11222333000181"},
            {"nome", "CLIENTE"}, {"valor", 1234.5},      {"situacao", situacao}};
}

QStringList linha_da_tabela(const QTableWidget& tabela, int linha)
{
    QStringList textos;
    for (int coluna = 0; coluna < tabela.columnCount(); ++coluna)
        textos << tabela.item(linha, coluna)->text();
    return textos;
}

QColor fundo(const QTableWidget& tabela, int linha)
{
    return tabela.item(linha, 0)->background().color();
}

void clicar_na_aba(App& janela, QWidget* aba)
{
    QTabBar* barra = janela.abas->tabBar();
    const int indice = janela.abas->indexOf(aba);
    QTest::mouseClick(barra, Qt::LeftButton, {}, barra->tabRect(indice).center());
    QCOMPARE(janela.abas->currentWidget(), aba);
}

QPushButton* botao(QWidget* aba, const QString& texto)
{
    for (auto* candidato : aba->findChildren<QPushButton*>())
        if (candidato->text() == texto)
            return candidato;
    return nullptr;
}

} // namespace

class HistoricoTeste : public QObject {
    Q_OBJECT

private slots:
    void tabela_com_cada_situacao()
    {
        teste::AmbienteIsolado ambiente;
        const auto id = teste::criar_empresa_completa({{"cnpj", "11222333000181"}, {"razao_social", "ACME"}});
        ce::ativar(id);
        teste::Respondedor respondedor;
        App janela;
        janela.show();
        QCOMPARE(janela.historico->tabela->rowCount(), 0); // no history file: empty

        auto emitida = entrada("2026-09-01T08:00:00", false, "emitida");
        emitida["numero"] = "15";
        emitida["chave"] = "41041080211222333000181000000000001526090000000015";
        auto conferir = entrada("2026-09-02T09:30:00", true, "emitida");
        conferir["numero"] = "16";
        conferir["chave"] = "CHAVE16";
        conferir["conferir"] = true;
        conferir["detalhe"] = "ISS retido: esperado R$ 10,00, veio R$ 0,00";
        auto rejeitada = entrada("2026-09-03T10:00:00", true, "rejeitada");
        rejeitada["detalhe"] = "E0310: CNPJ do tomador não encontrado";
        rejeitada["nome"] = "";
        auto incerta = entrada("2026-09-04T11:00:00", false, "incerta");
        incerta["detalhe"] = "tempo esgotado";
        auto nao_emitida = entrada("2026-09-05T12:00:00", false, "nao_emitida");
        nao_emitida["detalhe"] = "Confirmado: não foi emitida";
        nao_emitida.erase("valor");
        teste::escrever_historico(id, json::array({emitida, conferir, rejeitada, incerta, nao_emitida}));

        // Selecting the tab reloads the table, newest first.
        clicar_na_aba(janela, janela.aba_historico);
        const QTableWidget& tabela = *janela.historico->tabela;
        QCOMPARE(tabela.rowCount(), 5);
        QStringList titulos;
        for (int coluna = 0; coluna < tabela.columnCount(); ++coluna)
            titulos << tabela.horizontalHeaderItem(coluna)->text();
        QCOMPARE(titulos,
                 (QStringList{"Data/hora", "Ambiente", "Tomador", "Valor", "Situação", "Nº NFS-e", "Chave / detalhe"}));

        QCOMPARE(linha_da_tabela(tabela, 0), (QStringList{"2026-09-05 12:00:00", "Homologação", "CLIENTE", "R$ 0,00",
                                                          "NAO EMITIDA", "", "Confirmado: não foi emitida"}));
        QCOMPARE(tabela.item(0, 0)->background().style(), Qt::NoBrush); // the table's own background
        QCOMPARE(linha_da_tabela(tabela, 1), (QStringList{"2026-09-04 11:00:00", "Homologação", "CLIENTE",
                                                          "R$ 1.234,50", "INCERTA", "", "tempo esgotado"}));
        QCOMPARE(fundo(tabela, 1), QColor("#FFE8B3"));
        QCOMPARE(linha_da_tabela(tabela, 2),
                 (QStringList{"2026-09-03 10:00:00", "Produção", "11.222.333/0001-81", "R$ 1.234,50", "REJEITADA", "",
                              "E0310: CNPJ do tomador não encontrado"}));
        QCOMPARE(fundo(tabela, 2), QColor("#F8D7DA"));
        QCOMPARE(linha_da_tabela(tabela, 3),
                 (QStringList{"2026-09-02 09:30:00", "Produção", "CLIENTE", "R$ 1.234,50", "EMITIDA — CONFERIR", "16",
                              "CHAVE16 — ISS retido: esperado R$ 10,00, veio R$ 0,00"}));
        QCOMPARE(fundo(tabela, 3), QColor("#F5B041"));
        QCOMPARE(linha_da_tabela(tabela, 4),
                 (QStringList{"2026-09-01 08:00:00", "Homologação", "CLIENTE", "R$ 1.234,50", "EMITIDA", "15",
                              "41041080211222333000181000000000001526090000000015"}));
        QCOMPARE(fundo(tabela, 4), QColor("#D4EDDA"));
        QVERIFY(tabela.item(4, 3)->textAlignment() & Qt::AlignRight);
        QVERIFY(tabela.item(4, 2)->textAlignment() & Qt::AlignLeft);

        // "Atualizar" reads the file again.
        teste::escrever_historico(id, json::array({emitida}));
        QTest::mouseClick(botao(janela.aba_historico, QStringLiteral("Atualizar")), Qt::LeftButton);
        QCOMPARE(tabela.rowCount(), 1);
        QVERIFY(respondedor.vistas.empty());
    }

    void historico_danificado()
    {
        teste::AmbienteIsolado ambiente;
        const auto id = teste::criar_empresa_completa({{"cnpj", "11222333000181"}, {"razao_social", "ACME"}});
        ce::ativar(id);
        teste::escrever_historico(id, json::array({entrada("2026-09-01T08:00:00", false, "incerta")}));
        teste::Respondedor respondedor;
        App janela;
        janela.show();
        clicar_na_aba(janela, janela.aba_historico);
        QCOMPARE(janela.historico->tabela->rowCount(), 1);

        teste::escrever_arquivo(utils::empresa_de(id).pasta / "historico.json", "[{\"quando\": ");
        QTest::mouseClick(botao(janela.aba_historico, QStringLiteral("Atualizar")), Qt::LeftButton);
        QCOMPARE(janela.historico->tabela->rowCount(), 0);
        QCOMPARE(respondedor.vistas.size(), std::size_t{1});
        const QString& texto = respondedor.vistas[0].texto;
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
        const teste::ServicosApontados apontados(sefin.servicos());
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
        QTest::mouseClick(verificar, Qt::LeftButton);
        QCOMPARE(respondedor.textos(), QStringList{QStringLiteral("Nenhuma nota com resultado incerto.")});

        // One note really issued by the fake, whose outcome the history lost; one the fake never saw.
        auto config = ce::carregar(lumeva::teste::empresa_ativa());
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
        const auto emissao = lote::emitir_lote(lumeva::teste::empresa_ativa(), {nota}, config);
        QVERIFY2(emissao.resultados.at(0).situacao == "emitida", emissao.resultados.at(0).texto.c_str());
        auto emitida = nfse_motor::carregar_historico(lumeva::teste::empresa_ativa()).back();
        emitida["situacao"] = "incerta";
        emitida.erase("chave");
        emitida.erase("numero");
        auto nao_emitida = entrada("2026-09-03T08:00:00", false, "incerta");
        nao_emitida["id_dps"] = nfse_motor::montar_id_dps(config, 999);
        nao_emitida["nome"] = "";
        teste::escrever_historico(id, json::array({emitida, nao_emitida}));

        // Refused while a job runs: a batch may have a note in flight.
        respondedor.vistas.clear();
        janela._ocupado_download(true);
        QVERIFY(!verificar->isEnabled());
        QTest::mouseClick(verificar, Qt::LeftButton);
        janela._ocupado_download(false);
        QVERIFY(respondedor.vistas.empty()); // disabled: the click never arrives
        QVERIFY(verificar->isEnabled());

        respondedor.vistas.clear();
        QTest::mouseClick(verificar, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(respondedor.vistas.size(), std::size_t{1}, 20000);
        QVERIFY2(respondedor.vistas[0].icone == QMessageBox::Information, qPrintable(respondedor.vistas[0].texto));
        const QStringList linhas = respondedor.vistas[0].texto.split(QLatin1Char('\n'));
        QVERIFY2(linhas.size() == 2, qPrintable(respondedor.vistas[0].texto));
        QVERIFY(linhas[0].startsWith(QStringLiteral("FOI EMITIDA LTDA: FOI emitida — NFS-e nº ")));
        // Not found is no proof: the next issue of that row sends the same DPS again.
        QCOMPARE(linhas[1], QStringLiteral("11222333000181: ainda não encontrada no sistema nacional. A próxima "
                                           "emissão desta nota reenvia a mesma DPS (nº 999), que o sistema nacional "
                                           "nunca aceita duas vezes: não emita esta nota por fora."));

        // The table was reloaded with the settled entries.
        QCOMPARE(janela.historico->tabela->item(0, 4)->text(), QStringLiteral("INCERTA"));
        QCOMPARE(janela.historico->tabela->item(1, 4)->text(), QStringLiteral("EMITIDA"));
        QCOMPARE(janela.historico->tabela->item(1, 0)->background().color(), QColor("#D4EDDA"));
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
        QTest::mouseClick(verificar, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(respondedor.vistas.size(), std::size_t{1}, 20000);
        QCOMPARE(respondedor.vistas[0].icone, QMessageBox::Information);
        QVERIFY2(respondedor.vistas[0].texto.startsWith(QStringLiteral("Nenhuma nota precisou ser conferida")),
                 qPrintable(respondedor.vistas[0].texto));

        auto enviada = entrada("2026-09-02T08:00:00", false, "incerta");
        enviada["id_dps"] = nfse_motor::montar_id_dps(ce::carregar(lumeva::teste::empresa_ativa()), 7);
        teste::escrever_historico(id, json::array({enviada}));
        teste::RespostaFalsa falha;
        falha.status = 500;
        falha.corpo = "falha interna";
        sefin.roteirizar("GET", "/SefinNacional/dps/", falha);
        respondedor.vistas.clear();
        QTest::mouseClick(verificar, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(respondedor.vistas.size(), std::size_t{1}, 20000);
        const QString& texto = respondedor.vistas[0].texto;
        QCOMPARE(respondedor.vistas[0].icone, QMessageBox::Critical);
        QVERIFY2(
            texto.startsWith(QStringLiteral("Não consegui verificar agora: O sistema nacional da NFS-e não atendeu a "
                                            "consulta agora (respondeu HTTP 500")),
            qPrintable(texto));
        QVERIFY2(!texto.contains(QStringLiteral("ErroHttp")), qPrintable(texto));
        QCOMPARE(janela.historico->tabela->item(0, 4)->text(), QStringLiteral("INCERTA"));
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
    }
};

QTEST_MAIN(HistoricoTeste)
#include "historico_test.moc"
