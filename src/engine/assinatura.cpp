// XML-DSig signature of the DPS, serialisation, and reading the PKCS#12.

#include "engine/nfse_motor.hpp"

#include "engine/internos.hpp"

#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>
#include <openssl/x509.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <limits>
#include <mutex>
#include <stdexcept>

namespace lumeva::nfse_motor {

namespace {

using detail::texto_c;
using detail::xml_texto;

constexpr std::string_view DECLARACAO_XML = R"(<?xml version="1.0" encoding="utf-8"?>)";

struct LiberarContextoAssinatura {
    void operator()(xmlSecDSigCtx* contexto) const noexcept { xmlSecDSigCtxDestroy(contexto); }
};
struct LiberarChaveXmlsec {
    void operator()(xmlSecKey* chave) const noexcept { xmlSecKeyDestroy(chave); }
};
struct LiberarDadosChave {
    void operator()(xmlSecKeyData* dados) const noexcept { xmlSecKeyDataDestroy(dados); }
};
struct LiberarBufferSaida {
    void operator()(xmlBuffer* buffer) const noexcept { xmlBufferFree(buffer); }
};

[[noreturn]] void falha_assinatura(const char* etapa)
{
    throw std::runtime_error(std::string("Falha ao assinar a DPS (") + etapa + ").");
}

// The root's child element whose Id is `id`: what the signature covers
// (infDPS of a DPS, infPedReg of an event request).
xmlNode* filho_com_id(xmlNode* pai, const std::string& id)
{
    for (xmlNode* filho = pai->children; filho != nullptr; filho = filho->next) {
        if (filho->type != XML_ELEMENT_NODE)
            continue;
        xmlChar* valor = xmlGetProp(filho, xml_texto("Id"));
        const bool igual = valor != nullptr && id == texto_c(valor);
        xmlFree(valor);
        if (igual)
            return filho;
    }
    return nullptr;
}

// The template helpers put line breaks between elements; they would end up
// inside the signed SignedInfo, so they go before signing.
void remover_espacos(xmlNode* no)
{
    xmlNode* filho = no->children;
    while (filho != nullptr) {
        xmlNode* proximo = filho->next;
        if (filho->type == XML_TEXT_NODE && xmlIsBlankNode(filho)) {
            xmlUnlinkNode(filho);
            xmlFreeNode(filho);
        } else if (filho->type == XML_ELEMENT_NODE) {
            remover_espacos(filho);
        }
        filho = proximo;
    }
}

// Base64 values end with a line break even with unlimited line width.
void aparar_textos_base64(xmlNode* no)
{
    for (xmlNode* filho = no->children; filho != nullptr; filho = filho->next) {
        if (filho->type == XML_ELEMENT_NODE) {
            aparar_textos_base64(filho);
        } else if (filho->type == XML_TEXT_NODE && filho->content != nullptr) {
            std::string texto = texto_c(filho->content);
            const auto inicio = texto.find_first_not_of(" \r\n\t");
            const auto fim = texto.find_last_not_of(" \r\n\t");
            texto = inicio == std::string::npos ? std::string() : texto.substr(inicio, fim - inicio + 1);
            xmlNodeSetContent(filho, xml_texto(texto.c_str()));
        }
    }
}

xmlSecKey* chave_xmlsec(EVP_PKEY& chave, X509& cert)
{
    std::unique_ptr<xmlSecKey, LiberarChaveXmlsec> chave_sec(xmlSecKeyCreate());
    if (!chave_sec)
        falha_assinatura("chave");

    EVP_PKEY_up_ref(&chave);
    std::unique_ptr<xmlSecKeyData, LiberarDadosChave> valor(xmlSecOpenSSLEvpKeyAdopt(&chave));
    if (!valor) {
        EVP_PKEY_free(&chave);
        falha_assinatura("chave");
    }
    if (xmlSecKeySetValue(chave_sec.get(), valor.get()) < 0)
        falha_assinatura("chave");
    valor.release();

    // Only the signer's certificate goes into KeyInfo, never the chain.
    xmlSecKeyData* x509 = xmlSecKeyEnsureData(chave_sec.get(), xmlSecOpenSSLKeyDataX509Id);
    if (x509 == nullptr)
        falha_assinatura("certificado");
    // Each holder takes a reference of its own; nothing changes the certificate
    // (a copy would decode its public key again for every note).
    for (const auto adotar : {xmlSecOpenSSLKeyDataX509AdoptKeyCert, xmlSecOpenSSLKeyDataX509AdoptCert}) {
        X509_up_ref(&cert);
        if (adotar(x509, &cert) < 0) {
            X509_free(&cert);
            falha_assinatura("certificado");
        }
    }
    return chave_sec.release();
}

xmlNode* modelo_assinatura(xmlDoc* documento, std::string_view id_dps)
{
    xmlNode* assinatura =
        xmlSecTmplSignatureCreate(documento, xmlSecTransformInclC14NId, xmlSecTransformRsaSha256Id, nullptr);
    if (assinatura == nullptr)
        falha_assinatura("modelo");
    xmlAddChild(xmlDocGetRootElement(documento), assinatura);

    const std::string uri = "#" + std::string(id_dps);
    xmlNode* referencia =
        xmlSecTmplSignatureAddReference(assinatura, xmlSecTransformSha256Id, nullptr, xml_texto(uri.c_str()), nullptr);
    if (referencia == nullptr || xmlSecTmplReferenceAddTransform(referencia, xmlSecTransformEnvelopedId) == nullptr ||
        xmlSecTmplReferenceAddTransform(referencia, xmlSecTransformInclC14NId) == nullptr)
        falha_assinatura("referência");

    xmlNode* info_chave = xmlSecTmplSignatureEnsureKeyInfo(assinatura, nullptr);
    xmlNode* dados_x509 = info_chave == nullptr ? nullptr : xmlSecTmplKeyInfoAddX509Data(info_chave);
    if (dados_x509 == nullptr || xmlSecTmplX509DataAddCertificate(dados_x509) == nullptr)
        falha_assinatura("KeyInfo");
    remover_espacos(assinatura);
    return assinatura;
}

} // namespace

namespace detail {

void preparar_openssl()
{
    // Old Windows exports use RC2-40/3DES, kept in OpenSSL's legacy provider.
    config_empresa::garantir_provedores_openssl();
}

void preparar_xmlsec()
{
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] {
        preparar_openssl();
        xmlInitParser();
        if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
            throw std::runtime_error("Não foi possível iniciar a biblioteca de assinatura XML (xmlsec).");
        // One line per Base64 value: the national validator expects no breaks.
        xmlSecBase64SetDefaultLineSize(std::numeric_limits<int>::max() / 4);
    });
}

} // namespace detail

