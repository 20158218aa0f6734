// The download tab's routine over one or all companies, shared by the window
// and the command line: certificate checks, targets, log lines and totals.

#include "download/baixar_xml.hpp"

#include "foundation/erros.hpp"
#include "foundation/utils.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>

namespace lumeva::baixar_xml {

namespace {

namespace ce = config_empresa;

constexpr std::size_t MAX_TOTAIS = 12;

using utils::texto_de;

std::string mes_br(AnoMes mes)
{
    std::array<char, 16> texto{};
    std::snprintf(texto.data(), texto.size(), "%02d/%04d", mes.mes, mes.ano);
    return texto.data();
}

ce::CertificadoEmUso certificado_utilizavel(ce::CadastroEmpresa& config, const utils::Empresa& empresa)
{
    ce::CertificadoEmUso cert = ce::certificado_para(config, empresa);
    if (cert.info.vencido)
        throw ErroValidacao("certificado vencido em " + ce::data_da_validade(cert.info.validade));
    if (cert.info.pessoa_fisica)
        throw ErroValidacao("o certificado é um e-CPF (" + cert.info.titular + "). Para baixar as notas, use o e-CNPJ.");
    ce::criar_pasta_arquivos(config, empresa);
    return cert;
}

std::string resumo_do_alvo(const ResumoDownload& resumo, bool todas, const std::filesystem::path& pasta)
{
    std::string texto;
    if (resumo.emitidas != 0 || resumo.tomadas != 0) {
        texto = "   Emitidas: " + std::to_string(resumo.emitidas) + "   Tomadas: " + std::to_string(resumo.tomadas) +
                "   (XML + PDF)";
        if (resumo.sem_pdf != 0)
            texto += "   ATENÇÃO: " + std::to_string(resumo.sem_pdf) + " sem PDF (o XML foi salvo)";
    } else {
        texto = "   Nenhuma nota nesse período.";
    }
    if (!resumo.aviso.empty())
        texto += "\n   ATENÇÃO: " + resumo.aviso;
    for (const std::string& cancelada : resumo.canceladas)
        texto += "\n   Cancelada (não salva): " + cancelada;
    for (const std::string& com_evento : resumo.com_evento)
        texto += "\n   Com evento (salva): " + com_evento;
    if (!todas)
        texto += "\n   Pasta: " + utils::texto_utf8(pasta);
    return texto;
}

std::string total_do_alvo(const AlvoDownload& alvo, const ResumoDownload& resumo)
{
    std::string total = alvo.rotulo + ": " + std::to_string(resumo.emitidas) + " emitida(s) e " +
                        std::to_string(resumo.tomadas) + " tomada(s)";
    if (!resumo.aviso.empty())
        total += " — pode estar incompleto (veja o quadro)";
    return total;
}

std::vector<std::string> resumir_totais(const std::vector<ResultadoAlvo>& resultados, std::vector<std::string> totais)
{
    if (totais.size() <= MAX_TOTAIS)
        return totais;
    std::vector<std::string> falhas;
    for (std::size_t i = 0; i < resultados.size(); ++i)
        if (!resultados[i].resumo && falhas.size() < MAX_TOTAIS)
            falhas.push_back(totais[i]);
    std::vector<std::string> linhas{std::to_string(resultados.size()) + " empresas consultadas, " +
                                    std::to_string(std::count_if(resultados.begin(), resultados.end(),
                                                                 [](const ResultadoAlvo& r) { return !r.resumo; })) +
                                    " com erro."};
    linhas.insert(linhas.end(), falhas.begin(), falhas.end());
    return linhas;
}

} // namespace

std::string rotulo_empresa(const ce::EntradaEmpresa& e)
{
    std::string rotulo;
    if (e.cnpj.empty()) {
        rotulo = "Nova empresa (ainda não cadastrada)";
    } else {
        rotulo = e.razao_social.empty() ? "(sem razão social)" : e.razao_social;
        rotulo += " — " + utils::formatar_documento(e.cnpj);
    }
    if (e.tipo == "escritorio")
        rotulo = "ESCRITÓRIO: " + rotulo;
    if (e.acesso == "procuracao")
        rotulo += "  (procuração)";
    return rotulo;
}

std::vector<AlvoDownload> alvos_download(const ce::CadastroEmpresa& config, const utils::Empresa& empresa, bool todas)
{
    const bool escritorio = texto_de(config, "tipo") == "escritorio";
    const ce::EmpresasCadastradas cadastradas = ce::listar_empresas_e_ilegiveis();
    const std::vector<ce::EntradaEmpresa>& empresas = cadastradas.legiveis;
    std::vector<AlvoDownload> alvos;
    if (todas && escritorio) {
        for (const ce::EntradaEmpresa& e : empresas)
            if (!e.cnpj.empty())
                alvos.push_back({e.cnpj, e.razao_social.empty() ? e.cnpj : e.razao_social, rotulo_empresa(e), {}});
        // Listed with their sentence, so that the others still go.
        for (const ce::CadastroIlegivel& ilegivel : cadastradas.ilegiveis)
            alvos.push_back({{}, std::nullopt, "Cadastro " + ilegivel.id + " (não pôde ser lido)", ilegivel.erro});
        return alvos;
    }
    const std::string cnpj = utils::normalizar_documento(texto_de(config, "cnpj"));
    const std::string razao = texto_de(config, "razao_social");
    ce::EntradaEmpresa ativa{empresa.id, cnpj, razao, false, {}, texto_de(config, "tipo"), texto_de(config, "acesso")};
    for (const ce::EntradaEmpresa& e : empresas)
        if (e.id == empresa.id)
            ativa = e;
    std::optional<std::string> nome;
    if (escritorio)
        nome = razao.empty() ? cnpj : razao;
    alvos.push_back({cnpj, nome, rotulo_empresa(ativa), {}});
    return alvos;
}

std::string descrever_falha(const std::exception& erro)
{
    return sentenca_falha(erro);
}

std::string texto_periodo(AnoMes inicio, AnoMes fim)
{
    return inicio == fim ? mes_br(inicio) : mes_br(inicio) + " a " + mes_br(fim);
}

ResultadoDownload baixar_empresas(ce::CadastroEmpresa& config, const utils::Empresa& empresa,
                                  const std::vector<AlvoDownload>& alvos, const PedidoDownload& pedido,
                                  const Registrar& registrar, const DescreverFalha& descrever, const Conexao& conexao)
{
    const DescreverFalha& falha = descrever ? descrever : DescreverFalha(descrever_falha);
    ResultadoDownload resultado;
    ce::CertificadoEmUso cert;
    try {
        cert = certificado_utilizavel(config, empresa);
    } catch (const std::exception& erro) {
        registrar("ERRO: " + falha(erro), false);
        resultado.totais = {"Nada foi baixado (veja o quadro)."};
        return resultado;
    }
    resultado.pasta = utils::caminho_utf8(texto_de(config, "pasta_arquivos"));
    const std::string periodo = texto_periodo(pedido.inicio, pedido.fim);
    if (pedido.todas)
        registrar("Todas as empresas pela procuração do escritório — competência " + periodo +
                      "\nPasta: " + utils::texto_utf8(resultado.pasta) + "\n",
                  false);
    std::vector<std::string> totais;
    for (const AlvoDownload& alvo : alvos) {
        registrar(pedido.todas ? alvo.rotulo : alvo.rotulo + " — competência " + periodo, false);
        registrar("", false);
        ResultadoAlvo feito{alvo, std::nullopt, alvo.erro};
        try {
            if (feito.erro.empty())
                feito.resumo = baixar(
                    alvo.cnpj, cert.pfx, cert.senha, pedido.inicio, pedido.fim, resultado.pasta, pedido.emitidas,
                    pedido.tomadas, alvo.empresa_no_nome,
                    [&registrar](const std::string& texto) { registrar("   " + texto, true); }, {}, conexao);
        } catch (const std::exception& erro) {
            feito.erro = falha(erro);
        }
        if (feito.resumo) {
            registrar(resumo_do_alvo(*feito.resumo, pedido.todas, resultado.pasta) + "\n", true);
            totais.push_back(total_do_alvo(alvo, *feito.resumo));
        } else {
            registrar("   ERRO: " + feito.erro + "\n", true);
            totais.push_back(alvo.rotulo + ": ERRO (veja o quadro)");
        }
        resultado.alvos.push_back(std::move(feito));
    }
    resultado.tudo_baixado = std::all_of(resultado.alvos.begin(), resultado.alvos.end(),
                                         [](const ResultadoAlvo& r) { return r.resumo.has_value(); });
    resultado.falhas =
        static_cast<int>(std::count_if(resultado.alvos.begin(), resultado.alvos.end(),
                                       [](const ResultadoAlvo& r) { return !r.resumo && r.alvo.erro.empty(); }));
    resultado.com_aviso = std::any_of(resultado.alvos.begin(), resultado.alvos.end(), [](const ResultadoAlvo& r) {
        return !r.alvo.erro.empty() || (r.resumo && !r.resumo->aviso.empty());
    });
    resultado.totais = pedido.todas ? resumir_totais(resultado.alvos, std::move(totais)) : std::move(totais);
    return resultado;
}

std::string resumo_json(const AlvoDownload& alvo, const ResumoDownload& resumo)
{
    nlohmann::ordered_json linha;
    linha["empresa"] = alvo.rotulo;
    linha["cnpj"] = alvo.cnpj;
    linha["emitidas"] = resumo.emitidas;
    linha["tomadas"] = resumo.tomadas;
    linha["sem_pdf"] = resumo.sem_pdf;
    linha["canceladas"] = resumo.canceladas;
    linha["com_evento"] = resumo.com_evento;
    linha["danificados"] = resumo.danificados;
    linha["pasta_danificados"] = utils::texto_utf8(resumo.pasta_danificados);
    linha["aviso"] = resumo.aviso;
    return linha.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace lumeva::baixar_xml
