#include "comandos.hpp"

#include "foundation/plataforma.hpp"
#include "spreadsheet/planilha.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

namespace lumeva::cli {

int modelo(Argumentos args)
{
    std::string regime = "simples";
    if (args.size() == 3 && args[1] == "--regime" && (args[2] == "simples" || args[2] == "presumido"))
        regime = args[2];
    else if (args.size() != 1) {
        std::cerr << "Uso: lumeva-cli modelo SAIDA.xlsx [--regime simples|presumido]\n";
        return 2;
    }
    planilha::gerar_modelo(utils::caminho_utf8(args[0]), regime);
    return 0;
}

// One JSON object per note (every key and its "erros"), then {"N": rows marked N}.
// A workbook-level failure reaches main, which prints its sentence and exits 1.
int validar(Argumentos args)
{
    std::string regime = "simples";
    if (args.size() == 3 && args[1] == "--regime" && (args[2] == "simples" || args[2] == "presumido"))
        regime = args[2];
    else if (args.size() != 1) {
        std::cerr << "Uso: lumeva-cli validar PLANILHA.xlsx [--regime simples|presumido]\n";
        return 2;
    }
    const auto resultado = planilha::ler_planilha(utils::caminho_utf8(args[0]), {}, regime);
    for (const auto& nota : resultado.notas)
        std::cout << nota.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    std::cout << nlohmann::ordered_json{{"N", resultado.desconsideradas}}.dump() << "\n";
    return 0;
}

int modelo_clientes(Argumentos args)
{
    if (args.size() != 1) {
        std::cerr << "Uso: lumeva-cli modelo-clientes SAIDA.xlsx\n";
        return 2;
    }
    planilha::gerar_modelo_lista_clientes(utils::caminho_utf8(args[0]));
    return 0;
}

// One JSON object per client, one per line.
int ler_clientes(Argumentos args)
{
    if (args.size() != 1) {
        std::cerr << "Uso: lumeva-cli ler-clientes LISTA.xlsx\n";
        return 2;
    }
    for (const auto& entrada : planilha::ler_lista_clientes(utils::caminho_utf8(args[0]))) {
        const nlohmann::ordered_json linha{
            {"linha", entrada.numero_linha}, {"cnpj", entrada.cnpj}, {"regime", entrada.regime}};
        std::cout << linha.dump() << "\n";
    }
    return 0;
}

} // namespace lumeva::cli
