/*
 * Tests the XML signature on DPS documents. Each document is built and signed with the shared test
 * PKI, then checked two ways: by running the external xmlsec1 command with only the test CA as
 * trust anchor, and by matching exact fragments of the serialized text. assinar builds and signs
 * in one call, and base64_do_certificado gives the certificate text expected inside the signature.
 * The last two tests cover opening PKCS#12 bundles: a legacy cipher with a chain, a wrong
 * password, input that is not PKCS#12, and a bundle without a private key.
 */
#include "comum.hpp"

#include "support/ambiente.hpp"
#include "support/ferramentas.hpp"
#include "support/pki.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace lumeva::teste {
namespace {

// The PEM body is the Base64 of the DER form.
std::string base64_do_certificado(const Identidade& identidade)
{
    const std::string pem = identidade.cert_pem();
    // Skips the BEGIN line. The body runs up to the END marker, and line breaks are dropped so the
    // result can be compared with the single-line certificate in the signature.
    const std::size_t inicio = pem.find('\n') + 1;
    std::string base64;
    for (const char c : pem.substr(inicio, pem.find("-----END") - inicio))
        if (c != '\n' && c != '\r')
            base64 += c;
    return base64;
}

// The independent check: the xmlsec1 command, trusting only the test CA.
SaidaComando verificar_com_xmlsec1(const std::filesystem::path& pasta, const std::string& documento)
{
    const auto arquivo = pasta / "assinado.xml";
    escrever_arquivo(arquivo, documento);
    const auto ca = pasta / "ca.pem";
    escrever_arquivo(ca, pki_compartilhada().ca.cert_pem());
    // --id-attr:Id infDPS makes xmlsec1 treat the Id attribute of infDPS as an XML ID, so
    // Reference URI="#id" can resolve. Each call rewrites the same two files, so checks in one
    // folder overwrite each other.
    return executar_ferramenta("xmlsec1", {"--verify", "--id-attr:Id", "infDPS", "--trusted-pem",
                                           caminho_da_ferramenta(ca), caminho_da_ferramenta(arquivo)});
}

struct Assinado {
    std::string texto;
    std::string id;
};

Assinado assinar(const json& empresa, const motor::Nota& nota, std::string_view leiaute)
{
    const PkiTeste& pki = pki_compartilhada();
    auto [dps, id] = motor::montar_xml_dps(empresa, nota, 17, false, leiaute);
    // The built document is moved into assinar_xml. id names the element that the Reference points
    // to.
    const motor::DocumentoXml assinado = motor::assinar_xml(std::move(dps), id, *pki.empresa.chave, *pki.empresa.cert);
    return {motor::serializar_xml(*assinado), id};
}

TEST(Assinatura, DocumentosAssinadosVerificamNoXmlsec1)
{
    const PastaTemporaria pasta;
    // Covers all four combinations of company profile and layout, and each one must verify.
    for (const bool presumido : {false, true})
        for (const auto leiaute : {motor::LEIAUTE_NOVO, motor::LEIAUTE_ANTIGO}) {
            const Assinado assinado = assinar(presumido ? empresa_presumido() : empresa_simples(),
                                              presumido ? nota_presumido() : nota_simples(), leiaute);
            EXPECT_EQ(verificar_com_xmlsec1(pasta.caminho(), assinado.texto).status, 0)
                << "presumido=" << presumido << " leiaute=" << leiaute << "\n"
                << assinado.texto;
        }
}

TEST(Assinatura, AlteracaoDeUmCaractereInvalidaAAssinatura)
{
    const PastaTemporaria pasta;
    std::string texto = assinar(empresa_simples(), nota_simples(), motor::LEIAUTE_NOVO).texto;
    const auto posicao = texto.find("<vServ>1500.50</vServ>");
    ASSERT_NE(posicao, std::string::npos);
    // 22 is the length of the searched fragment (7 + 7 + 8 characters), so exactly the value
    // changes, by one digit.
    texto.replace(posicao, 22, "<vServ>1500.51</vServ>");
    // xmlsec1's own verdict, not any failure (a missing command exits with 127).
    const auto verificacao = verificar_com_xmlsec1(pasta.caminho(), texto);
    EXPECT_EQ(verificacao.status, 1) << verificacao.texto;
    EXPECT_NE(verificacao.texto.find("FAIL"), std::string::npos) << verificacao.texto;
}

TEST(Assinatura, FormaDoDocumentoAssinado)
{
    const PkiTeste& pki = pki_compartilhada();
    const Assinado assinado = assinar(empresa_simples(), nota_simples(), motor::LEIAUTE_NOVO);
    const std::string& texto = assinado.texto;

    EXPECT_TRUE(texto.starts_with(R"(<?xml version="1.0" encoding="utf-8"?><DPS xmlns=")")) << texto.substr(0, 80);
    // Signing and serializing add no formatting line breaks. The one newline in the output comes
    // from the note's description.
    EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n'), 1) << "só a quebra de linha da descrição";
    EXPECT_NE(texto.find(R"(</infDPS><Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>)"),
              std::string::npos);
    EXPECT_TRUE(texto.ends_with("</Signature></DPS>"));
    // The signature elements use the default xmldsig namespace declared on Signature, never a ds:
    // prefix.
    EXPECT_EQ(texto.find("ds:"), std::string::npos);

    for (
        const char* algoritmo : {
            R"(<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>)",
            R"(<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>)",
            R"(<Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/><Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>)",
            R"(<DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>)",
        })
        EXPECT_NE(texto.find(algoritmo), std::string::npos) << algoritmo;
    // The Reference must point at the infDPS Id returned by montar_xml_dps.
    EXPECT_NE(texto.find("<Reference URI=\"#" + assinado.id + "\">"), std::string::npos);

    // Only the signer's certificate, in one unbroken Base64 line.
    const std::regex certificado("<X509Certificate>([^<]*)</X509Certificate>");
    const auto quantos =
        std::distance(std::sregex_iterator(texto.begin(), texto.end(), certificado), std::sregex_iterator());
    // The certificate appears exactly once, and the next check confirms it is the signer's own.
    EXPECT_EQ(quantos, 1);
    std::smatch achado;
    ASSERT_TRUE(std::regex_search(texto, achado, certificado));
    EXPECT_EQ(achado[1].str(), base64_do_certificado(pki.empresa));
    EXPECT_TRUE(std::regex_search(texto, std::regex("<SignatureValue>[A-Za-z0-9+/=]+</SignatureValue>")));
    // A SHA-256 digest is 32 bytes, which is 44 Base64 characters including the single trailing
    // '='.
    EXPECT_TRUE(std::regex_search(texto, std::regex("<DigestValue>[A-Za-z0-9+/=]{44}</DigestValue>")));
}

TEST(Assinatura, Pkcs12LegadoComCadeiaAssinaSoComOCertificadoDoTitular)
{
    const PkiTeste& pki = pki_compartilhada();
    // Bundles the company identity with the CA certificate as its chain, using the legacy RC2/3DES
    // encryption.
    const std::string pfx = pkcs12(pki.empresa, SENHA_TESTE, CifraPkcs12::legado_rc2_3des, &pki.ca.identidade());
    const motor::ConteudoPkcs12 conteudo = motor::abrir_pkcs12(pfx, SENHA_TESTE);
    // The CA comes back as the one chain entry, separate from the holder's certificate.
    EXPECT_EQ(conteudo.cadeia.size(), 1u);
    auto [dps, id] = motor::montar_xml_dps(empresa_simples(), nota_simples(), 3, false);
    const std::string texto =
        motor::serializar_xml(*motor::assinar_xml(std::move(dps), id, *conteudo.chave, *conteudo.cert));
    const std::regex certificado("<X509Certificate>");
    // Only the holder's certificate is embedded, even though the bundle held a chain.
    EXPECT_EQ(std::distance(std::sregex_iterator(texto.begin(), texto.end(), certificado), std::sregex_iterator()), 1);
    const PastaTemporaria pasta;
    EXPECT_EQ(verificar_com_xmlsec1(pasta.caminho(), texto).status, 0);
}

TEST(Assinatura, Pkcs12ComSenhaErradaOuSemChave)
{
    const PkiTeste& pki = pki_compartilhada();
    try {
        motor::abrir_pkcs12(pki.pfx_empresa, "errada");
        FAIL();
    } catch (const ErroValidacao& erro) {
        EXPECT_STREQ(erro.what(), "Senha do certificado incorreta (ou arquivo não é um certificado A1 .pfx/.p12).");
    }
    // Input that is not PKCS#12 at all raises the same error type as a wrong password.
    EXPECT_THROW(motor::abrir_pkcs12("não é pkcs12", "x"), ErroValidacao);
    try {
        motor::abrir_pkcs12(pkcs12_sem_chave(pki.empresa, SENHA_TESTE), SENHA_TESTE);
        FAIL();
    } catch (const ErroValidacao& erro) {
        EXPECT_STREQ(erro.what(), "O arquivo não contém certificado com chave privada.");
    }
}

} // namespace
} // namespace lumeva::teste
