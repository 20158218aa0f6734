/*
 * Checks the DANFSE data extraction, which reads an NFS-e XML file into a DadosDanfse record of
 * display-ready strings, optional blocks and flags. Some tests read fixed sample files from the
 * test data folder, and others build a note from NotaTeste fragments, write it to a temporary file
 * and extract it through the Extracao fixture. The expected strings pin the display rules:
 * Brazilian money and percent formatting, masked documents, IBGE codes and CEPs, "-" for absent
 * values, and raw codes when the schema gives no description. The remaining tests require a
 * lumeva::ErroValidacao whose message names the missing or invalid item for broken notes,
 * malformed XML and missing files.
 */
#include "danfse/gerar_pdf_danfse.hpp"

#include "nota_teste.hpp"
#include "support/ambiente.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace danfse = lumeva::gerar_pdf_danfse;
using lumeva::teste::NotaTeste;

namespace {

// Builds the path of a named sample under the "danfse" subfolder of the shared test data
// directory; the file is not checked for existence here.
std::filesystem::path amostra(const char* nome)
{
    return lumeva::teste::dados_de_teste() / "danfse" / nome;
}

// Fixture for tests that build notes in code: each test gets its own temporary folder, and every
// extraction goes through a real file on disk, as in production.
class Extracao : public ::testing::Test {
protected:
    // Writes the note's XML over the same "nota.xml" each time, so a test may call this repeatedly
    // on changed notes; each call reads only the latest content.
    danfse::DadosDanfse extrair(const NotaTeste& nota)
    {
        const auto caminho = pasta_.caminho() / "nota.xml";
        lumeva::teste::escrever_arquivo(caminho, nota.xml());
        return danfse::extrair_dados(caminho);
    }

    // Returns the validation message, or the sentinel "(sem erro)" when extraction succeeds, so
    // callers can search it for an expected fragment and get a readable failure either way.
    // Exceptions of any other type are not caught and fail the test.
    std::string erro_de(const NotaTeste& nota)
    {
        try {
            extrair(nota);
        } catch (const lumeva::ErroValidacao& erro) {
            return erro.what();
        }
        return "(sem erro)";
    }

    // Owns the temporary folder for the fixture's lifetime; files written into it by different
    // tests do not collide.
    lumeva::teste::PastaTemporaria pasta_;
};

} // namespace

// Full check of a synthetic sample carrying the IBS/CBS group, covering header, parties, ISSQN
// values, federal taxes and the IBS/CBS block.
TEST(ExtracaoAmostras, NotaComIbsCbsTemTodosOsCampos)
{
    const auto d = danfse::extrair_dados(amostra("nfse-v1.01-nt009-layout-synthetic.xml"));
    // The access key is copied verbatim, without grouping or masking.
    EXPECT_EQ(d.chave, "33033021211222333000181000000000002026010000020000");
    EXPECT_EQ(d.numero_nfse, "20");
    EXPECT_EQ(d.competencia, "15/01/2026");
    EXPECT_EQ(d.dh_emissao_nfse, "15/01/2026 14:30:00");
    EXPECT_EQ(d.dh_emissao_dps, "15/01/2026 14:00:00");
    EXPECT_EQ(d.finalidade, "NFS-e regular");
    EXPECT_EQ(d.prest_doc, "11.222.333/0001-81");
    EXPECT_EQ(d.prest_fone, "(21) 3000-1234");
    EXPECT_EQ(d.prest_municipio_uf, "Niterói / RJ");
    // IBGE code 3303302 shows as two digits, a dot and the rest ("33.03302"); CEP 24020005 shows
    // as "24.020-005".
    EXPECT_EQ(d.prest_ibge_cep, "33.03302 / 24.020-005");
    EXPECT_EQ(d.prest_endereco, "Rua Visconde do Rio Branco, 100, Centro");
    EXPECT_EQ(d.prest_email, "FINANCEIRO@EXAMPLE.ORG");
    EXPECT_EQ(d.tomador_doc, "91.712.343/0001-34");
    EXPECT_EQ(d.tomador_cidade_uf, "São Paulo / SP");
    EXPECT_EQ(d.tomador_ibge_cep, "35.50308 / 01.310-100");
    EXPECT_EQ(d.tomador_endereco, "Avenida Paulista, 1000, Bela Vista");
    EXPECT_EQ(d.ctribnac, "01.07.00");
    EXPECT_EQ(d.nbs, "-");
    EXPECT_EQ(d.local_prestacao_uf, "Niterói / RJ / -");
    EXPECT_EQ(d.descricao, "Desenvolvimento de sistema de gestão empresarial - Contrato #2026-001");
    // The raw value keeps the XML decimal form, while valor_fmt applies the Brazilian format with
    // a dot for thousands and a comma for decimals.
    EXPECT_EQ(d.valor, "1500.00");
    EXPECT_EQ(d.valor_fmt, "R$ 1.500,00");
    EXPECT_EQ(d.retencao_issqn, "Retido pelo Tomador");
    // Base 1.350,00 is the 1.500,00 service value less the 150,00 deductions, and 2,00 % of it
    // gives the 27,00 ISSQN expected below.
    EXPECT_EQ(d.bc_issqn, "R$ 1.350,00");
    EXPECT_EQ(d.aliquota_aplicada, "2,00 %");
    EXPECT_EQ(d.issqn_apurado, "R$ 27,00");
    EXPECT_EQ(d.total_deducoes, "R$ 150,00");
    EXPECT_EQ(d.total_retencoes, "R$ 0,00");
    EXPECT_EQ(d.valor_liquido, "R$ 1.292,75");
    EXPECT_EQ(d.totais_aproximados, "Totais aproximados dos Tributos cfe. Lei nº 12.741/2012: Federais: R$ 67,50; "
                                    "Estaduais: R$ 1,50; Municipais: R$ 30,00;");
    EXPECT_EQ(d.irrf, "R$ 22,50");
    EXPECT_EQ(d.contrib_prev, "R$ 15,00");
    EXPECT_EQ(d.csll, "R$ 15,00");
    EXPECT_EQ(d.pis, "R$ 9,75");
    EXPECT_EQ(d.cofins, "R$ 45,00");
    EXPECT_EQ(d.desc_contrib_sociais, "-");

    // ASSERT stops the test here if the block is absent, so the dereference below never touches an
    // empty optional.
    ASSERT_TRUE(d.ibscbs);
    const auto& i = *d.ibscbs;
    EXPECT_EQ(i.cst_cclasstrib, "000 / 000001");
    EXPECT_EQ(i.indicador_operacao, "110001 / 33.03302 / Niterói / RJ");
    EXPECT_EQ(i.exclusoes_base, "R$ 150,00");
    EXPECT_EQ(i.base_apos_exclusoes, "R$ 1.350,00");
    // The expected figures agree with each other: the state rate 10 % reduced by 10 % is 9 %, and
    // 1.350,00 x 9 % = 121,50; the municipal 2 % becomes 1,80 %, giving 24,30; the IBS total is
    // 145,80.
    EXPECT_EQ(i.red_aliq, "10,00 % / 10,00 % / 10,00 %");
    EXPECT_EQ(i.aliq_ibs_uf_mun, "10,00 % / 2,00 %");
    EXPECT_EQ(i.aliq_efet_mun_ibs, "1,80 %");
    EXPECT_EQ(i.valor_apurado_mun_ibs, "R$ 24,30");
    EXPECT_EQ(i.aliq_efet_est_ibs, "9,00 %");
    EXPECT_EQ(i.valor_apurado_est_ibs, "R$ 121,50");
    EXPECT_EQ(i.valor_total_ibs, "R$ 145,80");
    // CBS 8,80 % reduced by 10 % is 7,92 %, and 1.350,00 x 7,92 % = 106,92; adding the 145,80 of
    // IBS gives the 252,72 grand total.
    EXPECT_EQ(i.aliq_cbs, "8,80 %");
    EXPECT_EQ(i.aliq_efet_cbs, "7,92 %");
    EXPECT_EQ(i.valor_total_cbs, "R$ 106,92");
    EXPECT_EQ(i.total_ibscbs, "R$ 252,72");
}

