// The office's panel: when it is the first tab, its rows from a data folder of
// several companies, search, sort, the double-click that opens a company, the
// chart of the selected company.

#include "janelas_modais.hpp"

#include "support/pki.hpp"
#include "ui/app.hpp"
#include "ui/grafico_meses.hpp"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>

using namespace lumeva;
using app::App;
using app::ModeloPainel;
namespace ce = lumeva::config_empresa;
using json = nlohmann::ordered_json;

namespace {

// A company with a readable certificate valid for `dias` more days (expired when negative).
std::string empresa_com_validade(json dados, long dias)
{
    static const teste::AutoridadeTeste ca;
    if (!dados.contains("municipio_codigo"))
        dados["municipio_codigo"] = "4104808";
    const auto id = ce::criar_empresa(dados);
    const auto empresa = utils::empresa_de(id);
    teste::DadosCertificado pedido;
    pedido.cn = dados["razao_social"].get<std::string>();
    pedido.cnpj_san = dados["cnpj"].get<std::string>();
    pedido.dias_de_validade = dias;
    const auto pfx = teste::pkcs12(ca.emitir(pedido), teste::SENHA_TESTE);
    const auto origem = empresa.pasta.parent_path() / (id + ".pfx");
    teste::escrever_arquivo(origem, pfx);
    auto config = ce::carregar(empresa);
    ce::instalar_certificado(origem, teste::SENHA_TESTE, config, empresa);
    std::filesystem::remove(origem);
    return id;
}

// The window as the user opens it, its panel's first rows shown.
std::unique_ptr<App> abrir_com_painel()
{
    auto janela = std::make_unique<App>();
    janela->show();
    [&] {
        QVERIFY(janela->painel != nullptr);
        QTRY_VERIFY(!janela->painel->atualizando());
    }();
    return janela;
}

// The panel's rows as shown, top to bottom: the text of column `coluna`.
QStringList coluna_mostrada(const App& janela, int coluna)
{
    QStringList textos;
    const auto* modelo = janela.painel->tabela->model();
    for (int i = 0; i < modelo->rowCount(); ++i)
        textos << modelo->index(i, coluna).data().toString();
    return textos;
}

int linha_mostrada(const App& janela, const QString& nome)
{
    return static_cast<int>(coluna_mostrada(janela, ModeloPainel::EMPRESA).indexOf(nome));
}

void duplo_clique(QTableView& tabela, int linha)
{
    const QRect celula = tabela.visualRect(tabela.model()->index(linha, 0));
    QTest::mouseClick(tabela.viewport(), Qt::LeftButton, {}, celula.center());
    QTest::mouseDClick(tabela.viewport(), Qt::LeftButton, {}, celula.center());
}

} // namespace

class PainelTeste : public QObject {
    Q_OBJECT

private slots:
    void primeira_aba_com_escritorio_ou_varias_empresas_data()
    {
        QTest::addColumn<bool>("escritorio");
        QTest::addColumn<int>("empresas");
        QTest::addColumn<bool>("com_painel");
        QTest::newRow("uma empresa") << false << 1 << false;
        QTest::newRow("só o escritório") << true << 1 << true;
        QTest::newRow("duas empresas") << false << 2 << true;
    }
    void primeira_aba_com_escritorio_ou_varias_empresas()
    {
        QFETCH(bool, escritorio);
        QFETCH(int, empresas);
        QFETCH(bool, com_painel);
        teste::AmbienteIsolado ambiente;
        for (int i = 0; i < empresas; ++i) {
            json dados{{"cnpj", i == 0 ? "11222333000181" : "91712343000134"},
                       {"razao_social", i == 0 ? "PRIMEIRA" : "SEGUNDA"}};
            if (escritorio && i == 0)
                dados["tipo"] = "escritorio";
            const auto id = teste::criar_empresa_completa(dados);
            if (i == 0)
                ce::ativar(id);
        }
        teste::Modais modais;
        App janela;
        janela.show();

        QCOMPARE(janela.painel != nullptr, com_painel);
        QCOMPARE(janela.abas->tabText(0) == QStringLiteral("  Painel  "), com_painel);
        QCOMPARE(janela.abas->currentIndex(), 0);
        QCOMPARE(janela.abas->count(), com_painel ? 6 : 5);
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
        QVERIFY(modais.caixas.empty());
    }

