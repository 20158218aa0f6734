#include "comum.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace lumeva::teste {
namespace {

std::string gzip_de(const std::string& dados)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string saida(deflateBound(&z, static_cast<uLong>(dados.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    z.next_out = reinterpret_cast<Bytef*>(saida.data());
    z.avail_out = static_cast<uInt>(saida.size());
    deflate(&z, Z_FINISH);
    saida.resize(z.total_out);
    deflateEnd(&z);
    return saida;
}

std::string base64(const std::string& dados)
{
    static constexpr char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string saida;
    for (std::size_t i = 0; i < dados.size(); i += 3) {
        unsigned bloco = static_cast<unsigned>(static_cast<unsigned char>(dados[i])) << 16;
        if (i + 1 < dados.size())
            bloco |= static_cast<unsigned>(static_cast<unsigned char>(dados[i + 1])) << 8;
        if (i + 2 < dados.size())
            bloco |= static_cast<unsigned char>(dados[i + 2]);
        saida += ALFABETO[bloco >> 18 & 63];
        saida += ALFABETO[bloco >> 12 & 63];
        saida += i + 1 < dados.size() ? ALFABETO[bloco >> 6 & 63] : '=';
        saida += i + 2 < dados.size() ? ALFABETO[bloco & 63] : '=';
    }
    return saida;
}

TEST(Payload, Base64PadraoComPreenchimento)
{
    for (const std::string_view texto : {"", "a", "ab", "abc", "abcd", "ação <NFSe/>\n"}) {
        const std::string codificado = motor::gzip_base64(texto);
        EXPECT_EQ(codificado.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(codificado.size() % 4, 0u);
        EXPECT_EQ(motor::base64_gunzip(codificado), texto);
    }
    // "H4sI" is the Base64 of the gzip magic and method bytes.
    EXPECT_TRUE(motor::gzip_base64("x").starts_with("H4sI"));
}

TEST(Payload, EntradasInvalidasSaoRecusadas)
{
    for (const std::string_view invalido : {"!!!!", "H4sI", "QUJD", "QUJDRA=x", "QUJDRA==="})
        EXPECT_THROW(motor::base64_gunzip(invalido), ErroValidacao) << invalido;
    const std::string cortado = motor::gzip_base64(std::string(5000, 'x'));
    EXPECT_THROW(motor::base64_gunzip(cortado.substr(0, cortado.size() / 2 / 4 * 4)), ErroValidacao);
}

TEST(Payload, DecodificaGzipDeOutroCodificador)
{
    const std::string xml = "<NFSe>nota fiscal de serviço</NFSe>";
    EXPECT_EQ(motor::base64_gunzip(base64(gzip_de(xml))), xml);
    EXPECT_EQ(motor::base64_gunzip(base64(gzip_de(xml)) + "\r\n"), xml) << "quebras de linha toleradas";
}

TEST(Payload, DescompactadoAlemDoLimiteERecusado)
{
    EXPECT_EQ(motor::LIMITE_DESCOMPACTADO, 50u * 1024 * 1024);
    constexpr std::size_t MIB = 1024 * 1024;
    const std::string bomba = base64(gzip_de(std::string(2 * MIB + 1, '\0')));
    try {
        motor::base64_gunzip(bomba, 2 * MIB);
        FAIL() << "bomba aceita";
    } catch (const ErroValidacao& erro) {
        EXPECT_STREQ(erro.what(), "O conteúdo recebido passa de 2 MiB depois de descompactado e foi recusado.");
    }
    EXPECT_EQ(motor::base64_gunzip(base64(gzip_de(std::string(2 * MIB, 'a'))), 2 * MIB).size(), 2 * MIB);
}

TEST(Payload, XmlExternoSemRedeNemExpansaoDeEntidades)
{
    const std::string xml = R"(<?xml version="1.0"?><!DOCTYPE a [<!ENTITY segredo SYSTEM "file:///etc/hostname">]>)"
                            R"(<a>&segredo;</a>)";
    const motor::DocumentoXml documento = motor::ler_xml_externo(xml);
    xmlChar* texto = xmlNodeGetContent(xmlDocGetRootElement(documento.get()));
    EXPECT_STREQ(reinterpret_cast<const char*>(texto), "");
    xmlFree(texto);
    EXPECT_THROW(motor::ler_xml_externo("<a><b></a>"), ErroValidacao);
    EXPECT_THROW(motor::ler_xml_externo(""), ErroValidacao);
}

} // namespace
} // namespace lumeva::teste
