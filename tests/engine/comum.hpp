#pragma once

// Companies, notes and XML look-ups shared by the engine tests.

#include "engine/nfse_motor.hpp"
#include "support/amostras.hpp"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <optional>
#include <string>
#include <vector>

namespace lumeva::teste {

namespace motor = nfse_motor;
using json = nlohmann::ordered_json;

// XPath over a DPS with the national namespace bound to "n" and XML-DSig to "ds".
class ConsultaXml {
public:
    explicit ConsultaXml(xmlDoc* documento) : contexto_(xmlXPathNewContext(documento))
    {
        xmlXPathRegisterNs(contexto_, xml("n"), xml(motor::NAMESPACE_NFSE.data()));
        xmlXPathRegisterNs(contexto_, xml("ds"), xml("http://www.w3.org/2000/09/xmldsig#"));
    }
    ~ConsultaXml() { xmlXPathFreeContext(contexto_); }
    ConsultaXml(const ConsultaXml&) = delete;
    ConsultaXml& operator=(const ConsultaXml&) = delete;

    std::vector<xmlNode*> nos(const std::string& caminho) const
    {
        std::vector<xmlNode*> saida;
        xmlXPathObject* resultado = xmlXPathEvalExpression(xml(caminho.c_str()), contexto_);
        if (resultado != nullptr && resultado->nodesetval != nullptr)
            for (int i = 0; i < resultado->nodesetval->nodeNr; ++i)
                saida.push_back(resultado->nodesetval->nodeTab[i]);
        xmlXPathFreeObject(resultado);
        return saida;
    }

    // Text of the single element at `caminho`; no value when absent.
    std::optional<std::string> texto(const std::string& caminho) const
    {
        const auto encontrados = nos(caminho);
        if (encontrados.empty())
            return std::nullopt;
        xmlChar* conteudo = xmlNodeGetContent(encontrados.front());
        std::string saida = conteudo != nullptr ? reinterpret_cast<const char*>(conteudo) : "";
        xmlFree(conteudo);
        return saida;
    }

    // Local names of the element children at `caminho`, in order.
    std::vector<std::string> filhos(const std::string& caminho) const
    {
        std::vector<std::string> nomes;
        for (xmlNode* pai : nos(caminho))
            for (xmlNode* no = pai->children; no != nullptr; no = no->next)
                if (no->type == XML_ELEMENT_NODE)
                    nomes.emplace_back(reinterpret_cast<const char*>(no->name));
        return nomes;
    }

private:
    static const xmlChar* xml(const char* texto) { return reinterpret_cast<const xmlChar*>(texto); }

    xmlXPathContext* contexto_;
};

} // namespace lumeva::teste
