// The office's server as the store, at 20k and 200k history entries of one
// company: one append (the reserving insert, through the duplicate index), one
// refused duplicate, one month's listing and the duplicate check before a
// batch (the whole history, and only the batch's notes through their index).
// Goals: append under 5 ms, a month under 50 ms at 200k. And the company registry's listing of 100
// companies from the server (one round trip). Runs inside a throw-away cluster:
//   pg_virtualenv -t build/bin/bench_banco

#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "store/armazem.hpp"
#include "store/servidor.hpp"
#include "support/ambiente.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

using json = nlohmann::ordered_json;

// One company with `total` entries spread over 24 months, prepared once per
// size, each in a database of its own.
struct Cenario {
    lumeva::teste::AmbienteIsolado ambiente;
    lumeva::teste::BancoTemporario banco;
    // The company's record lives on the server, as in a connected data folder.
    lumeva::teste::VariavelTemporaria conectada{std::string(lumeva::armazem::VARIAVEL_BANCO), banco.conninfo()};
    std::shared_ptr<lumeva::armazem::Armazem> armazem;
    lumeva::utils::Empresa empresa;

    explicit Cenario(long total)
    {
        armazem = lumeva::armazem::abrir_banco(banco.conninfo());
        empresa = lumeva::utils::empresa_de(lumeva::config_empresa::criar_empresa({{"cnpj", "11222333000181"}}));
        armazem->carregar_historico(empresa); // the schema
        banco.consultar(
            "INSERT INTO historico (cnpj, id_entrada, producao, assinatura, situacao, quando, registro) "
            "SELECT '11222333000181', 'e' || i, true, 'P|' || i, 'emitida', q, "
            "json_build_object('quando', q, 'producao', true, 'assinatura', 'P|' || i, 'documento', "
            "'11222333000181', 'nome', 'CLIENTE ' || i, 'valor', 100.5, 'situacao', 'emitida', 'id_entrada', 'e' || "
            "i)::text FROM (SELECT i, to_char(timestamp '2025-01-01' + (i % 730) * interval '1 day', "
            "'YYYY-MM-DD\"T\"HH24:MI:SS') AS q FROM generate_series(1, " +
            std::to_string(total) + ") AS i) AS s");
        banco.consultar("ANALYZE historico");
    }
};

Cenario& cenario(long total)
{
    static std::map<long, std::unique_ptr<Cenario>> prontos;
    auto& pronto = prontos[total];
    if (!pronto)
        pronto = std::make_unique<Cenario>(total);
    return *pronto;
}

json entrada(const std::string& assinatura)
{
    static long identidade = 0;
    return {{"quando", "2026-12-18T10:00:00"}, {"producao", true}, {"assinatura", assinatura},
            {"documento", "11222333000181"}, {"nome", "CLIENTE"}, {"valor", 7.5}, {"situacao", "incerta"},
            {"id_entrada", "bench" + std::to_string(++identidade)}};
}

bool sem_servidor(benchmark::State& estado)
{
    if (lumeva::teste::servidor_disponivel())
        return false;
    estado.SkipWithError("sem servidor PostgreSQL: rode dentro de pg_virtualenv -t");
    return true;
}

void BM_AcrescentarAoHistorico(benchmark::State& estado)
{
    if (sem_servidor(estado))
        return;
    auto& c = cenario(estado.range(0));
    static long n = 0; // every run of the benchmark adds notes of its own
    for (auto _ : estado)
        c.armazem->registrar_historico(c.empresa, entrada("NOVA|" + std::to_string(estado.range(0)) + "|" +
                                                      std::to_string(++n)));
}

void BM_RecusarDuplicada(benchmark::State& estado)
{
    if (sem_servidor(estado))
        return;
    auto& c = cenario(estado.range(0));
    for (auto _ : estado) {
        try {
            c.armazem->registrar_historico(c.empresa, entrada("P|7"));
        } catch (const lumeva::armazem::NotaJaRegistrada&) {
        }
    }
}

void BM_ListarUmMes(benchmark::State& estado)
{
    if (sem_servidor(estado))
        return;
    auto& c = cenario(estado.range(0));
    std::size_t achadas = 0;
    for (auto _ : estado)
        achadas = c.armazem->historico_do_periodo(c.empresa, "2025-06", "2025-06").size();
    estado.counters["entradas_no_mes"] = static_cast<double>(achadas);
}

// Which notes the history already holds as issued or uncertain, from the
// whole history (what the history tab's sheet check reads).
void BM_ConferirDuplicadas(benchmark::State& estado)
{
    if (sem_servidor(estado))
        return;
    auto& c = cenario(estado.range(0));
    const lumeva::teste::VariavelTemporaria conectada(std::string(lumeva::armazem::VARIAVEL_BANCO), c.banco.conninfo());
    std::size_t bloqueios = 0;
    for (auto _ : estado)
        bloqueios = lumeva::nfse_motor::ja_emitidas(c.empresa, true).size();
    estado.counters["bloqueios"] = static_cast<double>(bloqueios);
}

// What a batch checks before it issues (and again under its lock): the
// history's entries about its 50 notes, 25 of them issued before.
void BM_ConferirDuplicadasDoLote(benchmark::State& estado)
{
    if (sem_servidor(estado))
        return;
    auto& c = cenario(estado.range(0));
    std::vector<std::string> assinaturas;
    for (int i = 0; i < 50; ++i)
        assinaturas.push_back(i % 2 == 0 ? "P|" + std::to_string(1 + i * 97) : "P|NOVA" + std::to_string(i));
    std::size_t achadas = 0;
    for (auto _ : estado)
        achadas = c.armazem->historico_das_notas(c.empresa, true, assinaturas).size();
    estado.counters["achadas"] = static_cast<double>(achadas);
}

// A connected data folder whose server registers `total` companies.
struct Registro {
    lumeva::teste::AmbienteIsolado ambiente;
    lumeva::teste::BancoTemporario banco;
    lumeva::teste::VariavelTemporaria conectada{std::string(lumeva::armazem::VARIAVEL_BANCO), banco.conninfo()};
    std::string ultima;

    explicit Registro(long total)
    {
        for (long i = 0; i < total; ++i)
            ultima = lumeva::config_empresa::criar_empresa(
                {{"cnpj", std::to_string(11'000'000'000'000 + i)},
                 {"razao_social", "EMPRESA " + std::to_string(i)},
                 {"servicos_favoritos", json::array({{{"descricao", "Consultoria"}, {"codigo", "17.01"}}})}});
    }
};

// The company panel's listing: every record in one query.
void BM_ListarEmpresas(benchmark::State& estado)
{
    if (sem_servidor(estado))
        return;
    const Registro registro(estado.range(0));
    std::size_t listadas = 0;
    for (auto _ : estado)
        listadas = lumeva::config_empresa::listar_empresas().size();
    estado.counters["empresas"] = static_cast<double>(listadas);
}

// One company's record: the server's, with this computer's keys laid over it.
void BM_CarregarCadastro(benchmark::State& estado)
{
    if (sem_servidor(estado))
        return;
    const Registro registro(estado.range(0));
    const auto empresa = lumeva::utils::empresa_de(registro.ultima);
    for (auto _ : estado)
        benchmark::DoNotOptimize(lumeva::config_empresa::carregar(empresa));
}

} // namespace

BENCHMARK(BM_ListarEmpresas)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CarregarCadastro)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AcrescentarAoHistorico)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecusarDuplicada)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListarUmMes)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConferirDuplicadas)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConferirDuplicadasDoLote)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