// Sample from a Simples Nacional taxpayer whose taker has a CPF but no address, and with no
// IBS/CBS group.
TEST(ExtracaoAmostras, SimplesNacionalComPercentualUnicoETomadorSemEndereco)
{
    const auto d = danfse::extrair_dados(amostra("nfse-v1.00-homolog-signed.xml"));
    EXPECT_EQ(d.texto_simples_nacional, "Optante - Microempresa ou Empresa de ...");
    // Also compares the length, so a match cannot come from extra characters hidden after the
    // expected text.
    EXPECT_EQ(d.texto_simples_nacional.size(), std::string("Optante - Microempresa ou Empresa de ...").size());
    EXPECT_EQ(d.texto_regime_apuracao, danfse::TEXTO_REGIME_APURACAO_SN);
    // With only a Simples Nacional percentage, a single entry is shown with the amount followed by
    // the percentage in parentheses.
    EXPECT_EQ(d.totais_aproximados,
              "Totais aproximados dos Tributos cfe. Lei nº 12.741/2012: Simples Nacional: R$ 11,50 (5,00 %);");
    EXPECT_EQ(d.tomador_doc, "769.205.002-30");
    // Every taker location field falls back to "-" when the address group is absent; the document
    // alone is still shown.
    EXPECT_EQ(d.tomador_cidade_uf, "-");
    EXPECT_EQ(d.tomador_ibge_cep, "-");
    EXPECT_EQ(d.tomador_endereco, "-");
    EXPECT_EQ(d.finalidade, "-");
    EXPECT_EQ(d.nbs, "1.2301.21.00");
    EXPECT_EQ(d.irrf, "-");
    EXPECT_FALSE(d.ibscbs);
}

// A note without a computed ISSQN base: the base shows the service value, while rate and tax stay
// "-".
TEST(ExtracaoAmostras, SemBaseCalculadaUsaOValorDoServico)
{
    const auto d = danfse::extrair_dados(amostra("nfse-v1.01-cstat107-signed.xml"));
    EXPECT_EQ(d.bc_issqn, "R$ 872,71");
    EXPECT_EQ(d.aliquota_aplicada, "-");
    EXPECT_EQ(d.issqn_apurado, "-");
    // With no separate base, deductions come to zero rather than "-".
    EXPECT_EQ(d.total_deducoes, "R$ 0,00");
    EXPECT_EQ(d.texto_simples_nacional, "Não optante");
    EXPECT_EQ(d.texto_regime_apuracao, "-");
    // Without approximate tax data in the sample, all three spheres show R$ 0,00 here.
    EXPECT_EQ(d.totais_aproximados, "Totais aproximados dos Tributos cfe. Lei nº 12.741/2012: Federais: R$ 0,00; "
                                    "Estaduais: R$ 0,00; Municipais: R$ 0,00;");
    EXPECT_EQ(d.tomador_cidade_uf, "Belo Horizonte / MG");
}

