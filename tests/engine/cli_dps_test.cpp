/*
 * Runs the built lumeva-cli as a separate process to build and sign a DPS from JSON files and a
 * PKCS#12 bundle, then checks its standard output with xmlsec1, trusting only the test CA. The
 * test is skipped when the executable was not built.
 */
#include "comum.hpp"

#include "foundation/plataforma.hpp"
#include "support/ambiente.hpp"
#include "support/ferramentas.hpp"
#include "support/pki.hpp"

#include <gtest/gtest.h>

namespace lumeva::teste {
namespace {

// The signed document printed by `lumeva-cli dps --pfx` verifies with the
// independent xmlsec1 command.
TEST(CliDps, DocumentoAssinadoVerificaNoXmlsec1)
{
    const auto cli = programa_do_build("lumeva-cli");
    if (!std::filesystem::exists(cli))
        GTEST_SKIP() << "lumeva-cli não foi compilado";
    const PastaTemporaria pasta;
    const auto& p = pasta.caminho();
    const PkiTeste& pki = pki_compartilhada();
    escrever_arquivo(p / "empresa.json", empresa_presumido().dump());
    escrever_arquivo(p / "nota.json", nota_presumido().dump());
    // Holder only, with no chain, in the legacy encryption.
    escrever_arquivo(p / "cert.pfx", pkcs12(pki.empresa, SENHA_TESTE, CifraPkcs12::legado_rc2_3des));
    escrever_arquivo(p / "ca.pem", pki.ca.cert_pem());

    const auto execucao = executar_separado(cli,
                                            {"dps", "--empresa", utils::texto_utf8(p / "empresa.json"), "--nota",
                                             utils::texto_utf8(p / "nota.json"), "--ndps", "42", "--leiaute", "v1.01",
                                             "--pfx", utils::texto_utf8(p / "cert.pfx")},
                                            std::string(SENHA_TESTE) + "\n");
    ASSERT_EQ(execucao.status, 0) << execucao.erros;
    const std::string& assinado = execucao.saida;
    EXPECT_TRUE(assinado.starts_with(R"(<?xml version="1.0" encoding="utf-8"?><DPS )"));
    EXPECT_TRUE(assinado.ends_with("</Signature></DPS>"));
    // Confirms that the --ndps value reached the signed document.
    EXPECT_NE(assinado.find("<nDPS>42</nDPS>"), std::string::npos);

    escrever_arquivo(p / "assinado.xml", assinado);
    // The same xmlsec1 invocation as the signing tests: Id on infDPS is declared an XML ID, so the
    // Reference resolves.
    const auto verificacao = executar_ferramenta("xmlsec1", {"--verify", "--id-attr:Id", "infDPS", "--trusted-pem",
                                                             caminho_da_ferramenta(p / "ca.pem"),
                                                             caminho_da_ferramenta(p / "assinado.xml")});
    EXPECT_EQ(verificacao.status, 0) << verificacao.texto;
}

} // namespace
} // namespace lumeva::teste
