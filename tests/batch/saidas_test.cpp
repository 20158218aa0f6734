#include "batch/lote.hpp"
#include "foundation/utils.hpp"
#include "support/ambiente.hpp"
#include "support/ferramentas.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace lumeva::teste {
namespace {

using json = nlohmann::ordered_json;

std::string mes_atual()
{
    const std::time_t agora = std::time(nullptr);
    const std::tm tm = hora_local_c(agora);
    char texto[16];
    std::strftime(texto, sizeof texto, "%Y-%m", &tm);
    return texto;
}

std::string nfse(const std::string& chave, const std::string& numero_e_valores)
{
    return R"(<?xml version="1.0" encoding="utf-8"?><NFSe xmlns="http://www.sped.fazenda.gov.br/nfse"><infNFSe Id="NFS)" +
           chave + R"(">)" + numero_e_valores + "</infNFSe></NFSe>";
}

TEST(PastaDoLote, PorMesEAmbiente)
{
    const AmbienteIsolado ambiente;
    json config{{"pasta_saida", (ambiente.raiz() / "saida").string()}, {"producao", true}};
    const auto producao = lote::pasta_do_lote(config);
    EXPECT_EQ(producao, ambiente.raiz() / "saida" / mes_atual());
    EXPECT_TRUE(std::filesystem::is_directory(producao));
    config["producao"] = false;
    EXPECT_EQ(lote::pasta_do_lote(config), ambiente.raiz() / "saida" / "HOMOLOGACAO (teste)" / mes_atual());
    EXPECT_EQ(lote::pasta_do_lote(config), ambiente.raiz() / "saida" / "HOMOLOGACAO (teste)" / mes_atual());
}

TEST(NumeroNfse, PrimeiroDoNamespaceNacionalOuSemNumero)
{
    EXPECT_EQ(lote::_numero_nfse(nfse("K", "<a><nNFSe>42</nNFSe></a><nNFSe>43</nNFSe>")), "42");
    EXPECT_EQ(lote::_numero_nfse(R"(<NFSe><infNFSe><nNFSe>9</nNFSe></infNFSe></NFSe>)"), "SEMNUMERO");
    EXPECT_EQ(lote::_numero_nfse(nfse("K", "")), "SEMNUMERO");
    EXPECT_ANY_THROW(lote::_numero_nfse("<NFSe"));
    // The number names files: one that would leave the folder or open an
    // alternate data stream is no number.
    for (const char* numero : {"../x", "..\\x", "1:2", "1234567890123456", "1 2", ""})
        EXPECT_EQ(lote::_numero_nfse(nfse("K", std::string("<nNFSe>") + numero + "</nNFSe>")), "SEMNUMERO") << numero;
    EXPECT_EQ(lote::_numero_nfse(nfse("K", "<nNFSe>123456789012345</nNFSe>")), "123456789012345");
}

TEST(SalvarNota, NumeroDoServidorNuncaSaiDaPastaDoLote)
{
    const PastaTemporaria pasta;
    const auto lote_dir = pasta.caminho() / "2026-10";
    std::filesystem::create_directories(lote_dir);
    const auto salva = lote::_salvar_nota(lote_dir, json{{"nome", "ANA"}}, nfse("K", "<nNFSe>../../x</nNFSe>"));
    EXPECT_EQ(salva.numero, "SEMNUMERO");
    EXPECT_EQ(salva.xml, lote_dir / "NFSe SEMNUMERO - ANA.xml");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta.caminho()), {}), 1);
}