// Sample with the complete IBS/CBS group and federal withholdings.
TEST(ExtracaoAmostras, GrupoIbsCbsCompletoComRetencoes)
{
    const auto d = danfse::extrair_dados(amostra("nfse-v1.01-ibscbs.xml"));
    EXPECT_EQ(d.total_retencoes, "R$ 615,00");
    EXPECT_EQ(d.desc_contrib_sociais, "2 - PIS/COFINS Não Retidos");
    EXPECT_EQ(d.finalidade, "NFS-e regular"); // read from the DPS IBSCBS group
    EXPECT_TRUE(d.ibscbs);
}

// A truncated or damaged file must produce a single validation message that states the problem and
// the remedy and, of the parser's report, keeps only the line number.
TEST(ExtracaoAmostras, XmlMalFormadoEhRecusadoComMensagem)
{
    try {
        danfse::extrair_dados(amostra("nfse-v1.01-ibscbs-not-wellformed.xml"));
        // FAIL() returns from the test at once, so reaching it means no exception was thrown.
        FAIL() << "sem erro";
    } catch (const lumeva::ErroValidacao& erro) {
        // What happened and what to do; of the parser's own report only the line.
        EXPECT_TRUE(std::regex_match(erro.what(), std::regex(R"(O arquivo ".*" não é um XML válido: pode estar )"
                                                             R"(incompleto ou danificado\. Baixe o XML da nota de )"
                                                             R"(novo e tente outra vez\. \(linha \d+\))")))
            << erro.what();
    }
}

// Foreign taker: the NIF is not shown as a Brazilian document, and the foreign city, region and
// postal code are not used for the city and IBGE/CEP slots.
TEST_F(Extracao, TomadorComEnderecoNoExteriorMostraRuaNumeroEBairro)
{
    NotaTeste nota;
    nota.toma = "<toma><NIF>123456789</NIF><xNome>Foreign Inc.</xNome><end><endExt><cPais>US</cPais>"
                "<cEndPost>10001</cEndPost><xCidade>New York</xCidade><xEstProvReg>NY</xEstProvReg></endExt>"
                "<xLgr>Fifth Avenue</xLgr><nro>350</nro><xBairro>Midtown</xBairro></end></toma>";
    const auto d = extrair(nota);
    EXPECT_EQ(d.tomador_doc, "-");
    EXPECT_EQ(d.tomador_nome, "Foreign Inc.");
    EXPECT_EQ(d.tomador_cidade_uf, "-");
    EXPECT_EQ(d.tomador_ibge_cep, "-");
    // Street, number and district are joined with ", " even when the address lives under endExt.
    EXPECT_EQ(d.tomador_endereco, "Fifth Avenue, 350, Midtown");
}

// Clearing the fragment removes the whole toma element from the generated note.
TEST_F(Extracao, SemTomadorTodosOsCamposDoTomadorSaoTraco)
{
    NotaTeste nota;
    nota.toma.clear();
    const auto d = extrair(nota);
    for (const auto& campo :
         {d.tomador_doc, d.tomador_nome, d.tomador_cidade_uf, d.tomador_ibge_cep, d.tomador_endereco})
        EXPECT_EQ(campo, "-");
}

// A municipality code missing from the lookup table does not stop extraction; the code is still
// formatted, and the name and UF show "?".
TEST_F(Extracao, MunicipioDoTomadorForaDaTabelaMostraInterrogacao)
{
    NotaTeste nota;
    nota.toma =
        "<toma><CPF>52998224725</CPF><end><endNac><cMun>9999999</cMun><CEP>01310100</CEP></endNac></end></toma>";
    const auto d = extrair(nota);
    EXPECT_EQ(d.tomador_doc, "529.982.247-25");
    EXPECT_EQ(d.tomador_cidade_uf, "? / ?");
    EXPECT_EQ(d.tomador_ibge_cep, "99.99999 / 01.310-100");
    EXPECT_EQ(d.tomador_endereco, "-");
}

// Only opSimpNac 3 is shown as an opted-in Simples Nacional taxpayer, and only then does the
// regime text appear; values 1, 2 and an absent element all give "Não optante" and "-".
TEST_F(Extracao, RegimeDoSimplesNacional)
{
    const std::string optante = "Optante - Microempresa ou Empresa de ...";
    const struct {
        std::string reg_trib, simples, regime;
    } casos[] = {
        {"<opSimpNac>1</opSimpNac>", "Não optante", "-"},
        {"<opSimpNac>2</opSimpNac>", "Não optante", "-"},
        {"<opSimpNac>3</opSimpNac>", optante, std::string(danfse::TEXTO_REGIME_APURACAO_SN)},
        {"", "Não optante", "-"},
    };
    // Each case starts from a fresh default note, so changes made in one iteration never reach the
    // next.
    for (const auto& caso : casos) {
        NotaTeste nota;
        nota.reg_trib = caso.reg_trib;
        const auto d = extrair(nota);
        EXPECT_EQ(d.texto_simples_nacional, caso.simples) << caso.reg_trib;
        EXPECT_EQ(d.texto_regime_apuracao, caso.regime) << caso.reg_trib;
    }
}

