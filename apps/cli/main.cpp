#include "comandos.hpp"

#include "ajuda/ajuda.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/erros.hpp"
#include "foundation/plataforma.hpp"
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
};

// Their usages and explanations are in the help (ajuda/ajuda.cpp).
constexpr std::array COMANDOS{
    Comando{"empresas", lumeva::cli::empresas},
    Comando{"certificado", lumeva::cli::certificado},
    Comando{"dps", lumeva::cli::dps},
    Comando{"danfse", lumeva::cli::danfse},
    Comando{"modelo", lumeva::cli::modelo},
    Comando{"validar", lumeva::cli::validar},
    Comando{"modelo-clientes", lumeva::cli::modelo_clientes},
    Comando{"ler-clientes", lumeva::cli::ler_clientes},
    Comando{"baixar", lumeva::cli::baixar},
    Comando{"emitir", lumeva::cli::emitir},
    Comando{"conferir", lumeva::cli::conferir},
    Comando{"cancelar", lumeva::cli::cancelar},
    Comando{"historico", lumeva::cli::historico},
    Comando{"instalar-certificado", lumeva::cli::instalar_certificado},
    Comando{"banco", lumeva::cli::banco},
};

int mostrar_uso()
{
    std::cerr << lumeva::ajuda::texto_uso(lumeva::ajuda::LUMEVA_CLI);
    return 2;
}

} // namespace

namespace lumeva::cli {

utils::Empresa empresa_pedida(std::string_view pedido)
{
    auto escolhida = config_empresa::escolher_empresa(pedido, pedido.empty() ? utils::id_empresa_ativa() : "");
    if (!escolhida.aviso.empty())
        std::cerr << escolhida.aviso << "\n";
    return std::move(escolhida.empresa);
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
    std::cerr << sentenca_falha(erro) << "\n";
    return 1;
}

} // namespace lumeva::cli

int main(int argc, char* argv[])
{
    lumeva::utils::console_utf8();
    const auto argumentos = lumeva::utils::argumentos_utf8(argc, argv);
    if (argumentos.size() < 2)
        return mostrar_uso();
    const std::string_view nome = argumentos[1];
    if (nome == "--help" || nome == "-h") {
        std::cout << lumeva::ajuda::texto_ajuda(lumeva::ajuda::LUMEVA_CLI);
        return 0;
    }
    if (nome == "--version") {
        std::cout << "lumeva-cli " << LUMEVA_VERSAO << "\n";
        return 0;
    }
    if (!lumeva::utils::arquivo_servicos_substitutos().empty())
        std::cerr << lumeva::utils::AVISO_SERVICOS_SUBSTITUIDOS << "\n";
    const std::vector<std::string> args(argumentos.begin() + 2, argumentos.end());
    for (const auto& comando : COMANDOS) {
        if (comando.nome == nome) {
            try {
                return comando.executar(args);
            } catch (const lumeva::config_empresa::EmpresaAmbigua& erro) {
                std::cerr << erro.what() << "\n";
                return 2; // the command cannot guess: the caller must say which
            } catch (const std::exception& erro) {
                return lumeva::cli::falhar(erro);
            }
        }
    }
    return mostrar_uso();
}
