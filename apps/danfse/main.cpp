#include <iostream>

int main()
{
    std::cerr << "Comando ainda não disponível.\n";
    return 2;
}
