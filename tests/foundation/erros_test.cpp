// The technical detail that follows a user's sentence when a library failed.

#include "foundation/erros.hpp"
#include "foundation/plataforma.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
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
    const std::string longo = detalhe_tecnico(std::string(119, 'a') + "ção e mais um pedaço bem comprido");
    EXPECT_TRUE(longo.ends_with("a\u2026)")) << longo;
    EXPECT_LE(longo.size(), std::string(" ()").size() + 120 + std::string("\u2026").size());
}

// A failure's detail loses the library's tags: the JSON reader's becomes where it stopped.
TEST(DetalheTecnico, DeUmaFalhaSemAsEtiquetasDaBiblioteca)
{
    const auto falha_de = [](const std::function<void()>& acao) -> std::string {
        try {
            acao();
        } catch (const std::exception& erro) {
            return detalhe_tecnico(erro);
        }
        return "(sem falha)";
    };
    EXPECT_EQ(falha_de([] { [[maybe_unused]] const auto lido = nlohmann::json::parse("[{\"quando\": \"2026-10-01\",\n {"); }),
              " (JSON inválido na linha 2, coluna 2)");
    EXPECT_EQ(falha_de([] { [[maybe_unused]] const auto lido = nlohmann::json::parse(""); }),
              " (JSON inválido na linha 1, coluna 1)");
    EXPECT_EQ(falha_de([] { [[maybe_unused]] const int numero = nlohmann::json("texto").get<int>(); }),
              " (JSON inválido)");
    const std::error_code negado = std::make_error_code(std::errc::permission_denied);
    EXPECT_EQ(falha_de([&] { throw std::filesystem::filesystem_error("cannot create directories", "/x", negado); }),
              " (" + negado.message() + ")");
    EXPECT_EQ(falha_de([] { throw std::runtime_error("sem rede"); }), " (sem rede)");
}

// What the user reads for a file the system refused: a sentence naming the path, never "filesystem error: …".
TEST(FalhaDeArquivo, FraseEmPortuguesPeloMotivo)
{
    struct Caso {
        std::errc motivo;
        const char* caminho;
        const char* acao;
        std::string esperado;
    };
    const Caso casos[] = {
        {std::errc::no_space_on_device, "/notas/NFSe 1 - A.xml", "gravar",
         "Disco cheio: não foi possível gravar \"/notas/NFSe 1 - A.xml\". Libere espaço no disco e tente de novo."},
        {std::errc::no_such_file_or_directory, "/planilhas/Notas.xlsx", "usar",
         "Planilha não encontrada: \"/planilhas/Notas.xlsx\"."},
        {std::errc::no_such_file_or_directory, "/notas/certificado.pfx", "usar",
         "Arquivo ou pasta não encontrado: \"/notas/certificado.pfx\"."},
        {std::errc::permission_denied, "/notas", "gravar",
         "Sem permissão para gravar em \"/notas\". Confira as permissões da pasta e se o arquivo não está aberto em "
         "outro programa."},
        {std::errc::read_only_file_system, "/cd/nota.pdf", "gravar",
         "Sem permissão para gravar em \"/cd/nota.pdf\". Confira as permissões da pasta e se o arquivo não está "
         "aberto em outro programa."},
    };
    for (const Caso& caso : casos) {
        const std::filesystem::filesystem_error erro("write", caso.caminho, std::make_error_code(caso.motivo));
        // The path as the system writes it ("\\notas\\..." on Windows).
        std::string esperado = caso.esperado;
        const std::string caminho = caso.caminho;
        esperado.replace(esperado.find(caminho), caminho.size(), utils::texto_para_usuario(caso.caminho));
        EXPECT_EQ(falha_de_arquivo(caso.caminho, erro, caso.acao), esperado);
    }
    // The job's sentence for a bare system failure is the same kind of sentence.
    const std::filesystem::filesystem_error cheio("write", "/x.xml", std::make_error_code(std::errc::no_space_on_device));
    EXPECT_TRUE(texto_falha(cheio).starts_with("Disco cheio: ")) << texto_falha(cheio);
    EXPECT_TRUE(disco_cheio(cheio));
    EXPECT_FALSE(disco_cheio(std::runtime_error("x")));
}
