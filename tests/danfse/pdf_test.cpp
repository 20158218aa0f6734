#include "danfse/gerar_pdf_danfse.hpp"

#include "foundation/plataforma.hpp"
#include "support/ambiente.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>

namespace danfse = lumeva::gerar_pdf_danfse;
namespace fs = std::filesystem;

namespace {

struct Saida {
    int status = -1;
    std::string texto;
};

// Runs a shell command (stdout and stderr together); arguments are quoted by the caller.
Saida executar(const std::string& comando)
{
    Saida saida;
    std::unique_ptr<FILE, int (*)(FILE*)> processo(popen((comando + " 2>&1").c_str(), "r"), pclose);
    if (!processo)
        return saida;
    std::array<char, 4096> buffer{};
    while (const auto lidos = std::fread(buffer.data(), 1, buffer.size(), processo.get()))
        saida.texto.append(buffer.data(), lidos);
    const int bruto = pclose(processo.release());
    saida.status = WIFEXITED(bruto) ? WEXITSTATUS(bruto) : -1;
    return saida;
}

std::string aspas(const fs::path& caminho)
{
    return "'" + caminho.string() + "'";
}

bool ferramenta_presente(const char* nome)
{
    return executar(std::string("command -v ") + nome).status == 0;
}

fs::path amostra(const char* nome)
{
    return lumeva::teste::dados_de_teste() / "danfse" / nome;
}

class Pdf : public ::testing::Test {
protected:
    fs::path copiar(const char* nome)
    {
        const auto destino = pasta_.caminho() / nome;
        fs::copy_file(amostra(nome), destino);
        return destino;
    }

    lumeva::teste::PastaTemporaria pasta_;
};

} // namespace

TEST_F(Pdf, TextoDaNotaEstaNoPdf)
{
    if (!ferramenta_presente("pdftotext"))
        GTEST_SKIP() << "pdftotext ausente";
    const auto xml = copiar("nfse-v1.01-nt009-layout-synthetic.xml");
    const auto pdf = pasta_.caminho() / "nota.pdf";
    EXPECT_EQ(danfse::gerar_pdf(xml, pdf), pdf);
    const auto texto = executar("pdftotext -enc UTF-8 " + aspas(pdf) + " -").texto;
    for (const auto* trecho :
         {"DANFSe v2.0", "CHAVE DE ACESSO DA NFS-E", "33033021211222333000181000000000002026010000020000",
          "PRESTADOR / FORNECEDOR", "11.222.333/0001-81", "EMPRESA EXEMPLO DESENVOLVIMENTO LTDA", "Niterói / RJ",
          "TOMADOR / ADQUIRENTE", "91.712.343/0001-34", "São Paulo / SP",
          "Desenvolvimento de sistema de gestão empresarial - Contrato #2026-001", "R$ 1.500,00", "R$ 1.292,75",
          "Retido pelo Tomador", "TRIBUTAÇÃO IBS / CBS", "R$ 252,72", "10,00 % / 10,00 % / 10,00 %",
          "Lei nº 12.741/2012", "20 / 33033021211222333000181000000000002026010000020000"})
        EXPECT_NE(texto.find(trecho), std::string::npos) << trecho;
}

TEST_F(Pdf, FontesPadraoNaoEmbutidas)
{
    if (!ferramenta_presente("pdffonts"))
        GTEST_SKIP() << "pdffonts ausente";
    const auto pdf = danfse::gerar_pdf(copiar("nfse-v1.00-homolog-signed.xml"), pasta_.caminho() / "nota.pdf");
    const auto lista = executar("pdffonts " + aspas(pdf)).texto;
    std::size_t fontes = 0;
    std::istringstream linhas(lista);
    for (std::string linha; std::getline(linhas, linha);) {
        if (linha.rfind("Helvetica", 0) != 0)
            continue;
        ++fontes;
        EXPECT_NE(linha.find("Type 1"), std::string::npos) << linha;
        EXPECT_NE(linha.find("WinAnsi"), std::string::npos) << linha;
        EXPECT_NE(linha.find(" no "), std::string::npos) << linha; // emb column
    }
    EXPECT_NE(lista.find("Helvetica-Bold "), std::string::npos) << lista;
    EXPECT_NE(lista.find("\nHelvetica "), std::string::npos) << lista;
    EXPECT_EQ(fontes, 2u) << lista;
}

