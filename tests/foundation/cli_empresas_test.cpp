/*
 * Runs the built lumeva-cli as a child process against an isolated environment and checks its
 * JSON-lines output, its exit status and its stderr. Records and certificates are prepared
 * in-process through config_empresa, so the tests check that the CLI reads the same files. The
 * fixture skips each test when the binary has not been built.
 */
#include "foundation/config_empresa.hpp"
#include "support/ambiente.hpp"
#include "support/pki.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>

namespace lumeva {
namespace {

using teste::AmbienteIsolado;

// Runs the built lumeva-cli (beside this test in <build>/bin) with the test's environment.
class LinhaDeComando : public ::testing::Test {
protected:
    AmbienteIsolado ambiente;
    // Resolved when the fixture is constructed; SetUp only checks that the file exists.
    std::filesystem::path programa = teste::programa_do_build("lumeva-cli");

    void SetUp() override
    {
        // Skipping in SetUp means no test body runs against a missing binary.
        if (!std::filesystem::exists(programa))
            GTEST_SKIP() << "lumeva-cli not built";
    }

    teste::SaidaSeparada executar(const std::vector<std::string>& argumentos, const std::string& entrada = "") const
    {
        // executar_separado returns stdout, stderr and the exit status separately, with entrada
        // fed to the child's stdin.
        return teste::executar_separado(programa, argumentos, entrada);
    }
};

TEST_F(LinhaDeComando, EmpresasListaUmaLinhaJsonPorEmpresaSemPrepararNada)
{
    // With nothing saved, the listing is empty. It also must not create the companies folder or
    // the active-company file.
    EXPECT_EQ(executar({"empresas"}).saida, "");
    EXPECT_FALSE(std::filesystem::exists(ambiente.dados() / "empresas"));
    EXPECT_FALSE(std::filesystem::exists(ambiente.dados() / "empresa_ativa.txt"));

    config_empresa::salvar({{"razao_social", "ZETA"}, {"cnpj", "11222333000181"}}, utils::empresa_de("empresa_1"));
    config_empresa::salvar({{"razao_social", "Álvaro & Cia"}, {"tipo", "escritorio"}}, utils::empresa_de("empresa_2"));
    const auto pfx = ambiente.raiz() / "cert.pfx";
    teste::escrever_arquivo(pfx, teste::pki_compartilhada().pfx_empresa);
    auto zeta = config_empresa::carregar(utils::empresa_de("empresa_1"));
    // Only empresa_1 gets a certificate, so the two lines differ in the certificate field.
    config_empresa::instalar_certificado(pfx, teste::SENHA_TESTE, zeta, utils::empresa_de("empresa_1"));
    const auto execucao = executar({"empresas"});
    EXPECT_EQ(execucao.status, 0);
    std::istringstream linhas(execucao.saida);
    std::string linha;
    std::vector<nlohmann::ordered_json> lidas;
    while (std::getline(linhas, linha))
        lidas.push_back(nlohmann::ordered_json::parse(linha));
    // Each line is one JSON object per company, with empresa_1 first here.
    ASSERT_EQ(lidas.size(), 2u);
    EXPECT_EQ(lidas[0]["id"], "empresa_1");
    EXPECT_EQ(lidas[1]["razao_social"], "Álvaro & Cia");
    EXPECT_EQ(lidas[1]["tipo"], "escritorio");
    // The certificate's validity comes last, after the entry's own fields.
    EXPECT_EQ(lidas[1].size(), 8u);
    // Company 2 has no certificate, so its last field carries situacao "sem_certificado" and the
    // same message that carregar_certificado raises.
    EXPECT_EQ(lidas[1].back(), (nlohmann::ordered_json{{"situacao", "sem_certificado"},
                                                       {"erro", "Nenhum certificado instalado. Vá em 'Minha empresa' e "
                                                                "selecione o certificado A1."}}));
    const auto certificado = lidas[0]["certificado"];
    EXPECT_EQ(certificado["situacao"], "valido");
    EXPECT_TRUE(
        std::regex_match(certificado["validade"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_GE(certificado["dias"].get<int>(), 364); // the shared test certificate is valid for a year
    // ZETA's certificate is its own, not one taken through an office.
    EXPECT_EQ(certificado["via_escritorio"], false);
}

TEST_F(LinhaDeComando, EmpresasListaUmCadastroDanificadoComSuaFraseESegueComAsOutras)
{
    config_empresa::salvar({{"razao_social", "ALFA"}}, utils::empresa_de("empresa_1"));
    // Company 2's file is broken JSON, placed between two good records.
    teste::escrever_arquivo(ambiente.dados() / "empresas" / "empresa_2" / "empresa.json", "{quebrado");
    config_empresa::salvar({{"razao_social", "GAMA"}}, utils::empresa_de("empresa_3"));
    const auto execucao = executar({"empresas"});
    // Exit status 3 signals the broken record while the command still runs to the end. The good
    // records are listed first, the broken one comes last with its message as erro, and that
    // message alone also goes to stderr.
    EXPECT_EQ(execucao.status, 3);
    std::istringstream linhas(execucao.saida);
    std::vector<nlohmann::ordered_json> lidas;
    for (std::string linha; std::getline(linhas, linha);)
        lidas.push_back(nlohmann::ordered_json::parse(linha));
    ASSERT_EQ(lidas.size(), 3u) << execucao.saida;
    EXPECT_EQ(lidas[0]["razao_social"], "ALFA");
    EXPECT_EQ(lidas[1]["razao_social"], "GAMA");
    EXPECT_EQ(lidas[2]["id"], "empresa_2");
    const std::string erro = lidas[2]["erro"];
    EXPECT_NE(erro.find("está danificado e não pôde ser lido"), std::string::npos) << erro;
    EXPECT_EQ(execucao.erros, erro + "\n");
}

TEST_F(LinhaDeComando, CertificadoLeASenhaDaEntradaPadrao)
{
    const auto pfx = ambiente.raiz() / "cert.pfx";
    teste::escrever_arquivo(pfx, teste::pki_compartilhada().pfx_empresa);

    // The password is read from stdin with a trailing newline, which must not become part of it.
    // The path is passed as UTF-8 text.
    const auto certo = executar({"certificado", utils::texto_utf8(pfx)}, std::string(teste::SENHA_TESTE) + "\n");
    ASSERT_EQ(certo.status, 0) << certo.erros;
    const auto info = nlohmann::ordered_json::parse(certo.saida);
    EXPECT_EQ(info["titular"], "EMPRESA DE TESTE LTDA");
    EXPECT_EQ(info["cnpj"], "11222333000181");
    EXPECT_EQ(info["pessoa_fisica"], false);
    EXPECT_EQ(info["vencido"], false);
    EXPECT_TRUE(
        std::regex_match(info["validade"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

    const auto errado = executar({"certificado", utils::texto_utf8(pfx)}, "errada\n");
    // A wrong password gives status 1, nothing on stdout, and only the user phrase plus a newline
    // on stderr.
    EXPECT_EQ(errado.status, 1);
    EXPECT_EQ(errado.saida, "");
    EXPECT_EQ(errado.erros, "Senha do certificado incorreta (ou arquivo não é um certificado A1 .pfx/.p12).\n");
}

} // namespace
} // namespace lumeva
