// The technical detail that follows a user's sentence when a library failed.

#include "foundation/erros.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

using namespace lumeva;

TEST(DetalheTecnico, UmaLinhaCurtaEntreParenteses)
{
    struct Caso {
        const char* nome;
        std::string detalhe;
        std::string esperado;
    };
    const Caso casos[] = {
        {"vazio", "", ""},
        {"só brancos e ponto", " \n .", ""},
        {"simples", "curl 7", " (curl 7)"},
        {"brancos e quebras juntados", "  linha 3:\n\tfalta   fechar \r\n", " (linha 3: falta fechar)"},
        {"ponto final tirado", "erro 21 do ZIP.", " (erro 21 do ZIP)"},
    };
    for (const Caso& caso : casos)
        EXPECT_EQ(detalhe_tecnico(caso.detalhe), caso.esperado) << caso.nome;

    // A long detail is cut, never inside a character.
    const std::string longo = detalhe_tecnico(std::string(118, 'a') + "ção e mais um pedaço bem comprido");
    EXPECT_TRUE(longo.ends_with("a\u2026)")) << longo;
    EXPECT_LE(longo.size(), std::string(" ()").size() + 120 + std::string("\u2026").size());
}

TEST(DetalheTecnico, OndeOJsonParouSemOJargaoDaBiblioteca)
{
    std::string detalhe;
    try {
        (void)nlohmann::json::parse("[{\"quando\": \"2026-10-01\",\n {");
    } catch (const std::exception& erro) {
        detalhe = onde_o_json_parou(erro);
    }
    EXPECT_EQ(detalhe, "JSON inválido na linha 2, coluna 2");
    EXPECT_EQ(onde_o_json_parou(std::runtime_error("outro")), "JSON inválido");
    try {
        (void)nlohmann::json::parse("");
    } catch (const std::exception& erro) {
        EXPECT_EQ(onde_o_json_parou(erro), "JSON inválido na linha 1, coluna 1");
    }
}