TEST(SalvarNota, NaoSobrescreveOutraNotaMasSubstituiAMesma)
{
    const PastaTemporaria pasta;
    const json nota{{"nome", "JOSÉ/ME"}};
    const std::string primeira = nfse("CHAVE1", "<valores/>");
    const auto a = lote::_salvar_nota(pasta.caminho(), nota, primeira);
    EXPECT_EQ(a.numero, "SEMNUMERO");
    EXPECT_EQ(a.xml.filename().string(), "NFSe SEMNUMERO - " + utils::nome_arquivo_seguro("JOSÉ/ME") + ".xml");
    EXPECT_EQ(ler_arquivo(a.xml), primeira);
    // This fixture has no values a DANFSe can be drawn from: the PDF fails, the XML stays.
    EXPECT_TRUE(a.aviso_pdf.starts_with(" (PDF não gerado: ")) << a.aviso_pdf;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(a.xml).replace_extension(".pdf")));

    // Another note without a number, same taker: a name of its own.
    const std::string segunda = nfse("CHAVE2", "<valores/>");
    const auto b = lote::_salvar_nota(pasta.caminho(), nota, segunda);
    EXPECT_EQ(b.xml.filename().string(), "NFSe SEMNUMERO - " + utils::nome_arquivo_seguro("JOSÉ/ME") + " (2).xml");
    EXPECT_EQ(ler_arquivo(a.xml), primeira);
    EXPECT_EQ(ler_arquivo(b.xml), segunda);

    // The same note again (same key, other bytes) replaces its own files.
    const std::string de_novo = nfse("CHAVE2", "<valores><vLiq>1.00</vLiq></valores>");
    EXPECT_EQ(lote::_salvar_nota(pasta.caminho(), nota, de_novo).xml, b.xml);
    EXPECT_EQ(ler_arquivo(b.xml), de_novo);
    for (const auto& entrada : std::filesystem::directory_iterator(pasta.caminho()))
        EXPECT_NE(entrada.path().extension(), ".tmp") << entrada.path();
}

TEST(SalvarNota, PdfQueFalhaViraAvisoEXmlFica)
{
    const PastaTemporaria pasta;
    const auto salva = lote::_salvar_nota(pasta.caminho(), json{{"nome", "ANA"}}, nfse("K", "<nNFSe>7</nNFSe>"));
    EXPECT_EQ(salva.numero, "7");
    EXPECT_TRUE(std::filesystem::exists(salva.xml));
    EXPECT_TRUE(salva.aviso_pdf.starts_with(" (PDF não gerado: ")) << salva.aviso_pdf;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(salva.xml).replace_extension(".pdf")));
}

TEST(ComDica, PrimeiraQueCasaSemDiferencaDeCaixa)
{
    const std::string dica_nbs(lote::DICAS_REJEICAO[0].dica);
    const std::string dica_e0718(lote::DICAS_REJEICAO[1].dica);
    EXPECT_EQ(lote::_com_dica("e0718: assinatura"), dica_e0718 + "  [Mensagem do sistema nacional: e0718: assinatura]");
    EXPECT_EQ(lote::_com_dica("E0718 e nbs NÃO VINCULADA"),
              dica_nbs + "  [Mensagem do sistema nacional: E0718 e nbs NÃO VINCULADA]");
    EXPECT_EQ(lote::_com_dica("E0014: outro"), "E0014: outro");
    EXPECT_TRUE(lote::_com_dica("E0116: A IM deve ser informada").starts_with(
        "A prefeitura tem a empresa no cadastro municipal dela: a nota precisa levar a Inscrição Municipal."));
}

// Only a schema rejection naming the CNPJ element, and only for a note that
// carries a CNPJ with letters, is blamed on the environment.
TEST(ComDica, CnpjAlfanumericoRecusadoPeloEsquema)
{
    const std::string cnpj_recusado =
        "E1235: Falha no esquema XML do DF-e. (Element '{http://www.sped.fazenda.gov.br/nfse}CNPJ': [facet "
        "'pattern'] The value '12ABC34501DE35' is not accepted by the pattern '[0-9]{14}'.)";
    const std::string com_dica =
        std::string(lote::DICA_CNPJ_ALFANUMERICO) + "  [Mensagem do sistema nacional: " + cnpj_recusado + "]";
    struct Caso {
        std::string texto;
        bool alfanumerico;
        std::string esperado;
    };
    const std::vector<Caso> casos{
        {cnpj_recusado, true, com_dica},
        {cnpj_recusado, false, cnpj_recusado},
        {"E1235: Falha no esquema XML do DF-e. (cMun)", true, "E1235: Falha no esquema XML do DF-e. (cMun)"},
        {"E0001: CNPJ do tomador não cadastrado", true, "E0001: CNPJ do tomador não cadastrado"},
    };
    for (const auto& caso : casos)
        EXPECT_EQ(lote::_com_dica(caso.texto, caso.alfanumerico), caso.esperado) << caso.texto;
}

