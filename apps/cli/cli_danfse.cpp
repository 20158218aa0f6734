#include "comandos.hpp"

#include <iostream>

namespace lumeva::cli {

int danfse(Argumentos)
{
    std::cerr << "Comando ainda não disponível.\n";
    return 2;
}

} // namespace lumeva::cli