    // One row per company, each as its record, history, sheet and certificate say.
    void linhas_das_empresas()
    {
        teste::AmbienteIsolado ambiente;
        const QColor laranja(QString::fromLatin1(app::COR_CERTIFICADO_LARANJA));
        const QColor vermelho(QString::fromLatin1(app::COR_CERTIFICADO_VERMELHO));
        const struct Caso {
            const char* nome;
            const char* cnpj;
            long dias; // of certificate validity; 0: no certificate
            bool producao;
            const char* regime;
            QString ambiente;
            std::optional<QColor> cor;
        } casos[] = {
            {"FOLGADA", "11222333000181", 200, false, "simples", "Homologação", std::nullopt},
            {"TRINTA DIAS", "91712343000134", 31, true, "presumido", "Produção", std::nullopt},
            {"VINTE DIAS", "12345678000195", 20, false, "simples", "Homologação", laranja},
            {"DEZ DIAS", "11444777000161", 10, false, "simples", "Homologação", vermelho},
            {"VENCIDA", "45723174000110", -3, true, "simples", "Produção", vermelho},
            {"SEM CERTIFICADO", "19131243000197", 0, false, "simples", "Homologação", std::nullopt},
        };
        for (const auto& caso : casos) {
            json dados{{"cnpj", caso.cnpj}, {"razao_social", caso.nome}, {"producao", caso.producao},
                       {"regime", caso.regime}};
            if (caso.dias != 0)
                empresa_com_validade(dados, caso.dias);
            else
                ce::criar_empresa(dados);
        }
        ce::ativar(ce::listar_empresas().front().id);
        teste::Modais modais;
        auto janela = abrir_com_painel();
        const auto* tabela = janela->painel->tabela->model();
        QCOMPARE(tabela->rowCount(), static_cast<int>(std::size(casos)));

        for (const auto& caso : casos) {
            const QString nome = QString::fromUtf8(caso.nome);
            const int linha = linha_mostrada(*janela, nome);
            QVERIFY2(linha >= 0, caso.nome);
            const auto celula = [&](int coluna) { return tabela->index(linha, coluna); };
            QCOMPARE(celula(ModeloPainel::CNPJ).data().toString(),
                     QString::fromStdString(utils::formatar_documento(caso.cnpj)));
            QCOMPARE(celula(ModeloPainel::AMBIENTE).data().toString(), caso.ambiente);
            QCOMPARE(celula(ModeloPainel::REGIME).data().toString(),
                     QString::fromUtf8(std::string_view(caso.regime) == "presumido" ? "Lucro Presumido"
                                                                                      : "Simples Nacional"));
            const QVariant cor = celula(ModeloPainel::CERTIFICADO).data(Qt::ForegroundRole);
            QVERIFY2(cor.isValid() == caso.cor.has_value(), caso.nome);
            if (caso.cor)
                QCOMPARE(cor.value<QColor>(), *caso.cor);
        }
        // By validity: no certificate first, then the soonest to expire.
        janela->painel->tabela->sortByColumn(ModeloPainel::CERTIFICADO, Qt::AscendingOrder);
        QCOMPARE(coluna_mostrada(*janela, ModeloPainel::EMPRESA),
                 (QStringList{"SEM CERTIFICADO", "VENCIDA", "DEZ DIAS", "VINTE DIAS", "TRINTA DIAS", "FOLGADA"}));
        QVERIFY(modais.caixas.empty());
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0);
    }

    // A second company registered while the window is open brings the panel in,
    // without taking the user away from the tab in front.
    void segunda_empresa_traz_o_painel()
    {
        teste::AmbienteIsolado ambiente;
        ce::ativar(teste::criar_empresa_completa({{"cnpj", "11222333000181"}, {"razao_social", "PRIMEIRA"}}));
        teste::Modais modais;
        App janela;
        janela.show();
        janela.abas->setCurrentWidget(janela.aba_historico);
        QVERIFY(janela.painel == nullptr);

        teste::criar_empresa_completa({{"cnpj", "91712343000134"}, {"razao_social", "SEGUNDA"}});
        janela.sessao.atualizar_lista();

        QVERIFY(janela.painel != nullptr);
        QCOMPARE(janela.abas->widget(0), janela.aba_painel);
        QCOMPARE(janela.abas->currentWidget(), janela.aba_historico);
        QTRY_COMPARE(janela.painel->modelo().rowCount(), 2);
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
    }

    void busca_por_nome_ou_cnpj_e_ordem_por_coluna()
    {
        teste::AmbienteIsolado ambiente;
        ce::ativar(teste::criar_empresa_completa({{"cnpj", "11222333000181"}, {"razao_social", "ÁGUA LIMPA LTDA"}}));
        teste::criar_empresa_completa({{"cnpj", "91712343000134"}, {"razao_social", "BETA SERVICOS"}});
        teste::criar_empresa_completa(
            {{"cnpj", "12345678000195"}, {"razao_social", "CONTABIL ZETA"}, {"tipo", "escritorio"}});
        teste::Modais modais;
        auto janela = abrir_com_painel();
        auto& painel = *janela->painel;
        const QString agua = QStringLiteral("ÁGUA LIMPA LTDA");
        const QString beta = QStringLiteral("BETA SERVICOS");
        const QString zeta = QStringLiteral("ESCRITÓRIO: CONTABIL ZETA");
        QCOMPARE(coluna_mostrada(*janela, ModeloPainel::EMPRESA), (QStringList{agua, beta, zeta}));

        const struct {
            const char* digitado;
            QStringList achadas;
        } buscas[] = {
            {"agua", {agua}},                  // no accents, no case
            {"servi", {beta}},                 // part of a word
            {"91.712.343/0001-34", {beta}},    // CNPJ with punctuation
            {"12345678", {zeta}},              // its digits only
            {"0001", {agua, beta, zeta}},      // every CNPJ has them
            {"nada assim", {}},
        };
        for (const auto& busca : buscas) {
            painel.campo_busca->clear();
            QTest::keyClicks(painel.campo_busca, QString::fromUtf8(busca.digitado));
            QCOMPARE(coluna_mostrada(*janela, ModeloPainel::EMPRESA), busca.achadas);
        }
        painel.campo_busca->clear();
        QCOMPARE(painel.tabela->model()->rowCount(), 3);
        QVERIFY(painel.rotulo_totais->text().startsWith(QStringLiteral("3 empresas")));

        // A click on a header sorts by its values; a second click reverses.
        auto* cabecalho = painel.tabela->horizontalHeader();
        const auto clicar_cabecalho = [&](int coluna) {
            const int x = cabecalho->sectionViewportPosition(coluna) + cabecalho->sectionSize(coluna) / 2;
            QTest::mouseClick(cabecalho->viewport(), Qt::LeftButton, {}, QPoint(x, cabecalho->height() / 2));
        };
        clicar_cabecalho(ModeloPainel::CNPJ);
        QCOMPARE(coluna_mostrada(*janela, ModeloPainel::EMPRESA), (QStringList{agua, zeta, beta}));
        clicar_cabecalho(ModeloPainel::CNPJ);
        QCOMPARE(coluna_mostrada(*janela, ModeloPainel::EMPRESA), (QStringList{beta, zeta, agua}));
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0);
    }

    void duplo_clique_abre_a_empresa_nas_outras_abas()
    {
        teste::AmbienteIsolado ambiente;
        const auto primeira =
            teste::criar_empresa_completa({{"cnpj", "11222333000181"}, {"razao_social", "PRIMEIRA"}});
        const auto segunda =
            teste::criar_empresa_completa({{"cnpj", "91712343000134"}, {"razao_social", "SEGUNDA"}});
        const auto incompleta = ce::criar_empresa({{"cnpj", "12345678000195"}, {"razao_social", "TERCEIRA"}});
        ce::ativar(primeira);
        teste::Modais modais;
        auto janela = abrir_com_painel();

        duplo_clique(*janela->painel->tabela, linha_mostrada(*janela, QStringLiteral("SEGUNDA")));
        QCOMPARE(janela->sessao.empresa().id, segunda);
        QCOMPARE(utils::id_empresa_ativa(), segunda);
        QCOMPARE(janela->combo_empresas->currentText(), QStringLiteral("SEGUNDA — 91.712.343/0001-34"));
        QCOMPARE(janela->abas->currentWidget(), janela->aba_lote);

        // One that cannot issue yet opens on its record.
        janela->abas->setCurrentWidget(janela->aba_painel);
        duplo_clique(*janela->painel->tabela, linha_mostrada(*janela, QStringLiteral("TERCEIRA")));
        QCOMPARE(janela->sessao.empresa().id, incompleta);
        QCOMPARE(janela->abas->currentWidget(), janela->aba_empresa);

        // While a job runs the company stays.
        janela->abas->setCurrentWidget(janela->aba_painel);
        janela->trabalhos.entrar(app::Modo::download);
        duplo_clique(*janela->painel->tabela, linha_mostrada(*janela, QStringLiteral("PRIMEIRA")));
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        QCOMPARE(modais.caixas[0].texto,
                 QStringLiteral("Espere terminar o que está em andamento para trocar de empresa."));
        QCOMPARE(janela->sessao.empresa().id, incompleta);
        janela->trabalhos.terminar();
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0);
    }

    // "Baixar todas" goes to the download tab as the office, every company chosen.
    void baixar_todas_pelo_escritorio()
    {
        teste::AmbienteIsolado ambiente;
        const auto cliente = teste::criar_empresa_completa({{"cnpj", "91712343000134"}, {"razao_social", "CLIENTE"}});
        const auto escritorio = teste::criar_empresa_completa(
            {{"cnpj", "11222333000181"}, {"razao_social", "CONTABIL"}, {"tipo", "escritorio"}});
        ce::ativar(cliente);
        teste::Modais modais;
        auto janela = abrir_com_painel();
        QTRY_VERIFY(janela->painel->btn_baixar_todas->isEnabled());

        QTest::mouseClick(janela->painel->btn_baixar_todas, Qt::LeftButton);

        QCOMPARE(janela->sessao.empresa().id, escritorio);
        QCOMPARE(janela->abas->currentWidget(), janela->aba_baixar);
        QVERIFY(janela->baixar->opcao_todas_empresas->isChecked());
        QVERIFY(janela->baixar->campo_mes_de->hasFocus());
        QVERIFY(!janela->trabalhos.ocupado());
        QVERIFY(modais.caixas.empty());
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0);
    }

    // The chart follows the selected row; every month's figures on hover.
    void grafico_da_empresa_selecionada()
    {
        app::GraficoMeses grafico;
        grafico.resize(640, 200);
        std::vector<app::MesDoGrafico> meses;
        for (int i = 0; i < 12; ++i)
            meses.push_back({2026, i + 1, utils::Centavos(100'000 * (i + 1)), utils::Centavos(5'000 * (i + 1))});
        grafico.mostrar(QStringLiteral("ACME — últimos 12 meses"), meses);
        grafico.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grafico));

        QVERIFY(!grafico.grab().toImage().isNull());
        // Across the chart's width the months come in order, each once.
        std::vector<int> vistos;
        for (int x = 0; x < grafico.width(); ++x)
            if (const int mes = grafico.mes_em(QPoint(x, grafico.height() / 2)); mes >= 0 && (vistos.empty() || vistos.back() != mes))
                vistos.push_back(mes);
        QCOMPARE(vistos, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        QCOMPARE(grafico.texto_do_mes(11),
                 QStringLiteral("dez/26\nFaturamento: R$ 12.000,00\nISS (próprio + retido): R$ 600,00"));
        QCOMPARE(app::rotulo_do_mes(2027, 1), QStringLiteral("jan/27"));
        QCOMPARE(grafico.mes_em(QPoint(2, 2)), -1);
    }
};

QTEST_MAIN(PainelTeste)
#include "painel_test.moc"
