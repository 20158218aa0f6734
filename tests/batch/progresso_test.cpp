/*
 * Tests the batch progress text. The remaining time is estimated from the average time per
 * finished note multiplied by the notes left. With fewer than three finished or all finished, only
 * "x de y" is shown.
 */
#include "batch/lote.hpp"

#include <gtest/gtest.h>

namespace lumeva::teste {
namespace {

using namespace std::chrono_literals;

TEST(ProgressoDoLote, TextoComTempoRestante)
{
    struct Caso {
        std::size_t feitas, total;
        std::chrono::steady_clock::duration decorrido;
        const char* esperado;
    };
    for (const Caso& caso : {
             // Examples: 12 notes in 24 s is 2 s each, times 288 left is 576 s, shown as "10 min";
             // 100 in 200 s leaves 2900 times 2 s = 5800 s, shown as "1 h 37 min".
             Caso{0, 300, 0s, "0 de 300"},
             Caso{2, 300, 4s, "2 de 300"}, // too few notes to say
             Caso{3, 300, 3s, "3 de 300 — faltam cerca de 5 min"},
             Caso{12, 300, 24s, "12 de 300 — faltam cerca de 10 min"},
             Caso{10, 12, 600s, "10 de 12 — faltam cerca de 2 min"},
             Caso{10, 12, 125s, "10 de 12 — faltam cerca de 30 s"},
             Caso{3, 4, 3500ms, "3 de 4 — faltam cerca de 10 s"},
             Caso{3, 4, 171s, "3 de 4 — faltam cerca de 1 min"},
             Caso{100, 3000, 200s, "100 de 3000 — faltam cerca de 1 h 37 min"},
             Caso{300, 300, 600s, "300 de 300"},
         })
        EXPECT_EQ(lote::texto_progresso(caso.feitas, caso.total,
                                        lote::tempo_restante(caso.feitas, caso.total, caso.decorrido)),
                  caso.esperado)
            << caso.feitas << "/" << caso.total;
}

TEST(ProgressoDoLote, RelogioDoLote)
{
    const auto inicio = std::chrono::steady_clock::time_point{} + 1h;
    lote::AndamentoDoLote andamento(5, inicio);
    EXPECT_EQ(andamento.texto(inicio + 10s), "0 de 5");
    for (int i = 0; i < 3; ++i)
        andamento.concluida();
    // Three notes done in 30 s is 10 s each; two remain, so 20 s.
    EXPECT_EQ(andamento.texto(inicio + 30s), "3 de 5 — faltam cerca de 20 s");
}

} // namespace
} // namespace lumeva::teste
