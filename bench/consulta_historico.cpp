// The history of every company: 100 companies, 200,000 entries. Showing it
// (the company list, every history, the listing of all of them), first in a
// fresh process and then with the histories kept; re-filtering what is held;
// the per-company summaries of the office panel.

#include "batch/consulta_historico.hpp"
#include "foundation/config_empresa.hpp"
#include "support/ambiente.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

namespace consulta = lumeva::consulta;
namespace teste = lumeva::teste;
using json = nlohmann::ordered_json;

constexpr int EMPRESAS = 100;
constexpr int ENTRADAS_POR_EMPRESA = 2'000;

const char* const NOMES[] = {"PADARIA PÃO QUENTE LTDA", "João da Silva", "CLÍNICA SÃO LUCAS", "ACME S.A.",
                             "Maria Ângela Souza"};
const char* const SITUACOES[] = {"emitida", "emitida", "emitida", "emitida", "rejeitada", "cancelada", "incerta"};

json entrada(int empresa, int i)
{
    const int mes = 1 + i % 12;
    const std::string competencia = "2026-" + std::string(mes < 10 ? "0" : "") + std::to_string(mes) + "-01";
    const std::string quando = competencia.substr(0, 8) + std::to_string(10 + i % 18) + "T10:" +
                               std::to_string(10 + i % 50) + ":00";
    const std::string documento = std::to_string(52998224700LL + i % 97);
    return json{{"quando", quando},
                {"producao", true},
                {"assinatura", "P|" + documento + "|" + std::to_string(100 + i % 900) + ".00|CONSULTORIA MENSAL|" +
                                   competencia},
                {"documento", documento},
                {"nome", NOMES[i % 5]},
                {"valor", 100 + i % 900 + 0.25},
                {"id_dps", "DPS3550308211222333000181000010000000000" + std::to_string(10000 + i)},
                {"leiaute", "NT009"},
                {"situacao", SITUACOES[i % 7]},
                {"chave", "3550308221122233300018100000000000" + std::to_string(1000000000000000LL + i)},
                {"numero", std::to_string(i + 1)},
                {"descricao", "Consultoria mensal em gestão fiscal, empresa " + std::to_string(empresa)},
                {"competencia", competencia},
                {"iss_retido", i % 3 == 0},
                {"valor_iss", 5.01},
                {"lote", quando.substr(0, 10)},
                {"id_entrada", std::to_string(empresa) + "-" + std::to_string(i)}};
}

// One data folder for every benchmark of the run.
struct Escritorio {
    teste::AmbienteIsolado ambiente;
    std::vector<lumeva::config_empresa::EntradaEmpresa> empresas;

    Escritorio()
    {
        for (int e = 0; e < EMPRESAS; ++e) {
            const std::string id = lumeva::config_empresa::criar_empresa(
                json{{"razao_social", "EMPRESA " + std::to_string(e)}, {"producao", true}});
            json lista = json::array();
            for (int i = 0; i < ENTRADAS_POR_EMPRESA; ++i)
                lista.push_back(entrada(e, i));
            teste::escrever_arquivo(lumeva::utils::empresa_de(id).pasta / "historico.json",
                                    lista.dump(1, ' ', false));
        }
        empresas = lumeva::config_empresa::listar_empresas();
    }
};

Escritorio& escritorio()
{
    static Escritorio unico;
    return unico;
}

// A fresh process: every history parsed.
void BM_MostrarTodasPrimeiraVez(benchmark::State& state)
{
    auto& dados = escritorio();
    for (auto _ : state) {
        consulta::LeitorHistoricos leitor;
        const auto listagem = consulta::listar(leitor.ler(lumeva::config_empresa::listar_empresas()), {});
        benchmark::DoNotOptimize(listagem.totais.valor);
    }
    state.counters["entradas"] = EMPRESAS * ENTRADAS_POR_EMPRESA;
    (void)dados;
}
BENCHMARK(BM_MostrarTodasPrimeiraVez)->Unit(benchmark::kMillisecond)->Iterations(3);

// The tab shown again, or the panel opened after it: files unchanged.
void BM_MostrarTodasGuardadas(benchmark::State& state)
{
    auto& dados = escritorio();
    consulta::LeitorHistoricos leitor;
    leitor.ler(dados.empresas);
    for (auto _ : state) {
        const auto listagem = consulta::listar(leitor.ler(lumeva::config_empresa::listar_empresas()), {});
        benchmark::DoNotOptimize(listagem.totais.valor);
    }
}
BENCHMARK(BM_MostrarTodasGuardadas)->Unit(benchmark::kMillisecond);

// Typing into the search box, choosing a month or a company: what is held is filtered again.
void BM_Refiltrar(benchmark::State& state)
{
    auto& dados = escritorio();
    consulta::LeitorHistoricos leitor;
    const auto historicos = leitor.ler(dados.empresas);
    consulta::Filtro filtro;
    switch (state.range(0)) {
    case 0: filtro.busca = "joao"; break;
    case 1: filtro.competencia = "2026-10"; filtro.situacao = "emitida"; break;
    case 2: filtro.empresas = {dados.empresas[7].id}; break;
    default: filtro.busca = "529.982.247-10"; break;
    }
    for (auto _ : state) {
        const auto listagem = consulta::listar(historicos, filtro);
        benchmark::DoNotOptimize(listagem.totais.valor);
    }
}
BENCHMARK(BM_Refiltrar)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ResumirTodas(benchmark::State& state)
{
    auto& dados = escritorio();
    consulta::LeitorHistoricos leitor;
    const auto historicos = leitor.ler(dados.empresas);
    for (auto _ : state)
        for (const auto& historico : historicos.empresas)
            benchmark::DoNotOptimize(consulta::resumir(*historico, "2026-10"));
}
BENCHMARK(BM_ResumirTodas)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The parts of showing again: the company list, and the listing of what is held.
void BM_ListarEmpresas(benchmark::State& state)
{
    escritorio();
    for (auto _ : state)
        benchmark::DoNotOptimize(lumeva::config_empresa::listar_empresas());
}
BENCHMARK(BM_ListarEmpresas)->Unit(benchmark::kMillisecond);

void BM_ListarGuardadas(benchmark::State& state)
{
    auto& dados = escritorio();
    consulta::LeitorHistoricos leitor;
    const auto historicos = leitor.ler(dados.empresas);
    for (auto _ : state)
        benchmark::DoNotOptimize(consulta::listar(historicos, {}).totais.valor);
}
BENCHMARK(BM_ListarGuardadas)->Unit(benchmark::kMillisecond);

} // namespace
