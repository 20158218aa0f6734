#pragma once

// The one structure shared between worker threads and the interface thread:
// a first-in-first-out queue of parameterless actions. Workers post; only the
// interface thread takes out and runs.

#include "foundation/erros.hpp"

#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace lumeva::app {

class FilaAcoes {
public:
    using Acao = std::function<void()>;

    // From any thread. The action's values must be bound (captured by value) now.
    void postar(Acao acao);
    // The oldest waiting action, or none; never waits for one to arrive.
    std::optional<Acao> retirar();
    bool vazia() const;

private:
    mutable std::mutex mutex_;
    std::deque<Acao> acoes_;
};

using lumeva::sentenca_falha;
using lumeva::texto_falha;

// texto_falha for whatever is in flight inside a catch (...) block.
std::string texto_falha_atual();
// sentenca_falha for whatever is in flight inside a catch (...) block.
std::string sentenca_falha_atual();

} // namespace lumeva::app
