#include "linhas_painel.hpp"

#include "batch/todas.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/erros.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/consultas.hpp"

#include <chrono>

namespace lumeva::app {

namespace ce = config_empresa;

struct LeitorPainel::Caches {};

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

LinhaPainel linha_da_empresa(const ce::EntradaEmpresa& entrada, const planilha::Consultas& consultas,
                             std::chrono::sys_seconds agora)
{
    LinhaPainel linha;
    linha.id = entrada.id;
    linha.nome = entrada.razao_social;
    linha.cnpj = entrada.cnpj;
    linha.producao = entrada.producao;
    linha.escritorio = entrada.tipo == "escritorio";
    linha.procuracao = entrada.acesso == "procuracao";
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
    (void)mes;
    const auto consultas = consultas_sem_rede();
    const auto agora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());

    std::vector<LinhaPainel> linhas;
    linhas.reserve(cadastradas.legiveis.size() + cadastradas.ilegiveis.size());
    for (std::size_t i = 0; i < cadastradas.legiveis.size(); ++i)
        linhas.push_back(linha_da_empresa(cadastradas.legiveis[i], consultas, agora));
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
