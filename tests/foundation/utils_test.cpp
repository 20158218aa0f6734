#include "foundation/utils.hpp"
#include "support/ambiente.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace lumeva {
namespace {

using namespace utils;

TEST(Documentos, ValidaCpfECnpjPelosDigitosVerificadores)
{
    EXPECT_TRUE(cpf_valido("529.982.247-25"));
    EXPECT_FALSE(cpf_valido("529.982.247-24"));
    EXPECT_FALSE(cpf_valido("111.111.111-11"));
    EXPECT_FALSE(cpf_valido("5299822472")); // lost leading zero: callers pad first
    EXPECT_TRUE(cnpj_valido("11.222.333/0001-81"));
    EXPECT_FALSE(cnpj_valido("11.222.333/0001-82"));
    EXPECT_FALSE(cnpj_valido("00000000000000"));
    EXPECT_FALSE(cnpj_valido(""));
}

TEST(Documentos, FormataPelaQuantidadeDeDigitos)
{
    EXPECT_EQ(formatar_documento("11222333000181"), "11.222.333/0001-81");
    EXPECT_EQ(formatar_documento("52998224725"), "529.982.247-25");
    EXPECT_EQ(formatar_documento("112223330001"), "112223330001");
}

TEST(Texto, SomenteDigitos)
{
    EXPECT_EQ(somente_digitos("85810-000"), "85810000");
    EXPECT_EQ(somente_digitos_valor(nlohmann::ordered_json()), "");
    EXPECT_EQ(somente_digitos_valor(nlohmann::ordered_json(12345)), "12345");
    EXPECT_EQ(somente_digitos_valor(nlohmann::ordered_json(85810000.0)), "85810000");
}

TEST(Texto, RemoverAcentosDecompoeMaiusculizaEApara)
{
    EXPECT_EQ(remover_acentos("  São Paulo \t"), "SAO PAULO");
    EXPECT_EQ(remover_acentos("ﬁscal nº 1ª"), "FISCAL NO 1A");
    EXPECT_EQ(remover_acentos("straße"), "STRASSE");
    EXPECT_EQ(remover_acentos("istanbul"), "ISTANBUL"); // root locale, no dotted İ
    EXPECT_EQ(remover_acentos(""), "");
}

TEST(Moeda, ArredondaOValorGuardadoEAgrupaMilhares)
{
    const std::pair<double, const char*> casos[] = {
        {1234.5, "R$ 1.234,50"}, {0.0, "R$ 0,00"},         {-1234.5, "R$ -1.234,50"}, {1234567.891, "R$ 1.234.567,89"},
        {2.675, "R$ 2,67"},      {999.999, "R$ 1.000,00"}, {100.0, "R$ 100,00"},
    };
    for (const auto& [valor, esperado] : casos)
        EXPECT_EQ(formatar_moeda(valor), esperado) << valor;
}

// The window runs under the user's locale; the core's numbers must not follow it.
TEST(Localidade, NumerosNaoDependemDaLocalidadeDoProcesso)
{
    const teste::LocalidadeBrasileira brasileira;
    if (!brasileira.ativa())
        GTEST_SKIP() << "locale pt_BR.UTF-8 ausente (scripts/instalar_dependencias.sh o gera)";
    EXPECT_EQ(formatar_moeda(1500.0), "R$ 1.500,00");
    EXPECT_EQ(formatar_moeda(-1234567.891), "R$ -1.234.567,89");
    EXPECT_EQ(texto_decimal(1234.5, 2), "1234.50");
    EXPECT_EQ(texto_decimal(0.125, 2), "0.12");
    EXPECT_EQ(arredondar_centavos(2.675), 2.67);
    EXPECT_EQ(arredondar_centavos(1500.004), 1500.0);
}

TEST(NomeArquivo, TrocaProibidosAparaECorta)
{
    EXPECT_EQ(nome_arquivo_seguro("A/B: C?"), "A-B- C-");
    EXPECT_EQ(nome_arquivo_seguro(std::string(100, 'x')), std::string(80, 'x'));
    EXPECT_EQ(nome_arquivo_seguro(std::string(79, 'x') + "ção"), std::string(79, 'x') + "ç");
    EXPECT_EQ(nome_arquivo_seguro("  \\*|<>\"  "), "------");
}

TEST(Municipios, BuscaPorCodigoENomeSemDiferencaDeGrafia)
{
    EXPECT_EQ(municipio_por_codigo("4104808"), (Municipio{"Cascavel", "PR"}));
    EXPECT_EQ(municipio_por_codigo(""), (Municipio{"?", "?"}));
    EXPECT_EQ(municipio_por_codigo("9999999"), (Municipio{"?", "?"}));

    EXPECT_EQ(codigo_municipio("cascavel", "pr"), "4104808");
    EXPECT_EQ(codigo_municipio("  CASCAVEL  ", " PR "), "4104808");
    EXPECT_EQ(codigo_municipio("São  Paulo", "SP"), "3550308");
    EXPECT_EQ(codigo_municipio("Embu-Guaçu", "SP"), codigo_municipio("Embu Guacu", "SP"));
    EXPECT_EQ(codigo_municipio("Santa Bárbara d Oeste", "SP"), std::nullopt);
    EXPECT_EQ(codigo_municipio("Santa Bárbara dOeste", "SP"), codigo_municipio("Santa Bárbara d'Oeste", "SP"));
    EXPECT_TRUE(codigo_municipio("Santa Bárbara d'Oeste", "SP").has_value());
    EXPECT_EQ(codigo_municipio("Cascavel", "SP"), std::nullopt);
}

TEST(Municipios, ListaOrdenadaPorCodigoDeCaractere)
{
    const auto lista = lista_municipios_texto();
    EXPECT_EQ(lista.size(), 5571u);
    EXPECT_TRUE(std::is_sorted(lista.begin(), lista.end()));
    EXPECT_NE(std::find(lista.begin(), lista.end(), "Cascavel/PR"), lista.end());
    EXPECT_EQ(lista.back().rfind("Ó", 0) == 0 || lista.back().rfind("Á", 0) == 0 || lista.back() > "Z", true);
}

TEST(Municipios, CargaConcorrenteDaMesmaTabela)
{
    std::vector<std::thread> threads;
    std::vector<std::string> nomes(8);
    for (std::size_t i = 0; i < nomes.size(); ++i)
        threads.emplace_back([&, i] { nomes[i] = municipio_por_codigo("4104808").nome; });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(std::all_of(nomes.begin(), nomes.end(), [](const auto& n) { return n == "Cascavel"; }));
}

TEST(Pastas, DadosPorVariavelOuAppdata)
{
    teste::PastaTemporaria tmp;
    {
        teste::VariavelTemporaria appdata("APPDATA", (tmp.caminho() / "appdata").string());
        teste::VariavelTemporaria dados("PRAVELIN_DADOS", (tmp.caminho() / "meus dados").string());
        EXPECT_EQ(pasta_dados(), tmp.caminho() / "meus dados");
        EXPECT_FALSE(std::filesystem::exists(tmp.caminho() / "appdata"));
    }
    teste::VariavelTemporaria appdata("APPDATA", (tmp.caminho() / "appdata").string());
    teste::VariavelTemporaria dados("PRAVELIN_DADOS", "");
    EXPECT_EQ(pasta_dados(), tmp.caminho() / "appdata" / "Pravelin");
    EXPECT_TRUE(std::filesystem::is_directory(tmp.caminho() / "appdata" / "Pravelin"));
}

TEST(Pastas, EmpresaAtivaLidaDoArquivo)
{
    teste::AmbienteIsolado ambiente;
    EXPECT_EQ(id_empresa_ativa(), "empresa_1");
    teste::escrever_arquivo(ambiente.dados() / "empresa_ativa.txt", "empresa_7\r\n");
    EXPECT_EQ(id_empresa_ativa(), "empresa_7");
    teste::escrever_arquivo(ambiente.dados() / "empresa_ativa.txt", "");
    EXPECT_EQ(id_empresa_ativa(), "empresa_1");
    EXPECT_EQ(pasta_empresa(), ambiente.dados() / "empresas" / "empresa_1");
    EXPECT_TRUE(std::filesystem::is_directory(pasta_empresa("empresa_3")));
    EXPECT_EQ(pasta_programa(), ambiente.programa());
}

TEST(Servicos, AjustesSubstituemSoOQueNomeiam)
{
    const auto base = servicos_padrao();
    const auto ajustado = aplicar_ajustes(base, {{"sefin_homologacao", "https://127.0.0.1:9/SefinNacional"}});
    EXPECT_EQ(ajustado.sefin_homologacao, "https://127.0.0.1:9/SefinNacional");
    EXPECT_EQ(ajustado.sefin_producao, base.sefin_producao);
    EXPECT_THROW(aplicar_ajustes(base, {{"desconhecida", "x"}}), ErroValidacao);
}

} // namespace
} // namespace lumeva