// Only tpRetISSQN 2 maps to withholding by the taker; 1, 3 and an absent element all read "Não
// Retido".
TEST_F(Extracao, RetencaoDoIssqn)
{
    const std::pair<std::string, std::string> casos[] = {
        {"<tpRetISSQN>1</tpRetISSQN>", "Não Retido"},
        {"<tpRetISSQN>2</tpRetISSQN>", "Retido pelo Tomador"},
        {"<tpRetISSQN>3</tpRetISSQN>", "Não Retido"},
        {"", "Não Retido"},
    };
    for (const auto& [item, texto] : casos) {
        NotaTeste nota;
        // tribISSQN is set to 1 so that the retention element is the only thing that changes
        // between cases.
        nota.trib = "<tribMun><tribISSQN>1</tribISSQN>" + item + "</tribMun>";
        EXPECT_EQ(extrair(nota).retencao_issqn, texto) << item;
    }
}

// With vBC 1.000,00 and a 1.500,00 service value, deductions are shown as the difference, 500,00.
TEST_F(Extracao, BaseCalculadaDaDeducoesEAliquota)
{
    NotaTeste nota;
    nota.nv = "<valores><vBC>1000.00</vBC><pAliqAplic>5.00</pAliqAplic><vISSQN>50.00</vISSQN>"
              "<vTotalRet>12.5</vTotalRet></valores>";
    const auto d = extrair(nota);
    EXPECT_EQ(d.bc_issqn, "R$ 1.000,00");
    EXPECT_EQ(d.total_deducoes, "R$ 500,00");
    EXPECT_EQ(d.aliquota_aplicada, "5,00 %");
    EXPECT_EQ(d.issqn_apurado, "R$ 50,00");
    // The value 12.5, with a single decimal digit, is still padded to two decimals.
    EXPECT_EQ(d.total_retencoes, "R$ 12,50");
    EXPECT_EQ(d.valor_liquido, "R$ 1.500,00"); // no vLiq: the service value
}

// Approximate taxes can be given as amounts or percentages of the service value; an amount takes
// precedence over a percentage for the same sphere.
TEST_F(Extracao, TributosAproximadosPorValorOuPercentual)
{
    const std::string abertura = "Totais aproximados dos Tributos cfe. Lei nº 12.741/2012: ";
    // Case one: the federal amount 123,40 wins over the 50 % given for the same sphere, and the
    // municipal 2 % of 1.500,00 becomes 30,00. Case two: the Simples Nacional 6 % gives 90,00 and
    // the federal amount is not listed. Cases three and four: indTotTrib 0 or no group leaves
    // every sphere at "-".
    const std::pair<std::string, std::string> casos[] = {
        {"<totTrib><vTotTrib><vTotTribFed>123.4</vTotTribFed></vTotTrib>"
         "<pTotTrib><pTotTribFed>50</pTotTribFed><pTotTribMun>2</pTotTribMun></pTotTrib></totTrib>",
         "Federais: R$ 123,40; Estaduais: -; Municipais: R$ 30,00;"},
        {"<totTrib><vTotTrib><vTotTribFed>1</vTotTribFed></vTotTrib><pTotTribSN>6</pTotTribSN></totTrib>",
         "Simples Nacional: R$ 90,00 (6,00 %);"},
        {"<totTrib><indTotTrib>0</indTotTrib></totTrib>", "Federais: -; Estaduais: -; Municipais: -;"},
        {"", "Federais: -; Estaduais: -; Municipais: -;"},
    };
    for (const auto& [tot_trib, texto] : casos) {
        NotaTeste nota;
        // The tribMun group is kept in front so that only the totTrib group varies.
        nota.trib = "<tribMun><tribISSQN>1</tribISSQN></tribMun>" + tot_trib;
        EXPECT_EQ(extrair(nota).totais_aproximados, abertura + texto) << tot_trib;
    }
}

// An emitter without an address gives an empty address string, not "-", and a phone containing a
// space is kept exactly as written.
TEST_F(Extracao, EmitenteSemEnderecoEFoneComEspaco)
{
    NotaTeste nota;
    nota.emit_endereco.clear();
    nota.emit_extra = "<fone>45 33334444</fone>";
    auto d = extrair(nota);
    EXPECT_EQ(d.prest_endereco, "");
    EXPECT_EQ(d.prest_fone, "45 33334444");
    EXPECT_EQ(d.prest_email, "-");
    // The same fixture file is rewritten, so the second extraction sees the note without the
    // phone.
    nota.emit_extra.clear();
    d = extrair(nota);
    EXPECT_EQ(d.prest_fone, "-");
}

// Emitter identified by CPF, with the fragment that carries the national tax code description
// removed.
TEST_F(Extracao, EmitentePorCpfSemNumeroNemSerie)
{
    NotaTeste nota;
    nota.emit_doc = "<CPF>52998224725</CPF>";
    nota.n_extra.clear();
    const auto d = extrair(nota);
    EXPECT_EQ(d.prest_doc, "529.982.247-25");
    // A missing description leaves an empty string rather than "-".
    EXPECT_EQ(d.xtribnac, "");
    EXPECT_EQ(d.local_incidencia_uf, "- / PR / -");
}

