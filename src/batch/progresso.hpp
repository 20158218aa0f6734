#pragma once

// How far a batch has gone and how long it still needs, in the words the
// window's progress bar and the CLI's terminal line share. Part of the batch
// module (its door is lote.hpp, which includes this header).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace lumeva::lote {

// Notes finished before the time left is estimated: the first ones also carry
// the lookup of the last DPS number and the opening of the connection.
inline constexpr std::size_t NOTAS_PARA_ESTIMAR = 3;

// The time left when `feitas` of `total` notes took `decorrido`; no value
// before NOTAS_PARA_ESTIMAR notes or once every note is done.
std::optional<std::chrono::seconds> tempo_restante(std::size_t feitas, std::size_t total,
                                                   std::chrono::steady_clock::duration decorrido);

// "cerca de 40 s", "cerca de 4 min", "cerca de 1 h 05 min".
std::string texto_tempo_restante(std::chrono::seconds restante);

// "12 de 300", then " — faltam cerca de 4 min" when `restante` is known.
std::string texto_progresso(std::size_t feitas, std::size_t total, std::optional<std::chrono::seconds> restante);

// The clock of one batch: started when the first note goes, each final note
// counted; gives the progress text at any moment.
class AndamentoDoLote {
public:
    using Relogio = std::chrono::steady_clock;

    explicit AndamentoDoLote(std::size_t total, Relogio::time_point inicio = Relogio::now())
        : total_(total), inicio_(inicio)
    {}

    void concluida() { ++feitas_; }
    std::size_t feitas() const { return feitas_; }
    std::size_t total() const { return total_; }
    std::string texto(Relogio::time_point agora = Relogio::now()) const
    {
        return texto_progresso(feitas_, total_, tempo_restante(feitas_, total_, agora - inicio_));
    }

private:
    std::size_t total_;
    std::size_t feitas_ = 0;
    Relogio::time_point inicio_;
};

} // namespace lumeva::lote
