#include "spreadsheet/lista_clientes.hpp"

#include <stdexcept>

namespace lumeva::planilha {

void gerar_modelo_lista_clientes(const std::filesystem::path&) { throw std::logic_error("ainda não disponível"); }
std::vector<EntradaListaClientes> ler_lista_clientes(const std::filesystem::path&)
{
    throw std::logic_error("ainda não disponível");
}

} // namespace lumeva::planilha
