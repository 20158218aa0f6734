#include "comandos.hpp"

#include "engine/nfse_motor.hpp"
#include "store/armazem.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

namespace lumeva::cli {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* USO = "Uso: lumeva-cli banco conectar URI [--senha-na-entrada] | banco situacao | "
                            "banco migrar [--juntar] | banco desconectar\n";

json como_json(const armazem::SituacaoBanco& situacao)
{
    return {{"banco", situacao.descricao},
            {"versao_servidor", situacao.versao_servidor},
            {"versao_esquema", situacao.versao_esquema},
            {"versao_esquema_programa", situacao.versao_do_programa}};
}

int conectar(Argumentos args)
{
    if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--senha-na-entrada")) {
        std::cerr << USO;
        return 2;
    }
    armazem::ConexaoBanco conexao = armazem::conexao_de_uri(args[0]);
    // The password typed on standard input stays out of the process list and the shell history.
    if (args.size() == 2)
        conexao.senha_protegida = config_empresa::proteger_senha(ler_senha());
    const auto situacao = armazem::testar(conexao);
    armazem::guardar_conexao(conexao);
    std::cout << como_json(situacao).dump() << '\n';
    return 0;
}

int situacao(Argumentos args)
{
    if (!args.empty()) {
        std::cerr << USO;
        return 2;
    }
    if (!armazem::banco_do_escritorio()) {
        std::cout << json{{"banco", nullptr}, {"dados", utils::texto_utf8(utils::pasta_dados())}}.dump() << '\n';
        return 0;
    }
    std::cout << como_json(armazem::testar_conexao_atual()).dump() << '\n';
    return 0;
}

int migrar(Argumentos args)
{
    if (args.size() > 1 || (args.size() == 1 && args[0] != "--juntar")) {
        std::cerr << USO;
        return 2;
    }
    bool algum_erro = false;
    const std::string ativa = utils::id_empresa_ativa();
    for (const auto& resumo : nfse_motor::copiar_para_o_banco(args.size() == 1)) {
        // The active company goes on being the same company under its id on the server.
        if (resumo.id == ativa && !resumo.id_no_banco.empty() && resumo.id_no_banco != ativa)
            config_empresa::ativar(resumo.id_no_banco);
        json linha{{"id", resumo.id},
                   {"cnpj", resumo.cnpj},
                   {"razao_social", resumo.razao_social},
                   {"id_no_banco", resumo.id_no_banco},
                   {"cadastro", resumo.cadastro},
                   {"copiadas", resumo.copiadas},
                   {"ultimo_ndps", resumo.ultimo_ndps}};
        if (!resumo.erro.empty()) {
            linha["erro"] = resumo.erro;
            std::cerr << resumo.erro << '\n';
            algum_erro = true;
        }
        std::cout << linha.dump() << '\n';
    }
    return algum_erro ? 3 : 0;
}

int desconectar(Argumentos args)
{
    if (!args.empty()) {
        std::cerr << USO;
        return 2;
    }
    armazem::esquecer_conexao();
    return 0;
}

} // namespace

int banco(Argumentos args)
{
    if (args.empty()) {
        std::cerr << USO;
        return 2;
    }
    const std::string_view pedido = args[0];
    const Argumentos resto = args.subspan(1);
    if (pedido == "conectar")
        return conectar(resto);
    if (pedido == "situacao")
        return situacao(resto);
    if (pedido == "migrar")
        return migrar(resto);
    if (pedido == "desconectar")
        return desconectar(resto);
    std::cerr << USO;
    return 2;
}

} // namespace lumeva::cli
