// The listing across companies: filters, order, exact totals, the histories
// kept while unchanged, the per-company summaries and the exports.

#include "batch/consulta_historico.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/utils.hpp"
#include "support/ambiente.hpp"
#include "support/ferramentas.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace lumeva::teste {
namespace {

using json = nlohmann::ordered_json;
namespace consulta = lumeva::consulta;
using consulta::Centavos;

// Exercises the history query across every registered company. SetUp registers two companies and
// writes a hand-made historico.json for each; each test then reads them through one
// LeitorHistoricos before listing, summarising or exporting. The entrada helper builds one history
// entry with its keys in a fixed order. It packs the environment, document, description and
// competence into the assinatura string, so entries without separate descricao or competencia keys
// still carry those values. Expected id orders, totals in cents and export rows all derive from
// seven fixed entries: five for ALFA (production) and two for BETA (homologation).
json entrada(std::string id, std::string quando, bool producao, std::string situacao, std::string nome,
             std::string documento, double valor, std::string descricao, std::string competencia)
{
    return json{{"quando", std::move(quando)},
                {"producao", producao},
                {"assinatura", std::string(producao ? "P" : "H") + "|" + documento + "|x|" + descricao + "|" + competencia},
                {"documento", std::move(documento)},
                {"nome", std::move(nome)},
                {"valor", valor},
                {"situacao", std::move(situacao)},
                {"id_entrada", std::move(id)}};
}

// Two companies: an office client in production and one in homologation.
class ConsultaHistorico : public ::testing::Test {
protected:
    // Its raiz() folder is where the export tests write their workbooks, CSV files and helper
    // script.
    AmbienteIsolado ambiente;
    // One reader kept for the whole test, so a second ler() of unchanged files can hand back the
    // same parsed company, as LeituraGuardadaEArquivoDanificado checks.
    consulta::LeitorHistoricos leitor;

    // Creates the company record and returns its id, the value that Filtro::empresas and
    // utils::empresa_de take.
    std::string registrar(const std::string& nome, const std::string& cnpj, bool producao)
    {
        return config_empresa::criar_empresa(json{{"razao_social", nome}, {"cnpj", cnpj}, {"producao", producao}});
    }

    // Replaces the company's whole history file with the given array, without going through the
    // engine. dump(1, ' ', false) indents by one space and leaves non-ASCII unescaped, so accented
    // names stay as UTF-8.
    void gravar(const std::string& id, const json& lista)
    {
        escrever_arquivo(utils::empresa_de(id).pasta / "historico.json", lista.dump(1, ' ', false));
    }

    // Company ids returned by registrar in SetUp.
    std::string alfa, beta;

    void SetUp() override
    {
        // ALFA is in production and BETA in homologation, which the producao filter and the CLI's
        // --ambiente option rely on.
        alfa = registrar("ALFA SERVIÇOS LTDA", "11222333000181", true);
        beta = registrar("BETA CONSULTORIA", "33000167000101", false);
        json a = json::array();
        // Older entry: description and competence only in its duplicate key.
        a.push_back(entrada("a1", "2026-09-30T09:00:00", true, "emitida", "JOÃO DA SILVA", "52998224725", 100.10,
                            "CONSULTORIA MENSAL", "2026-09-01"));
        // a2 has empty description and competence parts in its assinatura and carries them as
        // separate keys, together with a number, a key and withheld amounts. The número, chave and
        // descrição searches can reach it only through these keys.
        auto a2 = entrada("a2", "2026-10-02T10:00:00", true, "emitida", "Padaria Pão Quente", "11444777000161", 0.20,
                          "", "");
        // ISS of 0.01 withheld and 0.03 of federal retentions make a2's net 0.20 − 0.01 − 0.03 =
        // 0.16, the value the totals and exports check.
        a2.update(json{{"descricao", "Manutenção de impressoras"},
                       {"competencia", "2026-10-01"},
                       {"numero", "15"},
                       {"chave", "35503082211222333000181000000000001526100000000001"},
                       {"valor_iss", 0.01},
                       {"iss_retido", true},
                       {"retencoes_federais", 0.03}});
        a.push_back(a2);
        // a3 is emitida but flagged conferir with a detail. Its own ISS of 50, not withheld, is
        // what iss_proprio adds up.
        auto a3 = entrada("a3", "2026-10-03T11:00:00", true, "emitida", "ACME", "33000167000101", 1000, "", "");
        a3.update(json{{"descricao", "Auditoria"}, {"competencia", "2026-10-15"}, {"numero", "987"},
                       {"valor_iss", 50}, {"conferir", true}, {"detalhe", "retenções divergem"}});
        a.push_back(a3);
        // a4 shares client and competence with a3; being rejected, it stays out of every total.
        a.push_back(entrada("a4", "2026-10-03T11:05:00", true, "rejeitada", "ACME", "33000167000101", 999,
                            "AUDITORIA", "2026-10-15"));
        // a5 is cancelled and has no detalhe key, yet the listing still reports detalhe
        // "cancelada".
        auto a5 = entrada("a5", "2026-10-04T08:00:00", true, "cancelada", "ACME", "33000167000101", 700, "X",
                          "2026-10-20");
        a.push_back(a5);
        gravar(alfa, a);

        json b = json::array();
        // b1 shares a1's CPF and a3's exact moment, so its order against a3 is settled by company
        // name.
        b.push_back(entrada("b1", "2026-10-03T11:00:00", false, "incerta", "Maria Ângela", "52998224725", 0.70,
                            "TESTE", "2026-10-05"));
        // b2 is emitida with an uncertain cancellation. It counts as in force and matches both the
        // emitida and the incerta filters.
        auto b2 = entrada("b2", "2026-10-01T07:00:00", false, "emitida", "ZETA", "11222333000181", 50, "TESTE",
                          "2026-11-01");
        b2["cancelamento"] = json{{"situacao", "incerta"}};
        b.push_back(b2);
        gravar(beta, b);
    }

