#include "fakes/adn_falsa.hpp"

#include "engine/nfse_motor.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace lumeva::teste {

namespace {

using json = nlohmann::json;

constexpr std::size_t TAMANHO_PAGINA = 50;

std::string parametro(const std::string& consulta, const std::string& nome)
{
    const std::string procurado = nome + "=";
    std::size_t inicio = 0;
    while (inicio < consulta.size()) {
        const std::size_t fim = std::min(consulta.find('&', inicio), consulta.size());
        const std::string par = consulta.substr(inicio, fim - inicio);
        if (par.starts_with(procurado))
            return par.substr(procurado.size());
        inicio = fim + 1;
    }
    return {};
}

std::string documento_xml(const std::string& doc)
{
    return doc.size() == 11 ? "<CPF>" + doc + "</CPF>" : "<CNPJ>" + doc + "</CNPJ>";
}

json cabecalho_resposta(const char* status, const std::string& ambiente = PRODUCAO)
{
    return {{"StatusProcessamento", status},
            {"LoteDFe", json::array()},
            {"Alertas", json::array()},
            {"Erros", json::array()},
            {"TipoAmbiente", ambiente == PRODUCAO ? "PRODUCAO" : "HOMOLOGACAO"},
            {"VersaoAplicativo", "AdnFalsa_1.0"},
            {"DataHoraProcessamento", "2026-10-29T14:05:09-03:00"}};
}

} // namespace

std::string NotaAdn::chave_de_acesso() const
{
    if (!chave.empty())
        return chave;
    char numero13[16];
    std::snprintf(numero13, sizeof numero13, "%013lld", std::stoll(numero));
    std::string emitente14 = cnpj_emitente;
    emitente14.insert(0, 14 - std::min<std::size_t>(14, emitente14.size()), '0');
    // municipality, environment, inscription type, CNPJ, number, year-month, code, check digit
    return "4104808" + std::string("1") + "2" + emitente14 + numero13 + d_compet.substr(2, 2) + d_compet.substr(5, 2) +
           "000000001" + "0";
}

std::string NotaAdn::xml() const
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<NFSe xmlns="http://www.sped.fazenda.gov.br/nfse" versao="1.01"><infNFSe Id="NFS)" +
           chave_de_acesso() + R"("><xLocEmi>Cascavel</xLocEmi><xLocPrestacao>Cascavel</xLocPrestacao><nNFSe>)" +
           numero +
           "</nNFSe><xLocIncid>Cascavel</xLocIncid><xTribNac>Consultoria em informática</xTribNac>"
           "<dhProc>" +
           d_compet + "T14:05:09-03:00</dhProc><emit>" + documento_xml(cnpj_emitente) + "<xNome>" + emitente +
           "</xNome><enderNac><xLgr>Rua Paraná</xLgr><nro>1200</nro><xBairro>Centro</xBairro>"
           "<cMun>4104808</cMun><UF>PR</UF><CEP>85810010</CEP></enderNac></emit>"
           "<valores><vLiq>1500.00</vLiq></valores>"
           R"(<DPS versao="1.01"><infDPS Id="DPS1"><dhEmi>)" +
           d_compet + "T14:00:00-03:00</dhEmi><serie>1</serie><nDPS>" + numero + "</nDPS><dCompet>" + d_compet +
           "</dCompet><prest>" + documento_xml(cnpj_emitente) +
           "<regTrib><opSimpNac>1</opSimpNac></regTrib></prest><toma>" + documento_xml(doc_tomador) + "<xNome>" +
           tomador +
           "</xNome><end><endNac><cMun>3550308</cMun><CEP>01310100</CEP></endNac><xLgr>Avenida Paulista</xLgr>"
           "<nro>1000</nro><xBairro>Bela Vista</xBairro></end></toma><serv><cServ><cTribNac>171901</cTribNac>"
           "<xDescServ>Consultoria mensal</xDescServ><cNBS>113022100</cNBS></cServ></serv><valores><vServPrest>"
           "<vServ>" +
           v_serv +
           "</vServ></vServPrest><trib><tribMun><tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN>"
           "</tribMun></trib></valores></infDPS></DPS></infNFSe></NFSe>";
}

std::string evento_adn(const std::string& chave, const std::string& codigo, const std::string& descricao)
{
    return R"(<?xml version="1.0" encoding="utf-8"?><evento versao="1.01" xmlns="http://www.sped.fazenda.gov.br/nfse">)"
           R"(<infEvento Id="EVT)" +
           chave + codigo.substr(1) +
           R"(001"><verAplic>AdnFalsa_1.0</verAplic><ambGer>1</ambGer><nSeqEvento>1</nSeqEvento>)"
           "<dhProc>2026-10-05T18:14:40-03:00</dhProc><nDFSe>0</nDFSe>"
           R"(<pedRegEvento xmlns="http://www.sped.fazenda.gov.br/nfse" versao="1.01"><infPedReg Id="PRE)" +
           chave + codigo.substr(1) +
           R"("><tpAmb>1</tpAmb><verAplic>teste</verAplic><dhEvento>2026-10-05T18:14:39-03:00</dhEvento>)"
           "<CNPJAutor>11222333000181</CNPJAutor><chNFSe>" +
           chave + "</chNFSe><" + codigo + "><xDesc>" + descricao +
           "</xDesc><cMotivo>1</cMotivo><xMotivo>Erro na emissão.</xMotivo></" + codigo +
           "></infPedReg></pedRegEvento></infEvento></evento>";
}