TEST_F(Pdf, CodigoQrLevaAConsultaPublicaDaChave)
{
    if (!ferramenta_presente("zbarimg") || !ferramenta_presente("pdftoppm"))
        GTEST_SKIP() << "zbarimg ou pdftoppm ausente";
    const auto configuracao = pasta_.caminho() / "servicos.json";
    lumeva::teste::escrever_arquivo(configuracao,
                                    R"({"consulta_publica": "https://consulta.exemplo.gov.br/Consulta?tpc=1&chave="})");
    const lumeva::teste::VariavelTemporaria servicos("LUMEVA_SERVICOS", configuracao.string());
    const auto pdf = danfse::gerar_pdf(copiar("nfse-v1.01-cstat107-signed.xml"), pasta_.caminho() / "nota.pdf");
    const auto imagem = pasta_.caminho() / "pagina";
    // Only the corner that holds the code, at print resolution.
    ASSERT_EQ(
        executar("pdftoppm -png -r 300 -x 1900 -y 100 -W 500 -H 400 -singlefile " + aspas(pdf) + " " + aspas(imagem))
            .status,
        0);
    const auto lido = executar("zbarimg --nodbus -q --raw " + aspas(imagem.string() + ".png"));
    EXPECT_EQ(
        lido.texto,
        "https://consulta.exemplo.gov.br/Consulta?tpc=1&chave=31062002211111111000111000000000024226067411147892\n");
}

TEST_F(Pdf, QrUsaAEnderecoPadraoEFicaPequeno)
{
    const auto png = danfse::gerar_qrcode_bytes("31062002211111111000111000000000024226067411147892");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_EQ(danfse::endereco_consulta("123").substr(0, 8), "https://");
    EXPECT_EQ(danfse::endereco_consulta("123").substr(danfse::endereco_consulta("123").size() - 10), "&chave=123");
}

TEST_F(Pdf, DescricaoLongaDemaisEhCortadaComAviso)
{
    auto xml = lumeva::teste::ler_arquivo(amostra("nfse-v1.00-homolog-signed.xml"));
    std::string longa;
    for (int i = 0; i < 80; ++i)
        longa += "Item " + std::to_string(i) + " do serviço prestado conforme contrato\n";
    xml.replace(xml.find("ultrassonografia"), std::string("ultrassonografia").size(), longa);
    const auto caminho = pasta_.caminho() / "longa.xml";
    lumeva::teste::escrever_arquivo(caminho, xml);

    testing::internal::CaptureStdout();
    const auto pdf = danfse::gerar_pdf(caminho, pasta_.caminho() / "longa.pdf");
    const auto saida = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(pdf));
    EXPECT_EQ(saida.rfind("  [AVISO] Descrição do serviço não coube na página, truncando em ", 0), 0u) << saida;
    EXPECT_NE(saida.find(" linhas.\n"), std::string::npos) << saida;
}

TEST_F(Pdf, FalhaNaoDeixaArquivoNemEstragaOAnterior)
{
    const auto pdf = pasta_.caminho() / "nota.pdf";
    lumeva::teste::escrever_arquivo(pdf, "anterior");
    EXPECT_THROW(danfse::gerar_pdf(copiar("nfse-v1.01-ibscbs-not-wellformed.xml"), pdf), lumeva::ErroValidacao);
    EXPECT_EQ(lumeva::teste::ler_arquivo(pdf), "anterior");

    const auto sem_pasta = pasta_.caminho() / "nao_existe" / "nota.pdf";
    EXPECT_THROW(danfse::gerar_pdf(copiar("nfse-v1.01-cstat107-signed.xml"), sem_pasta), lumeva::ErroValidacao);
    EXPECT_FALSE(fs::exists(sem_pasta.parent_path()));

    // Success overwrites.
    danfse::gerar_pdf(pasta_.caminho() / "nfse-v1.01-cstat107-signed.xml", pdf);
    EXPECT_EQ(lumeva::teste::ler_arquivo(pdf).substr(0, 5), "%PDF-");
    EXPECT_FALSE(fs::exists(pasta_.caminho() / "nota.pdf.tmp"));
}

TEST_F(Pdf, ComandoGravaAoLadoDoXml)
{
    const auto comando = lumeva::utils::pasta_do_executavel() / "gerar_pdf_danfse";
    ASSERT_TRUE(fs::exists(comando)) << comando;
    const auto xml = copiar("nfse-v1.00-homolog-signed.xml");
    const auto resultado = executar(aspas(comando) + " " + aspas(xml));
    const auto pdf = pasta_.caminho() / "nfse-v1.00-homolog-signed.pdf";
    EXPECT_EQ(resultado.status, 0) << resultado.texto;
    EXPECT_EQ(resultado.texto, "PDF salvo em " + pdf.string() + "\n");
    EXPECT_TRUE(fs::exists(pdf));

    fs::copy_file(xml, pasta_.caminho() / "sem_extensao");
    EXPECT_EQ(executar(aspas(comando) + " " + aspas(pasta_.caminho() / "sem_extensao")).status, 0);
    EXPECT_TRUE(fs::exists(pasta_.caminho() / "sem_extensao.pdf"));
}

TEST_F(Pdf, ComandoComArgumentosErradosOuFalha)
{
    const auto comando = aspas(lumeva::utils::pasta_do_executavel() / "gerar_pdf_danfse");
    for (const auto& argumentos : {std::string(), std::string(" a.xml b.xml")}) {
        const auto resultado = executar(comando + argumentos);
        EXPECT_EQ(resultado.status, 1) << argumentos;
        EXPECT_EQ(resultado.texto.rfind("Uso:", 0), 0u) << resultado.texto;
        EXPECT_NE(resultado.texto.find("caminho_do_xml.xml"), std::string::npos);
        EXPECT_EQ(std::count(resultado.texto.begin(), resultado.texto.end(), '\n'), 1);
    }
    const auto falha = executar(comando + " " + aspas(copiar("nfse-v1.01-ibscbs-not-wellformed.xml")));
    EXPECT_NE(falha.status, 0);
    EXPECT_NE(falha.texto.find("não é um XML válido"), std::string::npos) << falha.texto;
    EXPECT_FALSE(fs::exists(pasta_.caminho() / "nfse-v1.01-ibscbs-not-wellformed.pdf"));
}
