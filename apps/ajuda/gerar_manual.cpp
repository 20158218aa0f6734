// gerar_manual PASTA VERSAO PROGRAMA...: writes PASTA/PROGRAMA.1, the manual
// page of each program named, from the same text as its --help.

#include "ajuda/ajuda.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

int main(int argc, char* argv[])
{
    namespace ajuda = lumeva::ajuda;
    if (argc < 4) {
        std::cerr << "Uso: gerar_manual PASTA VERSAO PROGRAMA...\n";
        return 2;
    }
    const std::filesystem::path pasta = argv[1];
    std::filesystem::create_directories(pasta);
    for (int i = 3; i < argc; ++i) {
        const std::string_view programa = argv[i];
        const ajuda::Manual* manual = nullptr;
        for (const ajuda::Manual* candidato : {&ajuda::LUMEVA, &ajuda::LUMEVA_CLI, &ajuda::GERAR_PDF_DANFSE})
            if (candidato->programa == programa)
                manual = candidato;
        if (manual == nullptr) {
            std::cerr << "Programa sem manual: " << programa << "\n";
            return 1;
        }
        std::ofstream saida(pasta / (std::string(programa) + ".1"), std::ios::binary);
        saida << ajuda::pagina_de_manual(*manual, argv[2]);
        if (!saida.flush()) {
            std::cerr << "Não consegui gravar o manual de " << programa << " em " << pasta << "\n";
            return 1;
        }
    }
    return 0;
}
