// The help of the three programs: what --help prints is the manual's text, and
// the manual pages made from it pass man's own checks.

#include "ajuda/ajuda.hpp"

#include "foundation/plataforma.hpp"
#include "support/ambiente.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string_view>
#include <string>
#include <vector>

namespace ajuda = lumeva::ajuda;
namespace fs = std::filesystem;
using lumeva::teste::executar_comando;

namespace {

// One program under test: the file name of its executable in the build, and the manual its help
// must match.
struct Programa {
    const char* arquivo;
    const ajuda::Manual& manual;
};

const Programa PROGRAMAS[] = {
    {"lumeva", ajuda::LUMEVA},
    {"lumeva-cli", ajuda::LUMEVA_CLI},
    {"gerar_pdf_danfse", ajuda::GERAR_PDF_DANFSE},
};

// Single quotes keep a path with spaces as one shell word.
std::string aspas(const fs::path& caminho)
{
    return "'" + caminho.string() + "'";
}

} // namespace

TEST(Ajuda, HelpDeCadaProgramaEOTextoDoManual)
{
    for (const Programa& programa : PROGRAMAS) {
        SCOPED_TRACE(programa.arquivo);
        const fs::path executavel = lumeva::teste::programa_do_build(programa.arquivo);
        if (!fs::exists(executavel))
            continue; // the window is not built without Qt
#ifdef _WIN32
        // On Windows the program is run directly, and its status and output fill the same shape
        // the other branch gets.
        const auto rodada = lumeva::teste::executar_separado(executavel, {"--help"});
        const lumeva::teste::SaidaComando saida{rodada.status, rodada.saida};
#else
        // DISPLAY and WAYLAND_DISPLAY are removed, so --help must work without any graphical
        // session.
        const auto saida = executar_comando("env -u DISPLAY -u WAYLAND_DISPLAY " + aspas(executavel) + " --help");
#endif
        EXPECT_EQ(saida.status, 0);
        // The whole output must equal the manual's help text, byte for byte.
        EXPECT_EQ(saida.texto, ajuda::texto_ajuda(programa.manual));
        EXPECT_TRUE(saida.texto.starts_with("Uso: " + std::string(programa.manual.programa) + " "));
    }
}

TEST(Ajuda, UsoErradoMostraOsUsosDoManual)
{
    const auto cli =
        lumeva::teste::executar_programa(lumeva::teste::programa_do_build("lumeva-cli"), {"comando-que-nao-existe"});
    // An unknown command must exit with 2 and print exactly the usage block.
    EXPECT_EQ(cli.status, 2);
    EXPECT_EQ(cli.texto, ajuda::texto_uso(ajuda::LUMEVA_CLI));
    // Each usage must sit on its own line, indented two spaces after a newline.
    for (const char* comando :
         {"empresas", "emitir [--empresa ID]", "emitir --todas", "conferir --todas", "baixar --de AAAA-MM", "--help"})
        EXPECT_NE(cli.texto.find("\n  lumeva-cli " + std::string(comando)), std::string::npos) << comando;

    const auto danfse = lumeva::teste::executar_programa(lumeva::teste::programa_do_build("gerar_pdf_danfse"), {});
    // With no arguments the PDF tool exits with 1 and prints a one-line usage of its own.
    EXPECT_EQ(danfse.status, 1);
    EXPECT_EQ(danfse.texto, "Uso: gerar_pdf_danfse caminho_do_xml.xml\n");
}

namespace {

// Splits at each newline without keeping it, and a trailing newline adds no empty last line, so
// "a\nb\n" gives {"a", "b"}. When no newline is left, find returns npos and substr takes the rest.
std::vector<std::string> linhas(const std::string& texto)
{
    std::vector<std::string> saida;
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        const std::size_t fim = texto.find('\n', inicio);
        saida.push_back(texto.substr(inicio, fim - inicio));
        inicio = fim == std::string::npos ? texto.size() : fim + 1;
    }
    return saida;
}

} // namespace

