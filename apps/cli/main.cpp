#include "comandos.hpp"

#include "foundation/config_empresa.hpp"
#include "foundation/servicos.hpp"

#include <array>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

struct Comando {
    std::string_view nome;
    int (*executar)(lumeva::cli::Argumentos);
    std::string_view uso;
};

constexpr std::array COMANDOS{
    Comando{"empresas", lumeva::cli::empresas, "empresas"},
    Comando{"certificado", lumeva::cli::certificado, "certificado ARQUIVO  (senha pela entrada padrão)"},
    Comando{"dps", lumeva::cli::dps,
            "dps --empresa EMPRESA.json --nota NOTA.json --ndps N [--producao] [--leiaute NT009|v1.01] [--pfx ARQUIVO]"},
    Comando{"danfse", lumeva::cli::danfse, "danfse XML [PDF]"},
    Comando{"modelo", lumeva::cli::modelo, "modelo SAIDA.xlsx [--regime simples|presumido]"},
    Comando{"validar", lumeva::cli::validar, "validar PLANILHA.xlsx [--regime simples|presumido]"},
    Comando{"modelo-clientes", lumeva::cli::modelo_clientes, "modelo-clientes SAIDA.xlsx"},
    Comando{"ler-clientes", lumeva::cli::ler_clientes, "ler-clientes LISTA.xlsx"},
    Comando{"baixar", lumeva::cli::baixar,
            "baixar --de AAAA-MM --ate AAAA-MM [--empresa ID] [--so-emitidas|--so-tomadas] [--todas]"},
    Comando{"emitir", lumeva::cli::emitir, "emitir [--empresa ID] [--planilha ARQUIVO] [--permitir-repetidas]"},
    Comando{"conferir", lumeva::cli::conferir, "conferir [--empresa ID]"},
    Comando{"instalar-certificado", lumeva::cli::instalar_certificado,
            "instalar-certificado EMPRESA_ID ARQUIVO  (senha pela entrada padrão)"},
};

void escrever_uso(std::ostream& saida)
{
    saida << "Uso: lumeva-cli COMANDO [argumentos]\n";
    for (const auto& comando : COMANDOS)
        saida << "  lumeva-cli " << comando.uso << "\n";
    saida << "  lumeva-cli --help | --version\n";
}

int mostrar_uso()
{
    escrever_uso(std::cerr);
    return 2;
}

} // namespace

namespace lumeva::cli {

utils::Empresa empresa_pedida(std::string_view id)
{
    return config_empresa::empresa_cadastrada(id.empty() ? utils::id_empresa_ativa() : std::string(id));
}

std::string ler_senha()
{
    std::string senha;
    std::getline(std::cin, senha);
    if (!senha.empty() && senha.back() == '\r')
        senha.pop_back();
    return senha;
}

int falhar(const std::exception& erro)
{
    std::cerr << erro.what() << "\n";
    return 1;
}

} // namespace lumeva::cli

int main(int argc, char* argv[])
{
    if (argc < 2)
        return mostrar_uso();
    const std::string_view nome = argv[1];
    if (nome == "--help" || nome == "-h") {
        escrever_uso(std::cout);
        return 0;
    }
    if (nome == "--version") {
        std::cout << "lumeva-cli " << LUMEVA_VERSAO << "\n";
        return 0;
    }
    if (!lumeva::utils::arquivo_servicos_substitutos().empty())
        std::cerr << lumeva::utils::AVISO_SERVICOS_SUBSTITUIDOS << "\n";
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& comando : COMANDOS) {
        if (comando.nome == nome) {
            try {
                return comando.executar(args);
            } catch (const std::exception& erro) {
                return lumeva::cli::falhar(erro);
            }
        }
    }
    return mostrar_uso();
}
