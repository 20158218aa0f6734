// Copying a data folder's companies (records, histories, DPS counters) into the
// office's server.

#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/erros.hpp"
#include "store/armazem.hpp"

#include <algorithm>
#include <system_error>

namespace lumeva::nfse_motor {

namespace {

using config_empresa::CadastroEmpresa;
using config_empresa::CadastroGuardado;
using config_empresa::cnpj_do_cadastro;

std::optional<std::string> id_com_cnpj(const std::vector<CadastroGuardado>& guardados, const std::string& cnpj)
{
    const auto achado = std::find_if(guardados.begin(), guardados.end(),
                                     [&](const CadastroGuardado& g) { return cnpj_do_cadastro(g.cadastro) == cnpj; });
    return achado == guardados.end() ? std::nullopt : std::optional(achado->id);
}

struct Destino {
    std::string id;
    bool ja_no_banco = false;
};

// The server's company with this CNPJ (`no_banco`: its registry as read
// before the copy), else a new one with this record.
Destino cadastrar(armazem::Armazem& banco, const std::vector<CadastroGuardado>& no_banco,
                  const CadastroGuardado& local)
{
    const std::string cnpj = cnpj_do_cadastro(local.cadastro);
    if (const auto id = id_com_cnpj(no_banco, cnpj))
        return {*id, true};
    try {
        return {banco.criar_empresa(config_empresa::separar(local.cadastro).do_servidor, local.id), false};
    } catch (const armazem::CnpjJaCadastrado&) {
        // Another desk registered it meanwhile, or a company copied before this one holds it.
        if (const auto id = id_com_cnpj(banco.listar_cadastros(), cnpj))
            return {*id, true};
        throw;
    }
}

void exigir_pasta_livre(const utils::Empresa& destino, const std::string& cnpj)
{
    const auto outra = cnpj_do_cadastro(config_empresa::pasta::ler(destino));
    if (!outra.empty() && outra != cnpj)
        throw ErroValidacao("A pasta \"" + utils::texto_utf8(destino.pasta) +
                           "\" ainda é de outra empresa desta pasta de dados (CNPJ " +
                           utils::formatar_documento(outra) + "). Nada desta empresa foi mudado de pasta; copie de novo depois de conferir essa pasta.");
}

// This computer's files of the company (certificate, history and record kept
// as a backup) go to the folder of its id on the server; a file that folder
// already has stays where it was.
void mudar_pasta(const std::filesystem::path& origem, const utils::Empresa& destino)
{
    for (const auto& item : std::filesystem::directory_iterator(origem)) {
        const auto alvo = destino.pasta / item.path().filename();
        if (!std::filesystem::exists(alvo))
            std::filesystem::rename(item.path(), alvo);
    }
    std::error_code erro;
    std::filesystem::remove(origem, erro); // only when nothing stayed behind
}

// The passwords this computer protected for the company, where the server's company has none here yet.
void guardar_chaves_deste_computador(const utils::Empresa& empresa, const CadastroEmpresa& local)
{
    const auto atual = config_empresa::carregar(empresa);
    const auto partes = config_empresa::separar(local);
    auto faltam = CadastroEmpresa::object();
    for (const auto& [chave, valor] : partes.deste_computador.items())
        if (valor != "" && utils::texto_de(atual, chave).empty())
            faltam[chave] = valor;
    if (!faltam.empty())
        config_empresa::alterar_cadastro(empresa, faltam);
}

ResumoCopia resumo_de(const CadastroGuardado& local)
{
    return {local.id, utils::texto_de(local.cadastro, "cnpj"), utils::texto_de(local.cadastro, "razao_social")};
}

ResumoCopia com_erro(const CadastroGuardado& local, std::string erro)
{
    ResumoCopia resumo = resumo_de(local);
    resumo.erro = std::move(erro);
    return resumo;
}

// One company of the data folder on its way to the server.
struct Copia {
    const CadastroGuardado* local;
    Destino destino;
    std::filesystem::path de_passagem{}; // its folder while it changes id

    bool muda_de_id() const { return destino.id != local->id; }
};

// Two desks may have numbered two companies the other way round: every folder
// that changes id steps aside before any takes its new place.
void afastar(Copia& copia)
{
    const auto pasta = utils::empresa_de(copia.local->id).pasta;
    auto de_passagem = pasta;
    de_passagem += ".de_passagem";
    std::filesystem::rename(pasta, de_passagem);
    copia.de_passagem = std::move(de_passagem);
}

ResumoCopia concluir(armazem::Armazem& banco, const Copia& copia, bool juntar)
{
    const CadastroGuardado& local = *copia.local;
    ResumoCopia resumo = resumo_de(local);
    resumo.cadastro = copia.destino.ja_no_banco ? "ja_no_banco" : "copiado";
    try {
        const auto empresa = utils::empresa_de(copia.destino.id);
        if (copia.muda_de_id()) {
            if (copia.de_passagem.empty())
                throw ErroValidacao("A pasta \"" + utils::texto_utf8(utils::empresa_de(local.id).pasta) +
                                    "\" não pôde ser renomeada (um arquivo dela está aberto?). Feche o que a usa e "
                                    "copie de novo.");
            exigir_pasta_livre(empresa, cnpj_do_cadastro(local.cadastro));
            mudar_pasta(copia.de_passagem, empresa);
        }
        resumo.id_no_banco = copia.destino.id;
        guardar_chaves_deste_computador(empresa, local.cadastro);
        resumo.copiadas = banco.importar_historico(empresa, armazem_da_pasta()->carregar_historico(empresa), juntar);
        // The counter goes on from the larger of the server's and this folder's.
        auto config = config_empresa::sobre_o_padrao(local.cadastro);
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
    const auto locais = armazem_da_pasta()->listar_cadastros();
    const auto no_banco = banco->listar_cadastros();
    std::vector<ResumoCopia> resumos;
    std::vector<Copia> copias;
    for (const auto& local : locais) {
        if (!local.erro.empty()) {
            resumos.push_back(com_erro(local, local.erro));
            continue;
        }
        if (cnpj_do_cadastro(local.cadastro).empty())
            continue; // a blank company has nothing to copy
        try {
            copias.push_back({&local, cadastrar(*banco, no_banco, local)});
        } catch (const std::exception& erro) {
            resumos.push_back(com_erro(local, sentenca_falha(erro)));
        }
    }
    for (auto& copia : copias) {
        if (!copia.muda_de_id())
            continue;
        try {
            afastar(copia);
        } catch (const std::filesystem::filesystem_error&) {
            // concluir says so
        }
    }
    for (const auto& copia : copias)
        resumos.push_back(concluir(*banco, copia, juntar));
    return resumos;
}

} // namespace lumeva::nfse_motor
