#include "comum.hpp"

#include "foundation/plataforma.hpp"
#include "support/ambiente.hpp"
#include "support/pki.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumeva::teste {
namespace {

// The signed document printed by `lumeva-cli dps --pfx` verifies with the
// independent xmlsec1 command.
TEST(CliDps, DocumentoAssinadoVerificaNoXmlsec1)
{
    const auto cli = utils::pasta_do_executavel() / "lumeva-cli";
    if (!std::filesystem::exists(cli))
        GTEST_SKIP() << "lumeva-cli não foi compilado";
    const PastaTemporaria pasta;
    const auto& p = pasta.caminho();
    const PkiTeste& pki = pki_compartilhada();
    escrever_arquivo(p / "empresa.json", empresa_presumido().dump());
    escrever_arquivo(p / "nota.json", nota_presumido().dump());
    escrever_arquivo(p / "cert.pfx", pkcs12(pki.empresa, SENHA_TESTE, CifraPkcs12::legado_rc2_3des));
    escrever_arquivo(p / "senha.txt", std::string(SENHA_TESTE) + "\n");
    escrever_arquivo(p / "ca.pem", pki.ca.cert_pem());

    const std::string comando = "'" + cli.string() + "' dps --empresa '" + (p / "empresa.json").string() +
                                "' --nota '" + (p / "nota.json").string() + "' --ndps 42 --leiaute v1.01 --pfx '" +
                                (p / "cert.pfx").string() + "' < '" + (p / "senha.txt").string() + "' > '" +
                                (p / "assinado.xml").string() + "'";
    ASSERT_EQ(std::system(comando.c_str()), 0);
    const std::string assinado = ler_arquivo(p / "assinado.xml");
    EXPECT_TRUE(assinado.starts_with(R"(<?xml version="1.0" encoding="utf-8"?><DPS )"));
    EXPECT_TRUE(assinado.ends_with("</Signature></DPS>"));
    EXPECT_NE(assinado.find("<nDPS>42</nDPS>"), std::string::npos);

    const std::string verificar = "xmlsec1 --verify --id-attr:Id infDPS --trusted-pem '" + (p / "ca.pem").string() +
                                  "' '" + (p / "assinado.xml").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(verificar.c_str()), 0);
}

} // namespace
} // namespace lumeva::teste
