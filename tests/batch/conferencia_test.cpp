// The checks before numbering: the company record's rules, the registry's
// regime and opening date, and the municipality's parameters ending a row
// before any DPS number is spent.

#include "batch/conferencia.hpp"
#include "batch/comum_lote.hpp"
#include "fakes/parametros_falsa.hpp"

#include <gtest/gtest.h>

namespace lumeva::teste {
namespace {

using lote::FontesConferencia;
using planilha::DadosReceita;

json registro(const json& campos)
{
    json config{{"cnpj", "11222333000181"},   {"municipio_codigo", "3550308"}, {"serie_dps", "1"},
                {"regime", "simples"},        {"tipo", "empresa"},            {"acesso", "proprio"},
                {"producao", false}};
    for (const auto& [chave, valor] : campos.items())
        config[chave] = valor;
    return config;
}

std::vector<std::string> erros_de(const motor::Nota& nota)
{
    std::vector<std::string> erros;
    for (const auto& erro : nota.value("erros", json::array()))
        erros.push_back(erro.get<std::string>());
    return erros;
}

TEST(SerieDps, SoDe1A49999)
{
    for (const std::string boa : {"1", "", "00001", "49999", "12"})
        EXPECT_FALSE(lote::erro_serie_dps(boa)) << boa;
    for (const std::string ruim : {"0", "00000", "50000", "90000", "99999", "123456", "1a"}) {
        const auto erro = lote::erro_serie_dps(ruim);
        ASSERT_TRUE(erro) << ruim;
        EXPECT_EQ(*erro, "Série da DPS " + ruim +
                             " fora da faixa 1 a 49999: as outras séries são dos emissores do próprio sistema "
                             "nacional (E0010). Corrija em 'Minha empresa'.");
    }
}

TEST(AvisosDoCadastro, CadaDivergenciaComSuaFrase)
{
    const DadosReceita simples_sp{.cidade = "SAO PAULO", .uf = "SP", .ibge = "3550308", .simples = "S", .mei = "N"};
    struct Caso {
        const char* nome;
        json campos;
        std::optional<DadosReceita> receita;
        std::vector<std::string> avisos;
    };
    const std::string e0084 = "O município do cadastro (Cascavel/PR) não é o do CNPJ da empresa na Receita (São "
                              "Paulo/SP): o sistema nacional pode recusar as notas (E0084).";
    const std::string simples_sem_opcao =
        "O cadastro está como Simples Nacional, mas a consulta do CNPJ não mostra a empresa optante pelo Simples: o "
        "sistema nacional pode recusar as notas (E0160). Confira o regime em 'Minha empresa'.";
    const std::string presumido_optante =
        "O cadastro está como Lucro Presumido, mas a consulta do CNPJ mostra a empresa optante pelo Simples Nacional: "
        "o sistema nacional pode recusar as notas (E0160). Confira o regime em 'Minha empresa'.";
    const std::string mei = "A consulta do CNPJ mostra a empresa como MEI, mas o programa emite como Simples Nacional "
                            "ME/EPP ou Lucro Presumido: o sistema nacional pode recusar as notas (E0160).";
    const std::string procuracao =
        "A empresa emite por procuração, com o certificado do escritório: o sistema nacional recusa DPS assinada com "
        "certificado de outro CNPJ (E0718). Se as notas voltarem recusadas, instale o certificado da própria empresa.";
    auto sem_ibge = simples_sp;
    sem_ibge.ibge.clear();
    auto nao_optante = simples_sp;
    nao_optante.simples = "N";
    auto e_mei = simples_sp;
    e_mei.mei = "S";
    auto sem_opcoes = simples_sp;
    sem_opcoes.simples.clear();
    const std::vector<Caso> casos{
        {"tudo em ordem", {}, simples_sp, {}},
        {"sem consulta", {}, std::nullopt, {}},
        {"outro município", {{"municipio_codigo", "4104808"}}, simples_sp, {e0084}},
        {"município pelo nome quando falta o IBGE", {{"municipio_codigo", "4104808"}}, sem_ibge, {e0084}},
        {"Simples sem opção", {}, nao_optante, {simples_sem_opcao}},
        {"regime desconhecido na Receita", {}, sem_opcoes, {}},
        {"Presumido optante", {{"regime", "presumido"}}, simples_sp, {presumido_optante}},
        {"Presumido sem opção", {{"regime", "presumido"}}, nao_optante, {}},
        {"MEI", {}, e_mei, {mei}},
        {"procuração", {{"acesso", "procuracao"}}, std::nullopt, {procuracao}},
        {"escritório nunca emite por procuração", {{"tipo", "escritorio"}, {"acesso", "procuracao"}}, simples_sp, {}},
    };
    for (const auto& caso : casos)
        EXPECT_EQ(lote::avisos_do_cadastro(registro(caso.campos), caso.receita), caso.avisos) << caso.nome;
}

TEST(ConferenciaLocal, CompetenciaAntesDaAberturaESerieForaDaFaixa)
{
    std::vector<motor::Nota> notas{nota_lote(2, "ANTES", 100), nota_lote(3, "NO DIA", 100), nota_lote(4, "COM ERRO", 1)};
    notas[0]["competencia"] = "2026-03-31";
    notas[1]["competencia"] = "2026-04-01";
    notas[2]["competencia"] = "2020-01-01";
    notas[2]["erros"] = json::array({"Valor vazio ou inválido"});
    FontesConferencia fontes{nullptr, DadosReceita{.ibge = "3550308", .abertura = "2026-04-01"}};
    const auto avisos = lote::conferir_notas(notas, registro({}), fontes);
    EXPECT_TRUE(avisos.empty());
    EXPECT_EQ(erros_de(notas[0]), std::vector<std::string>{"Data de Competência 31/03/2026 é anterior à abertura do "
                                                           "CNPJ da empresa (01/04/2026): o sistema nacional recusa "
                                                           "(E0018)."});
    EXPECT_TRUE(erros_de(notas[1]).empty());
    // A row that already has errors is left as it is.
    EXPECT_EQ(erros_de(notas[2]), std::vector<std::string>{"Valor vazio ou inválido"});

    std::vector<motor::Nota> outras{nota_lote(2, "A", 100)};
    FontesConferencia nenhuma;
    lote::conferir_notas(outras, registro({{"serie_dps", "50000"}}), nenhuma);
    ASSERT_EQ(erros_de(outras[0]).size(), 1u);
    EXPECT_TRUE(erros_de(outras[0])[0].starts_with("Série da DPS 50000 fora da faixa 1 a 49999"));
}

class ConferenciaComParametros : public EmpresaNoFalso {
protected:
    std::vector<std::string> conferir(std::vector<motor::Nota>& notas, const json& campos = {})
    {
        auto c = registro(campos);
        return lote::conferir_antes_de_emitir(notas, c, parametros.servicos(), sefin.pfx(), sefin.senha());
    }

