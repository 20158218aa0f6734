// Which watermark an event filed with a note gives its DANFSe.

#include "gerar_pdf_danfse.hpp"

#include "leitura_xml.hpp"

namespace lumeva::gerar_pdf_danfse {

std::string marca_dagua_do_evento(const std::filesystem::path& caminho_evento, std::string_view chave)
{
    const auto documento = xml::ler_documento(caminho_evento);
    const xmlNode* raiz = xmlDocGetRootElement(documento.get());
    // A registered event wraps the request; a bare request is its own root.
    const xmlNode* pedido = xml::elemento(raiz, "infEvento/pedRegEvento/infPedReg");
    if (pedido == nullptr)
        pedido = xml::elemento(raiz, "infPedReg");
    if (pedido == nullptr || xml::texto(pedido, "chNFSe").value_or("") != chave)
        return {};
    if (xml::elemento(pedido, "e101101") != nullptr)
        return std::string(MARCA_CANCELADA);
    if (xml::elemento(pedido, "e105102") != nullptr)
        return std::string(MARCA_SUBSTITUIDA);
    return {};
}

} // namespace lumeva::gerar_pdf_danfse