// Usages are kept whole; every line of running text is wrapped to fit.
TEST(Ajuda, TextoCorridoCabeEmSetentaENoveColunas)
{
    for (const Programa& programa : PROGRAMAS) {
        SCOPED_TRACE(programa.arquivo);
        // Lines allowed to exceed the width: every line of the usage block, and each item's usage
        // as the help indents it, two spaces in.
        std::set<std::string> inteiras;
        for (const std::string& linha : linhas(ajuda::texto_uso(programa.manual)))
            inteiras.insert(linha);
        for (const ajuda::Secao& secao : programa.manual.secoes)
            for (const ajuda::Item& item : secao.itens)
                inteiras.insert("  " + std::string(item.uso));
        for (const std::string& linha : linhas(ajuda::texto_ajuda(programa.manual))) {
            std::size_t caracteres = 0;
            for (const char c : linha)
                caracteres += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
            if (!inteiras.contains(linha)) {
                EXPECT_LE(caracteres, 79u) << linha;
            }
        }
    }
}

TEST(Manual, PaginaEmRoff)
{
    const std::string pagina = ajuda::pagina_de_manual(ajuda::LUMEVA_CLI, "9.8.7");
    // Hyphens in the header and in the name come out escaped as \-, and the version passed in
    // appears in the header.
    EXPECT_TRUE(pagina.starts_with(R"(.TH "LUMEVA\-CLI" "1" "" "lumeva 9.8.7" "Manual do Lumeva")"
                                   "\n.SH NOME\n"
                                   R"(lumeva\-cli \- emissão de NFS\-e em lote sem a janela)"))
        << pagina;
    EXPECT_NE(pagina.find("\n.SH DESCRIÇÃO\n"), std::string::npos);
    EXPECT_NE(pagina.find("\n.SH VARIÁVEIS DE AMBIENTE\n"), std::string::npos);
    EXPECT_NE(pagina.find("\n.TP\n\\fBemitir [\\-\\-empresa ID]"), std::string::npos);
    EXPECT_NE(pagina.find("\n.BR lumeva (1),\n.BR gerar_pdf_danfse (1)\n"), std::string::npos);
    EXPECT_NE(pagina.find("%APPDATA%\\ePravelin"), std::string::npos) << "a backslash is printed, not a request";

    // A paragraph that starts with a dot or an apostrophe is text, not a request.
    constexpr std::string_view usos[] = {"ARQUIVO"};
    // A manual of its own whose description starts with a dot and whose second paragraph starts
    // with an apostrophe.
    const ajuda::Manual proprio{"teste", "resumo", usos, ".pdf ao lado\n\n'aspas' no começo", {}, {}};
    const std::string outra = ajuda::pagina_de_manual(proprio, "1");
    // Each such paragraph must start with \&, and the blank line between them becomes .PP.
    EXPECT_NE(outra.find("\n\\&.pdf ao lado\n.PP\n\\&'aspas' no começo\n"), std::string::npos) << outra;
}

// The checks a package archive runs on a manual page: man's warnings and the
// whatis entry read from NAME.
TEST(Manual, ManNaoAvisaNadaEOWhatisLeONome)
{
#ifdef _WIN32
    GTEST_SKIP() << "as páginas de manual só vão no pacote Debian";
#endif
    lumeva::teste::PastaTemporaria pasta;
    for (const Programa& programa : PROGRAMAS) {
        SCOPED_TRACE(programa.arquivo);
        const fs::path arquivo = pasta.caminho() / (std::string(programa.arquivo) + ".1");
        lumeva::teste::escrever_arquivo(arquivo, ajuda::pagina_de_manual(programa.manual, "1.0"));

        // With the redirections in this order, man's warnings go into the captured output and the
        // formatted page is thrown away, so any warning makes the text non-empty.
        const auto avisos = executar_comando("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z " +
                                             aspas(arquivo) + " 2>&1 >/dev/null");
        EXPECT_EQ(avisos.status, 0);
        EXPECT_EQ(avisos.texto, "");

        // lexgrog prints the whatis entry it reads from the NAME section, and that entry must be
        // "program - summary".
        const auto whatis = executar_comando("lexgrog " + aspas(arquivo));
        EXPECT_EQ(whatis.status, 0) << whatis.texto;
        EXPECT_NE(whatis.texto.find("\"" + std::string(programa.manual.programa) + " - " +
                                    std::string(programa.manual.resumo) + "\""),
                  std::string::npos)
            << whatis.texto;

        // What a reader sees: the sections in Portuguese, accents and all.
        const auto lido = executar_comando("LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man -E UTF-8 -l " +
                                           aspas(arquivo) + " 2>/dev/null | col -b");
        for (const char* secao : {"NOME", "SINOPSE", "DESCRIÇÃO", "VEJA TAMBÉM"})
            EXPECT_NE(lido.texto.find(std::string("\n") + secao + "\n"), std::string::npos) << secao << lido.texto;
    }
}