TEST(EhErroDeLeiaute, E1235ComUmDosCampos)
{
    EXPECT_TRUE(lote::_eh_erro_de_leiaute("E1235: Falha no esquema (cNBS)"));
    EXPECT_TRUE(lote::_eh_erro_de_leiaute("xDescServ ... E1235"));
    EXPECT_TRUE(lote::_eh_erro_de_leiaute(
        "E1235: Falha no esquema XML do DF-e. (Element '{http://www.sped.fazenda.gov.br/nfse}serv': This element is "
        "not expected. Expected is ( {http://www.sped.fazenda.gov.br/nfse}indDest ).)"));
    EXPECT_FALSE(lote::_eh_erro_de_leiaute("E1235: Falha no esquema"));
    EXPECT_FALSE(lote::_eh_erro_de_leiaute("E1234: finNFSe"));
    EXPECT_FALSE(lote::_eh_erro_de_leiaute("E1235: finnfse"));
}

TEST(ConferirRetencoes, Tabela)
{
    struct Caso {
        const char* nome;
        json nota;
        std::string valores; // inner XML of <valores>; "-" for none
        std::optional<std::string> esperado;
    };
    const json simples{{"valor", 100.0}, {"iss_retido", false}};
    const json iss{{"valor", 1000.0}, {"iss_retido", true}};
    const json presumido{{"valor", 1000.0},
                         {"iss_retido", false},
                         {"v_ret_irrf", 15.0},
                         {"v_ret_csll", "46.50"},
                         {"v_ret_inss", nullptr}};
    const std::vector<Caso> casos{
        {"simples sem retenção", simples, "<vLiq>100.00</vLiq>", std::nullopt},
        {"sem vLiq", simples, "<vBC>100.00</vBC>", std::nullopt},
        {"sem valores", simples, "-", "o sistema nacional não devolveu os valores da nota"},
        {"ISS retido sem vISSQN", iss, "<vLiq>1000.00</vLiq>",
         "ISS marcado como retido, mas o sistema nacional não apurou o valor do ISS"},
        {"ISS retido como em produção", iss, "<vISSQN>20.00</vISSQN><vTotalRet>20.00</vTotalRet><vLiq>980.00</vLiq>",
         std::nullopt},
        {"ISS retido como em homologação", iss,
         "<vISSQN>20.00</vISSQN><vTotalRet>20.00</vTotalRet><vLiq>1000.00</vLiq>",
         "retenções na nota R$ 20,00 (esperado R$ 20,00), valor líquido R$ 1.000,00 (esperado R$ 980,00)"},
        {"federais batem", presumido, "<vTotalRet>61.50</vTotalRet><vLiq>938.50</vLiq>", std::nullopt},
        {"federais a um centavo", presumido, "<vTotalRet>61.51</vTotalRet>", std::nullopt},
        {"federais faltando", presumido, "<vLiq>1000.00</vLiq>",
         "retenções na nota R$ 0,00 (esperado R$ 61,50), valor líquido R$ 1.000,00 (esperado R$ 938,50)"},
        {"vLiq ausente na divergência", presumido, "<vTotalRet>1.00</vTotalRet>",
         "retenções na nota R$ 1,00 (esperado R$ 61,50), valor líquido R$ 0,00 (esperado R$ 938,50)"},
    };
    for (const auto& caso : casos) {
        const std::string xml =
            caso.valores == "-" ? nfse("K", "") : nfse("K", "<valores>" + caso.valores + "</valores>");
        EXPECT_EQ(lote::conferir_retencoes(caso.nota, xml), caso.esperado) << caso.nome;
    }
    EXPECT_ANY_THROW(lote::conferir_retencoes(simples, "<NFSe"));
}

TEST(ValorXml, CaminhoNoNamespaceNacional)
{
    const auto documento = nfse_motor::ler_xml_externo(nfse("K", "<valores><vLiq>12.5</vLiq><vBC> </vBC></valores>"));
    const xmlNode* raiz = xmlDocGetRootElement(documento.get());
    EXPECT_EQ(lote::_valor_xml(raiz, "infNFSe/valores/vLiq"), 12.5);
    EXPECT_EQ(lote::_valor_xml(raiz, "infNFSe/valores/vBC"), std::nullopt);
    EXPECT_EQ(lote::_valor_xml(raiz, "infNFSe/valores/vISSQN"), std::nullopt);
}

