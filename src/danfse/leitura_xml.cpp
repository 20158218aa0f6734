#include "leitura_xml.hpp"

#include "foundation/plataforma.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>

namespace lumeva::gerar_pdf_danfse::xml {

namespace {

void preparar_libxml()
{
    static std::once_flag feito;
    std::call_once(feito, [] { xmlInitParser(); });
}

std::string ler_bytes(const std::filesystem::path& caminho)
{
    std::ifstream entrada(caminho, std::ios::binary);
    if (!entrada)
        throw ErroValidacao("Não foi possível abrir o XML da NFS-e \"" + utils::texto_utf8(caminho) + "\".");
    std::string bytes((std::istreambuf_iterator<char>(entrada)), std::istreambuf_iterator<char>());
    if (entrada.bad())
        throw ErroValidacao("Não foi possível ler o XML da NFS-e \"" + utils::texto_utf8(caminho) + "\".");
    return bytes;
}

bool eh_elemento_nfse(const xmlNode* no, std::string_view nome)
{
    if (no->type != XML_ELEMENT_NODE || no->ns == nullptr || no->ns->href == nullptr)
        return false;
    const std::string_view ns(reinterpret_cast<const char*>(no->ns->href));
    const std::string_view local(reinterpret_cast<const char*>(no->name));
    return ns == NAMESPACE_NFSE && local == nome;
}

const xmlNode* buscar(const xmlNode* inicio, std::string_view caminho)
{
    const auto barra = caminho.find('/');
    const auto passo = caminho.substr(0, barra);
    const auto resto = barra == std::string_view::npos ? std::string_view{} : caminho.substr(barra + 1);
    for (const xmlNode* filho = inicio->children; filho != nullptr; filho = filho->next) {
        if (!eh_elemento_nfse(filho, passo))
            continue;
        if (resto.empty())
            return filho;
        if (const auto* achado = buscar(filho, resto))
            return achado;
    }
    return nullptr;
}

} // namespace

Documento ler_documento(const std::filesystem::path& caminho)
{
    preparar_libxml();
    const auto bytes = ler_bytes(caminho);
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw ErroValidacao("O XML da NFS-e \"" + utils::texto_utf8(caminho) + "\" é grande demais.");
    // No XML_PARSE_NOENT (entities stay unexpanded) and no DTD loading.
    constexpr int opcoes = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    Documento doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, opcoes));
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
        const auto* erro = xmlGetLastError();
        const std::string onde = erro != nullptr && erro->line > 0 ? "linha " + std::to_string(erro->line) : "";
        throw ErroValidacao("O arquivo \"" + utils::texto_utf8(caminho) +
                            "\" não é um XML válido: pode estar incompleto ou danificado. Baixe o XML da nota de "
                            "novo e tente outra vez." +
                            detalhe_tecnico(onde));
    }
    return doc;
}

const xmlNode* elemento(const xmlNode* inicio, std::string_view caminho)
{
    if (inicio == nullptr || caminho.empty())
        return nullptr;
    return buscar(inicio, caminho);
}

Texto texto(const xmlNode* inicio, std::string_view caminho)
{
    const auto* achado = elemento(inicio, caminho);
    if (achado == nullptr)
        return std::nullopt;
    std::string conteudo;
    for (const xmlNode* filho = achado->children; filho != nullptr; filho = filho->next) {
        if ((filho->type == XML_TEXT_NODE || filho->type == XML_CDATA_SECTION_NODE) && filho->content != nullptr)
            conteudo += reinterpret_cast<const char*>(filho->content);
    }
    if (conteudo.empty())
        return std::nullopt;
    return conteudo;
}

Texto atributo(const xmlNode* no, const char* nome)
{
    if (no == nullptr)
        return std::nullopt;
    xmlChar* valor = xmlGetNoNsProp(no, reinterpret_cast<const xmlChar*>(nome));
    if (valor == nullptr)
        return std::nullopt;
    std::string texto_valor(reinterpret_cast<const char*>(valor));
    xmlFree(valor);
    return texto_valor;
}

} // namespace lumeva::gerar_pdf_danfse::xml