    // Reads every registered company through the shared reader, then filters and orders them.
    consulta::Listagem listar(const consulta::Filtro& filtro)
    {
        return consulta::listar(leitor.ler(config_empresa::listar_empresas()), filtro);
    }

    // Projects a listing to its entry ids in listing order, the form every order expectation is
    // written in.
    static std::vector<std::string> ids(const consulta::Listagem& listagem)
    {
        std::vector<std::string> achados;
        for (const auto& linha : listagem.linhas)
            achados.push_back(linha.entrada->id);
        return achados;
    }
};

TEST_F(ConsultaHistorico, FiltrosEOrdem)
{
    struct Caso {
        const char* nome;
        std::function<void(consulta::Filtro&)> preparar;
        std::vector<std::string> esperados;
    };
    // Each case starts from an empty Filtro. Worked order for "tudo": a5 (10-04), a4 (10-03
    // 11:05), then a3 and b1 both at 10-03 11:00 with ALFA before BETA, then a2 (10-02), b2
    // (10-01) and a1 (09-30). The 2026-10 competence drops b2 (November) and a1 (September).
    const std::vector<Caso> casos{
        // Newest first across companies; equal moments by company name.
        {"tudo", [](auto&) {}, {"a5", "a4", "a3", "b1", "a2", "b2", "a1"}},
        {"uma empresa", [&](auto& f) { f.empresas = {beta}; }, {"b1", "b2"}},
        {"produção", [](auto& f) { f.producao = true; }, {"a5", "a4", "a3", "a2", "a1"}},
        {"homologação", [](auto& f) { f.producao = false; }, {"b1", "b2"}},
        {"competência", [](auto& f) { f.competencia = "2026-10"; }, {"a5", "a4", "a3", "b1", "a2"}},
        {"competência antiga, da assinatura", [](auto& f) { f.competencia = "2026-09"; }, {"a1"}},
        {"período inclusivo", [](auto& f) { f.de = "2026-10-05"; f.ate = "2026-10-20"; }, {"a5", "a4", "a3", "b1"}},
        {"emitida inclui conferir", [](auto& f) { f.situacao = "emitida"; }, {"a3", "a2", "b2", "a1"}},
        {"conferir", [](auto& f) { f.situacao = "conferir"; }, {"a3"}},
        {"incerta inclui cancelamento incerto", [](auto& f) { f.situacao = "incerta"; }, {"b1", "b2"}},
        {"nome sem acento nem caixa", [](auto& f) { f.busca = "joao"; }, {"a1"}},
        {"nome com acento", [](auto& f) { f.busca = "ângela"; }, {"b1"}},
        {"CNPJ pontuado", [](auto& f) { f.busca = "11.444.777/0001-61"; }, {"a2"}},
        {"CPF em dígitos", [](auto& f) { f.busca = "52998224725"; }, {"b1", "a1"}},
        {"número", [](auto& f) { f.busca = "987"; }, {"a3"}},
        {"trecho da chave", [](auto& f) { f.busca = "1526100"; }, {"a2"}},
        {"descrição", [](auto& f) { f.busca = "impressora"; }, {"a2"}},
        {"descrição da assinatura", [](auto& f) { f.busca = "consultoria mensal"; }, {"a1"}},
        {"nada", [](auto& f) { f.busca = "inexistente"; }, {}},
        {"combinados", [&](auto& f) { f.empresas = {alfa}; f.competencia = "2026-10"; f.situacao = "emitida"; f.busca = "acme"; }, {"a3"}},
    };
    // The de/ate bounds apply to the competência, not to quando, and both are inclusive. a5, sent
    // on 10-04, is listed for 10-05..10-20 because its competence is 10-20. b1 enters at exactly
    // 10-05. a2, sent 10-02 with competence 10-01, is left out.
    for (const auto& caso : casos) {
        consulta::Filtro filtro;
        caso.preparar(filtro);
        // The case name is streamed so a failed expectation says which filter broke.
        EXPECT_EQ(ids(listar(filtro)), caso.esperados) << caso.nome;
    }
}

// Amounts add up in cents (0.10 + 0.20 is 0.30, not 0.30000000000000004) and
// only for the notes in force: rejected, cancelled and uncertain ones do not.
TEST_F(ConsultaHistorico, TotaisExatosDasNotasEmVigor)
{
    // An empty filter lists all seven entries. In force are a1, a2, a3 (even though conferir) and
    // b2 (despite its uncertain cancellation); a4, a5 and b1 stay out.
    const auto listagem = listar({});
    const auto& t = listagem.totais;
    EXPECT_EQ(t.quantidade, 7u);
    EXPECT_EQ(t.em_vigor, 4u);                                  // a1, a2, a3, b2
    // 100.10 + 0.20 + 1000.00 + 50.00 = 1150.30, added as integer cents.
    EXPECT_EQ(t.valor, Centavos(10010 + 20 + 100000 + 5000));
    EXPECT_EQ(t.iss_proprio, Centavos(5000));                   // a3's own ISS
    EXPECT_EQ(t.iss_retido, Centavos(1));                       // a2's withheld ISS
    EXPECT_EQ(t.retencoes_federais, Centavos(3));
    // Only withheld ISS and federal retentions leave the net. a3's own 50.00 ISS does not, so only
    // a2 drops, from 20 to 16 cents.
    EXPECT_EQ(t.liquido, Centavos(10010 + (20 - 1 - 3) + 100000 + 5000));

    consulta::Filtro so_padaria;
    so_padaria.busca = "padaria";
    // Totals follow the filter: with only a2 listed, the net is its 16 cents.
    EXPECT_EQ(listar(so_padaria).totais.liquido, Centavos(16));
}

TEST_F(ConsultaHistorico, TextosExibidos)
{
    const auto listagem = listar({});
    // Pointers into the listing's entries, valid only while listagem lives.
    std::map<std::string, const consulta::Entrada*> por_id;
    for (const auto& linha : listagem.linhas)
        por_id[linha.entrada->id] = linha.entrada;
    EXPECT_EQ(consulta::texto_situacao(*por_id["a3"]), "EMITIDA — CONFERIR");
    EXPECT_EQ(por_id["a3"]->detalhe, "retenções divergem");
    EXPECT_EQ(por_id["a5"]->detalhe, "cancelada");
    EXPECT_EQ(consulta::texto_situacao(*por_id["b2"]), "CANCELAMENTO INCERTO");
    EXPECT_EQ(consulta::situacao_da_cor(*por_id["b2"]), "incerta");
    // The ISO moment 2026-10-02T10:00:00 is shown as dd/mm/yyyy hh:mm.
    EXPECT_EQ(consulta::data_hora_exibida(por_id["a2"]->quando), "02/10/2026 10:00");
    EXPECT_EQ(consulta::competencia_exibida(por_id["a1"]->competencia), "09/2026");
    // Text that is not an ISO moment comes back unchanged instead of failing.
    EXPECT_EQ(consulta::data_hora_exibida("ontem"), "ontem");
}

// A history read once is not read again while its file stays as it was;
// a write by the engine shows at the next reading; a damaged file is one
// sentence while the other companies are listed.
TEST_F(ConsultaHistorico, LeituraGuardadaEArquivoDanificado)
{
    const auto empresas = config_empresa::listar_empresas();
    const auto primeira = leitor.ler(empresas);
    const auto segunda = leitor.ler(empresas);
    ASSERT_EQ(primeira.empresas.size(), 2u);
    // The same pointer, not just equal content: the second read reused the company already parsed,
    // because its file did not change.
    EXPECT_EQ(primeira.empresas[0].get(), segunda.empresas[0].get());

    // Written through the engine so the reader sees BETA's file change. ALFA's file is then cut to
    // "[{", which does not parse.
    nfse_motor::registrar_historico(utils::empresa_de(beta),
                                    entrada("b3", "2026-10-09T09:00:00", false, "emitida", "NOVA", "1", 1, "D",
                                            "2026-10-09"));
    escrever_arquivo(utils::empresa_de(alfa).pasta / "historico.json", "[{");
    const auto listagem = consulta::listar(leitor.ler(empresas), {});
    // ALFA's entries vanish and BETA's are listed, with b3 (10-09) the newest.
    EXPECT_EQ(ids(listagem), (std::vector<std::string>{"b3", "b1", "b2"}));
    ASSERT_EQ(listagem.erros.size(), 1u);
    EXPECT_NE(listagem.erros[0].find("ALFA SERVIÇOS LTDA: O histórico de emissões está danificado"),
              std::string::npos)
        << listagem.erros[0];
}

TEST_F(ConsultaHistorico, ResumoDaEmpresa)
{
    const auto historicos = leitor.ler(config_empresa::listar_empresas());
    // Index 0 is ALFA in the order listar_empresas gives here; the ASSERT below guards that order.
    const auto& alfa_lida = *historicos.empresas[0];
    ASSERT_EQ(alfa_lida.empresa.id, alfa);
    // October 2026 by competence: a2 and a3 are issued, while a4 is rejected, a5 cancelled and a1
    // in September. That gives 1000.00 + 0.20 = 100020 cents.
    const auto resumo = consulta::resumir(alfa_lida, "2026-10");
    EXPECT_EQ(resumo.emitidas_no_mes, 2);
    EXPECT_EQ(resumo.total_no_mes, Centavos(100020));
    EXPECT_EQ(resumo.iss_proprio_no_mes, Centavos(5000));
    EXPECT_EQ(resumo.iss_retido_no_mes, Centavos(1));
    EXPECT_EQ(resumo.incertas, 0);
    // Twelve months ending at the month asked for: index 0 is 2025-11, index 10 is September and
    // index 11 is October.
    EXPECT_EQ(resumo.ultimos_12_meses.front().mes, "2025-11");
    EXPECT_EQ(resumo.ultimos_12_meses[10].mes, "2026-09");
    EXPECT_EQ(resumo.ultimos_12_meses[10].receita, Centavos(10010));
    EXPECT_EQ(resumo.ultimos_12_meses[11].receita, Centavos(100020));
    // October's ISS adds a3's own 5000 cents and a2's withheld 1 cent.
    EXPECT_EQ(resumo.ultimos_12_meses[11].iss, Centavos(5001));
    // Without batch marks, sends less than 30 minutes apart: a5 alone (a4 came the day before).
    ASSERT_TRUE(resumo.ultimo_lote);
    EXPECT_EQ(resumo.ultimo_lote->quando, "2026-10-04T08:00:00");
    // The count of one comes from a5, the only entry of that group.
    EXPECT_EQ(resumo.ultimo_lote->emitidas, 1);

    // The homologation company: its uncertain note and uncertain cancellation.
    EXPECT_EQ(consulta::resumir(*historicos.empresas[1], "2026-10").incertas, 2);
}

TEST_F(ConsultaHistorico, UltimoLoteMarcadoOuPorProximidade)
{
    // Copies an entry and adds the batch mark that takes precedence over grouping by proximity.
    const auto com = [](json e, const char* lote) {
        e["lote"] = lote;
        return e;
    };
    json lista = json::array();
    lista.push_back(entrada("1", "2026-10-01T08:00:00", true, "emitida", "A", "1", 1, "D", "2026-10-01"));
    lista.push_back(entrada("2", "2026-10-01T08:20:00", true, "rejeitada", "A", "1", 1, "D", "2026-10-01"));
    lista.push_back(entrada("3", "2026-10-01T08:40:00", true, "emitida", "A", "1", 1, "D", "2026-10-01"));
    // h is a homologation entry in a production company, only 5 minutes after entry 3. The counts
    // below (issued: 1 and 3; rejected: 2) leave it out.
    lista.push_back(entrada("h", "2026-10-01T08:45:00", false, "emitida", "A", "1", 1, "D", "2026-10-01"));
    // gravar replaces the whole history, so SetUp's entries are gone from here on.
    gravar(alfa, lista);
    auto resumo = consulta::resumir(*leitor.ler(config_empresa::listar_empresas()).empresas[0], "2026-10");
    ASSERT_TRUE(resumo.ultimo_lote);
    EXPECT_EQ(resumo.ultimo_lote->quando, "2026-10-01T08:00:00"); // a chain of sends 20 minutes apart
    EXPECT_EQ(resumo.ultimo_lote->emitidas, 2);
    EXPECT_EQ(resumo.ultimo_lote->rejeitadas, 1);

    // Entries 4 and 5 carry the same mark though two hours apart. Entry 4 is only 20 minutes after
    // entry 3, yet the batch counts just 4 and 5, so the mark cuts it from the earlier chain.
    lista.push_back(com(entrada("4", "2026-10-01T09:00:00", true, "emitida", "A", "1", 1, "D", "2026-10-01"),
                        "2026-10-01T09:00:00"));
    lista.push_back(com(entrada("5", "2026-10-01T11:00:00", true, "rejeitada", "A", "1", 1, "D", "2026-10-01"),
                        "2026-10-01T09:00:00"));
    gravar(alfa, lista);
    // Read again: the reader must notice that the file was rewritten.
    resumo = consulta::resumir(*leitor.ler(config_empresa::listar_empresas()).empresas[0], "2026-10");
    ASSERT_TRUE(resumo.ultimo_lote);
    EXPECT_EQ(resumo.ultimo_lote->quando, "2026-10-01T09:00:00"); // one mark, two hours long
    EXPECT_EQ(resumo.ultimo_lote->emitidas, 1);
    EXPECT_EQ(resumo.ultimo_lote->rejeitadas, 1);
}

TEST(ConsultaDatas, TextosDoUsuario)
{
    // Months are accepted as M/AAAA or MM/AAAA. 13 and 00 are out of range; two-digit years, the
    // ISO form and empty text give nullopt.
    const std::vector<std::pair<const char*, std::optional<std::string>>> meses{
        {"10/2026", "2026-10"}, {"1/2026", "2026-01"}, {"13/2026", std::nullopt}, {"00/2026", std::nullopt},
        {"10/26", std::nullopt}, {"2026-10", std::nullopt}, {"", std::nullopt}};
    for (const auto& [texto, esperado] : meses)
        EXPECT_EQ(consulta::mes_de_texto(texto), esperado) << texto;
    // Dates are checked against the calendar: 29 February exists in 2028 but not in 2026, and
    // April has no 31st. Single-digit day and month are accepted; dashes are not.
    const std::vector<std::pair<const char*, std::optional<std::string>>> datas{
        {"05/10/2026", "2026-10-05"}, {"29/02/2028", "2028-02-29"}, {"29/02/2026", std::nullopt},
        {"31/04/2026", std::nullopt}, {"1/1/2026", "2026-01-01"},   {"05-10-2026", std::nullopt}};
    for (const auto& [texto, esperado] : datas)
        EXPECT_EQ(consulta::data_de_texto(texto), esperado) << texto;
}

TEST(ConsultaCampos, DaNotaEDaNfse)
{
    // The null v_ret_csll adds nothing, so retencoes_federais is 1.1 + 0.2 = 1.3. The v_ret_* keys
    // themselves do not appear in the result.
    const json nota{{"descricao", "Serviço"}, {"competencia", "2026-10-05"}, {"iss_retido", true},
                    {"v_ret_inss", 1.1},      {"v_ret_irrf", 0.2},           {"v_ret_csll", nullptr}};
    EXPECT_EQ(consulta::campos_da_nota(nota),
              json::parse(R"({"descricao":"Serviço","competencia":"2026-10-05","iss_retido":true,"retencoes_federais":1.3})"));
    const std::string xml = ler_arquivo(std::filesystem::path(LUMEVA_TEST_DATA) / "danfse/nfse-v1.00-homolog-signed.xml");
    EXPECT_EQ(consulta::campos_da_nfse(xml), json::parse(R"({"valor_iss":11.5})"));
    // Text that does not parse as XML yields an empty object, not an error.
    EXPECT_EQ(consulta::campos_da_nfse("<não é xml"), json::object());
}

// ---- Exports ----------------------------------------------------------------------

json ler_com_python(const std::filesystem::path& pasta, const std::string& script, const std::filesystem::path& arquivo)
{
    // The script is written beside the file it reads and run with python3, taking the file path as
    // its argument.
    const auto programa = pasta / "ler.py";
    escrever_arquivo(programa, script);
    const auto leitura =
        executar_ferramenta("python3", {caminho_da_ferramenta(programa), caminho_da_ferramenta(arquivo)});
    // 77 is the exit code the scripts use when openpyxl cannot be imported. The string "ausente"
    // lets the caller skip the test instead of failing it.
    if (leitura.status == 77)
        return "ausente";
    // Any other failure carries the tool's output, so the assertion message shows it.
    if (leitura.status != 0)
        return json{{"falhou", leitura.texto}};
    return json::parse(leitura.texto);
}

TEST_F(ConsultaHistorico, XlsxLidoPeloOpenpyxl)
{
    consulta::Filtro filtro;
    // Only ALFA's five entries are exported.
    filtro.empresas = {alfa};
    const auto listagem = listar(filtro);
    const auto destino = ambiente.raiz() / "historico.xlsx";
    consulta::exportar_xlsx(listagem, destino);

    const auto lido = ler_com_python(ambiente.raiz(), R"(
import json, sys
try:
    import openpyxl
except ImportError:
    sys.exit(77)
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Histórico"]
meses = wb["Meses"]
def valor(c):
    v = c.value
    return v.strftime("%d/%m/%Y %H:%M") if hasattr(v, "strftime") else v
print(json.dumps({"abas": wb.sheetnames,
  "linhas": [[valor(c) for c in r] for r in ws.iter_rows()],
  "formato_data": ws["B2"].number_format,
  "meses": [[valor(c) for c in r] for r in meses.iter_rows()],
  "graficos": [type(g).__name__ for g in meses._charts]}))
)",
                                     destino);
    // Skips the test where openpyxl is not installed.
    if (lido == "ausente")
        LUMEVA_FERRAMENTA_AUSENTE("openpyxl indisponível");
    ASSERT_FALSE(lido.contains("falhou")) << lido.dump();
    EXPECT_EQ(lido["abas"], json::parse(R"(["Histórico","Meses"])"));
    const auto& linhas = lido["linhas"];
    ASSERT_EQ(linhas.size(), 7u); // header, five entries, totals
    EXPECT_EQ(linhas[0][0], "Empresa");
    // Rows are newest first, so row 4 is a2 (after a5, a4 and a3). In it, column 13 (Líquido)
    // holds 0.20 − 0.01 − 0.03 = 0.16, and the competence is a date value shown at midnight.
    EXPECT_EQ(linhas[0][13], "Líquido");
    // a2: the padaria, ISS withheld.
    EXPECT_EQ(linhas[4], json::parse(R"(["ALFA SERVIÇOS LTDA","02/10/2026 10:00","01/10/2026 00:00","Produção",
        "Padaria Pão Quente","11.444.777/0001-61","Manutenção de impressoras","EMITIDA","15",0.2,0,0.01,0.03,0.16,
        "35503082211222333000181000000000001526100000000001",null])"));
    // Dates are stored as spreadsheet date values with this format; the script turns them back
    // into text for comparison.
    EXPECT_EQ(lido["formato_data"], "dd/mm/yyyy hh:mm");
    // Totals row: 5 listed and 3 in force (a1, a2, a3). Value 100.10 + 0.20 + 1000.00 = 1100.30,
    // own ISS 50, net 1100.30 − 0.04 = 1100.26.
    const auto& total = linhas[6];
    EXPECT_EQ(total[0], "Total: 5 notas listadas, 3 emitidas");
    EXPECT_DOUBLE_EQ(total[9].get<double>(), 1100.3);
    EXPECT_DOUBLE_EQ(total[10].get<double>(), 50);
    EXPECT_DOUBLE_EQ(total[13].get<double>(), 1100.26);
    // The Meses sheet groups by competence month. October's ISS is 50.00 own plus 0.01 withheld,
    // and the sheet carries one bar chart.
    EXPECT_EQ(lido["meses"], json::parse(R"([["Competência","Receita","ISS"],["09/2026",100.1,0],["10/2026",1000.2,50.01]])"));
    EXPECT_EQ(lido["graficos"], json::parse(R"(["BarChart"])"));
}

