#pragma once

// The sample companies and notes that the engine tests and the benchmarks
// build DPS documents from.

#include "engine/nfse_motor.hpp"

namespace lumeva::teste {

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
inline nfse_motor::Nota nota_simples()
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
            {"erros", nlohmann::ordered_json::array()}};
}

inline nfse_motor::Nota nota_presumido()
{
    nfse_motor::Nota nota = nota_simples();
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

} // namespace lumeva::teste