// The result workbook's time-predictable scratch name, planted as a link to a
// file outside the folder: the workbook is written elsewhere and renamed in.
TEST(SalvarRelatorio, NuncaGravaAtravesDeUmLinkPlantado)
{
    LUMEVA_EXIGE_LINKS_SIMBOLICOS();
    const PastaTemporaria pasta;
    const auto alvo = pasta.caminho() / "fora.xlsx";
    escrever_arquivo(alvo, "original");
    const auto lote_pasta = pasta.caminho() / "lote";
    std::filesystem::create_directories(lote_pasta);
    const std::time_t agora = std::time(nullptr);
    for (std::time_t t = agora - 2; t <= agora + 5; ++t) {
        const std::tm tm = utils::hora_local(t);
        char hora[8];
        std::strftime(hora, sizeof hora, "%H%M%S", &tm);
        const std::string nome = "Relatorio lote " + utils::data_iso(tm) + " " + hora + " (HOMOLOGACAO).xlsx.tmp";
        std::filesystem::create_symlink(alvo, lote_pasta / nome);
    }
    const std::vector<lote::ResultadoNota> resultados{
        {json{{"linha", 2}, {"nome", "ANA"}, {"documento", "11222333000181"}, {"valor", 1}}, "emitida", "Emitida", "7",
         "K7"}};
    const auto relatorio = lote::_salvar_relatorio(lote_pasta, resultados, false);
    EXPECT_EQ(ler_arquivo(alvo), "original");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(relatorio)));
    EXPECT_EQ(ler_arquivo(relatorio).substr(0, 2), "PK");
    for (const auto& entrada : std::filesystem::directory_iterator(lote_pasta))
        EXPECT_TRUE(entrada.path() == relatorio || entrada.is_symlink()) << entrada.path();
}

// The workbook as openpyxl, an independent reader, sees it.
TEST(SalvarRelatorio, LidoPeloOpenpyxl)
{
    const PastaTemporaria pasta;
    std::vector<lote::ResultadoNota> resultados{
        {json{{"linha", 2}, {"nome", "ANA"}, {"documento", "11222333000181"}, {"valor", 1500.5}}, "emitida",
         "Emitida — NFS-e nº 7", "7", "K7"},
        {json{{"linha", 3}, {"nome", "BIA"}, {"documento", "52998224725"}, {"valor", 10}}, "pulada",
         "Cancelado pelo usuário", "", ""},
        {json{{"linha", 4}, {"nome", "CID"}, {"documento", "52998224725"}, {"valor", 10.1}}, "conferir",
         "Emitida — NFS-e nº 8 — CONFERIR", "8", "K8"},
    };
    // ISS own on one, withheld on the other: the totals row adds cents exactly (0.1 + 0.2 is no 0.3 in doubles).
    resultados[0].valores = {utils::Centavos(150050), utils::Centavos(3001), {}, utils::Centavos(6977)};
    resultados[2].valores = {utils::Centavos(1010), {}, utils::Centavos(20), {}};
    resultados[1].valores = {utils::Centavos(1000), utils::Centavos(99), {}, {}};
    const auto primeiro = lote::_salvar_relatorio(pasta.caminho(), resultados, false);
    const auto segundo = lote::_salvar_relatorio(pasta.caminho(), resultados, false);
    EXPECT_NE(primeiro, segundo) << "two batches in the same second keep both workbooks";
    EXPECT_TRUE(std::filesystem::exists(primeiro));
    EXPECT_TRUE(primeiro.filename().string().ends_with(" (HOMOLOGACAO).xlsx")) << primeiro;

    const std::string script = R"(
import json, sys
try:
    import openpyxl
except ImportError:
    sys.exit(77)
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Resultado"]
print(json.dumps({"abas": wb.sheetnames,
  "linhas": [[c.value for c in r] for r in ws.iter_rows()],
  "negrito": [c.font.b for c in ws[1]],
  "larguras": [ws.column_dimensions[l].width for l in "ABCDEFGHIJKL"]}))
)";
    const auto arquivo = pasta.caminho() / "ler.py";
    escrever_arquivo(arquivo, script);
    const auto leitura =
        executar_ferramenta("python3", {caminho_da_ferramenta(arquivo), caminho_da_ferramenta(primeiro)});
    if (leitura.status == 77)
        LUMEVA_FERRAMENTA_AUSENTE("openpyxl indisponível");
    ASSERT_EQ(leitura.status, 0) << leitura.texto;
    const auto lido = nlohmann::json::parse(leitura.texto);
    EXPECT_EQ(lido["abas"], nlohmann::json::array({"Resultado"}));
    EXPECT_EQ(lido["linhas"][0],
              nlohmann::json::parse(R"(["Linha","Tomador","CPF/CNPJ","Valor","Situação","Nº NFS-e","Chave de acesso",
                  "Detalhe","ISS próprio","ISS retido","Retenções federais","Líquido"])"));
    EXPECT_EQ(lido["linhas"][1], nlohmann::json::parse(R"([2,"ANA","11.222.333/0001-81",1500.5,"EMITIDA","7","K7",
                                     "Emitida — NFS-e nº 7",30.01,0,69.77,1430.73])"));
    // A note not issued has no amounts, and no place in the totals.
    EXPECT_EQ(lido["linhas"][2], nlohmann::json::parse(R"([3,"BIA","529.982.247-25",10,"PULADA",null,null,
                                     "Cancelado pelo usuário",null,null,null,null])"));
    EXPECT_EQ(lido["linhas"][4], nlohmann::json::parse(R"j(["Total","2 nota(s) emitida(s)",null,1510.6,null,null,null,
                                     null,30.01,0.2,69.77,1440.63])j"));
    EXPECT_EQ(lido["linhas"].size(), 5u);
    EXPECT_EQ(lido["negrito"], nlohmann::json::parse("[true,true,true,true,true,true,true,true,true,true,true,true]"));
    const std::vector<double> larguras{7, 40, 20, 12, 12, 10, 52, 70, 12, 12, 12, 12};
    for (std::size_t i = 0; i < larguras.size(); ++i)
        EXPECT_NEAR(lido["larguras"][i].get<double>(), larguras[i], 0.75) << i;
}

} // namespace
} // namespace lumeva::teste

