#include "linhas_painel.hpp"

#include "batch/consulta_historico.hpp"
#include "batch/todas.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/erros.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/consultas.hpp"

#include <charconv>
#include <chrono>
#include <string_view>
#include <utility>

namespace lumeva::app {

namespace ce = config_empresa;

struct LeitorPainel::Caches {
    consulta::LeitorHistoricos historicos;
};

namespace {

// The panel never waits for the network: a taker's CNPJ comes from the shared
// cache, and one not there yet, like a postal code, counts as found. Only the
// panel's counts come from this reading; "Emitir todas as prontas" reads every
// sheet again with the real lookups before it asks.
planilha::Consultas consultas_sem_rede()
{
    static const planilha::DadosReceita ainda_nao_consultado{.nome = {}, .situacao = {}, .cep = "00000000",
                                                             .logradouro = "-", .numero = {}, .complemento = {},
                                                             .bairro = {}, .cidade = {}, .uf = {}, .ibge = "0000000"};
    planilha::Consultas consultas;
    consultas.cnpj = [](const std::string& cnpj) {
        return planilha::cnpj_guardado(cnpj).value_or(ainda_nao_consultado);
    };
    consultas.cep = [](const std::string&) {
        return planilha::EnderecoCep{.logradouro = "-", .bairro = {}, .cidade = {}, .uf = {}, .ibge = "0000000"};
    };
    return consultas;
}

EstadoPlanilha estado_de(const todas::PlanilhaEmpresa& folha)
{
    switch (folha.estado) {
    case todas::Estado::sem_planilha:
        return EstadoPlanilha::sem_planilha;
    case todas::Estado::ilegivel:
        return EstadoPlanilha::ilegivel;
    case todas::Estado::nada_a_emitir:
        return EstadoPlanilha::nada_a_emitir;
    case todas::Estado::prontas:
        break;
    }
    return folha.alterada ? EstadoPlanilha::mudou : EstadoPlanilha::prontas;
}

void ler_planilha(LinhaPainel& linha, const todas::PlanilhaEmpresa& folha)
{
    linha.planilha = estado_de(folha);
    linha.prontas = folha.quantas_prontas();
    linha.total_prontas = folha.total_prontas();
    linha.planilha_texto = todas::texto_estado(folha);
    linha.planilha_erro = folha.erro;
}

void ler_certificado(LinhaPainel& linha, const ce::CadastroEmpresa& cadastro, const utils::Empresa& empresa,
                     std::chrono::sys_seconds agora)
{
    const auto validade = todas::validade_do_certificado(cadastro, empresa, agora);
    linha.certificado_texto = todas::texto_validade(validade);
    if (validade.situacao == todas::SituacaoCertificado::valido ||
        validade.situacao == todas::SituacaoCertificado::vencido)
        linha.dias_certificado = validade.situacao == todas::SituacaoCertificado::vencido
                                     ? std::min<long long>(validade.dias, -1)
                                     : validade.dias;
}

// "2026-10" as (2026, 10); (0, 0) for anything else.
std::pair<int, int> ano_e_mes(std::string_view aaaa_mm)
{
    int ano = 0, mes = 0;
    if (aaaa_mm.size() != 7 || aaaa_mm[4] != '-' ||
        std::from_chars(aaaa_mm.data(), aaaa_mm.data() + 4, ano).ec != std::errc() ||
        std::from_chars(aaaa_mm.data() + 5, aaaa_mm.data() + 7, mes).ec != std::errc())
        return {0, 0};
    return {ano, mes};
}

void ler_historico(LinhaPainel& linha, const consulta::HistoricoEmpresa& historico, const std::string& mes)
{
    if (!historico.erro.empty()) {
        linha.erro_historico = historico.erro;
        return;
    }
    const auto resumo = consulta::resumir(historico, mes);
    linha.notas_mes = resumo.emitidas_no_mes;
    linha.total_mes = resumo.total_no_mes;
    linha.iss_proprio_mes = resumo.iss_proprio_no_mes;
    linha.iss_retido_mes = resumo.iss_retido_no_mes;
    linha.incertas = resumo.incertas;
    if (resumo.ultimo_lote)
        linha.ultimo_lote = LotePainel{resumo.ultimo_lote->quando, resumo.ultimo_lote->emitidas,
                                       resumo.ultimo_lote->rejeitadas};
    for (const auto& mes_lido : resumo.ultimos_12_meses) {
        const auto [ano, mes_do_ano] = ano_e_mes(mes_lido.mes);
        linha.meses.push_back({ano, mes_do_ano, mes_lido.receita, mes_lido.iss});
    }
}

LinhaPainel linha_da_empresa(const ce::EntradaEmpresa& entrada, const consulta::HistoricoEmpresa& historico,
                             const std::string& mes, const planilha::Consultas& consultas,
                             std::chrono::sys_seconds agora)
{
    LinhaPainel linha;
    linha.id = entrada.id;
    linha.nome = entrada.razao_social;
    linha.cnpj = entrada.cnpj;
    linha.producao = entrada.producao;
    linha.escritorio = entrada.tipo == "escritorio";
    linha.procuracao = entrada.acesso == "procuracao";
    ler_historico(linha, historico, mes);
    try {
        const auto empresa = utils::empresa_de(entrada.id);
        const auto folha = todas::ler_planilha_da_empresa(empresa, consultas);
        ler_planilha(linha, folha);
        if (folha.config.is_object()) {
            linha.regime = utils::texto_de(folha.config, "regime");
            ler_certificado(linha, folha.config, empresa, agora);
        }
    } catch (const std::exception& erro) {
        linha.erro = sentenca_falha(erro);
    }
    return linha;
}

} // namespace

LeitorPainel::LeitorPainel() : caches_(std::make_unique<Caches>()) {}
LeitorPainel::~LeitorPainel() = default;

std::vector<LinhaPainel> LeitorPainel::ler(const std::string& mes)
{
    const auto cadastradas = ce::listar_empresas_e_ilegiveis();
    const auto historicos = caches_->historicos.ler(cadastradas.legiveis);
    const auto consultas = consultas_sem_rede();
    const auto agora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());

    std::vector<LinhaPainel> linhas;
    linhas.reserve(cadastradas.legiveis.size() + cadastradas.ilegiveis.size());
    for (std::size_t i = 0; i < cadastradas.legiveis.size(); ++i)
        linhas.push_back(linha_da_empresa(cadastradas.legiveis[i], *historicos.empresas[i], mes, consultas, agora));
    for (const auto& ilegivel : cadastradas.ilegiveis) {
        LinhaPainel linha;
        linha.id = ilegivel.id;
        linha.erro = ilegivel.erro;
        linhas.push_back(std::move(linha));
    }
    return linhas;
}

std::string mes_corrente()
{
    return utils::hoje_em_brasilia().substr(0, 7);
}

} // namespace lumeva::app
