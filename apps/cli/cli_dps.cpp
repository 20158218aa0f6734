#include "comandos.hpp"

#include <iostream>

namespace lumeva::cli {

int dps(Argumentos)
{
    std::cerr << "Comando ainda não disponível.\n";
    return 2;
}

} // namespace lumeva::cli
