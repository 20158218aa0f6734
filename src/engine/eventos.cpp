// The event requests sent against an issued note (cancellation).

#include "engine/nfse_motor.hpp"

#include "engine/internos.hpp"

#include <stdexcept>

namespace lumeva::nfse_motor {

std::pair<DocumentoXml, std::string> montar_pedido_cancelamento(const CadastroEmpresa& config, std::string_view chave,
                                                                std::string_view motivo, std::string_view texto,
                                                                bool producao)
{
    const std::string id = "PRE" + std::string(chave) + std::string(EVENTO_CANCELAMENTO);

    DocumentoXml documento(xmlNewDoc(detail::xml_texto("1.0")));
    if (!documento)
        throw std::bad_alloc();
    xmlNode* raiz = xmlNewDocNode(documento.get(), nullptr, detail::xml_texto("pedRegEvento"), nullptr);
    xmlDocSetRootElement(documento.get(), raiz);
    xmlSetNs(raiz, xmlNewNs(raiz, detail::xml_texto(NAMESPACE_NFSE.data()), nullptr));
    xmlNewProp(raiz, detail::xml_texto("versao"), detail::xml_texto("1.01"));

    xmlNode* inf = detail::sub(raiz, "infPedReg");
    xmlNewProp(inf, detail::xml_texto("Id"), detail::xml_texto(id.c_str()));
    detail::sub(inf, "tpAmb", producao ? "1" : "2");
    detail::sub(inf, "verAplic", VERSAO_APP);
    detail::sub(inf, "dhEvento", detail::dh_emissao(std::chrono::system_clock::now()));
    // The author is the issuer itself; one registered by CPF signs as CPFAutor.
    const std::string autor = detail::texto_de(config, "cnpj");
    detail::sub(inf, autor.size() == 11 ? "CPFAutor" : "CNPJAutor", autor);
    detail::sub(inf, "chNFSe", chave);
    xmlNode* grupo = detail::sub(inf, "e" + std::string(EVENTO_CANCELAMENTO));
    detail::sub(grupo, "xDesc", DESCRICAO_CANCELAMENTO);
    detail::sub(grupo, "cMotivo", motivo);
    detail::sub(grupo, "xMotivo", texto);
    return {std::move(documento), id};
}

} // namespace lumeva::nfse_motor
