#pragma once

// Companies, notes and XML look-ups shared by the engine tests.

#include "engine/nfse_motor.hpp"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <optional>
#include <string>
#include <vector>

namespace lumeva::teste {

namespace motor = nfse_motor;
using json = nlohmann::ordered_json;

inline config_empresa::CadastroEmpresa empresa_simples()
{
    return {{"municipio_codigo", "3550308"}, {"cnpj", "11222333000181"}, {"serie_dps", "1"},
            {"regime", "simples"},           {"trib_aprox_simples", ""}, {"ultimo_ndps", 10}};
}

inline config_empresa::CadastroEmpresa empresa_presumido()
{
    return {{"municipio_codigo", "3550308"},
            {"cnpj", "11222333000181"},
            {"serie_dps", "1"},
            {"regime", "presumido"},
            {"trib_aprox_federal", "13,45"},
            {"trib_aprox_estadual", ""},
            {"trib_aprox_municipal", "2.5"},
            {"ultimo_ndps", 10}};
}

// A CNPJ taker with a resolved address, e-mail and NBS.
inline motor::Nota nota_simples()
{
    return {{"linha", 2},
            {"documento", "33000167000101"},
            {"nome", "CLIENTE DE TESTE S.A."},
            {"cep", "01310100"},
            {"numero", "1000"},
            {"complemento", "SALA 5"},
            {"logradouro", "AVENIDA PAULISTA"},
            {"bairro", "BELA VISTA"},
            {"cidade", "SAO PAULO"},
            {"uf", "SP"},
            {"cidade_codigo", "3550308"},
            {"ctribnac", "010101"},
            {"nbs", "115013000"},
            {"descricao", "Consultoria & desenvolvimento <sistemas>\nmês de outubro"},
            {"valor", 1500.5},
            {"iss_retido", false},
            {"aliquota", nullptr},
            {"competencia", "2026-10-01"},
            {"email", "financeiro@cliente.com.br"},
            {"erros", json::array()}};
}

inline motor::Nota nota_presumido()
{
    motor::Nota nota = nota_simples();
    nota["valor"] = 1000.0;
    nota["csrf_retido"] = false;
    nota["v_pis"] = 6.5;
    nota["v_cofins"] = 30.0;
    nota["v_ret_csll"] = nullptr;
    nota["v_ret_irrf"] = nullptr;
    nota["v_ret_inss"] = nullptr;
    nota["cst_ibscbs"] = "000";
    nota["cclasstrib"] = "000001";
    nota["cindop"] = "100301";
    return nota;
}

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
