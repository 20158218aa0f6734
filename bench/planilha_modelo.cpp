// Writing the input spreadsheet templates (goal: well under 150 ms each).

#include "spreadsheet/planilha.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

std::filesystem::path destino_temporario(const std::string& nome)
{
    return std::filesystem::temp_directory_path() / ("lumeva-bench-" + nome + ".xlsx");
}

void gerar_modelo_do_regime(benchmark::State& estado, const std::string& regime)
{
    const auto destino = destino_temporario(regime);
    for (auto _ : estado)
        lumeva::planilha::gerar_modelo(destino, regime);
    std::filesystem::remove(destino);
}

void BM_GerarModeloSimples(benchmark::State& estado)
{
    gerar_modelo_do_regime(estado, "simples");
}
void BM_GerarModeloPresumido(benchmark::State& estado)
{
    gerar_modelo_do_regime(estado, "presumido");
}

void BM_GerarModeloListaClientes(benchmark::State& estado)
{
    const auto destino = destino_temporario("clientes");
    for (auto _ : estado)
        lumeva::planilha::gerar_modelo_lista_clientes(destino);
    std::filesystem::remove(destino);
}

void BM_LerModeloPresumido(benchmark::State& estado)
{
    const auto origem = destino_temporario("leitura");
    lumeva::planilha::gerar_modelo(origem, "presumido");
    for (auto _ : estado)
        benchmark::DoNotOptimize(lumeva::planilha::ler_aba_ou_primeira(origem, "Notas"));
    std::filesystem::remove(origem);
}

} // namespace

BENCHMARK(BM_GerarModeloSimples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GerarModeloPresumido)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GerarModeloListaClientes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LerModeloPresumido)->Unit(benchmark::kMillisecond);
