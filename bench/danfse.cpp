// One DANFSe page end to end: XML parse, template read, layout, PDF written.

#include "danfse/gerar_pdf_danfse.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr const char* NOTA = R"(<?xml version="1.0" encoding="utf-8"?>
<NFSe versao="1.01" xmlns="http://www.sped.fazenda.gov.br/nfse"><infNFSe Id="NFS33033021211222333000181000000000002026010000020000">
<xLocEmi>Niterói</xLocEmi><xLocPrestacao>Niterói</xLocPrestacao><nNFSe>20</nNFSe><cLocIncid>3303302</cLocIncid>
<xLocIncid>Niterói</xLocIncid><xTribNac>Desenvolvimento e licenciamento de programas de computador customizáveis.</xTribNac>
<cStat>100</cStat><dhProc>2026-01-15T14:30:00-03:00</dhProc>
<emit><CNPJ>11222333000181</CNPJ><IM>987654</IM><xNome>EMPRESA EXEMPLO DESENVOLVIMENTO LTDA</xNome>
<enderNac><xLgr>Rua Visconde do Rio Branco</xLgr><nro>100</nro><xBairro>Centro</xBairro><cMun>3303302</cMun><UF>RJ</UF>
<CEP>24020005</CEP></enderNac><fone>2130001234</fone><email>financeiro@example.org</email></emit>
<valores><vBC>1350.00</vBC><pAliqAplic>2.00</pAliqAplic><vISSQN>27.00</vISSQN><vLiq>1292.75</vLiq></valores>
<IBSCBS><cLocalidadeIncid>3303302</cLocalidadeIncid><xLocalidadeIncid>Niterói</xLocalidadeIncid><valores><vBC>1350.00</vBC>
<uf><pIBSUF>10.00</pIBSUF><pRedAliqUF>10.00</pRedAliqUF><pAliqEfetUF>9.00</pAliqEfetUF></uf>
<mun><pIBSMun>2.00</pIBSMun><pRedAliqMun>10.00</pRedAliqMun><pAliqEfetMun>1.80</pAliqEfetMun></mun>
<fed><pCBS>8.80</pCBS><pRedAliqCBS>10.00</pRedAliqCBS><pAliqEfetCBS>7.92</pAliqEfetCBS></fed></valores>
<totCIBS><gIBS><vIBSTot>145.80</vIBSTot><gIBSUFTot><vIBSUF>121.50</vIBSUF></gIBSUFTot><gIBSMunTot><vIBSMun>24.30</vIBSMun>
</gIBSMunTot></gIBS><gCBS><vCBS>106.92</vCBS></gCBS></totCIBS></IBSCBS>
<DPS versao="1.01"><infDPS Id="DPS330330211222333000181202601000000000000006"><tpAmb>2</tpAmb>
<dhEmi>2026-01-15T14:00:00-03:00</dhEmi><serie>20261</serie><nDPS>6</nDPS><dCompet>2026-01-15</dCompet>
<prest><CNPJ>11222333000181</CNPJ><regTrib><opSimpNac>1</opSimpNac></regTrib></prest>
<toma><CNPJ>91712343000134</CNPJ><xNome>CLIENTE FICTICIO COMERCIO S.A.</xNome><end><endNac><cMun>3550308</cMun>
<CEP>01310100</CEP></endNac><xLgr>Avenida Paulista</xLgr><nro>1000</nro><xBairro>Bela Vista</xBairro></end></toma>
<serv><cServ><cTribNac>010700</cTribNac><xDescServ>Desenvolvimento de sistema de gestão empresarial conforme contrato
nº 2026-001: levantamento de requisitos, modelagem, implementação, testes automatizados e implantação em produção,
com suporte técnico mensal incluso e treinamento da equipe do cliente.</xDescServ><cNBS>115021000</cNBS></cServ></serv>
<valores><vServPrest><vServ>1500.00</vServ></vServPrest><trib><tribMun><tribISSQN>1</tribISSQN><tpRetISSQN>2</tpRetISSQN>
</tribMun><tribFed><piscofins><CST>01</CST><vPis>9.75</vPis><vCofins>45.00</vCofins></piscofins><vRetCP>15.00</vRetCP>
<vRetIRRF>22.50</vRetIRRF><vRetCSLL>15.00</vRetCSLL></tribFed><totTrib><pTotTrib><pTotTribFed>4.50</pTotTribFed>
<pTotTribEst>0.10</pTotTribEst><pTotTribMun>2.00</pTotTribMun></pTotTrib></totTrib></trib></valores>
<IBSCBS><cIndOp>110001</cIndOp><valores><trib><gIBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib></gIBSCBS></trib>
</valores></IBSCBS></infDPS></DPS></infNFSe></NFSe>
)";

void medir_pagina(benchmark::State& state, const std::string& nota)
{
    const auto pasta = std::filesystem::temp_directory_path() / "lumeva_bench_danfse";
    std::filesystem::create_directories(pasta);
    const auto xml = pasta / "nota.xml";
    std::ofstream(xml, std::ios::binary) << nota;
    const auto pdf = pasta / "nota.pdf";
    // The first page of a run also loads the municipality table, once per process.
    lumeva::gerar_pdf_danfse::gerar_pdf(xml, pdf);
    for (auto _ : state)
        benchmark::DoNotOptimize(lumeva::gerar_pdf_danfse::gerar_pdf(xml, pdf));
    state.counters["bytes_pdf"] = static_cast<double>(std::filesystem::file_size(pdf));
    std::filesystem::remove_all(pasta);
}

void BM_PaginaDanfse(benchmark::State& state)
{
    medir_pagina(state, NOTA);
}
BENCHMARK(BM_PaginaDanfse)->Unit(benchmark::kMillisecond);

// The fullest page: recipient and intermediary blocks pushing the page down,
// and a taker's name cut to its column.
void BM_PaginaDanfseComDestinatarioEIntermediario(benchmark::State& state)
{
    std::string nota = NOTA;
    const std::string parte = "<CNPJ>60316817000103</CNPJ><IM>123</IM><xNome>PARTE FICTICIA S.A.</xNome><end><endNac>"
                              "<cMun>3304557</cMun><CEP>20040030</CEP></endNac><xLgr>Avenida Rio Branco</xLgr>"
                              "<nro>50</nro><xBairro>Centro</xBairro></end><fone>2122223333</fone>"
                              "<email>contato@example.org</email>";
    nota.insert(nota.find("</toma>") + 7,
                "<indDest>1</indDest><dest>" + parte + "</dest><interm>" + parte + "</interm>");
    const std::string tomador = "CLIENTE FICTICIO COMERCIO S.A.";
    nota.replace(nota.find(tomador), tomador.size(), std::string(150, 'N'));
    medir_pagina(state, nota);
}
BENCHMARK(BM_PaginaDanfseComDestinatarioEIntermediario)->Unit(benchmark::kMillisecond);

} // namespace
