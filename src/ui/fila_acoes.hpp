#pragma once

// The one structure shared between worker threads and the interface thread:
// a first-in-first-out queue of parameterless actions. Workers post; only the
// interface thread takes out and runs.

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

// What a failed job tells the user: an ErroValidacao's sentence unchanged, a
// file system failure as a sentence naming the path, any other failure as its
// short type name, ": " and its message.
std::string texto_falha(const std::exception& erro);
// The same for whatever is in flight inside a catch (...) block.
std::string texto_falha_atual();

} // namespace lumeva::app
