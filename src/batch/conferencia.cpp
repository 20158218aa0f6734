// Pre-flight of a batch: refusals that are certain before anything is sent.
//
// Only a definite answer refuses a row. An answer the program cannot have or
// cannot read leaves the row to the national system, which has the last word.

#include "batch/conferencia.hpp"

#include "foundation/utils.hpp"
#include "spreadsheet/servicos_nacionais.hpp"

#include <algorithm>
#include <chrono>
#include <map>

namespace lumeva::lote {

namespace {

using nfse_motor::Nota;
using utils::texto_de;

std::string data_br(std::string_view iso)
{
    return iso.size() == 10 ? std::string(iso.substr(8, 2)) + "/" + std::string(iso.substr(5, 2)) + "/" +
                                  std::string(iso.substr(0, 4))
                            : std::string(iso);
}

std::string mes_br(std::string_view iso)
{
    return iso.size() == 10 ? std::string(iso.substr(5, 2)) + "/" + std::string(iso.substr(0, 4)) : std::string(iso);
}

std::string nome_municipio(const std::string& codigo)
{
    const auto municipio = utils::municipio_por_codigo(codigo);
    return municipio.nome == "?" ? codigo : municipio.nome + "/" + municipio.uf;
}

bool tem_erros(const Nota& nota)
{
    const auto erros = nota.find("erros");
    return erros != nota.end() && erros->is_array() && !erros->empty();
}

void recusar(Nota& nota, const std::string& frase)
{
    if (!nota["erros"].is_array())
        nota["erros"] = nlohmann::ordered_json::array();
    nota["erros"].push_back(frase);
}

void avisar(Nota& nota, const std::string& frase)
{
    const std::string atual = texto_de(nota, "aviso");
    if (atual.find(frase) != std::string::npos)
        return;
    nota["aviso"] = atual.empty() ? frase : atual + "; " + frase;
}

bool eh_mei(const FontesConferencia& fontes)
{
    return fontes.receita && fontes.receita->mei == "S";
}

// The refusal every row of the company gets, or none: the DPS series, and the
// municipality's agreement (which does not bind an MEI).
std::optional<std::string> recusa_da_empresa(const config_empresa::CadastroEmpresa& config, FontesConferencia& fontes)
{
    if (auto serie = erro_serie_dps(utils::somente_digitos(texto_de(config, "serie_dps"))))
        return serie;
    if (fontes.parametros == nullptr || eh_mei(fontes))
        return std::nullopt;
    const std::string municipio = texto_de(config, "municipio_codigo");
    const auto convenio = fontes.parametros->convenio(municipio);
    if (!convenio)
        return std::nullopt;
    if (!convenio->existe)
        return "Município da empresa (" + nome_municipio(municipio) +
               ") não está no cadastro de convênios do sistema nacional da NFS-e (E0037): confira o município em "
               "'Minha empresa'.";
    if (convenio->ativo == false)
        return "Município da empresa (" + nome_municipio(municipio) +
               ") não está com o convênio ativo no sistema nacional da NFS-e (E0038): a prefeitura ainda não emite "
               "pelo sistema nacional; emita pelo sistema da prefeitura.";
    return std::nullopt;
}

void conferir_nota(Nota& nota, const config_empresa::CadastroEmpresa& config, FontesConferencia& fontes)
{
    const std::string competencia = [&] {
        const std::string texto = texto_de(nota, "competencia");
        return texto.size() >= 10 ? texto.substr(0, 10) : utils::hoje_em_brasilia();
    }();
    if (fontes.receita && !fontes.receita->abertura.empty() && competencia < fontes.receita->abertura)
        recusar(nota, "Data de Competência " + data_br(competencia) + " é anterior à abertura do CNPJ da empresa (" +
                          data_br(fontes.receita->abertura) + "): o sistema nacional recusa (E0018).");
    if (fontes.parametros == nullptr)
        return;

    const std::string codigo = texto_de(nota, "ctribnac");
    // Where the national list puts the ISS at the taker (17.05.01), the taker's
    // municipality administers the code; otherwise the provider's.
    const auto* da_lista = planilha::servico_nacional(codigo);
    const bool no_tomador = da_lista != nullptr && da_lista->incidencia == planilha::Incidencia::tomador;
    const std::string incidencia = no_tomador ? texto_de(nota, "cidade_codigo") : texto_de(config, "municipio_codigo");
    if (incidencia.empty())
        return;
    if (const auto servico = fontes.parametros->servico(incidencia, codigo, competencia)) {
        if (!servico->administrado)
            recusar(nota, "Código de tributação nacional " + planilha::formatar_codigo_servico(codigo) +
                              " não é administrado por " + nome_municipio(incidencia) + " na competência " +
                              mes_br(competencia) + " (E0310): confira o código do serviço com a prefeitura.");
        else if (servico->incidente == false)
            recusar(nota, "Código de tributação nacional " + planilha::formatar_codigo_servico(codigo) + ": " +
                              nome_municipio(incidencia) +
                              " não cobra ISS sobre este serviço (E0540), e o programa só emite serviço tributável. "
                              "Emita esta nota no portal nacional da NFS-e.");
    }
    const bool tomador_cpf = texto_de(nota, "documento").size() == 11;
    if (tomador_cpf && utils::verdadeiro(nota, "iss_retido")) {
        const auto retencoes = fontes.parametros->retencoes(incidencia, competencia);
        if (retencoes && retencoes->restritas)
            avisar(nota, "ISS retido por tomador pessoa física: " + nome_municipio(incidencia) +
                             " só aceita a retenção por CPF cadastrado na prefeitura (E0667)");
    }
}

// The company's own registry facts. With the parameters service in use they
// are kept beside its answers (a run then does not parse the shared CNPJ
// cache) and looked up again once stale; without it, only the CNPJ cache is
// read. These checks are only a help: without an answer they are left out.
std::optional<planilha::DadosReceita> receita_da_empresa(const std::string& cnpj,
                                                         parametros_municipais::ConsultaParametros& parametros,
                                                         const utils::Servicos& servicos)
{
    const std::string chave = "receita|" + cnpj;
    if (parametros.ativa()) {
        if (const auto guardada = parametros.guardado(chave, planilha::VALIDADE_CACHE_CNPJ))
            return planilha::dados_receita_de_json(nlohmann::ordered_json(*guardada));
        try {
            // One pass is enough for a help: no pause before the second.
            auto dados = planilha::buscar_cnpj(cnpj, servicos, std::chrono::milliseconds{0});
            parametros.guardar(chave, nlohmann::json(planilha::para_json(dados)));
            return dados;
        } catch (const std::exception&) {
        }
    }
    try {
        return planilha::cnpj_guardado(cnpj);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> erro_serie_dps(std::string_view serie)
{
    const std::string digitos = utils::somente_digitos(serie);
    const std::string texto = digitos.empty() ? "1" : digitos;
    long valor = 0;
    for (const char c : texto) {
        valor = valor * 10 + (c - '0');
        if (valor > SERIE_DPS_MAXIMA)
            break;
    }
    if (digitos.size() == serie.size() && valor >= 1 && valor <= SERIE_DPS_MAXIMA)
        return std::nullopt;
    return "Série da DPS " + std::string(serie) +
           " fora da faixa 1 a 49999: as outras séries são dos emissores do próprio sistema nacional (E0010). "
           "Corrija em 'Minha empresa'.";
}

std::vector<std::string> avisos_do_cadastro(const config_empresa::CadastroEmpresa& config,
                                            const std::optional<planilha::DadosReceita>& receita)
{
    std::vector<std::string> avisos;
    if (receita) {
        const std::string municipio = texto_de(config, "municipio_codigo");
        const std::string na_receita =
            !receita->ibge.empty() ? receita->ibge : utils::codigo_municipio(receita->cidade, receita->uf).value_or("");
        if (!municipio.empty() && !na_receita.empty() && municipio != na_receita)
            avisos.push_back("O município do cadastro (" + nome_municipio(municipio) +
                             ") não é o do CNPJ da empresa na Receita (" + nome_municipio(na_receita) +
                             "): o sistema nacional pode recusar as notas (E0084).");
        const bool presumido = texto_de(config, "regime") == "presumido";
        if (receita->mei == "S")
            avisos.push_back("A consulta do CNPJ mostra a empresa como MEI, mas o programa emite como Simples "
                             "Nacional ME/EPP ou Lucro Presumido: o sistema nacional pode recusar as notas (E0160).");
        else if (!presumido && receita->simples == "N")
            avisos.push_back("O cadastro está como Simples Nacional, mas a consulta do CNPJ não mostra a empresa "
                             "optante pelo Simples: o sistema nacional pode recusar as notas (E0160). Confira o "
                             "regime em 'Minha empresa'.");
        else if (presumido && receita->simples == "S")
            avisos.push_back("O cadastro está como Lucro Presumido, mas a consulta do CNPJ mostra a empresa optante "
                             "pelo Simples Nacional: o sistema nacional pode recusar as notas (E0160). Confira o "
                             "regime em 'Minha empresa'.");
    }
    if (texto_de(config, "tipo") != "escritorio" && texto_de(config, "acesso") == "procuracao")
        avisos.push_back("A empresa emite por procuração, com o certificado do escritório: o sistema nacional "
                         "recusa DPS assinada com certificado de outro CNPJ (E0718). Se as notas voltarem recusadas, "
                         "instale o certificado da própria empresa.");
    return avisos;
}

std::vector<std::string> conferir_notas(std::vector<Nota>& notas, const config_empresa::CadastroEmpresa& config,
                                        FontesConferencia& fontes)
{
    const auto recusa = recusa_da_empresa(config, fontes);
    for (auto& nota : notas) {
        if (tem_erros(nota))
            continue;
        if (recusa)
            recusar(nota, *recusa);
        else
            conferir_nota(nota, config, fontes);
    }
    auto avisos = avisos_do_cadastro(config, fontes.receita);
    if (fontes.parametros != nullptr && !fontes.parametros->falha().empty())
        avisos.push_back(fontes.parametros->falha());
    return avisos;
}

std::vector<std::string> conferir_antes_de_emitir(std::vector<Nota>& notas,
                                                  const config_empresa::CadastroEmpresa& config,
                                                  const utils::Servicos& servicos, const std::string& dados_pfx,
                                                  const std::string& senha)
{
    const bool producao = utils::verdadeiro(config, "producao");
    parametros_municipais::ConsultaParametros parametros(servicos, producao, dados_pfx, senha);
    FontesConferencia fontes;
    if (parametros.ativa())
        fontes.parametros = &parametros;

    const std::string cnpj = utils::normalizar_documento(texto_de(config, "cnpj"));
    fontes.receita = receita_da_empresa(cnpj, parametros, servicos);
    auto avisos = conferir_notas(notas, config, fontes);
    parametros.gravar_cache();
    return avisos;
}

} // namespace lumeva::lote
