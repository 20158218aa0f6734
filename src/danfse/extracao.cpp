/*
 * Reads one NFS-e XML file and turns it into the display texts of DadosDanfse for the PDF.
 * extrair_dados parses the file, and localizar then finds the elements every later step needs. The
 * preencher_* helpers each fill their own fields from those elements. The service value text
 * (vServ) is read once and passed to every step that derives an amount from it. A missing
 * mandatory item stops extraction with an ErroValidacao naming what is missing, while a missing
 * optional item becomes "-" or a formatted absent value.
 */
#include "gerar_pdf_danfse.hpp"

#include "foundation/utils.hpp"
#include "leitura_xml.hpp"

#include <initializer_list>
#include <utility>

namespace lumeva::gerar_pdf_danfse {

namespace {

using xml::elemento;
using xml::texto;

// Marked noreturn so callers can dereference a Texto right after checking it. The exception
// message names the missing part in the user's words.
[[noreturn]] void faltando(std::string_view o_que)
{
    throw ErroValidacao("O XML da NFS-e não tem " + std::string(o_que) + ".");
}

// Cuts every non-overlapping occurrence, scanning left to right and keeping the text between
// occurrences. For example, "NFSabcNFSd" without "NFS" becomes "abcd".
std::string remover_ocorrencias(std::string_view texto_original, std::string_view trecho)
{
    std::string resultado;
    for (auto pos = texto_original.find(trecho); pos != std::string_view::npos; pos = texto_original.find(trecho)) {
        resultado += texto_original.substr(0, pos);
        texto_original.remove_prefix(pos + trecho.size());
    }
    return resultado + std::string(texto_original);
}

std::string ou(const Texto& valor, std::string_view padrao)
{
    return valor ? *valor : std::string(padrao);
}

// Gives `padrao` both when the code is absent and when the table has no entry for it.
std::string na_tabela(const TabelaTextos& tabela, const Texto& codigo, std::string_view padrao)
{
    if (codigo) {
        if (const auto it = tabela.find(*codigo); it != tabela.end())
            return it->second;
    }
    return std::string(padrao);
}

// An absent text gives no number instead of being parsed. `campo` names the field for ler_numero.
std::optional<double> numero(const Texto& valor, std::string_view campo)
{
    if (!valor)
        return std::nullopt;
    return ler_numero(*valor, campo);
}

// Street, number and district that have a text, joined by ", ".
std::string juntar_endereco(const xmlNode* endereco)
{
    // Empty texts are skipped like absent ones, so no doubled separators appear. For example,
    // street "Rua A", no number and district "Centro" give "Rua A, Centro".
    std::string junto;
    for (const auto* parte : {"xLgr", "nro", "xBairro"}) {
        const auto valor = texto(endereco, parte);
        if (!valor || valor->empty())
            continue;
        if (!junto.empty())
            junto += ", ";
        junto += *valor;
    }
    return junto;
}

std::string ou_traco(const Texto& parte)
{
    return parte ? *parte : "-";
}

// Document of a party: CNPJ, else CPF.
Texto documento(const xmlNode* parte)
{
    // The presence of the CNPJ element decides, not its text. A CNPJ element without text gives an
    // empty Texto and does not fall back to CPF, so localizar rejects such an emitter.
    if (elemento(parte, "CNPJ") != nullptr)
        return texto(parte, "CNPJ");
    return texto(parte, "CPF");
}

std::string ibge_cep(std::string_view codigo, const Texto& cep)
{
    // An absent CEP is formatted as an empty string.
    return formatar_ibge(codigo) + " / " + formatar_cep(cep ? *cep : std::string());
}

// After localizar, n, d, e, ea and dv are non-null. t, te, tn and nv may be null when the note has
// no taker, taker address or computed values.
struct Elementos {
    const xmlNode* n = nullptr;  // infNFSe
    const xmlNode* d = nullptr;  // DPS/infDPS
    const xmlNode* e = nullptr;  // emit
    const xmlNode* ea = nullptr; // emit/enderNac
    const xmlNode* t = nullptr;  // toma
    const xmlNode* te = nullptr; // toma/end
    const xmlNode* tn = nullptr; // toma/end/endNac
    const xmlNode* dv = nullptr; // infDPS/valores
    const xmlNode* nv = nullptr; // infNFSe/valores
};

// Each lookup starts from an element found before it, so the order matters. The checks here let
// later steps dereference the emitter's document, cMun and CEP without testing them again.
Elementos localizar(const xmlDoc* doc)
{
    Elementos el;
    el.n = elemento(xmlDocGetRootElement(doc), "infNFSe");
    if (el.n == nullptr)
        faltando("o elemento infNFSe");
    el.d = elemento(el.n, "DPS/infDPS");
    if (el.d == nullptr)
        faltando("a declaração (DPS/infDPS)");
    el.e = elemento(el.n, "emit");
    if (el.e == nullptr)
        faltando("o emitente (emit)");
    // A CNPJ or CPF element that holds no text counts as missing.
    if (!documento(el.e)) // an element without text is as good as none
        faltando("o CNPJ ou CPF do emitente");
    el.ea = elemento(el.e, "enderNac");
    if (el.ea == nullptr)
        faltando("o endereço do emitente (enderNac)");
    if (!texto(el.ea, "cMun"))
        faltando("o município do emitente (enderNac/cMun)");
    if (!texto(el.ea, "CEP"))
        faltando("o CEP do emitente (enderNac/CEP)");
    el.dv = elemento(el.d, "valores");
    if (el.dv == nullptr)
        faltando("os valores da declaração (infDPS/valores)");
    // The taker group is optional, and so are its address and the infNFSe values. These stay null
    // when absent.
    el.t = elemento(el.d, "toma");
    el.te = elemento(el.t, "end");
    el.tn = elemento(el.te, "endNac");
    el.nv = elemento(el.n, "valores");
    return el;
}

// Returns the text only when present, so callers may dereference it at once.
Texto obrigatorio(const xmlNode* pai, std::string_view caminho, std::string_view nome)
{
    auto valor = texto(pai, caminho);
    if (!valor)
        faltando(nome);
    return valor;
}

void preencher_identificacao(DadosDanfse& dados, const Elementos& el)
{
    const auto id = xml::atributo(el.n, "Id");
    if (!id)
        faltando("o atributo Id de infNFSe");
    // The access key is the Id attribute of infNFSe with every "NFS" removed.
    dados.chave = remover_ocorrencias(*id, "NFS");
    dados.numero_nfse = texto(el.n, "nNFSe");
    dados.competencia = formatar_data_br(*obrigatorio(el.d, "dCompet", "a competência (dCompet)"));
    dados.dh_emissao_nfse = formatar_dh_br(*obrigatorio(el.n, "dhProc", "a data de processamento (dhProc)"));
    dados.n_dps = texto(el.d, "nDPS");
    dados.serie_dps = texto(el.d, "serie");
    dados.dh_emissao_dps = formatar_dh_br(*obrigatorio(el.d, "dhEmi", "a data de emissão da DPS (dhEmi)"));
    // finNFSe is looked for directly under infDPS, then under the IBSCBS group. If both are
    // absent, the field shows "-".
    auto finalidade = texto(el.d, "finNFSe");
    if (!finalidade)
        finalidade = texto(el.d, "IBSCBS/finNFSe");
    dados.finalidade = na_tabela(TEXTO_FINALIDADE, finalidade, "-");
}

void preencher_prestador(DadosDanfse& dados, const Elementos& el)
{
    // This is safe because localizar rejected an emitter without a document text.
    dados.prest_doc = formatar_doc(*documento(el.e));
    dados.prest_fone = formatar_telefone(texto(el.e, "fone"));
    dados.prest_nome = texto(el.e, "xNome");
    dados.prest_inscricao = ou(texto(el.e, "IM"), "-");
    dados.prest_municipio_uf = ou_traco(texto(el.n, "xLocEmi")) + " / " + ou_traco(texto(el.ea, "UF"));
    // The cMun text was checked in localizar, so it is dereferenced without testing.
    dados.prest_ibge_cep = ibge_cep(*texto(el.ea, "cMun"), texto(el.ea, "CEP"));
    dados.prest_endereco = juntar_endereco(el.ea);
    const auto email = texto(el.e, "email");
    dados.prest_email = email ? utils::maiusculas(*email) : "-";
    const auto op_simples = texto(el.d, "prest/regTrib/opSimpNac");
    dados.texto_simples_nacional = na_tabela(TEXTO_SIMPLES_NACIONAL, op_simples, TEXTO_SIMPLES_NACIONAL_PADRAO);
    // The regime text appears only when opSimpNac is "3". An absent optional compares unequal, so
    // a missing value gives "-".
    dados.texto_regime_apuracao = op_simples == "3" ? std::string(TEXTO_REGIME_APURACAO_SN) : "-";
}

// Display texts of a party (taker, recipient, intermediary); every missing item is "-".
DadosParte ler_parte(const xmlNode* parte, const std::string& quem)
{
    DadosParte dados;
    const auto doc = documento(parte);
    dados.doc = doc ? formatar_doc(*doc) : "-";
    dados.inscricao = ou(texto(parte, "IM"), "-");
    dados.fone = formatar_telefone(texto(parte, "fone"));
    dados.nome = ou(texto(parte, "xNome"), "-");
    const auto* endereco = elemento(parte, "end");
    const auto* nacional = elemento(endereco, "endNac");
    const auto codigo = texto(nacional, "cMun");
    if (codigo) {
        const auto cep = texto(nacional, "CEP");
        if (!cep)
            faltando("o CEP do " + quem + " (endNac/CEP)");
        const auto municipio = utils::municipio_por_codigo(*codigo);
        dados.cidade_uf = municipio.nome + " / " + municipio.uf;
        dados.ibge_cep = ibge_cep(*codigo, cep);
    } else {
        dados.cidade_uf = "-";
        dados.ibge_cep = "-";
    }
    const auto junto = juntar_endereco(endereco);
    dados.endereco = junto.empty() ? "-" : junto;
    const auto email = texto(parte, "email");
    dados.email = email ? utils::maiusculas(*email) : "-";
    return dados;
}

void preencher_tomador(DadosDanfse& dados, const Elementos& el)
{
    auto tomador = ler_parte(el.t, "tomador");
    dados.tomador_doc = std::move(tomador.doc);
    dados.tomador_inscricao = std::move(tomador.inscricao);
    dados.tomador_fone = std::move(tomador.fone);
    dados.tomador_nome = std::move(tomador.nome);
    dados.tomador_cidade_uf = std::move(tomador.cidade_uf);
    dados.tomador_ibge_cep = std::move(tomador.ibge_cep);
    dados.tomador_endereco = std::move(tomador.endereco);
    dados.tomador_email = std::move(tomador.email);
}

// The party's identification as the schema's choice gives it: kind and number.
std::optional<std::pair<std::string, std::string>> identificacao(const xmlNode* parte)
{
    for (const auto* tipo : {"CNPJ", "CPF", "NIF"}) {
        if (const auto numero = texto(parte, tipo))
            return std::pair<std::string, std::string>(tipo, *numero);
    }
    return std::nullopt;
}

// The recipient is drawn only when it is someone other than the taker; without
// a recipient group the note's indicator (or, lacking one, the taker) decides
// which sentence stands in its place.
void preencher_destinatario_e_intermediario(DadosDanfse& dados, const Elementos& el)
{
    const auto* dest = elemento(el.d, "dest");
    if (dest == nullptr)
        dest = elemento(el.d, "IBSCBS/dest");
    auto indicador = texto(el.d, "indDest");
    if (!indicador)
        indicador = texto(el.d, "IBSCBS/indDest");
    if (dest != nullptr) {
        const auto id = identificacao(dest);
        // The recipient counts as the taker only when both have an identification with the same
        // kind and number. A recipient without any identification is always drawn on its own.
        dados.destinatario_eh_tomador = el.t != nullptr && id && id == identificacao(el.t);
        if (!dados.destinatario_eh_tomador)
            dados.destinatario = ler_parte(dest, "destinatário");
    } else {
        // Without a recipient group, the taker stands in unless there is no taker or indDest is
        // "1". For example, indDest "1" leaves the flag false and no recipient is filled.
        dados.destinatario_eh_tomador = el.t != nullptr && indicador != "1";
    }
    if (const auto* interm = elemento(el.d, "interm"))
        dados.intermediario = ler_parte(interm, "intermediário");
}

// The schema's description of a code; the code itself when unknown; "-" when absent.
std::string descrito(const TabelaTextos& tabela, const Texto& codigo)
{
    // For example, a code "9" that the table lacks is shown as "9".
    return codigo ? na_tabela(tabela, codigo, *codigo) : "-";
}

void preencher_cabecalho(DadosDanfse& dados, const Elementos& el)
{
    const auto local = texto(el.n, "xLocEmi");
    const auto uf = texto(el.ea, "UF");
    // The text is "-" only when both place and state are absent. A place "X" without a state gives
    // "X - -".
    dados.municipio_emissao = local || uf ? ou_traco(local) + " - " + ou_traco(uf) : "-";
    dados.ambiente_gerador = descrito(TEXTO_AMBIENTE_GERADOR, texto(el.n, "ambGer"));
    const auto ambiente = texto(el.d, "tpAmb");
    dados.tipo_ambiente = descrito(TEXTO_TIPO_AMBIENTE, ambiente);
    // Homologation is flagged only when tpAmb is exactly "2". An absent environment counts as
    // production here.
    dados.homologacao = ambiente == "2";
    dados.emitente_nfse = descrito(TEXTO_EMITENTE, texto(el.d, "tpEmit"));
    dados.situacao_nfse = descrito(TEXTO_SITUACAO, texto(el.n, "cStat"));
}

void preencher_servico(DadosDanfse& dados, const Elementos& el)
{
    dados.ctribnac = formatar_ctribnac(texto(el.d, "serv/cServ/cTribNac"));
    dados.xtribnac = ou(texto(el.n, "xTribNac"), "");
    dados.nbs = formatar_nbs(texto(el.d, "serv/cServ/cNBS"));
    // Both the place of service and the place of incidence take the emitter's state. Their third
    // slot is always "-".
    const auto uf = ou_traco(texto(el.ea, "UF"));
    dados.local_prestacao_uf = ou_traco(texto(el.n, "xLocPrestacao")) + " / " + uf + " / -";
    dados.local_incidencia_uf = ou_traco(texto(el.n, "xLocIncid")) + " / " + uf + " / -";
    dados.descricao = texto(el.d, "serv/cServ/xDescServ");
}

void preencher_tributacao_e_descontos(DadosDanfse& dados, const Elementos& el)
{
    dados.tributacao_issqn = descrito(TEXTO_TRIBUTACAO_ISSQN, texto(el.dv, "trib/tribMun/tribISSQN"));
    const auto desconto = [&](std::string_view item) {
        return formatar_valor(numero(texto(el.dv, "vDescCondIncond/" + std::string(item)), item));
    };
    dados.desconto_incondicionado = desconto("vDescIncond");
    dados.desconto_condicionado = desconto("vDescCond");
}

void preencher_issqn(DadosDanfse& dados, const Elementos& el, const Texto& s)
{
    // When tpRetISSQN is absent or unknown, the text of code "1" is shown. This uses at, so the
    // table must hold "1".
    dados.retencao_issqn =
        na_tabela(TEXTO_RETENCAO_ISSQN, texto(el.dv, "trib/tribMun/tpRetISSQN"), TEXTO_RETENCAO_ISSQN.at("1"));
    const auto vbc = texto(el.nv, "vBC");
    // Without the computed base, the base shows the service value, rate and ISS are "-", and
    // deductions are zero.
    if (!vbc) {
        dados.bc_issqn = formatar_valor(s);
        dados.aliquota_aplicada = "-";
        dados.issqn_apurado = "-";
        dados.total_deducoes = "R$ 0,00";
    } else {
        const double base = ler_numero(*vbc, "vBC");
        if (!s)
            faltando("o valor do serviço (vServPrest/vServ)");
        dados.bc_issqn = formatar_valor(base);
        dados.aliquota_aplicada = formatar_percentual(numero(texto(el.nv, "pAliqAplic"), "pAliqAplic"));
        dados.issqn_apurado = formatar_valor(numero(texto(el.nv, "vISSQN"), "vISSQN"));
        // Deductions are the service value less the computed base, rounded to cents. For example,
        // vServ 1000.00 and vBC 800.00 give R$ 200,00.
        dados.total_deducoes = formatar_valor(utils::arredondar_centavos(ler_numero(*s, "vServ") - base));
    }
    const auto retencoes = texto(el.nv, "vTotalRet");
    dados.total_retencoes = retencoes ? formatar_valor(ler_numero(*retencoes, "vTotalRet")) : "R$ 0,00";
    const auto liquido = texto(el.nv, "vLiq");
    // When vLiq is absent, the net amount falls back to the service value.
    dados.valor_liquido = liquido ? formatar_valor(ler_numero(*liquido, "vLiq")) : formatar_valor(numero(s, "vServ"));
}

std::string totais_aproximados(const xmlNode* tot_trib, const Texto& s)
{
    const std::string abertura = "Totais aproximados dos Tributos cfe. Lei nº 12.741/2012: ";
    // A Simples Nacional percentage takes precedence over the three spheres. It is applied to the
    // service value and rounded to cents; for example, vServ 1000.00 at 6 % gives R$ 60,00.
    if (const auto psn = texto(tot_trib, "pTotTribSN")) {
        const double percentual = ler_numero(*psn, "pTotTribSN");
        if (!s)
            faltando("o valor do serviço (vServPrest/vServ)");
        const double aproximado = utils::arredondar_centavos(ler_numero(*s, "vServ") * percentual / 100.0);
        return abertura + "Simples Nacional: " + formatar_valor(aproximado) + " (" + formatar_percentual(percentual) +
               ");";
    }
    const auto esfera = [&](std::string_view absoluto, std::string_view percentual) {
        return formatar_valor(calcular_trib_aproximado(tot_trib, s, absoluto, percentual));
    };
    return abertura + "Federais: " + esfera("vTotTribFed", "pTotTribFed") +
           "; Estaduais: " + esfera("vTotTribEst", "pTotTribEst") +
           "; Municipais: " + esfera("vTotTribMun", "pTotTribMun") + ";";
}

void preencher_federais(DadosDanfse& dados, const Elementos& el)
{
    // The federal group may be absent. Every withholding is then formatted from an absent number.
    const auto* fed = elemento(el.dv, "trib/tribFed");
    const auto valor = [&](std::string_view caminho) { return formatar_valor(numero(texto(fed, caminho), caminho)); };
    dados.irrf = valor("vRetIRRF");
    dados.contrib_prev = valor("vRetCP");
    dados.csll = valor("vRetCSLL");
    dados.pis = valor("piscofins/vPis");
    dados.cofins = valor("piscofins/vCofins");
    dados.desc_contrib_sociais = na_tabela(TEXTO_RET_PISCOFINS, texto(fed, "piscofins/tpRetPisCofins"), "-");
}

} // namespace

std::optional<double> calcular_trib_aproximado(const xmlNode* tot_trib, const Texto& valor_servico,
                                               std::string_view tag_absoluta, std::string_view tag_percentual)
{
    if (tot_trib == nullptr)
        return std::nullopt;
    if (const auto absoluto = texto(tot_trib, "vTotTrib/" + std::string(tag_absoluta)))
        return ler_numero(*absoluto, tag_absoluta);
    if (const auto percentual = texto(tot_trib, "pTotTrib/" + std::string(tag_percentual))) {
        const double p = ler_numero(*percentual, tag_percentual);
        if (!valor_servico)
            faltando("o valor do serviço (vServPrest/vServ)");
        return ler_numero(*valor_servico, "vServ") * p / 100.0;
    }
    return std::nullopt;
}

std::optional<DadosIbsCbs> extrair_ibscbs(const xmlNode* inf_nfse, const xmlNode* dps, const xmlNode* ender_emit,
                                          const Texto& valor_servico)
{
    const auto* i = elemento(inf_nfse, "IBSCBS");
    const auto* di = elemento(dps, "IBSCBS");
    // The IBS/CBS block exists only when both the note and the declaration carry an IBSCBS group.
    if (i == nullptr || di == nullptr)
        return std::nullopt;
    const auto* iv = elemento(i, "valores");
    const auto* iu = elemento(iv, "uf");
    const auto* im = elemento(iv, "mun");
    const auto* if_ = elemento(iv, "fed");
    const auto* tot = elemento(i, "totCIBS");
    const auto* tr = elemento(di, "valores/trib");
    const auto* g = elemento(tr, "gIBSCBS");

    const auto primeiro = [](const Texto& a, const Texto& b) { return a ? a : b; };
    const auto num = [](const xmlNode* pai, std::string_view caminho) { return numero(texto(pai, caminho), caminho); };
    const auto pct = [&](const xmlNode* pai, std::string_view caminho) {
        return formatar_percentual(num(pai, caminho));
    };
    const auto val = [&](const xmlNode* pai, std::string_view caminho) { return formatar_valor(num(pai, caminho)); };

    DadosIbsCbs dados;
    // CST and cClassTrib are taken from the declaration's trib group first, then from gIBSCBS.
    dados.cst_cclasstrib = ou_traco(primeiro(texto(tr, "CST"), texto(g, "CST"))) + " / " +
                           ou_traco(primeiro(texto(tr, "cClassTrib"), texto(g, "cClassTrib")));
    const auto codigo = texto(i, "cLocalidadeIncid");
    dados.indicador_operacao = ou_traco(texto(di, "cIndOp")) + " / " + (codigo ? formatar_ibge(*codigo) : "-") + " / " +
                               ou_traco(texto(i, "xLocalidadeIncid")) + " / " + ou_traco(texto(ender_emit, "UF"));
    const auto vbc = num(iv, "vBC");
    // Exclusions are the service value less the IBS/CBS base, rounded to cents, and need vServ
    // only when the base is present.
    if (vbc) {
        if (!valor_servico)
            faltando("o valor do serviço (vServPrest/vServ)");
        dados.exclusoes_base = formatar_valor(utils::arredondar_centavos(ler_numero(*valor_servico, "vServ") - *vbc));
    } else {
        dados.exclusoes_base = "-";
    }
    dados.base_apos_exclusoes = formatar_valor(vbc);
    dados.red_aliq = pct(iu, "pRedAliqUF") + " / " + pct(im, "pRedAliqMun") + " / " + pct(if_, "pRedAliqCBS");
    dados.aliq_ibs_uf_mun = pct(iu, "pIBSUF") + " / " + pct(im, "pIBSMun");
    dados.aliq_efet_mun_ibs = pct(im, "pAliqEfetMun");
    dados.valor_apurado_mun_ibs = val(tot, "gIBS/gIBSMunTot/vIBSMun");
    dados.aliq_efet_est_ibs = pct(iu, "pAliqEfetUF");
    dados.valor_apurado_est_ibs = val(tot, "gIBS/gIBSUFTot/vIBSUF");
    dados.valor_total_ibs = val(tot, "gIBS/vIBSTot");
    dados.aliq_cbs = pct(if_, "pCBS");
    dados.aliq_efet_cbs = pct(if_, "pAliqEfetCBS");
    dados.valor_total_cbs = val(tot, "gCBS/vCBS");
    const auto ibs = num(tot, "gIBS/vIBSTot");
    const auto cbs = num(tot, "gCBS/vCBS");
    // Sums whichever of the IBS and CBS totals are present, with a missing one counting as zero.
    // For example, IBS 10.00 and no CBS give R$ 10,00. If both are absent, the total is "-".
    dados.total_ibscbs =
        ibs || cbs ? formatar_valor(utils::arredondar_centavos(ibs.value_or(0.0) + cbs.value_or(0.0))) : "-";
    return dados;
}

DadosDanfse extrair_dados(const std::filesystem::path& caminho_xml)
{
    // `doc` owns the parsed tree that every element in `el` points into, so it must outlive all
    // the fill steps.
    const auto doc = xml::ler_documento(caminho_xml);
    const auto el = localizar(doc.get());
    // The service value is optional at this point. Only the steps that derive an amount from it
    // demand it, each with its own error.
    const auto s = texto(el.dv, "vServPrest/vServ");

    // The fill steps write separate fields. Their order sets which missing mandatory item is
    // reported first, after those localizar already checked.
    DadosDanfse dados;
    preencher_identificacao(dados, el);
    preencher_cabecalho(dados, el);
    preencher_prestador(dados, el);
    preencher_tomador(dados, el);
    preencher_destinatario_e_intermediario(dados, el);
    preencher_servico(dados, el);
    dados.valor = ou(s, "");
    dados.valor_fmt = formatar_valor(numero(s, "vServ"));
    preencher_issqn(dados, el, s);
    preencher_tributacao_e_descontos(dados, el);
    dados.totais_aproximados = totais_aproximados(elemento(el.dv, "trib/totTrib"), s);
    preencher_federais(dados, el);
    dados.ibscbs = extrair_ibscbs(el.n, el.d, el.ea, s);
    return dados;
}

} // namespace lumeva::gerar_pdf_danfse
