// What an issued note still owes to its files: written once there is room on a
// full disk, and the watermark of a cancelled note whose redraw never happened.

#include "comum_lote.hpp"

#include "danfse/gerar_pdf_danfse.hpp"
#include "foundation/plataforma.hpp"
#include "support/ferramentas.hpp"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mount.h>
#endif

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace lumeva::teste {
namespace {

// The NFS-e XML files below `pasta`, name → content.
std::map<std::string, std::string> xml_das_notas(const std::filesystem::path& pasta)
{
    // Walks the whole tree, so notes filed in subfolders are found too, and a later file with the
    // same name replaces an earlier one.
    std::map<std::string, std::string> achados;
    for (const auto& item : std::filesystem::recursive_directory_iterator(pasta)) {
        const std::string nome = item.path().filename().string();
        if (item.is_regular_file() && nome.starts_with("NFSe ") && nome.ends_with(".xml"))
            achados[nome] = ler_arquivo(item.path());
    }
    return achados;
}

std::vector<json> linhas_json(const std::string& saida)
{
    std::vector<json> linhas;
    std::istringstream leitura(saida);
    // Only lines starting with "{" are parsed as JSON, and any other output of the program is
    // ignored.
    for (std::string linha; std::getline(leitura, linha);)
        if (linha.starts_with("{"))
            linhas.push_back(json::parse(linha));
    return linhas;
}

// Adds to EmpresaNoFalso the setup the command-line program needs: the saved company, a services
// file and a notes folder.
class ArquivosPendentes : public EmpresaNoFalso {
protected:
    void SetUp() override
    {
        EmpresaNoFalso::SetUp();
        config_empresa::salvar(config, empresa_ativa());
        const auto servicos = sefin.servicos();
        // The services file holds sefin's homologation address and its extra CA, and
        // LUMEVA_SERVICOS names that file for as long as the fixture lives.
        escrever_arquivo(ambiente.raiz() / "servicos.json",
                         json{{"sefin_homologacao", servicos.sefin_homologacao},
                              {"ca_adicional", servicos.ca_adicional.string()}}
                             .dump());
        variavel_ =
            std::make_unique<VariavelTemporaria>("LUMEVA_SERVICOS", (ambiente.raiz() / "servicos.json").string());
        notas_ = ambiente.raiz() / "notas";
        std::filesystem::create_directories(notas_);
    }

    void TearDown() override
    {
#ifdef __linux__
        // MNT_DETACH unmounts even if something still holds the folder open.
        if (montado_)
            ::umount2(notas_.c_str(), MNT_DETACH);
#endif
    }

    // The notes folder on a file system of its own, `bytes` large (Linux only:
    // elsewhere a small disk of its own takes an administrator).
    bool montar_disco_pequeno([[maybe_unused]] const char* tamanho)
    {
#ifdef __linux__
        // Mounting needs privileges, so when it fails, or off Linux, montado_ stays false and the
        // test skips.
        montado_ = ::mount("tmpfs", notas_.c_str(), "tmpfs", 0, (std::string("size=") + tamanho).c_str()) == 0;
#endif
        return montado_;
    }

    static SaidaComando cli(const std::vector<std::string>& argumentos)
    {
        return executar_programa(programa_do_build("lumeva-cli"), argumentos);
    }

    std::vector<motor::RegistroHistorico> historico() const { return motor::carregar_historico(empresa_ativa()); }

    std::unique_ptr<VariavelTemporaria> variavel_;
    std::filesystem::path notas_;
    bool montado_ = false;
};

TEST_F(ArquivosPendentes, DiscoCheioNaoPerdeNotaEmitidaEConferirGravaDepois)
{
    // A 512k tmpfs over the notes folder, so the folder can be filled quickly.
    if (!montar_disco_pequeno("512k"))
        GTEST_SKIP() << "sem um tmpfs montado só para o teste (precisa de Linux e de root)";
    const auto planilha = ambiente.raiz() / "planilha.xlsx";
    escrever_planilha(planilha, 2);
    {
        // Fill the notes' file system to the last byte.
        std::ofstream enchimento(notas_ / "enchimento", std::ios::binary);
        const std::string bloco(4096, 'x');
        while (enchimento.write(bloco.data(), static_cast<std::streamsize>(bloco.size())))
            enchimento.flush();
    }

    const auto emitir = cli({"emitir", "--planilha", utils::texto_utf8(planilha)});
    // The server issues both notes but their files cannot be written, and the run must end with
    // status 3.
    EXPECT_EQ(emitir.status, 3) << emitir.texto;
    const auto linhas = linhas_json(emitir.texto);
    ASSERT_EQ(linhas.size(), 3u) << emitir.texto; // two notes and the summary
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(linhas[i]["situacao"], "emitida");
        EXPECT_FALSE(linhas[i]["numero"].get<std::string>().empty());
        // Each note's result carries the disk-full warning both in its own field and within its
        // text.
        EXPECT_TRUE(linhas[i]["aviso"].get<std::string>().starts_with("Disco cheio: ")) << linhas[i].dump();
        EXPECT_NE(linhas[i]["texto"].get<std::string>().find("Disco cheio: "), std::string::npos);
    }
    EXPECT_EQ(emitir.texto.find("Input/output error"), std::string::npos) << emitir.texto;
    ASSERT_EQ(sefin.emitidas().size(), 2u);
    // No XML reached the disk, and every history entry is left marked as still owing its files.
    EXPECT_TRUE(xml_das_notas(notas_).empty());
    for (const auto& entrada : historico())
        EXPECT_TRUE(lote::arquivos_pendentes(entrada)) << entrada.dump();

    // Still full: the verification says so and keeps them pending.
    auto conferir = cli({"conferir"});
    EXPECT_EQ(conferir.status, 0) << conferir.texto;
    EXPECT_NE(conferir.texto.find("ainda não puderam ser salvos: Disco cheio: "), std::string::npos) << conferir.texto;

    // Removing the filler frees the space, so this verification writes what was pending.
    std::filesystem::remove(notas_ / "enchimento");
    conferir = cli({"conferir"});
    EXPECT_EQ(conferir.status, 0) << conferir.texto;
    EXPECT_NE(conferir.texto.find("XML e PDF salvos agora"), std::string::npos) << conferir.texto;
    const auto arquivos = xml_das_notas(notas_);
    ASSERT_EQ(arquivos.size(), 2u);
    std::set<std::string> esperados, gravados;
    for (const auto& nota : sefin.emitidas())
        esperados.insert(nota.nfse_xml);
    for (const auto& [nome, conteudo] : arquivos) {
        gravados.insert(conteudo);
        auto pdf = nome;
        // Swaps the four-character extension, so "NFSe 1.xml" becomes "NFSe 1.pdf".
        pdf.replace(pdf.size() - 4, 4, ".pdf");
        bool achado = false;
        // The PDF may sit in any subfolder, so the whole tree is searched for its name.
        for (const auto& item : std::filesystem::recursive_directory_iterator(notas_))
            achado = achado || item.path().filename() == pdf;
        EXPECT_TRUE(achado) << pdf;
    }
    // The files written later must hold exactly the XML the server issued, one per note.
    EXPECT_EQ(gravados, esperados);
    for (const auto& entrada : historico())
        EXPECT_FALSE(lote::arquivos_pendentes(entrada)) << entrada.dump();
    // A third verification finds nothing left to save.
    EXPECT_EQ(cli({"conferir"}).texto.find("salvos agora"), std::string::npos);
}

// A cancellation killed after the history said "cancelada" and before the PDF
// was redrawn: the next command that touches the company draws the mark, and
// the mark is text a reader finds.
TEST_F(ArquivosPendentes, MarcaQueFaltouERedesenhadaPeloComandoSeguinte)
{
    const auto lote_emitido = emitir({nota_lote(2, "CLIENTE UM", 150.0)});
    ASSERT_EQ(lote_emitido.resultados.at(0).situacao, "emitida");
    const auto& emitida = lote_emitido.resultados[0];
    const auto entrada = motor::entrada_da_nota(empresa_ativa(), emitida.chave, false);
    ASSERT_TRUE(entrada);
    // Marks the note cancelled with marca_no_pdf false, as a cancellation killed before the redraw
    // would leave it.
    motor::atualizar_historico(empresa_ativa(), motor::id_da_entrada(*entrada),
                               json{{"situacao", "cancelada"}, {"marca_no_pdf", false}});
    const auto pdf = gerar_pdf_danfse::caminho_pdf_ao_lado(emitida.arquivo);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    // The mark is checked as text extracted from the PDF, which needs pdftotext.
    if (!ferramenta_presente("pdftotext"))
        LUMEVA_FERRAMENTA_AUSENTE("pdftotext ausente");
    const auto texto_do_pdf = [&] {
        return executar_ferramenta("pdftotext", {"-enc", "UTF-8", caminho_da_ferramenta(pdf), "-"}).texto;
    };
    // Before the verification runs, the PDF carries no mark.
    EXPECT_EQ(texto_do_pdf().find("CANCELADA"), std::string::npos);

    // The verification notices the missing mark, redraws the PDF and reports it in its one text.
    const auto textos = lote::verificar_incertas(empresa_ativa(), config, conexao());
    ASSERT_EQ(textos.size(), 1u);
    EXPECT_NE(textos[0].find("PDF redesenhado com a marca CANCELADA"), std::string::npos) << textos[0];
    EXPECT_NE(texto_do_pdf().find("CANCELADA"), std::string::npos);
    EXPECT_TRUE(utils::verdadeiro(historico().back(), "marca_no_pdf"));
    // Once the mark is drawn and recorded, neither the verification nor the redraw pass finds
    // anything more to do.
    EXPECT_TRUE(lote::verificar_incertas(empresa_ativa(), config, conexao()).empty());
    EXPECT_TRUE(lote::redesenhar_marcas(empresa_ativa(), config).empty());
}

} // namespace
} // namespace lumeva::teste
