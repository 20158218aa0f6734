#pragma once

// A small NFS-e document for the edge cases: every part can be swapped.

#include <filesystem>
#include <map>
#include <string>

namespace lumeva::teste {

struct NotaTeste {
    std::string id = R"( Id="NFS41048082211222333000181000000000000725030000000001")";
    std::string n_extra = "<xLocIncid>Cascavel</xLocIncid><xTribNac>Consultoria em informática</xTribNac>";
    std::string codigos_n; // ambGer, cStat
    std::string dh_proc = "<dhProc>2025-03-07T14:05:09-03:00</dhProc>";
    std::string emit_doc = "<CNPJ>11222333000181</CNPJ>";
    std::string emit_endereco = "<xLgr>Rua Paraná</xLgr><nro>1200</nro><xBairro>Centro</xBairro>";
    std::string emit_local = "<cMun>4104808</cMun><UF>PR</UF><CEP>85810010</CEP>";
    std::string emit_extra = "<fone>4533334444</fone><email>contato@prestador.com.br</email>";
    std::string nv = "<valores><vLiq>1500.00</vLiq></valores>";
    std::string ibscbs_n;
    std::string tp_amb; // before dhEmi
    std::string dh_emi = "<dhEmi>2025-03-07T14:00:00-03:00</dhEmi>";
    std::string d_compet = "<dCompet>2025-03-07</dCompet>";
    std::string reg_trib = "<opSimpNac>1</opSimpNac>";
    std::string toma = "<toma><CNPJ>91712343000134</CNPJ><xNome>Cliente S.A.</xNome><end><endNac><cMun>3550308</cMun>"
                       "<CEP>01310100</CEP></endNac><xLgr>Avenida Paulista</xLgr><nro>1000</nro>"
                       "<xBairro>Bela Vista</xBairro></end></toma>";
    std::string tp_emit;   // after dCompet
    std::string apos_toma; // indDest, dest, interm
    std::string descricao = "<xDescServ>Consultoria mensal</xDescServ>";
    std::string v_serv = "<vServ>1500.00</vServ>";
    std::string trib = "<tribMun><tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN></tribMun>";
    std::string ibscbs_d;
    bool sem_valores_dps = false;

    std::string xml() const
    {
        const auto valores =
            sem_valores_dps ? std::string()
                            : "<valores><vServPrest>" + v_serv + "</vServPrest><trib>" + trib + "</trib></valores>";
        return R"(<?xml version="1.0" encoding="UTF-8"?>)"
               R"(<NFSe xmlns="http://www.sped.fazenda.gov.br/nfse" versao="1.01"><infNFSe)" +
               id + "><xLocEmi>Cascavel</xLocEmi><xLocPrestacao>Cascavel</xLocPrestacao><nNFSe>7</nNFSe>" + n_extra +
               codigos_n + dh_proc + "<emit>" + emit_doc + "<xNome>Prestador Ltda</xNome><enderNac>" + emit_endereco +
               emit_local + "</enderNac>" + emit_extra + "</emit>" + nv + ibscbs_n +
               R"(<DPS versao="1.01"><infDPS Id="DPS1">)" + tp_amb + dh_emi + "<serie>1</serie><nDPS>15</nDPS>" +
               d_compet + tp_emit + "<prest><CNPJ>11222333000181</CNPJ><regTrib>" + reg_trib + "</regTrib></prest>" +
               toma + apos_toma + "<serv><cServ><cTribNac>171901</cTribNac>" + descricao +
               "<cNBS>113022100</cNBS></cServ></serv>" + valores + ibscbs_d + "</infDPS></DPS></infNFSe></NFSe>";
    }
};

} // namespace lumeva::teste