    ParametrosFalsa parametros{sefin};
};

TEST_F(ConferenciaComParametros, MunicipioForaDoConvenioOuInativoRecusaTodasAsLinhas)
{
    parametros.municipio_fora_do_convenio("3550308");
    std::vector<motor::Nota> notas{nota_lote(2, "A", 100), nota_lote(3, "B", 100)};
    EXPECT_TRUE(conferir(notas).empty());
    for (const auto& nota : notas)
        EXPECT_EQ(erros_de(nota), std::vector<std::string>{
                                      "Município da empresa (São Paulo/SP) não está no cadastro de convênios do "
                                      "sistema nacional da NFS-e (E0037): confira o município em 'Minha empresa'."});
    parametros.municipio_inativo("4104808");
    std::vector<motor::Nota> outras{nota_lote(2, "A", 100)};
    conferir(outras, {{"municipio_codigo", "4104808"}});
    EXPECT_EQ(erros_de(outras[0]),
              std::vector<std::string>{"Município da empresa (Cascavel/PR) não está com o convênio ativo no sistema "
                                       "nacional da NFS-e (E0038): a prefeitura ainda não emite pelo sistema "
                                       "nacional; emita pelo sistema da prefeitura."});
}

TEST_F(ConferenciaComParametros, CodigoNoMunicipioDeIncidenciaEIssRetidoPorCpf)
{
    parametros.codigo_nao_administrado("3550308", "010201");
    parametros.codigo_nao_incidente("3550308", "010301");
    parametros.codigo_nao_administrado("3550308", "170501"); // not where this code's ISS is due
    parametros.codigo_nao_administrado("4104808", "170501");
    parametros.retencoes_restritas("3550308");
    std::vector<motor::Nota> notas(6);
    for (int i = 0; i < 6; ++i)
        notas[i] = nota_lote(i + 2, "LINHA", 100);
    notas[0]["ctribnac"] = "010201";
    notas[1]["ctribnac"] = "010301";
    notas[2]["ctribnac"] = "170501"; // taker in São Paulo: refused there
    notas[3]["ctribnac"] = "170501";
    notas[3]["cidade_codigo"] = "4106902"; // taker in Curitiba: fine
    notas[4]["documento"] = "52998224725";
    notas[4]["iss_retido"] = true;
    notas[5]["documento"] = "52998224725"; // CPF without withholding: nothing to say
    EXPECT_TRUE(conferir(notas).empty());
    EXPECT_EQ(erros_de(notas[0]), std::vector<std::string>{"Código de tributação nacional 01.02.01 não é administrado por "
                                                           "São Paulo/SP na competência 10/2026 (E0310): confira o "
                                                           "código do serviço com a prefeitura."});
    EXPECT_EQ(erros_de(notas[1]),
              std::vector<std::string>{"Código de tributação nacional 01.03.01: São Paulo/SP não cobra ISS sobre este "
                                       "serviço (E0540), e o programa só emite serviço tributável. Emita esta nota no "
                                       "portal nacional da NFS-e."});
    EXPECT_EQ(erros_de(notas[2]).size(), 1u);
    EXPECT_TRUE(erros_de(notas[3]).empty());
    EXPECT_TRUE(erros_de(notas[4]).empty());
    EXPECT_EQ(notas[4].value("aviso", ""), "ISS retido por tomador pessoa física: São Paulo/SP só aceita a retenção "
                                           "por CPF cadastrado na prefeitura (E0667)");
    EXPECT_FALSE(notas[5].contains("aviso"));
}

TEST_F(ConferenciaComParametros, ServicoForaDoArDizUmaVezESegueSoComAsRegrasLocais)
{
    auto servicos = parametros.servicos();
    servicos.parametros_homologacao = "https://127.0.0.1:1/parametrizacao";
    std::vector<motor::Nota> notas{nota_lote(2, "A", 100), nota_lote(3, "B", 100)};
    const auto avisos = lote::conferir_antes_de_emitir(notas, registro({}), servicos, sefin.pfx(), sefin.senha());
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_TRUE(avisos[0].starts_with("Não consegui consultar os parâmetros do município no sistema nacional"));
    for (const auto& nota : notas)
        EXPECT_TRUE(erros_de(nota).empty());
}

// The company's registry facts come from the CNPJ lookup once and are then
// kept beside the parameters; without a lookup the checks go on without them.
TEST_F(ConferenciaComParametros, CnpjDaEmpresaConsultadoUmaVezEGuardadoComOsParametros)
{
    const planilha::DadosReceita empresa{.ibge = "4104808", .simples = "N", .abertura = "2026-10-02"};
    nlohmann::ordered_json cache{
        {"11222333000181",
         {{"quando", "2999-01-01T00:00:00"}, {"dados", planilha::para_json(empresa)}}}};
    escrever_arquivo(ambiente.dados() / planilha::ARQUIVO_CACHE_CNPJ, cache.dump());
    std::vector<motor::Nota> notas{nota_lote(2, "A", 100)};
    const auto avisos = conferir(notas);
    EXPECT_EQ(avisos.size(), 2u); // E0084 and E0160
    EXPECT_EQ(erros_de(notas[0]).size(), 1u);
    EXPECT_NE(erros_de(notas[0])[0].find("(E0018)"), std::string::npos);

    std::filesystem::remove(ambiente.dados() / planilha::ARQUIVO_CACHE_CNPJ);
    std::vector<motor::Nota> outras{nota_lote(2, "A", 100)};
    EXPECT_EQ(conferir(outras).size(), 2u);
    EXPECT_EQ(erros_de(outras[0]).size(), 1u);
}

TEST_F(EmpresaNoFalso, LoteEmQueAConferenciaRecusaDuasLinhasEnviaSoAsOutras)
{
    ParametrosFalsa parametros{sefin};
    parametros.codigo_nao_administrado("3550308", "990101");
    parametros.codigo_nao_incidente("3550308", "010301");
    std::vector<motor::Nota> notas{nota_lote(2, "PRIMEIRA", 100), nota_lote(3, "NAO ADMINISTRADO", 200),
                                   nota_lote(4, "NAO INCIDENTE", 300), nota_lote(5, "QUARTA", 400)};
    notas[1]["ctribnac"] = "990101";
    notas[2]["ctribnac"] = "010301";
    lote::OpcoesLote como;
    como.conexao = {parametros.servicos(), {std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)}};
    const auto lote = lote::emitir_lote(empresa_ativa(), notas, config, como);

