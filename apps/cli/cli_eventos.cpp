// Cancelling an issued note from a script. Only arguments, the call into the
// batch module and printing live here.

#include "comandos.hpp"

#include "batch/lote.hpp"
#include "foundation/plataforma.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>

namespace lumeva::cli {

namespace {

// The cancellation request for the batch module, plus the company name used to pick the record.
struct OpcoesCancelar {
    lote::PedidoCancelamento pedido;
    std::string empresa;
};

std::optional<OpcoesCancelar> ler_opcoes(Argumentos args)
{
    OpcoesCancelar opcoes;
    bool tem_motivo = false;
    bool tem_texto = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--motivo" && i + 1 < args.size()) {
            opcoes.pedido.motivo = args[++i];
            tem_motivo = true;
        } else if (args[i] == "--texto" && i + 1 < args.size()) {
            opcoes.pedido.texto = args[++i];
            tem_texto = true;
        } else if (args[i] == "--empresa" && i + 1 < args.size()) {
            opcoes.empresa = args[++i];
        } else if (!args[i].starts_with("--") && opcoes.pedido.chave.empty()) {
            opcoes.pedido.chave = args[i];
        } else {
            return std::nullopt;
        }
    }
    // The key, --motivo and --texto are required. --empresa may stay empty and is then resolved by
    // empresa_pedida.
    if (opcoes.pedido.chave.empty() || !tem_motivo || !tem_texto)
        return std::nullopt;
    return opcoes;
}

} // namespace

int cancelar(Argumentos args)
{
    const auto opcoes = ler_opcoes(args);
    if (!opcoes) {
        std::cerr << "Uso: lumeva-cli cancelar CHAVE --motivo 1|2|9 --texto \"JUSTIFICATIVA\" [--empresa ID]\n";
        return 2;
    }
    const auto empresa = empresa_pedida(opcoes->empresa);
    const auto resultado = lote::cancelar_nota(empresa, config_empresa::carregar(empresa), opcoes->pedido);
    const nlohmann::ordered_json linha{{"chave", opcoes->pedido.chave},
                                       {"situacao", resultado.situacao},
                                       {"texto", resultado.texto},
                                       {"evento", utils::texto_utf8(resultado.evento)},
                                       {"pdf", utils::texto_utf8(resultado.pdf)}};
    // The line is printed even when cancelling fails. Only CANCELADA exits 0; any other situation
    // also repeats its text on standard error and exits 1.
    std::cout << linha.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n" << std::flush;
    if (resultado.situacao == lote::situacao::CANCELADA)
        return 0;
    std::cerr << resultado.texto << "\n";
    return 1;
}

} // namespace lumeva::cli