// The IBS/CBS block is built only when both the NFS-e group and the DPS group are present; either
// one alone yields no block.
TEST_F(Extracao, IbsCbsSoExisteComOsDoisGrupos)
{
    const std::string grupo_n = "<IBSCBS><valores><vBC>1000</vBC></valores></IBSCBS>";
    const std::string grupo_d = "<IBSCBS><cIndOp>110001</cIndOp></IBSCBS>";
    NotaTeste so_nfse;
    so_nfse.ibscbs_n = grupo_n;
    EXPECT_FALSE(extrair(so_nfse).ibscbs);
    NotaTeste so_dps;
    so_dps.ibscbs_d = grupo_d;
    EXPECT_FALSE(extrair(so_dps).ibscbs);

    NotaTeste ambos;
    ambos.ibscbs_n = "<IBSCBS><valores><vBC>1000</vBC><fed><pCBS>0.9</pCBS></fed></valores>"
                     "<totCIBS><gCBS><vCBS>9.00</vCBS></gCBS></totCIBS></IBSCBS>";
    ambos.ibscbs_d = "<IBSCBS><cIndOp>110001</cIndOp><valores><trib><gIBSCBS><CST>000</CST>"
                     "<cClassTrib>000001</cClassTrib></gIBSCBS></trib></valores></IBSCBS>";
    const auto d = extrair(ambos);
    ASSERT_TRUE(d.ibscbs);
    EXPECT_EQ(d.ibscbs->cst_cclasstrib, "000 / 000001");
    EXPECT_EQ(d.ibscbs->indicador_operacao, "110001 / - / - / PR");
    // The 500,00 exclusions are again the 1.500,00 service value less the 1.000,00 base.
    EXPECT_EQ(d.ibscbs->exclusoes_base, "R$ 500,00");
    EXPECT_EQ(d.ibscbs->red_aliq, "- / - / -");
    EXPECT_EQ(d.ibscbs->aliq_cbs, "0,90 %");
    EXPECT_EQ(d.ibscbs->valor_total_ibs, "-");
    // With only the CBS total present, the IBS total is "-" and the grand total equals the 9,00 of
    // CBS alone.
    EXPECT_EQ(d.ibscbs->total_ibscbs, "R$ 9,00");
}

// Both groups exist but carry almost no data: missing codes, bases and totals all fall back to "-"
// instead of failing.
TEST_F(Extracao, IbsCbsSemTotaisNemBase)
{
    NotaTeste nota;
    nota.ibscbs_n = "<IBSCBS><cLocalidadeIncid>4104808</cLocalidadeIncid></IBSCBS>";
    nota.ibscbs_d = "<IBSCBS><valores><trib><CST>200</CST></trib></valores></IBSCBS>";
    const auto d = extrair(nota);
    ASSERT_TRUE(d.ibscbs);
    EXPECT_EQ(d.ibscbs->cst_cclasstrib, "200 / -");
    // The incidence locality code is formatted like other IBGE codes; the operation indicator and
    // city name show "-", while the UF still reads PR.
    EXPECT_EQ(d.ibscbs->indicador_operacao, "- / 41.04808 / - / PR");
    EXPECT_EQ(d.ibscbs->exclusoes_base, "-");
    EXPECT_EQ(d.ibscbs->base_apos_exclusoes, "-");
    EXPECT_EQ(d.ibscbs->total_ibscbs, "-");
}