DocumentoXml assinar_xml(DocumentoXml dps, std::string_view id_dps, EVP_PKEY& chave, X509& cert)
{
    detail::preparar_xmlsec();
    const std::string id(id_dps);
    xmlNode* raiz = xmlDocGetRootElement(dps.get());
    xmlNode* inf = raiz == nullptr ? nullptr : filho_com_id(raiz, id);
    xmlAttr* atributo_id = inf == nullptr ? nullptr : xmlHasProp(inf, xml_texto("Id"));
    if (atributo_id == nullptr)
        throw std::logic_error("XML sem o elemento de Id " + id);
    if (xmlGetID(dps.get(), xml_texto(id.c_str())) == nullptr &&
        xmlAddID(nullptr, dps.get(), xml_texto(id.c_str()), atributo_id) == nullptr)
        falha_assinatura("Id");

    xmlNode* assinatura = modelo_assinatura(dps.get(), id_dps);

    std::unique_ptr<xmlSecDSigCtx, LiberarContextoAssinatura> contexto(xmlSecDSigCtxCreate(nullptr));
    if (!contexto)
        falha_assinatura("contexto");
    contexto->signKey = chave_xmlsec(chave, cert);
    if (xmlSecDSigCtxSign(contexto.get(), assinatura) < 0)
        falha_assinatura("cálculo");
    aparar_textos_base64(assinatura);
    return dps;
}

std::string serializar_xml(const xmlDoc& documento)
{
    std::unique_ptr<xmlBuffer, LiberarBufferSaida> buffer(xmlBufferCreate());
    xmlSaveCtxt* salvar = buffer ? xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML) : nullptr;
    if (salvar == nullptr)
        throw std::bad_alloc();
    // The root alone: saving the whole document would add a line break after it.
    const long resultado = xmlSaveTree(salvar, xmlDocGetRootElement(const_cast<xmlDoc*>(&documento)));
    xmlSaveClose(salvar);
    if (resultado < 0)
        throw std::runtime_error("Falha ao serializar o XML.");
    std::string saida(DECLARACAO_XML);
    saida.append(texto_c(xmlBufferContent(buffer.get())), static_cast<std::size_t>(xmlBufferLength(buffer.get())));
    return saida;
}

DocumentoXml ler_xml_externo(std::string_view bytes)
{
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw ErroValidacao("O XML recebido é grande demais.");
    // No XML_PARSE_NOENT (entities stay unexpanded) and no network access.
    DocumentoXml documento(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!documento || xmlDocGetRootElement(documento.get()) == nullptr)
        throw ErroValidacao("O XML recebido não é um documento XML válido.");
    return documento;
}

} // namespace lumeva::nfse_motor
