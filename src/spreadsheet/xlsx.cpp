#include "spreadsheet/xlsx.hpp"

#include <stdexcept>

namespace lumeva::planilha {

std::string texto_da_celula(const Celula&) { throw std::logic_error("leitor XLSX ainda não disponível"); }
std::vector<std::string> nomes_das_abas(const std::filesystem::path&, const LimitesXlsx&)
{
    throw std::logic_error("leitor XLSX ainda não disponível");
}
std::vector<LinhaCelulas> ler_aba(const std::filesystem::path&, std::string_view, const LimitesXlsx&)
{
    throw std::logic_error("leitor XLSX ainda não disponível");
}
std::vector<LinhaCelulas> ler_primeira_aba(const std::filesystem::path&, const LimitesXlsx&)
{
    throw std::logic_error("leitor XLSX ainda não disponível");
}
std::vector<LinhaCelulas> ler_aba_ou_primeira(const std::filesystem::path&, std::string_view, const LimitesXlsx&)
{
    throw std::logic_error("leitor XLSX ainda não disponível");
}
std::vector<LinhaCelulas> ler_primeira_aba_da_memoria(std::string_view, const LimitesXlsx&)
{
    throw std::logic_error("leitor XLSX ainda não disponível");
}

} // namespace lumeva::planilha
