/*
 * A mutex-guarded deque passes actions from any thread to whoever calls retirar, in arrival order,
 * and each action is handed out once. Two helpers turn the exception currently being handled into
 * a message.
 */
#include "fila_acoes.hpp"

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

namespace {

const char* const FALHA_SEM_DESCRICAO = "Erro desconhecido: falha sem descrição.";

} // namespace

std::string texto_falha_atual()
{
    try {
        // Rethrowing the exception being handled lets each catch pick either the std::exception's
        // text or the fixed sentence.
        throw;
    } catch (const std::exception& erro) {
        return texto_falha(erro);
    } catch (...) {
        return FALHA_SEM_DESCRICAO;
    }
}

std::string sentenca_falha_atual()
{
    try {
        throw;
    } catch (const std::exception& erro) {
        return sentenca_falha(erro);
    } catch (...) {
        return FALHA_SEM_DESCRICAO;
    }
}

} // namespace lumeva::app
