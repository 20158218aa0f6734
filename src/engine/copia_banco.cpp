// Copying a data folder's histories and DPS counters into the office's server.

#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/erros.hpp"
#include "store/armazem.hpp"

namespace lumeva::nfse_motor {

namespace {

ResumoCopia copiar_empresa(armazem::Armazem& banco, const config_empresa::EntradaEmpresa& entrada, bool juntar)
{
    ResumoCopia resumo{entrada.id, entrada.cnpj, entrada.razao_social};
    try {
        const utils::Empresa empresa = utils::empresa_de(entrada.id);
        resumo.copiadas = banco.importar_historico(empresa, armazem_da_pasta()->carregar_historico(empresa), juntar);
        auto config = config_empresa::carregar(empresa);
        resumo.ultimo_ndps = banco.elevar_ultimo_ndps(config, empresa, 0);
    } catch (const std::exception& erro) {
        resumo.erro = sentenca_falha(erro);
    }
    return resumo;
}

} // namespace

std::vector<ResumoCopia> copiar_para_o_banco(bool juntar)
{
    const auto banco = armazem::banco_do_escritorio();
    if (!banco)
        throw ErroValidacao("Esta pasta de dados não está ligada a um banco de dados do escritório. Ligue-a antes "
                            "(lumeva-cli banco conectar).");
    const auto cadastradas = config_empresa::listar_empresas_e_ilegiveis();
    std::vector<ResumoCopia> resumos;
    for (const auto& entrada : cadastradas.legiveis)
        if (!entrada.cnpj.empty()) // a blank company has nothing to copy
            resumos.push_back(copiar_empresa(*banco, entrada, juntar));
    for (const auto& ilegivel : cadastradas.ilegiveis)
        resumos.push_back(ResumoCopia{ilegivel.id, "", "", 0, 0, ilegivel.erro});
    return resumos;
}

} // namespace lumeva::nfse_motor
