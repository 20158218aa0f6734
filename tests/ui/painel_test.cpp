// The office's panel: when it is the first tab, its rows from a data folder of
// several companies, search, sort, the double-click that opens a company, the
// chart of the selected company.

#include "janelas_modais.hpp"

#include "batch/todas.hpp"
#include "engine/nfse_motor.hpp"
#include "fakes/sefin_falsa.hpp"
#include "support/pki.hpp"
#include "ui/app.hpp"
#include "ui/grafico_meses.hpp"

#include <QComboBox>
#include <QDate>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>

#include <functional>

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

// The company's files folder, created, and its sheet's path there.
std::filesystem::path planilha_de(const std::string& id)
{
    const auto empresa = utils::empresa_de(id);
    auto config = ce::carregar(empresa);
    ce::criar_pasta_arquivos(config, empresa);
    return lote::planilha_da_empresa(config);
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

    // This month's notes, the uncertain ones, the last batch and the chart, from the history.
    void colunas_do_historico()
    {
        teste::AmbienteIsolado ambiente;
        const QDate hoje = QDate::fromString(QString::fromStdString(utils::hoje_em_brasilia()), Qt::ISODate);
        const std::string este_mes = hoje.toString(QStringLiteral("yyyy-MM-01")).toStdString();
        const std::string mes_passado = hoje.addMonths(-1).toString(QStringLiteral("yyyy-MM-01")).toStdString();
        const std::string dia = hoje.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        const auto nota = [](const std::string& quando, bool producao, const char* situacao, double valor,
                             double iss, bool retido, const std::string& competencia, const std::string& lote) {
            return json{{"quando", quando},           {"producao", producao}, {"assinatura", "x"},
                        {"documento", "33000167000101"}, {"nome", "CLIENTE"},   {"valor", valor},
                        {"situacao", situacao},       {"competencia", competencia}, {"iss_retido", retido},
                        {"valor_iss", iss},           {"lote", lote}};
        };
        const auto id = teste::criar_empresa_completa({{"cnpj", "11222333000181"}, {"razao_social", "ACME"}});
        teste::escrever_historico(
            id, json::array({
                    nota(mes_passado.substr(0, 8) + "10T09:00:00", false, "emitida", 400, 12, false, mes_passado,
                         mes_passado.substr(0, 8) + "10T09:00:00"),
                    nota(dia + "T10:00:00", false, "emitida", 100, 3, false, este_mes, dia + "T10:00:00"),
                    nota(dia + "T10:00:05", false, "emitida", 200, 6, true, este_mes, dia + "T10:00:00"),
                    nota(dia + "T10:00:09", false, "rejeitada", 50, 0, false, este_mes, dia + "T10:00:00"),
                    // The other environment's notes count only as uncertain ones to settle.
                    nota(dia + "T11:00:00", true, "emitida", 999, 30, false, este_mes, dia + "T11:00:00"),
                    nota(dia + "T11:00:05", true, "incerta", 10, 0, false, este_mes, dia + "T11:00:00"),
                }));
        ce::ativar(id);
        teste::criar_empresa_completa({{"cnpj", "91712343000134"}, {"razao_social", "SEM NOTAS"}});
        teste::Modais modais;
        auto janela = abrir_com_painel();
        auto& painel = *janela->painel;
        const int linha = linha_mostrada(*janela, QStringLiteral("ACME"));
        const auto celula = [&](int coluna) { return painel.tabela->model()->index(linha, coluna).data().toString(); };

        QCOMPARE(celula(ModeloPainel::NOTAS_MES), QStringLiteral("2"));
        QCOMPARE(celula(ModeloPainel::TOTAL_MES), QStringLiteral("R$ 300,00"));
        QCOMPARE(celula(ModeloPainel::ISS_PROPRIO), QStringLiteral("R$ 3,00"));
        QCOMPARE(celula(ModeloPainel::ISS_RETIDO), QStringLiteral("R$ 6,00"));
        QCOMPARE(celula(ModeloPainel::INCERTAS), QStringLiteral("1"));
        QCOMPARE(celula(ModeloPainel::ULTIMO_LOTE),
                 hoje.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" 10:00 — 2 emitidas, 1 rejeitada"));
        QVERIFY(painel.rotulo_totais->text().endsWith(
            QStringLiteral("no mês: 2 notas, R$ 300,00, ISS próprio R$ 3,00, ISS retido R$ 6,00")));
        QVERIFY(painel.btn_conferir_todas->isEnabled());

        // Its chart: the last twelve months, this one last.
        QTest::mouseClick(painel.tabela->viewport(), Qt::LeftButton, {},
                          painel.tabela->visualRect(painel.tabela->model()->index(linha, 0)).center());
        QCOMPARE(painel.grafico->titulo(), QStringLiteral("ACME — últimos 12 meses"));
        const auto& meses = painel.grafico->meses();
        QCOMPARE(meses.size(), std::size_t{12});
        QCOMPARE(meses[11].mes, hoje.month());
        QCOMPARE(meses[11].receita, utils::Centavos(30'000));
        QCOMPARE(meses[11].iss, utils::Centavos(900));
        QCOMPARE(meses[10].receita, utils::Centavos(40'000));
        QCOMPARE(meses[0].receita, utils::Centavos{});
        QVERIFY(modais.caixas.empty());
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0);
    }

    // The sheet column, a case per state the office meets in a month.
    void estado_das_planilhas()
    {
        teste::AmbienteIsolado ambiente;
        const std::vector<teste::LinhaSimples> duas{{.valor = 100.0}, {.cpf = "123.456.789-09", .valor = 103.0}};
        const struct Caso {
            const char* nome;
            std::function<void(const std::string& id)> preparar;
            QString texto; // empty: the reader's own sentence
        } casos[] = {
            {"SEM PASTA", [](const std::string&) {}, QStringLiteral("Sem planilha")},
            {"SEM PLANILHA", [](const std::string& id) { planilha_de(id); }, QStringLiteral("Sem planilha")},
            {"PRONTAS", [&](const std::string& id) { teste::escrever_planilha_simples(planilha_de(id), duas); },
             QStringLiteral("2 prontas para emitir — R$ 203,00")},
            {"SO ERROS",
             [](const std::string& id) { teste::escrever_planilha_simples(planilha_de(id), {{.cpf = "123"}}); },
             QStringLiteral("Nada a emitir")},
            {"ALTERADA",
             [&](const std::string& id) {
                 const auto caminho = planilha_de(id);
                 teste::escrever_planilha_simples(caminho, duas);
                 // The last batch read another version of it.
                 todas::registrar_lote_da_planilha(utils::empresa_de(id), {.tamanho = 1, .modificada = 1});
             },
             QStringLiteral("Alterada desde o último lote — 2 prontas para emitir — R$ 203,00")},
            {"ESTRAGADA", [](const std::string& id) { teste::escrever_arquivo(planilha_de(id), "não é xlsx"); }, {}},
        };
        const char* cnpjs[] = {"11222333000181", "91712343000134", "12345678000195",
                               "11444777000161", "45723174000110", "19131243000197"};
        for (std::size_t i = 0; i < std::size(casos); ++i)
            casos[i].preparar(teste::criar_empresa_completa({{"cnpj", cnpjs[i]}, {"razao_social", casos[i].nome}}));
        ce::ativar(ce::listar_empresas().front().id);
        teste::Modais modais;
        auto janela = abrir_com_painel();

        const auto* tabela = janela->painel->tabela->model();
        for (const auto& caso : casos) {
            const int linha = linha_mostrada(*janela, QString::fromUtf8(caso.nome));
            const QModelIndex celula = tabela->index(linha, ModeloPainel::PLANILHA);
            if (!caso.texto.isEmpty()) {
                QCOMPARE(celula.data().toString(), caso.texto);
            } else {
                QVERIFY(!celula.data().toString().isEmpty());
                QCOMPARE(celula.data(Qt::ToolTipRole).toString(), celula.data().toString());
            }
        }
        // Ready sheets sort first when sorted downwards.
        janela->painel->tabela->sortByColumn(ModeloPainel::PLANILHA, Qt::DescendingOrder);
        QCOMPARE(coluna_mostrada(*janela, ModeloPainel::EMPRESA).mid(0, 2),
                 (QStringList{"ALTERADA", "PRONTAS"}));
        QVERIFY(janela->painel->btn_emitir_todas->isEnabled());
        QVERIFY(!janela->painel->btn_conferir_todas->isEnabled()); // no uncertain note anywhere
        QVERIFY(modais.caixas.empty());
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0);
    }

    // Three client companies issue through the office; the national system is slow, the user stops.
    void emitir_todas_as_prontas_e_parar()
    {
        teste::AmbienteIsolado ambiente;
        teste::SefinFalsa sefin;
        auto enderecos = sefin.servicos();
        enderecos.brasilapi = enderecos.receitaws = enderecos.terceiro_cnpj = "http://127.0.0.1:1/";
        enderecos.viacep = "http://127.0.0.1:1/ws/";
        const teste::ServicosDoTeste servicos(ambiente.raiz(), enderecos);
        const auto escritorio = teste::empresa_com_certificado({{"cnpj", std::string(teste::CNPJ_TESTE)},
                                                                {"razao_social", "ESCRITORIO MODELO"},
                                                                {"municipio_codigo", "4104808"},
                                                                {"tipo", "escritorio"}},
                                                               sefin.pfx(), sefin.senha(), ambiente.raiz());
        const struct {
            const char* nome;
            const char* cnpj;
            bool producao;
        } clientes[] = {{"ALFA", "91712343000134", false},
                        {"BETA", "12345678000195", true},
                        {"GAMA", "11444777000161", false}};
        for (const auto& cliente : clientes) {
            const auto id = ce::criar_empresa({{"cnpj", cliente.cnpj},
                                               {"razao_social", cliente.nome},
                                               {"municipio_codigo", "4104808"},
                                               {"producao", cliente.producao},
                                               {"acesso", "procuracao"}});
            sefin.registrar_procuracao(cliente.cnpj, std::string(teste::CNPJ_TESTE));
            teste::escrever_planilha_simples(planilha_de(id), {{.valor = 100.0}, {.cpf = "123.456.789-09", .valor = 50.0}});
        }
        ce::ativar(escritorio);
        teste::RespostaFalsa segurada;
        segurada.segurar = true;
        segurada.comportamento_padrao = true;
        sefin.roteirizar("POST", "/SefinNacional/nfse", segurada);

        teste::Modais modais({QMessageBox::Yes});
        auto janela = abrir_com_painel();
        auto& painel = *janela->painel;
        QVERIFY(painel.btn_emitir_todas->isEnabled());
        QTest::mouseClick(painel.btn_emitir_todas, Qt::LeftButton);

        // One question naming every company, its count and total; production marked, No the default.
        QTRY_COMPARE_WITH_TIMEOUT(modais.caixas.size(), std::size_t{1}, 20000);
        QCOMPARE(modais.caixas[0].texto,
                 QStringLiteral("Emitir as notas prontas de 3 empresa(s)?\n\n"
                                "  • ALFA: 2 nota(s), R$ 150,00 — homologação\n"
                                "  • BETA: 2 nota(s), R$ 150,00 — PRODUÇÃO\n"
                                "  • GAMA: 2 nota(s), R$ 150,00 — homologação\n\n"
                                "Total: 6 nota(s), R$ 450,00.\n\n"
                                "ATENÇÃO: as empresas em PRODUÇÃO emitem NOTAS FISCAIS REAIS, com valor fiscal."));
        QCOMPARE(modais.caixas[0].icone, QMessageBox::Warning);
        QCOMPARE(modais.caixas[0].padrao, QMessageBox::No);

        QTRY_COMPARE_WITH_TIMEOUT(sefin.seguradas(), 1, 20000);
        QTRY_COMPARE(painel.texto_progresso->text(), QStringLiteral("empresa 1 de 3 — nota 1 de 2 — ALFA"));
        QVERIFY(painel.texto_progresso->isVisible());
        QVERIFY(painel.btn_parar->isEnabled());
        QVERIFY(!painel.btn_emitir_todas->isEnabled());
        QVERIFY(!janela->lote->btn_importar->isEnabled()); // one busy mode for the whole window
        QCOMPARE(janela->trabalhos.modo(), app::Modo::todas);
        QTest::mouseClick(painel.btn_parar, Qt::LeftButton);
        QCOMPARE(painel.texto_progresso->text(), QStringLiteral("Parando depois da nota atual..."));
        QVERIFY(!painel.btn_parar->isEnabled());
        sefin.soltar();

        QTRY_COMPARE_WITH_TIMEOUT(modais.caixas.size(), std::size_t{2}, 30000);
        QCOMPARE(modais.caixas[1].texto,
                 QStringLiteral("Emissão parada: as notas que faltavam não foram enviadas.\n\n"
                                "• ALFA: emitidas 1, duplicadas 0, inválidas 0, rejeitadas 0, "
                                "incertas 0, não enviadas 1\n"
                                "• BETA: emitidas 0, duplicadas 0, inválidas 0, rejeitadas 0, "
                                "incertas 0, não enviadas 2\n"
                                "• GAMA: emitidas 0, duplicadas 0, inválidas 0, rejeitadas 0, "
                                "incertas 0, não enviadas 2\n\n"
                                "Total: emitidas 1, duplicadas 0, inválidas 0, rejeitadas 0, incertas 0, não enviadas 5"));
        QCOMPARE(modais.caixas[1].icone, QMessageBox::Warning);
        QCOMPARE(sefin.emitidas().size(), std::size_t{1});
        QVERIFY(!janela->trabalhos.ocupado());
        QVERIFY(!painel.texto_progresso->isVisible());
        // The panel reads again: ALFA's issued row is no longer ready.
        QTRY_COMPARE(painel.modelo().linhas()[static_cast<std::size_t>(painel.modelo().linha_de(
                                                   ce::listar_empresas().front().id))]
                         .prontas,
                     1);
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0);
    }

    // "Conferir incertas de todas": each company with something to settle, one box for all.
    void conferir_incertas_de_todas()
    {
        teste::AmbienteIsolado ambiente;
        teste::SefinFalsa sefin;
        const teste::ServicosApontados apontados(sefin.servicos());
        const auto escritorio = teste::empresa_com_certificado({{"cnpj", std::string(teste::CNPJ_TESTE)},
                                                                {"razao_social", "ACME CONTABIL"},
                                                                {"municipio_codigo", "3550308"},
                                                                {"tipo", "escritorio"}},
                                                               sefin.pfx(), sefin.senha(), ambiente.raiz());
        const auto cliente = ce::criar_empresa({{"cnpj", "91712343000134"},
                                                {"razao_social", "BETA"},
                                                {"municipio_codigo", "3550308"},
                                                {"acesso", "procuracao"}});
        sefin.registrar_procuracao("91712343000134", std::string(teste::CNPJ_TESTE));
        teste::criar_empresa_completa({{"cnpj", "12345678000195"}, {"razao_social", "NADA A CONFERIR"}});
        for (const auto& [id, numero] : {std::pair{escritorio, 7}, std::pair{cliente, 8}}) {
            const json incerta{{"quando", "2026-09-02T08:00:00"}, {"producao", false},
                               {"assinatura", "x"},                {"documento", "33000167000101"},
                               {"nome", "CLIENTE " + std::to_string(numero)}, {"valor", 10.0},
                               {"situacao", "incerta"},
                               {"id_dps", nfse_motor::montar_id_dps(ce::carregar(utils::empresa_de(id)), numero)}};
            teste::escrever_historico(id, json::array({incerta}));
        }
        ce::ativar(escritorio);
        teste::Modais modais;
        auto janela = abrir_com_painel();
        auto& painel = *janela->painel;
        QVERIFY(painel.btn_conferir_todas->isEnabled());

        QTest::mouseClick(painel.btn_conferir_todas, Qt::LeftButton);
        QVERIFY(janela->trabalhos.ocupado());
        QTRY_COMPARE_WITH_TIMEOUT(modais.caixas.size(), std::size_t{1}, 20000);
        const QString texto = modais.caixas[0].texto;
        const QStringList linhas = texto.split(QLatin1Char('\n'));
        QCOMPARE(linhas.size(), 4);
        QCOMPARE(linhas[0], QStringLiteral("ACME CONTABIL:"));
        QVERIFY2(linhas[1].startsWith(QStringLiteral("   CLIENTE 7: ainda não encontrada no sistema nacional")),
                 qPrintable(texto));
        QCOMPARE(linhas[2], QStringLiteral("BETA:"));
        QVERIFY2(linhas[3].startsWith(QStringLiteral("   CLIENTE 8: ainda não encontrada no sistema nacional")),
                 qPrintable(texto));
        QCOMPARE(modais.caixas[0].icone, QMessageBox::Information);
        QVERIFY(!janela->trabalhos.ocupado());
        QTRY_COMPARE(janela->trabalhos.em_andamento(), 0);
    }

    // At start, one notice lists every certificate expired or expiring within 30 days, soonest
    // first; the welcome box of an incomplete company still comes, and nothing else does.
    void aviso_de_certificados_na_abertura()
    {
        teste::AmbienteIsolado ambiente;
        empresa_com_validade({{"cnpj", "11222333000181"}, {"razao_social", "FOLGADA"}}, 200);
        const auto vinte_dias = empresa_com_validade({{"cnpj", "91712343000134"}, {"razao_social", "VINTE DIAS"}}, 20);
        empresa_com_validade({{"cnpj", "12345678000195"}, {"razao_social", "VENCIDA"}}, -3);
        ce::ativar(ce::criar_empresa({{"cnpj", "11444777000161"}, {"razao_social", "INCOMPLETA"}}));
        teste::Modais modais;
        App janela;
        janela.show();

        QTRY_VERIFY(!janela.aviso_certificados->verificando() && !janela.painel->atualizando());
        QVERIFY(janela.aviso_certificados->isVisible());
        // The band and the panel read the validity each at its own moment: a certificate made "20 days from now"
        // has 19 full days left a second later.
        const long long dias_no_painel = janela.painel->modelo()
                                       .linhas()[static_cast<std::size_t>(janela.painel->modelo().linha_de(vinte_dias))]
                                       .dias_certificado.value_or(-100);
        QVERIFY2(dias_no_painel == 19 || dias_no_painel == 20, qPrintable(QString::number(dias_no_painel)));
        const QString faixa = janela.aviso_certificados->texto->text();
        QVERIFY2(faixa == QStringLiteral("Certificados digitais vencidos ou perto de vencer: VENCIDA (venceu), "
                                         "VINTE DIAS (19 dia(s)).") ||
                     faixa == QStringLiteral("Certificados digitais vencidos ou perto de vencer: VENCIDA (venceu), "
                                             "VINTE DIAS (20 dia(s))."),
                 qPrintable(faixa));
        QTRY_COMPARE(modais.caixas.size(), std::size_t{1});
        QCOMPARE(modais.caixas[0].texto,
                 QStringLiteral("Bem-vindo! Antes de emitir, preencha os dados da sua empresa e selecione o "
                                "certificado digital A1."));

        // The whole list, soonest first, on request.
        QTest::mouseClick(janela.aviso_certificados->btn_ver_lista, Qt::LeftButton);
        QTRY_COMPARE(modais.caixas.size(), std::size_t{2});
        const QString aviso = modais.caixas[1].texto;
        const QStringList linhas = aviso.split(QLatin1Char('\n'));
        QCOMPARE(linhas.value(0), QStringLiteral("Certificados digitais vencidos ou perto de vencer:"));
        QVERIFY2(linhas.value(2).startsWith(QStringLiteral("• VENCIDA (12.345.678/0001-95): venceu em ")), qPrintable(aviso));
        QVERIFY2(linhas.value(3).startsWith(QStringLiteral("• VINTE DIAS (91.712.343/0001-34): vence em ")), qPrintable(aviso));
        QVERIFY(!aviso.contains(QStringLiteral("FOLGADA")));
        QVERIFY(!aviso.contains(QStringLiteral("INCOMPLETA"))); // no certificate at all: its record says so

        QTest::mouseClick(janela.aviso_certificados->btn_fechar, Qt::LeftButton);
        QVERIFY(!janela.aviso_certificados->isVisible());
        QTRY_COMPARE(janela.trabalhos.em_andamento(), 0);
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
        painel.tabela->setFocus();
        QTest::keyClick(painel.tabela, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(painel.campo_busca->hasFocus());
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
