#include "comandos.hpp"

#include <iostream>

namespace lumeva::cli {

int empresas(Argumentos)
{
    std::cerr << "Comando ainda não disponível.\n";
    return 2;
}

int certificado(Argumentos)
{
    std::cerr << "Comando ainda não disponível.\n";
    return 2;
}

} // namespace lumeva::cli
