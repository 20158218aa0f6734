// The download's own work, network excluded or over loopback: filing notes
// with their PDFs, decoding and classifying pages, memory of a period.

#include "download/baixar_xml.hpp"
#include "fakes/adn_falsa.hpp"
#include "support/ambiente.hpp"
#include "support/pki.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

namespace bx = lumeva::baixar_xml;
namespace teste = lumeva::teste;

const std::string CNPJ(teste::CNPJ_TESTE);

teste::NotaAdn nota(int i, const std::string& d_compet = "2026-09-15")
{
    teste::NotaAdn n;
    n.numero = std::to_string(i);
    n.cnpj_emitente = CNPJ;
    n.tomador = "Cliente " + std::to_string(i % 97) + " Serviços Ltda";
    n.d_compet = d_compet;
    return n;
}

std::vector<std::string> paginas(int quantas, const std::string& d_compet)
{
    std::vector<std::string> corpos;
    long long nsu = 0;
    for (int p = 0; p < quantas; ++p) {
        std::vector<teste::DocumentoAdn> documentos;
        for (int i = 0; i < bx::TAMANHO_LOTE; ++i) {
            const teste::NotaAdn n = nota(static_cast<int>(++nsu), d_compet);
            documentos.push_back({nsu, "NFSE", n.chave_de_acesso(), n.xml(), {}});
        }
        corpos.push_back(teste::AdnFalsa::corpo_da_pagina(documentos));
    }
    return corpos;
}

bx::detail::Historico classificar(const std::vector<std::string>& corpos)
{
    bx::detail::Historico historico;
    const bx::detail::Filtro filtro{CNPJ, {2026, 9}, {2026, 9}, true, true};
    long long nsu = 0;
    for (const std::string& corpo : corpos)
        bx::detail::ler_pagina(bx::detail::Resposta{200, corpo, {}}, filtro, nsu, historico);
    return historico;
}

// Kilobytes of the process's resident memory now (VmRSS) or at its peak (VmHWM).
long memoria_kb(const std::string& campo)
{
    std::ifstream status("/proc/self/status");
    for (std::string linha; std::getline(status, linha);)
        if (linha.starts_with(campo + ":"))
            return std::stol(linha.substr(campo.size() + 1));
    return 0;
}

// 2,000 notes with their PDFs into a fresh folder, network excluded.
void BM_ArquivarNotasComPdf(benchmark::State& state)
{
    const auto quantas = static_cast<int>(state.range(0));
    bx::detail::Historico historico = classificar(paginas(quantas / bx::TAMANHO_LOTE, "2026-09-15"));
    for (auto _ : state) {
        state.PauseTiming();
        {
            teste::PastaTemporaria pasta;
            bx::ResumoDownload resumo;
            state.ResumeTiming();
            bx::detail::salvar(
                historico, pasta.caminho(), std::nullopt, [](const std::string&) {}, resumo);
            state.PauseTiming();
            if (resumo.emitidas != quantas || resumo.sem_pdf != 0)
                state.SkipWithError("notas faltando");
        }
        state.ResumeTiming();
    }
    state.counters["notas"] = quantas;
}
BENCHMARK(BM_ArquivarNotasComPdf)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

// Decoding (Base64 + gunzip) and classifying 100 full pages, network excluded.
void BM_DecodificarEClassificar100Paginas(benchmark::State& state)
{
    const std::vector<std::string> corpos = paginas(100, "2026-08-15");
    for (auto _ : state)
        benchmark::DoNotOptimize(classificar(corpos));
}
BENCHMARK(BM_DecodificarEClassificar100Paginas)->Unit(benchmark::kMillisecond);

// The same 100 pages read from the loopback fake over mutual TLS by `baixar`
// (competence outside the period: nothing is filed).
void BM_Ler100PaginasDoServidorFalso(benchmark::State& state)
{
    teste::SefinFalsa servidor;
    teste::AdnFalsa adn(servidor);
    for (int i = 1; i <= static_cast<int>(state.range(0)) * bx::TAMANHO_LOTE; ++i)
        adn.acrescentar_nota(CNPJ, nota(i, "2026-08-15"));
    teste::PastaTemporaria pasta;
    bx::Conexao conexao;
    conexao.servicos = servidor.servicos();
    for (auto _ : state) {
        const bx::ResumoDownload resumo = bx::baixar(
            CNPJ, servidor.pfx(), servidor.senha(), {2026, 9}, {2026, 9}, pasta.caminho(), true, true, std::nullopt,
            [](const std::string&) {}, {}, conexao);
        benchmark::DoNotOptimize(resumo);
    }
}
BENCHMARK(BM_Ler100PaginasDoServidorFalso)->Arg(5)->Arg(100)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Resident memory taken by a period of 5,000 candidates held until the end.
void BM_MemoriaDe5000Candidatos(benchmark::State& state)
{
    const std::vector<std::string> corpos = paginas(100, "2026-09-15");
    for (auto _ : state) {
        const long antes = memoria_kb("VmRSS");
        const bx::detail::Historico historico = classificar(corpos);
        const long depois = memoria_kb("VmRSS");
        std::size_t bytes_xml = 0;
        for (const auto& candidato : historico.candidatos)
            bytes_xml += candidato.xml.size();
        state.counters["candidatos"] = static_cast<double>(historico.candidatos.size());
        state.counters["xml_MiB"] = static_cast<double>(bytes_xml) / (1024.0 * 1024.0);
        state.counters["rss_acrescimo_MiB"] = static_cast<double>(depois - antes) / 1024.0;
        state.counters["pico_processo_MiB"] = static_cast<double>(memoria_kb("VmHWM")) / 1024.0;
    }
}
BENCHMARK(BM_MemoriaDe5000Candidatos)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