TEST_F(ConsultaHistorico, CsvParaExcelBrasileiro)
{
    // A name that would start a formula, and one with the separator in it.
    json lista = json::array();
    // c1 replaces BETA's history: a name that starts with = and a description that holds the ;
    // separator.
    auto e = entrada("c1", "2026-10-02T10:00:00", true, "emitida", "=HYPERLINK(\"x\")", "52998224725", 1234.5,
                     "Consultoria; mensal", "2026-10-01");
    e["chave"] = "35503082211222333000181000000000001526100000000001";
    lista.push_back(e);
    gravar(beta, lista);
    consulta::Filtro filtro;
    filtro.empresas = {beta};
    const std::string csv = consulta::texto_csv(listar(filtro));
    // Starts with a UTF-8 byte order mark; the columns are split by semicolons.
    ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF" "Empresa;Data/hora;Competência;")) << csv;
    // Expected row: CRLF line ends, decimal commas and the CPF punctuated. The name gets an
    // apostrophe prefix and is quoted, with its inner quotes doubled. The description is quoted
    // for its semicolon, and the number is empty. The access key is written as ="..." so a
    // spreadsheet keeps all its digits as text.
    EXPECT_NE(csv.find("\r\nBETA CONSULTORIA;02/10/2026 10:00;10/2026;Produção;\"'=HYPERLINK(\"\"x\"\")\";"
                       "529.982.247-25;\"Consultoria; mensal\";EMITIDA;;1234,50;0,00;0,00;0,00;1234,50;"
                       "=\"35503082211222333000181000000000001526100000000001\";\r\n"),
              std::string::npos)
        << csv;
    // The totals row keeps the full column count and uses the singular wording for one note.
    EXPECT_TRUE(csv.ends_with("\r\nTotal: 1 nota listada, 1 emitida;;;;;;;;;1234,50;0,00;0,00;0,00;1234,50;;\r\n"))
        << csv;
}

