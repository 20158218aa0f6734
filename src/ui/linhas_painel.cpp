#include "linhas_painel.hpp"

#include "foundation/config_empresa.hpp"
#include "foundation/erros.hpp"
#include "foundation/utils.hpp"

#include <chrono>

namespace lumeva::app {

namespace ce = config_empresa;

struct LeitorPainel::Caches {};

namespace {

// Whole days from today to the last day of validity; negative once expired.
int dias_ate(std::chrono::sys_seconds validade, bool vencido)
{
    using namespace std::chrono;
    const auto hoje = floor<days>(system_clock::now());
    const int dias = static_cast<int>((floor<days>(validade) - hoje).count());
    return vencido ? std::min(dias, -1) : dias;
}

std::string data_iso(std::chrono::sys_seconds instante)
{
    return utils::data_em_brasilia(std::chrono::system_clock::time_point(instante));
}

void ler_certificado(LinhaPainel& linha, const ce::CadastroEmpresa& cadastro, const utils::Empresa& empresa)
{
    if (!ce::pode_emitir_e_baixar(cadastro, empresa)) {
        linha.certificado_texto = "sem certificado";
        return;
    }
    try {
        const auto certificado = ce::certificado_para(cadastro, empresa);
        linha.dias_certificado = dias_ate(certificado.info.validade, certificado.info.vencido);
        linha.certificado_texto = "até " + data_iso(certificado.info.validade);
    } catch (const std::exception&) {
        linha.certificado_texto = "não consegui ler o certificado";
    }
}

LinhaPainel linha_da_empresa(const ce::EntradaEmpresa& entrada)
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
        const auto cadastro = ce::carregar(empresa);
        linha.regime = utils::texto_de(cadastro, "regime");
        linha.planilha_texto = "Sem planilha";
        ler_certificado(linha, cadastro, empresa);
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
    (void)mes;
    const auto cadastradas = ce::listar_empresas_e_ilegiveis();
    std::vector<LinhaPainel> linhas;
    linhas.reserve(cadastradas.legiveis.size() + cadastradas.ilegiveis.size());
    for (const auto& entrada : cadastradas.legiveis)
        linhas.push_back(linha_da_empresa(entrada));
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
