#pragma once

// What the company-record and company-registry tests start from: a throw-away
// data folder and companies saved over the default record.

#include "foundation/config_empresa.hpp"
#include "support/ambiente.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace lumeva::teste {

class ComCadastros : public ::testing::Test {
protected:
    AmbienteIsolado ambiente;

    // The data folder of company `ident`.
    std::filesystem::path pasta(const std::string& ident) const { return ambiente.dados() / "empresas" / ident; }

    // A company saved as the defaults overlaid with `dados`; the record saved.
    config_empresa::CadastroEmpresa registrar(const std::string& ident, const config_empresa::CadastroEmpresa& dados)
    {
        auto config = config_empresa::padrao();
        for (const auto& [chave, valor] : dados.items())
            config[chave] = valor;
        config_empresa::salvar(config, utils::empresa_de(ident));
        return config;
    }
};

} // namespace lumeva::teste
