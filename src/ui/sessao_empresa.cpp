#include "sessao_empresa.hpp"

#include "store/armazem.hpp"

#include <algorithm>

namespace lumeva::app {

SessaoEmpresa::SessaoEmpresa(QObject* parent) : QObject(parent)
{
    _abrir_ativa();
}

void SessaoEmpresa::_abrir_ativa()
{
    config_empresa::preparar();
    auto empresa = utils::empresa_de(utils::id_empresa_ativa());
    try {
        auto cadastro = config_empresa::carregar(empresa);
        empresas_ = config_empresa::listar_empresas();
        cadastro_ = std::move(cadastro);
        sem_servidor_ = false;
    } catch (const armazem::ErroDoBanco&) {
        // The window goes on read-only and says why; the record comes when the server does.
        cadastro_ = CadastroEmpresa::object();
        empresas_.clear();
        sem_servidor_ = true;
    }
    empresa_ = std::move(empresa);
    ultima_pasta_.clear();
}

bool SessaoEmpresa::cadastro_completo() const
{
    return !utils::texto_de(cadastro_, "cnpj").empty() && !utils::texto_de(cadastro_, "municipio_codigo").empty() &&
           config_empresa::pode_emitir_e_baixar(cadastro_, empresa_);
}

const EntradaEmpresa* SessaoEmpresa::entrada_ativa() const
{
    const auto achada = std::find_if(empresas_.begin(), empresas_.end(),
                                     [this](const EntradaEmpresa& e) { return e.id == empresa_.id; });
    return achada == empresas_.end() ? nullptr : &*achada;
}

void SessaoEmpresa::abrir(const std::string& id)
{
    auto empresa = utils::empresa_de(id);
    auto cadastro = config_empresa::carregar(empresa);
    auto empresas = config_empresa::listar_empresas();
    empresa_ = std::move(empresa);
    cadastro_ = std::move(cadastro);
    empresas_ = std::move(empresas);
    ultima_pasta_.clear();
    sem_servidor_ = false;
    emit empresa_trocada();
}

bool SessaoEmpresa::trocar_para(const std::string& id)
{
    if (id == empresa_.id)
        return false;
    if (config_empresa::em_branco(empresa_)) {
        config_empresa::excluir_empresa(empresa_.id);
        // Gone from the list even if what follows fails.
        empresas_.erase(std::remove_if(empresas_.begin(), empresas_.end(),
                                       [this](const EntradaEmpresa& e) { return e.id == empresa_.id; }),
                        empresas_.end());
    }
    config_empresa::ativar(id);
    abrir(id);
    return true;
}

void SessaoEmpresa::nova()
{
    if (config_empresa::em_branco(empresa_))
        return;
    abrir(config_empresa::nova_empresa());
}

void SessaoEmpresa::excluir_ativa()
{
    config_empresa::excluir_empresa(empresa_.id);
    // The registry picked the company to go on with.
    abrir(utils::id_empresa_ativa());
}

void SessaoEmpresa::salvar(const CadastroEmpresa& novo)
{
    cadastro_ = config_empresa::alterar_cadastro(empresa_, config_empresa::campos_alterados(cadastro_, novo));
    empresas_ = config_empresa::listar_empresas();
    emit cadastro_salvo();
    emit lista_mudou();
}

void SessaoEmpresa::adotar(const CadastroEmpresa& do_trabalho)
{
    // Only what a job changes: anything else the window saved meanwhile stays.
    bool mudou = false;
    for (const char* chave : {"ultimo_ndps", "leiaute_producao", "leiaute_homologacao", "pasta_arquivos"}) {
        const auto novo = do_trabalho.find(chave);
        if (novo == do_trabalho.end() || cadastro_.value(chave, nlohmann::ordered_json()) == *novo)
            continue;
        cadastro_[chave] = *novo;
        mudou = true;
    }
    if (mudou)
        emit numeracao_mudou();
}

void SessaoEmpresa::atualizar_lista()
{
    empresas_ = config_empresa::listar_empresas();
    emit lista_mudou();
}

void SessaoEmpresa::reabrir()
{
    _abrir_ativa();
    emit empresa_trocada();
    emit lista_mudou();
}

void SessaoEmpresa::recarregar()
{
    if (!std::filesystem::is_directory(empresa_.pasta))
        empresa_ = utils::empresa_de(utils::id_empresa_ativa());
    abrir(empresa_.id);
}

} // namespace lumeva::app
