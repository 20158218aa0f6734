#include "comandos.hpp"

#include <iostream>

namespace lumeva::cli {

int modelo(Argumentos)
{
    std::cerr << "Comando ainda não disponível.\n";
    return 2;
}

int validar(Argumentos)
{
    std::cerr << "Comando ainda não disponível.\n";
    return 2;
}

int modelo_clientes(Argumentos)
{
    std::cerr << "Comando ainda não disponível.\n";
    return 2;
}

int ler_clientes(Argumentos)
{
    std::cerr << "Comando ainda não disponível.\n";
    return 2;
}

} // namespace lumeva::cli