TEST_F(ConsultaHistorico, JsonComEntradasETotais)
{
    consulta::Filtro filtro;
    filtro.busca = "padaria";
    // The JSON export keeps raw values: the full competence date, the owning company id and the
    // net as a number.
    const auto documento = consulta::como_json(listar(filtro));
    ASSERT_EQ(documento["entradas"].size(), 1u);
    EXPECT_EQ(documento["entradas"][0]["empresa"], alfa);
    EXPECT_EQ(documento["entradas"][0]["competencia"], "2026-10-01");
    EXPECT_EQ(documento["totais"]["liquido"], 0.16);
    EXPECT_EQ(documento["totais"]["quantidade"], 1);
}

} // namespace
} // namespace lumeva::teste

namespace lumeva::teste {
namespace {

// lumeva-cli historico over the same two companies: one run per row, its exit
// status and the entries (or the sentence) it gives.
TEST_F(ConsultaHistorico, LinhaDeComando)
{
    // Runs the built executable; the test is skipped where it was not built.
    const auto programa = programa_do_build("lumeva-cli");
    if (!std::filesystem::exists(programa))
        GTEST_SKIP() << "lumeva-cli not built";
    // Each case gives the arguments after "historico", the expected exit status, and either the
    // ids of a JSON run or a piece of the printed text.
    struct Caso {
        std::vector<std::string> argumentos;
        int status;
        std::vector<std::string> ids; // in order, for a JSON run
        std::string trecho{};         // in the output of any other run
    };
    // Exit 2 marks bad arguments and 1 an unknown company. The 10/2026 emitida case gives a3 and
    // a2: b2's competence is November and b1 is uncertain. --ambiente producao drops BETA's b1
    // from the 10-05..10-20 period. --empresa takes a name, a punctuated CNPJ or an id, and may
    // repeat.
    const std::vector<Caso> casos{
        {{"--todas"}, 0, {"a5", "a4", "a3", "b1", "a2", "b2", "a1"}},
        {{"--empresa", "BETA CONSULTORIA"}, 0, {"b1", "b2"}},
        {{"--empresa", "11.222.333/0001-81", "--empresa", beta, "--situacao", "incerta"}, 0, {"b1", "b2"}},
        {{"--todas", "--competencia", "10/2026", "--situacao", "emitida"}, 0, {"a3", "a2"}},
        {{"--todas", "--de", "05/10/2026", "--ate", "20/10/2026", "--ambiente", "producao"}, 0, {"a5", "a4", "a3"}},
        {{"--todas", "--busca", "11.444.777/0001-61"}, 0, {"a2"}},
        {{"--todas", "--competencia", "13/2026"}, 2, {}, "Competência inválida: \"13/2026\" (use MM/AAAA)."},
        {{"--todas", "--competencia", "10/2026", "--de", "01/10/2026"}, 2, {}, "Use --competencia ou --de/--ate"},
        {{"--todas", "--de", "20/10/2026", "--ate", "01/10/2026"}, 2, {}, "A data de --de vem depois da de --ate."},
        {{"--empresa", alfa, "--todas"}, 2, {}, "Use --empresa ou --todas, não os dois."},
        {{"--todas", "--situacao", "paga"}, 2, {}, "Situação desconhecida: \"paga\""},
        {{"--todas", "--ambiente", "teste"}, 2, {}, "Opção desconhecida: --ambiente teste"},
        {{"--todas", "--formato", "xlsx"}, 2, {}, "O formato xlsx precisa de --saida ARQUIVO.xlsx."},
        {{"--empresa", "NINGUEM"}, 1, {}, "NINGUEM"},
        {{"--todas", "--busca", "padaria", "--formato", "tabela"}, 0, {},
         "1 nota listada, 1 emitida: valor R$ 0,20, ISS próprio R$ 0,00, ISS retido R$ 0,01, retenções federais "
         "R$ 0,03, líquido R$ 0,16"},
    };
    for (const auto& caso : casos) {
        std::vector<std::string> argumentos{"historico"};
        argumentos.insert(argumentos.end(), caso.argumentos.begin(), caso.argumentos.end());
        // JSON output is requested only when ids are expected; the other runs keep the default
        // output, where trecho is searched.
        if (!caso.ids.empty())
            argumentos.insert(argumentos.end(), {"--formato", "json"});
        const auto saida = executar_programa(programa, argumentos);
        std::string descricao;
        // The whole command line is kept to label failures.
        for (const auto& argumento : argumentos)
            descricao += argumento + " ";
        EXPECT_EQ(saida.status, caso.status) << descricao << "\n" << saida.texto;
        if (!caso.trecho.empty()) {
            EXPECT_NE(saida.texto.find(caso.trecho), std::string::npos) << descricao << "\n" << saida.texto;
        }
        if (caso.ids.empty())
            continue;
        // Output that is not JSON throws here and fails the test.
        const auto documento = json::parse(saida.texto);
        std::vector<std::string> achados;
        for (const auto& e : documento["entradas"])
            achados.push_back(e["id_entrada"]);
        EXPECT_EQ(achados, caso.ids) << descricao;
    }

    // Files asked for with --saida; a damaged history is a sentence and exit 3, the rest still listed.
    const auto csv = ambiente.raiz() / "lista.csv";
    const auto xlsx = ambiente.raiz() / "lista.xlsx";
    // The CSV written with --saida starts with the same byte order mark as texto_csv.
    EXPECT_EQ(executar_programa(programa, {"historico", "--todas", "--formato", "csv", "--saida", csv.string()}).status, 0);
    EXPECT_TRUE(ler_arquivo(csv).starts_with("\xEF\xBB\xBF" "Empresa;"));
    EXPECT_EQ(executar_programa(programa, {"historico", "--todas", "--formato", "xlsx", "--saida", xlsx.string()}).status, 0);
    // An xlsx file is a zip archive, whose bytes begin with PK.
    EXPECT_TRUE(ler_arquivo(xlsx).starts_with("PK"));
    // Damaging ALFA's history makes the run exit 3, while BETA's entries (Maria Ângela) are still
    // printed.
    escrever_arquivo(utils::empresa_de(alfa).pasta / "historico.json", "[{");
    const auto danificado = executar_programa(programa, {"historico", "--todas", "--formato", "tabela"});
    EXPECT_EQ(danificado.status, 3);
    EXPECT_NE(danificado.texto.find("ALFA SERVIÇOS LTDA: O histórico de emissões está danificado"), std::string::npos)
        << danificado.texto;
    EXPECT_NE(danificado.texto.find("Maria Ângela"), std::string::npos) << danificado.texto;
}

} // namespace
} // namespace lumeva::teste
