#pragma once

// The company record (empresa.json), DPS numbering, the company's files folder,
// certificates with their protected password, and the company registry.

#include "utils.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace lumeva::config_empresa {

// One company's record: an ordered map, so unknown keys and key order survive.
using CadastroEmpresa = nlohmann::ordered_json;

inline constexpr std::string_view ARQUIVO_CONFIG = "empresa.json";

const CadastroEmpresa& padrao(); // PADRAO, in its key order

CadastroEmpresa carregar(std::string_view ident = {});
void salvar(const CadastroEmpresa& config, std::string_view ident = {});
long long proximo_ndps(CadastroEmpresa& config);
void ativar(std::string_view ident);
std::filesystem::path pasta_das_empresas();
bool criar_pasta_arquivos(CadastroEmpresa& config, std::string_view ident = {});
std::filesystem::path pasta_notas_emitidas(const CadastroEmpresa& config);
std::filesystem::path pasta_saida_antiga(); // PASTA_SAIDA_ANTIGA

} // namespace lumeva::config_empresa