namespace lumeva::teste {
namespace {

// What a row comes to, before issue (the row's own rate) and after (the ISS the national system computed).
TEST(ValoresDaNota, DaLinhaEDaNfse)
{
    const auto com_iss = [](const char* v_issqn) {
        return nfse("K", std::string("<nNFSe>1</nNFSe><valores><vISSQN>") + v_issqn + "</vISSQN><vLiq>0</vLiq></valores>");
    };
    struct Caso {
        const char* nome;
        json nota;
        std::string xml;
        long long iss_proprio, iss_retido, federais, liquido;
        bool a_apurar;
    };
    const json presumido{{"valor", 1000.0},    {"iss_retido", true},   {"v_ret_csll", 46.5},
                         {"v_ret_irrf", 15.0}, {"v_ret_inss", 110.0}, {"aliquota", nullptr}};
    const std::vector<Caso> casos{
        {"Simples, retido a 2 %", {{"valor", 1234.56}, {"iss_retido", true}, {"aliquota", 2.0}}, "", 0, 2469, 0,
         120987, false},
        {"Simples, não retido", {{"valor", 100.0}, {"iss_retido", false}, {"aliquota", nullptr}}, "", 0, 0, 0, 10000,
         false},
        {"Presumido antes da emissão", presumido, "", 0, 0, 17150, 82850, true},
        {"Presumido emitido", presumido, com_iss("50.00"), 0, 5000, 17150, 77850, false},
        {"ISS próprio da NFS-e", {{"valor", 100.0}, {"iss_retido", false}}, com_iss("5.00"), 500, 0, 0, 10000, false},
        {"NFS-e ilegível", {{"valor", 100.0}, {"iss_retido", true}, {"aliquota", 5.0}}, "<NFSe", 0, 500, 0, 9500,
         false},
    };
    for (const auto& caso : casos) {
        const auto valores = lote::valores_da_nota(caso.nota, caso.xml);
        EXPECT_EQ(valores.iss_proprio.valor(), caso.iss_proprio) << caso.nome;
        EXPECT_EQ(valores.iss_retido.valor(), caso.iss_retido) << caso.nome;
        EXPECT_EQ(valores.retencoes_federais.valor(), caso.federais) << caso.nome;
        EXPECT_EQ(valores.liquido().valor(), caso.liquido) << caso.nome;
        EXPECT_EQ(valores.iss_a_apurar, caso.a_apurar) << caso.nome;
    }

    lote::TotaisNotas totais;
    for (int i = 0; i < 3; ++i)
        totais.somar(lote::valores_da_nota(json{{"valor", 0.1}, {"v_ret_irrf", 0.2}}));
    totais.somar(lote::valores_da_nota(presumido));
    EXPECT_EQ(totais.notas, 4);
    EXPECT_EQ(totais.iss_a_apurar, 1);
    EXPECT_EQ(totais.soma.valor, utils::Centavos(100030));
    EXPECT_EQ(totais.soma.liquido(), utils::Centavos(82820));
}

} // namespace
} // namespace lumeva::teste