AdnFalsa::AdnFalsa(SefinFalsa& servidor) : servidor_(servidor)
{
    servidor_.adicionar_rota("GET", std::string(ROTA_ADN) + "/([^/]+)",
                             [this](const RequisicaoRecebida& pedido, const std::smatch& partes) {
                                 return pagina(pedido, partes[1].str());
                             });
}

long long AdnFalsa::acrescentar(const std::string& cnpj, const std::string& tipo, const std::string& chave,
                                const std::string& xml)
{
    const std::lock_guard trava(mutex_);
    auto& fila = documentos_[cnpj];
    const long long nsu = fila.empty() ? 1 : fila.back().nsu + 1;
    fila.push_back({nsu, tipo, chave, xml, nfse_motor::gzip_base64(xml)});
    return nsu;
}

long long AdnFalsa::acrescentar_nota(const std::string& cnpj, const NotaAdn& nota)
{
    return acrescentar(cnpj, "NFSE", nota.chave_de_acesso(), nota.xml());
}

long long AdnFalsa::acrescentar_evento(const std::string& cnpj, const std::string& chave, const std::string& codigo,
                                       const std::string& descricao)
{
    return acrescentar(cnpj, "EVENTO", chave, evento_adn(chave, codigo, descricao));
}

void AdnFalsa::acrescentar_enchimento(const std::string& cnpj, int quantos)
{
    for (int i = 0; i < quantos; ++i) {
        NotaAdn nota;
        nota.numero = std::to_string(900000 + i);
        nota.cnpj_emitente = cnpj;
        nota.d_compet = "2001-01-10";
        acrescentar_nota(cnpj, nota);
    }
}

void AdnFalsa::roteirizar(const std::string& cnpj, RespostaFalsa resposta)
{
    const std::lock_guard trava(mutex_);
    roteiro_[cnpj].push_back(std::move(resposta));
}

void AdnFalsa::nsu_como_texto(bool sim)
{
    const std::lock_guard trava(mutex_);
    nsu_texto_ = sim;
}

std::vector<DocumentoAdn> AdnFalsa::documentos(const std::string& cnpj) const
{
    const std::lock_guard trava(mutex_);
    const auto fila = documentos_.find(cnpj);
    return fila == documentos_.end() ? std::vector<DocumentoAdn>{} : fila->second;
}

std::vector<long long> AdnFalsa::nsus_pedidos() const
{
    const std::lock_guard trava(mutex_);
    return nsus_pedidos_;
}

std::string AdnFalsa::corpo_da_pagina(const std::vector<DocumentoAdn>& documentos, bool nsu_texto,
                                      const std::string& ambiente)
{
    json corpo = cabecalho_resposta("DOCUMENTOS_LOCALIZADOS", ambiente);
    for (const DocumentoAdn& doc : documentos) {
        json item{{"NSU", nsu_texto ? json(std::to_string(doc.nsu)) : json(doc.nsu)},
                  {"ChaveAcesso", doc.chave},
                  {"TipoDocumento", doc.tipo},
                  {"ArquivoXml", doc.arquivo.empty() ? nfse_motor::gzip_base64(doc.xml) : doc.arquivo},
                  {"DataHoraGeracao", "2026-10-05T18:14:40"}};
        if (doc.tipo == "EVENTO")
            item["TipoEvento"] = "CANCELAMENTO";
        corpo["LoteDFe"].push_back(std::move(item));
    }
    return corpo.dump();
}

RespostaFalsa AdnFalsa::pagina(const RequisicaoRecebida& pedido, const std::string& nsu_texto)
{
    const long long nsu = std::stoll(nsu_texto);
    const std::string cnpj = parametro(pedido.consulta, "cnpjConsulta");
    if (!servidor_.pode_agir_por(pedido.cnpj_cliente, cnpj)) {
        json corpo = cabecalho_resposta("REJEICAO", pedido.ambiente);
        corpo["Erros"].push_back({{"Descricao", "Certificado sem acesso aos documentos do CNPJ consultado."}});
        return RespostaFalsa{403, corpo.dump(), "application/json", {}, false, false, {}};
    }
    std::vector<DocumentoAdn> lote;
    bool texto = false;
    {
        const std::lock_guard trava(mutex_);
        nsus_pedidos_.push_back(nsu);
        if (auto roteiro = roteiro_.find(cnpj); roteiro != roteiro_.end() && !roteiro->second.empty()) {
            RespostaFalsa resposta = std::move(roteiro->second.front());
            roteiro->second.pop_front();
            return resposta;
        }
        texto = nsu_texto_;
        const auto fila = documentos_.find(cnpj);
        if (fila != documentos_.end())
            for (const DocumentoAdn& doc : fila->second)
                if (doc.nsu > nsu && lote.size() < TAMANHO_PAGINA)
                    lote.push_back(doc);
    }
    if (parametro(pedido.consulta, "lote") != "true" || cnpj.size() != 14)
        return RespostaFalsa{400,
                             R"({"StatusProcessamento":"REJEICAO","Erros":[{"Codigo":"E2201"}]})",
                             "application/json",
                             {},
                             false,
                             false,
                             {}};
    if (lote.empty()) {
        json corpo = cabecalho_resposta("NENHUM_DOCUMENTO_LOCALIZADO", pedido.ambiente);
        corpo["Erros"].push_back({{"Codigo", "E2215"}, {"Descricao", "Nenhum documento localizado."}});
        return RespostaFalsa{404, corpo.dump(), "application/json", {}, false, false, {}};
    }
    return RespostaFalsa{200, corpo_da_pagina(lote, texto, pedido.ambiente), "application/json", {}, false, false, {}};
}

} // namespace lumeva::teste