    ASSERT_EQ(lote.resultados.size(), 4u);
    EXPECT_EQ(lote.resultados[0].situacao, "emitida");
    EXPECT_EQ(lote.resultados[1].situacao, "erro");
    EXPECT_TRUE(lote.resultados[1].texto.starts_with("ERRO: Código de tributação nacional 99.01.01 não é administrado"))
        << lote.resultados[1].texto;
    EXPECT_EQ(lote.resultados[2].situacao, "erro");
    EXPECT_NE(lote.resultados[2].texto.find("(E0540)"), std::string::npos);
    EXPECT_EQ(lote.resultados[3].situacao, "emitida");
    // Only the two others reached the issuing API, on consecutive numbers.
    EXPECT_EQ(sefin.emitidas().size(), 2u);
    EXPECT_EQ(numeros_enviados(), (std::vector<long long>{11, 12}));
    EXPECT_TRUE(lote.aviso.empty()) << lote.aviso;
    // Refused rows leave nothing in the history.
    EXPECT_EQ(nfse_motor::carregar_historico(empresa_ativa()).size(), 2u);
}

TEST_F(EmpresaNoFalso, SemServicoDeParametrosNenhumPedidoSaiDaConferencia)
{
    ParametrosFalsa parametros{sefin};
    parametros.codigo_nao_administrado("3550308", "010101");
    const auto lote = emitir({nota_lote(2, "A", 100)}); // the national API's addresses only
    EXPECT_EQ(lote.resultados.at(0).situacao, "emitida");
    EXPECT_TRUE(parametros.pedidos().empty());
}

} // namespace
} // namespace lumeva::teste
