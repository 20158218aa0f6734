#pragma once

// Small helpers the whole program leans on: its folders, the active company,
// the municipality table, document check digits and display formats.

#include "erros.hpp"
#include "plataforma.hpp"
#include "servicos.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumeva::utils {

inline constexpr std::string_view NOME_APP = "Pravelin";
inline constexpr std::string_view ARQUIVO_EMPRESA_ATIVA = "empresa_ativa.txt";
inline constexpr std::string_view EMPRESA_PADRAO = "empresa_1";

// Folders
std::filesystem::path pasta_recursos();
std::filesystem::path recurso(std::string_view nome);
std::filesystem::path pasta_dados();    // created when absent
std::filesystem::path pasta_programa(); // not created
std::string id_empresa_ativa();
// For this process only, the active company is `ident` (empty: empresa_ativa.txt again).
void fixar_empresa_ativa(std::string_view ident);
std::filesystem::path pasta_empresa(std::string_view ident = {}); // created when absent

// Text
std::string somente_digitos(std::string_view texto);
std::string somente_digitos_valor(const nlohmann::ordered_json& valor); // null gives "", a number its digits
std::string remover_acentos(std::string_view texto);
std::string aparar(std::string_view texto); // ASCII and Unicode whitespace at both ends

// Municipalities (IBGE)
struct Municipio {
    std::string nome;
    std::string uf;
    bool operator==(const Municipio&) const = default;
};
Municipio municipio_por_codigo(std::string_view codigo); // {"?", "?"} when unknown
std::optional<std::string> codigo_municipio(std::string_view nome, std::string_view uf);
std::vector<std::string> lista_municipios_texto();

// Documents, money, file names
bool cpf_valido(std::string_view cpf);
bool cnpj_valido(std::string_view cnpj);
std::string formatar_documento(std::string_view doc);
std::string formatar_moeda(double valor);
std::string nome_arquivo_seguro(std::string_view texto);

} // namespace lumeva::utils
