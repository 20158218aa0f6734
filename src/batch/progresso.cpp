#include "batch/progresso.hpp"

#include <algorithm>
#include <cstdio>

namespace lumeva::lote {

std::optional<std::chrono::seconds> tempo_restante(std::size_t feitas, std::size_t total,
                                                   std::chrono::steady_clock::duration decorrido)
{
    if (feitas < NOTAS_PARA_ESTIMAR || feitas >= total || decorrido <= decorrido.zero())
        return std::nullopt;
    const auto por_nota = decorrido / static_cast<long long>(feitas);
    const auto restante = por_nota * static_cast<long long>(total - feitas);
    return std::chrono::ceil<std::chrono::seconds>(restante);
}

std::string texto_tempo_restante(std::chrono::seconds restante)
{
    const long long segundos = std::max<long long>(restante.count(), 1);
    if (segundos < 60) {
        // Tens of seconds: a countdown that jumps by one second reads as false precision.
        const long long dezenas = (segundos + 9) / 10 * 10;
        return dezenas >= 60 ? "cerca de 1 min" : "cerca de " + std::to_string(dezenas) + " s";
    }
    const long long minutos = (segundos + 30) / 60;
    if (minutos < 60)
        return "cerca de " + std::to_string(minutos) + " min";
    char resto[8];
    std::snprintf(resto, sizeof resto, "%02lld", minutos % 60);
    return "cerca de " + std::to_string(minutos / 60) + " h " + resto + " min";
}

std::string texto_progresso(std::size_t feitas, std::size_t total, std::optional<std::chrono::seconds> restante)
{
    std::string texto = std::to_string(feitas) + " de " + std::to_string(total);
    if (restante)
        texto += " — faltam " + texto_tempo_restante(*restante);
    return texto;
}

} // namespace lumeva::lote
