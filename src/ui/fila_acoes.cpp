#include "fila_acoes.hpp"

#include "foundation/erros.hpp"

namespace lumeva::app {

void FilaAcoes::postar(Acao acao)
{
    const std::lock_guard trava(mutex_);
    acoes_.push_back(std::move(acao));
}

std::optional<FilaAcoes::Acao> FilaAcoes::retirar()
{
    const std::lock_guard trava(mutex_);
    if (acoes_.empty())
        return std::nullopt;
    Acao acao = std::move(acoes_.front());
    acoes_.pop_front();
    return acao;
}

bool FilaAcoes::vazia() const
{
    const std::lock_guard trava(mutex_);
    return acoes_.empty();
}

std::string texto_falha(const std::exception& erro)
{
    if (dynamic_cast<const ErroValidacao*>(&erro) != nullptr)
        return erro.what();
    // A file or folder the system refused is the user's to mend, not a fault of the program.
    if (const auto* sistema = dynamic_cast<const std::filesystem::filesystem_error*>(&erro))
        return falha_de_arquivo(sistema->path1(), *sistema, "usar");
    return nome_do_tipo(erro) + ": " + erro.what();
}

std::string texto_falha_atual()
{
    try {
        throw;
    } catch (const std::exception& erro) {
        return texto_falha(erro);
    } catch (...) {
        return "Erro desconhecido: falha sem descrição.";
    }
}

} // namespace lumeva::app