// Declares an external entity pointing to a local system file and uses it in place of the emitter
// name; extraction must not resolve it.
TEST_F(Extracao, EntidadesNaoSaoExpandidas)
{
    NotaTeste nota;
    auto xml = nota.xml();
    // The DOCTYPE must precede the root element, so it is inserted right before "<NFSe".
    xml.insert(xml.find("<NFSe"), R"(<!DOCTYPE NFSe [<!ENTITY segredo SYSTEM "file:///etc/passwd">]>)");
    const auto inicio = xml.find("Prestador Ltda");
    xml.replace(inicio, std::string("Prestador Ltda").size(), "&segredo;");
    const auto caminho = pasta_.caminho() / "entidade.xml";
    lumeva::teste::escrever_arquivo(caminho, xml);
    const auto d = danfse::extrair_dados(caminho);
    // Passes both when the name is empty and when it holds the unexpanded reference; it fails only
    // if text from that file (a line containing "root") reaches the output.
    EXPECT_FALSE(d.prest_nome && d.prest_nome->find("root") != std::string::npos);
}

// Each case changes one fragment of a valid default note and expects the validation message to
// contain the named element or the offending value.
TEST_F(Extracao, FalhasInterrompemAExtracaoComMensagem)
{
    const struct {
        const char* caso;
        std::function<void(NotaTeste&)> alterar;
        const char* trecho;
    } casos[] = {
        {"sem Id", [](NotaTeste& n) { n.id.clear(); }, "Id"},
        {"sem documento do emitente", [](NotaTeste& n) { n.emit_doc.clear(); }, "CNPJ ou CPF do emitente"},
        {"CNPJ do emitente sem texto", [](NotaTeste& n) { n.emit_doc = "<CNPJ/>"; }, "CNPJ ou CPF do emitente"},
        {"CPF do emitente em branco", [](NotaTeste& n) { n.emit_doc = "<CPF></CPF>"; }, "CNPJ ou CPF do emitente"},
        {"sem cMun do emitente", [](NotaTeste& n) { n.emit_local = "<UF>PR</UF><CEP>85810010</CEP>"; }, "cMun"},
        {"sem CEP do emitente", [](NotaTeste& n) { n.emit_local = "<cMun>4104808</cMun><UF>PR</UF>"; }, "CEP"},
        {"sem valores da DPS", [](NotaTeste& n) { n.sem_valores_dps = true; }, "valores"},
        {"competência ausente", [](NotaTeste& n) { n.d_compet.clear(); }, "dCompet"},
        {"competência inválida", [](NotaTeste& n) { n.d_compet = "<dCompet>07/03/2025</dCompet>"; }, "07/03/2025"},
        {"dhProc ausente", [](NotaTeste& n) { n.dh_proc.clear(); }, "dhProc"},
        {"dhEmi sem hora", [](NotaTeste& n) { n.dh_emi = "<dhEmi>2025-03-07</dhEmi>"; }, "2025-03-07"},
        {"tomador sem CEP",
         [](NotaTeste& n) {
             n.toma = "<toma><CPF>52998224725</CPF><end><endNac><cMun>3550308</cMun></endNac></end></toma>";
         },
         "CEP do tomador"},
        {"vBC não numérico", [](NotaTeste& n) { n.nv = "<valores><vBC>mil</vBC></valores>"; }, "mil"},
        {"valor do serviço não numérico", [](NotaTeste& n) { n.v_serv = "<vServ>1.500,00</vServ>"; }, "1.500,00"},
        {"percentual não numérico",
         [](NotaTeste& n) { n.trib = "<totTrib><pTotTrib><pTotTribFed>x</pTotTribFed></pTotTrib></totTrib>"; },
         "\"x\""},
        {"líquido não numérico", [](NotaTeste& n) { n.nv = "<valores><vLiq>abc</vLiq></valores>"; }, "abc"},
    };
    // A case that does not throw yields "(sem erro)", which lacks the fragment, so the EXPECT
    // reports the case name.
    for (const auto& caso : casos) {
        NotaTeste nota;
        caso.alterar(nota);
        const auto mensagem = erro_de(nota);
        EXPECT_NE(mensagem.find(caso.trecho), std::string::npos) << caso.caso << ": " << mensagem;
    }
}

// Documents missing an outer structural level in turn, each expected to fail naming the first
// absent element; the last case shows that elements outside the national namespace are not found.
TEST_F(Extracao, EstruturaAusenteEhErro)
{
    const std::pair<std::string, std::string> documentos[] = {
        {R"(<NFSe xmlns="http://www.sped.fazenda.gov.br/nfse"/>)", "infNFSe"},
        {R"(<NFSe xmlns="http://www.sped.fazenda.gov.br/nfse"><infNFSe Id="NFS1"/></NFSe>)", "DPS"},
        {R"(<NFSe xmlns="http://www.sped.fazenda.gov.br/nfse"><infNFSe Id="NFS1"><DPS><infDPS/></DPS></infNFSe></NFSe>)",
         "emit"},
        {R"(<NFSe xmlns="http://www.sped.fazenda.gov.br/nfse"><infNFSe Id="NFS1"><emit><CNPJ>1</CNPJ></emit>)"
         R"(<DPS><infDPS/></DPS></infNFSe></NFSe>)",
         "enderNac"},
        {R"(<NFSe><infNFSe Id="NFS1"/></NFSe>)", "infNFSe"}, // outside the national namespace
    };
    for (const auto& [xml, trecho] : documentos) {
        // The same file name is reused and overwritten for each document.
        const auto caminho = pasta_.caminho() / "estrutura.xml";
        lumeva::teste::escrever_arquivo(caminho, xml);
        try {
            danfse::extrair_dados(caminho);
            ADD_FAILURE() << xml;
        } catch (const lumeva::ErroValidacao& erro) {
            EXPECT_NE(std::string(erro.what()).find(trecho), std::string::npos) << erro.what();
        }
    }
    // A missing file is reported as the same validation error type, not as a separate I/O
    // exception.
    EXPECT_THROW(danfse::extrair_dados(pasta_.caminho() / "nao_existe.xml"), lumeva::ErroValidacao);
}

// Header and party-presence expectations for every sample file, read through the same extraction
// path.
TEST(ExtracaoAmostras, CabecalhoSituacaoEPartesDeCadaAmostra)
{
    const struct {
        const char* arquivo;
        const char* municipio;
        const char* gerador;
        const char* ambiente;
        bool homologacao;
        const char* situacao;
        bool destinatario;
        bool intermediario;
    } casos[] = {
        {"nfse-v1.00-homolog-signed.xml", "Pacajá - PA", "Sistema Nacional da NFS-e", "Homologação", true,
         "NFS-e Gerada", false, false},
        {"nfse-v1.01-cstat107-signed.xml", "Belo Horizonte - MG", "Sistema Nacional da NFS-e", "Produção", false,
         "NFS-e MEI", false, false},
        {"nfse-v1.01-cstat107-signed-2.xml", "Belo Horizonte - MG", "Sistema Nacional da NFS-e", "Produção", false,
         "NFS-e MEI", false, false},
        {"nfse-v1.01-unsigned-cstat107.xml", "Belo Horizonte - MG", "Sistema Nacional da NFS-e", "Produção", false,
         "NFS-e MEI", false, false},
        {"nfse-v1.01-homolog-signed-synthetic.xml", "Niterói - RJ", "Prefeitura", "Homologação", true, "NFS-e Gerada",
         false, true},
        {"nfse-v1.01-ibscbs.xml", "Rio de Janeiro - RJ", "Sistema Nacional da NFS-e", "Homologação", true,
         "NFS-e Gerada", false, false},
        {"nfse-v1.01-nt009-layout-synthetic.xml", "Niterói - RJ", "Prefeitura", "Produção", false, "NFS-e Gerada", true,
         true},
    };
    for (const auto& caso : casos) {
        const auto d = danfse::extrair_dados(amostra(caso.arquivo));
        EXPECT_EQ(d.municipio_emissao, caso.municipio) << caso.arquivo;
        EXPECT_EQ(d.ambiente_gerador, caso.gerador) << caso.arquivo;
        EXPECT_EQ(d.tipo_ambiente, caso.ambiente) << caso.arquivo;
        EXPECT_EQ(d.homologacao, caso.homologacao) << caso.arquivo;
        EXPECT_EQ(d.emitente_nfse, "Prestador") << caso.arquivo;
        EXPECT_EQ(d.situacao_nfse, caso.situacao) << caso.arquivo;
        EXPECT_EQ(d.destinatario.has_value(), caso.destinatario) << caso.arquivo;
        // In these samples, the destination flag is always the opposite of the presence of a
        // separate destination block.
        EXPECT_EQ(d.destinatario_eh_tomador, !caso.destinatario) << caso.arquivo;
        EXPECT_EQ(d.intermediario.has_value(), caso.intermediario) << caso.arquivo;
    }
}

// Destination and intermediary blocks in the national layout sample, plus the taker and emitter
// fields that layout adds.
TEST(ExtracaoAmostras, DestinatarioEIntermediarioComTodosOsCampos)
{
    const auto d = danfse::extrair_dados(amostra("nfse-v1.01-nt009-layout-synthetic.xml"));
    ASSERT_TRUE(d.destinatario);
    const auto& dest = *d.destinatario;
    EXPECT_EQ(dest.doc, "60.316.817/0001-03");
    // A registration number absent from the XML shows as "-".
    EXPECT_EQ(dest.inscricao, "-");
    EXPECT_EQ(dest.fone, "(21) 2222-3333");
    EXPECT_EQ(dest.nome, "DESTINATARIO FICTICIO S.A.");
    EXPECT_EQ(dest.cidade_uf, "Rio de Janeiro / RJ");
    EXPECT_EQ(dest.ibge_cep, "33.04557 / 20.040-030");
    EXPECT_EQ(dest.endereco, "Avenida Rio Branco, 50, Centro");
    EXPECT_EQ(dest.email, "CONTATO@DESTINATARIOFICTICIO.COM.BR");
    ASSERT_TRUE(d.intermediario);
    const auto& interm = *d.intermediario;
    EXPECT_EQ(interm.doc, "77.150.344/0001-01");
    EXPECT_EQ(interm.inscricao, "123456");
    EXPECT_EQ(interm.fone, "(11) 3333-4444");
    EXPECT_EQ(interm.nome, "INTERMEDIARIO FICTICIO LTDA");
    EXPECT_EQ(interm.cidade_uf, "Guarulhos / SP");
    EXPECT_EQ(interm.endereco, "Rua Santa Conceição, 333, Guarulhos");
    // The taker's and the emitter's slots that the national layout adds.
    EXPECT_EQ(d.tomador_inscricao, "654321");
    EXPECT_EQ(d.tomador_fone, "(11) 98765-4321");
    EXPECT_EQ(d.tomador_email, "CONTATO@CLIENTEFICTICIO.COM.BR");
    EXPECT_EQ(d.prest_inscricao, "987654");
}

// Maps the ambGer, tpAmb, tpEmit and cStat codes to their schema descriptions; when an element is
// absent the slot shows "-".
TEST_F(Extracao, CodigosDoCabecalhoComADescricaoDoEsquema)
{
    const struct {
        std::string codigos_n, tp_amb, tp_emit;
        const char *gerador, *ambiente, *emitente, *situacao;
        bool homologacao;
    } casos[] = {
        {"<ambGer>1</ambGer><cStat>100</cStat>", "<tpAmb>1</tpAmb>", "<tpEmit>1</tpEmit>", "Prefeitura", "Produção",
         "Prestador", "NFS-e Gerada", false},
        {"<ambGer>2</ambGer><cStat>101</cStat>", "<tpAmb>2</tpAmb>", "<tpEmit>2</tpEmit>", "Sistema Nacional da NFS-e",
         "Homologação", "Tomador", "NFS-e de Substituição Gerada", true},
        {"<cStat>102</cStat>", "", "<tpEmit>3</tpEmit>", "-", "-", "Intermediário", "NFS-e de Decisão Judicial", false},
        {"<cStat>103</cStat>", "", "", "-", "-", "-", "NFS-e Avulsa", false},
        {"<cStat>107</cStat>", "", "", "-", "-", "-", "NFS-e MEI", false},
        // A code the schema does not describe is shown as it is, never as "-".
        {"<ambGer>9</ambGer><cStat>199</cStat>", "<tpAmb>3</tpAmb>", "<tpEmit>7</tpEmit>", "9", "3", "7", "199", false},
        {"", "", "", "-", "-", "-", "-", false},
    };
    for (const auto& caso : casos) {
        NotaTeste nota;
        nota.codigos_n = caso.codigos_n;
        nota.tp_amb = caso.tp_amb;
        nota.tp_emit = caso.tp_emit;
        const auto d = extrair(nota);
        EXPECT_EQ(d.ambiente_gerador, caso.gerador) << caso.codigos_n;
        EXPECT_EQ(d.tipo_ambiente, caso.ambiente) << caso.tp_amb;
        // Only tpAmb 2 marks the note as homologation; absent and unknown values leave the flag
        // false.
        EXPECT_EQ(d.homologacao, caso.homologacao) << caso.tp_amb;
        EXPECT_EQ(d.emitente_nfse, caso.emitente) << caso.tp_emit;
        EXPECT_EQ(d.situacao_nfse, caso.situacao) << caso.codigos_n;
        // The issuing municipality comes from the default note, so it must not change with the
        // header codes.
        EXPECT_EQ(d.municipio_emissao, "Cascavel - PR");
    }
}

// The destination becomes its own block only when its group exists and is not the taker;
// destinatario_eh_tomador is true only when a taker exists and no separate destination is given,
// or the indicator is 0, or it repeats the taker's document.
TEST_F(Extracao, DestinatarioSoViraBlocoQuandoNaoEhOTomador)
{
    const std::string outro = "<dest><CNPJ>60316817000103</CNPJ><xNome>Outro S.A.</xNome></dest>";
    const std::string o_tomador = "<dest><CNPJ>91712343000134</CNPJ><xNome>Cliente S.A.</xNome></dest>";
    const std::string sem_nif = "<dest><cNaoNIF>1</cNaoNIF><xNome>Sem documento</xNome></dest>";
    const struct {
        const char* caso;
        std::string apos_toma, ibscbs_d;
        bool sem_tomador, bloco, eh_tomador;
    } casos[] = {
        {"outro, no leiaute da NT 009", "<indDest>1</indDest>" + outro, "", false, true, false},
        {"outro, no grupo IBSCBS", "", "<IBSCBS><indDest>1</indDest>" + outro + "</IBSCBS>", false, true, false},
        {"o próprio tomador", "<indDest>1</indDest>" + o_tomador, "", false, false, true},
        {"sem documento", sem_nif, "", false, true, false},
        {"sem grupo, indicador 1", "<indDest>1</indDest>", "", false, false, false},
        {"sem grupo, indicador 0", "", "<IBSCBS><indDest>0</indDest></IBSCBS>", false, false, true},
        {"sem grupo nem indicador", "", "", false, false, true},
        {"sem tomador", "", "", true, false, false},
        {"sem tomador, com destinatário", o_tomador, "", true, true, false},
    };
    // apos_toma places the group right after the taker in the DPS, while ibscbs_d places it inside
    // the DPS IBSCBS group.
    for (const auto& caso : casos) {
        NotaTeste nota;
        nota.apos_toma = caso.apos_toma;
        nota.ibscbs_d = caso.ibscbs_d;
        if (caso.sem_tomador)
            nota.toma.clear();
        const auto d = extrair(nota);
        EXPECT_EQ(d.destinatario.has_value(), caso.bloco) << caso.caso;
        EXPECT_EQ(d.destinatario_eh_tomador, caso.eh_tomador) << caso.caso;
        EXPECT_FALSE(d.intermediario) << caso.caso;
    }
}

// A foreign intermediary is shown with "-" for document and city, and an address holding only the
// street shows just the street, with no trailing separators.
TEST_F(Extracao, IntermediarioNoExteriorEDestinatarioSemCep)
{
    NotaTeste nota;
    nota.apos_toma = "<interm><NIF>A1</NIF><xNome>Broker Inc.</xNome><end><endExt><cPais>US</cPais>"
                     "<cEndPost>10001</cEndPost><xCidade>New York</xCidade><xEstProvReg>NY</xEstProvReg></endExt>"
                     "<xLgr>Fifth Avenue</xLgr></end></interm>";
    const auto d = extrair(nota);
    ASSERT_TRUE(d.intermediario);
    EXPECT_EQ(d.intermediario->doc, "-");
    EXPECT_EQ(d.intermediario->nome, "Broker Inc.");
    EXPECT_EQ(d.intermediario->cidade_uf, "-");
    EXPECT_EQ(d.intermediario->endereco, "Fifth Avenue");
    EXPECT_EQ(d.intermediario->fone, "-");
    EXPECT_EQ(d.intermediario->email, "-");

    // Unlike the missing taker fields, a national destination address without a CEP is a hard
    // error naming the destination.
    nota.apos_toma = "<dest><CPF>52998224725</CPF><xNome>Ana</xNome><end><endNac><cMun>3550308</cMun></endNac>"
                     "</end></dest>";
    EXPECT_NE(erro_de(nota).find("CEP do destinatário"), std::string::npos) << erro_de(nota);
}

// The national layout sample supplies the tax type and both discounts; built notes without
// discount data show "-".
TEST_F(Extracao, TipoDeTributacaoEDescontos)
{
    const auto amostra_nt009 = danfse::extrair_dados(amostra("nfse-v1.01-nt009-layout-synthetic.xml"));
    EXPECT_EQ(amostra_nt009.tributacao_issqn, "Operação tributável");
    EXPECT_EQ(amostra_nt009.desconto_incondicionado, "R$ 100,00");
    EXPECT_EQ(amostra_nt009.desconto_condicionado, "R$ 50,00");

    // Known tribISSQN codes get their descriptions; an unknown code such as 8 is shown as it
    // stands, and an absent element as "-".
    const std::pair<std::string, std::string> casos[] = {
        {"<tribISSQN>2</tribISSQN>", "Imunidade"},
        {"<tribISSQN>3</tribISSQN>", "Exportação de serviço"},
        {"<tribISSQN>4</tribISSQN>", "Não Incidência"},
        {"<tribISSQN>8</tribISSQN>", "8"},
        {"", "-"},
    };
    for (const auto& [item, texto] : casos) {
        NotaTeste nota;
        nota.trib = "<tribMun>" + item + "</tribMun>";
        const auto d = extrair(nota);
        EXPECT_EQ(d.tributacao_issqn, texto) << item;
        EXPECT_EQ(d.desconto_incondicionado, "-");
        EXPECT_EQ(d.desconto_condicionado, "-");
    }
}
