/*
 * Tests the company record in config_empresa: empresa.json loaded over padrao() with unknown keys
 * kept, and saves that never leave a mixed, partial or temporary file. It also covers the invoice
 * counter that proximo_ndps saves before returning, the active-company file, the per-company files
 * folder and where issued invoices go. Every record lives in the throw-away data folder of an
 * AmbienteIsolado or of the ComCadastros fixture. Two tests make writes fail with DiscoCheio and
 * skip where the process cannot have that limit.
 */
#include "cadastros.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lumeva {
namespace {

using namespace config_empresa;
using teste::AmbienteIsolado;
using teste::escrever_arquivo;
using teste::ler_arquivo;

// Lists the keys in stored order, which ordered_json keeps, so tests can check where each key ends
// up.
std::vector<std::string> chaves(const CadastroEmpresa& config)
{
    std::vector<std::string> lista;
    for (const auto& [chave, valor] : config.items())
        lista.push_back(chave);
    return lista;
}

std::filesystem::path arquivo_do_cadastro(const AmbienteIsolado& ambiente, const std::string& ident = "empresa_1")
{
    return ambiente.dados() / "empresas" / ident / "empresa.json";
}

TEST(Cadastro, PastaSemArquivoCarregaExatamenteOPadrao)
{
    AmbienteIsolado ambiente;
    // With no empresa.json, the record is exactly padrao(), keys in the order listed below.
    const auto config = carregar(lumeva::teste::empresa_ativa());
    EXPECT_EQ(config, padrao());
    const std::vector<std::string> ordem{"cnpj",
                                         "razao_social",
                                         "municipio_codigo",
                                         "municipio_texto",
                                         "serie_dps",
                                         "ultimo_ndps",
                                         "trib_aprox_federal",
                                         "trib_aprox_estadual",
                                         "trib_aprox_municipal",
                                         "trib_aprox_simples",
                                         "pasta_saida",
                                         "pasta_arquivos",
                                         "producao",
                                         "regime",
                                         "senha_cert_protegida",
                                         "tipo",
                                         "acesso",
                                         "servicos_favoritos"};
    EXPECT_EQ(chaves(config), ordem);
    EXPECT_TRUE(config["servicos_favoritos"].is_array() && config["servicos_favoritos"].empty());
    EXPECT_EQ(config["serie_dps"], "1");
    EXPECT_EQ(config["regime"], "simples");
}

TEST(Cadastro, ArquivoAntigoGanhaOsPadroesEGuardaChavesDesconhecidas)
{
    AmbienteIsolado ambiente;
    // An older file with one key the defaults lack and only two known fields.
    escrever_arquivo(arquivo_do_cadastro(ambiente),
                     R"({"leiaute_producao": "v1.01", "cnpj": "11222333000181", "razao_social": "São João"})");
    auto config = carregar(lumeva::teste::empresa_ativa());
    // Missing keys are filled from the defaults, while known fields keep the file's values.
    EXPECT_EQ(config["acesso"], "proprio");
    EXPECT_EQ(config["servicos_favoritos"], nlohmann::ordered_json::array());
    EXPECT_EQ(config["razao_social"], "São João");
    // Defaults first in their order, unknown keys after them.
    EXPECT_EQ(chaves(config).front(), "cnpj");
    EXPECT_EQ(chaves(config).back(), "leiaute_producao");

    // A save writes two-space-indented JSON with UTF-8 kept as is. Reloading gives the same
    // record, and sem_temporarios confirms the folder holds no leftover temporary file.
    salvar(config, lumeva::teste::empresa_ativa());
    const auto gravado = ler_arquivo(arquivo_do_cadastro(ambiente));
    EXPECT_NE(gravado.find("\n  \"cnpj\": \"11222333000181\""), std::string::npos) << "two-space indent";
    EXPECT_NE(gravado.find("São João"), std::string::npos) << "UTF-8 written as is";
    EXPECT_EQ(carregar(lumeva::teste::empresa_ativa()), config);
    EXPECT_TRUE(teste::sem_temporarios(arquivo_do_cadastro(ambiente).parent_path()));
}

TEST(Cadastro, PastaDeSaidaAntigaViraVaziaSoNaMemoria)
{
    AmbienteIsolado ambiente;
    // The home folder is set to .../Casa, while the stored path uses CASA, a lower-case documents
    // folder and backslashes. It is still taken as the old output folder, and carregar returns it
    // empty.
    teste::VariavelTemporaria home(teste::VARIAVEL_PASTA_PESSOAL, (ambiente.raiz() / "Casa").string());
    auto antiga = (ambiente.raiz() / "CASA" / "documents" / "nfs-e emitidas").string();
    std::replace(antiga.begin(), antiga.end(), '/', '\\');
    const auto conteudo = nlohmann::ordered_json{{"pasta_saida", antiga}}.dump();
    escrever_arquivo(arquivo_do_cadastro(ambiente), conteudo);

    EXPECT_EQ(carregar(lumeva::teste::empresa_ativa())["pasta_saida"], "");
    // The clearing happens only in memory: the file keeps its old text until something saves.
    EXPECT_EQ(ler_arquivo(arquivo_do_cadastro(ambiente)), conteudo);

    // Any other output path is kept exactly as stored.
    escrever_arquivo(arquivo_do_cadastro(ambiente), R"({"pasta_saida": "/outra/pasta"})");
    EXPECT_EQ(carregar(lumeva::teste::empresa_ativa())["pasta_saida"], "/outra/pasta");
}

TEST(Cadastro, ArquivoDanificadoFalhaSemSerTocado)
{
    AmbienteIsolado ambiente;
    // Truncated JSON, a JSON array and an empty file each raise the same message, ending in a
    // detail suffix for the case.
    const struct {
        std::string conteudo;
        std::string detalhe;
    } casos[] = {{"{\"cnpj\": ", "(JSON inválido)"}, {"[1, 2]", "(não é um objeto JSON)"}, {"", "(JSON inválido)"}};
    for (const auto& caso : casos) {
        escrever_arquivo(arquivo_do_cadastro(ambiente), caso.conteudo);
        try {
            carregar(lumeva::teste::empresa_ativa());
            ADD_FAILURE() << "a damaged record was read: " << caso.conteudo;
        } catch (const ErroValidacao& erro) {
            EXPECT_EQ(erro.what(), "O cadastro da empresa em \"" + utils::texto_utf8(arquivo_do_cadastro(ambiente)) +
                                       "\" está danificado e não pôde ser lido. Nada foi alterado. Envie uma cópia "
                                       "desse arquivo ao suporte ou restaure-o de um backup e tente de novo. " +
                                       caso.detalhe);
        }
        // The damaged file is left byte for byte as it was after the failed load.
        EXPECT_EQ(ler_arquivo(arquivo_do_cadastro(ambiente)), caso.conteudo);
    }
}

TEST(Cadastro, GravacaoQueFalhaDeixaOArquivoAnteriorIntacto)
{
    if (!teste::DiscoCheio::disponivel())
        GTEST_SKIP() << "sem limite de tamanho de arquivo por processo neste sistema";
    AmbienteIsolado ambiente;
    auto config = padrao();
    config["razao_social"] = "ANTES";
    salvar(config, lumeva::teste::empresa_ativa());
    const auto antes = ler_arquivo(arquivo_do_cadastro(ambiente));
    config["razao_social"] = "DEPOIS";
    {
        // While DiscoCheio is alive, writes fail, so salvar throws. Afterwards the earlier file is
        // intact and no temporary file remains.
        const teste::DiscoCheio disco;
        EXPECT_ANY_THROW(salvar(config, lumeva::teste::empresa_ativa()));
    }
    EXPECT_EQ(ler_arquivo(arquivo_do_cadastro(ambiente)), antes);
    EXPECT_TRUE(teste::sem_temporarios(arquivo_do_cadastro(ambiente).parent_path()));
}

// The batch worker and the company tab may save the same record at once.
TEST(Cadastro, GravacoesSimultaneasNuncaDeixamUmCadastroMisturado)
{
    AmbienteIsolado ambiente;
    // Two threads save 60 times each, one with a 10-character name and one with a 5000-character
    // name. The final file must be exactly one of the two, never a blend, with no failed save.
    constexpr int GRAVACOES = 60;
    std::atomic<int> falhas{0};
    const auto gravar = [&](char letra, std::size_t tamanho) {
        auto config = padrao();
        config["razao_social"] = std::string(tamanho, letra);
        for (int i = 0; i < GRAVACOES; ++i) {
            try {
                salvar(config, lumeva::teste::empresa_ativa());
            } catch (const std::exception&) {
                ++falhas;
            }
        }
    };
    std::thread curta(gravar, 'A', 10);
    std::thread longa(gravar, 'B', 5000);
    curta.join();
    longa.join();

    EXPECT_EQ(falhas, 0);
    const auto razao = carregar(lumeva::teste::empresa_ativa())["razao_social"].get<std::string>();
    EXPECT_TRUE(razao == std::string(10, 'A') || razao == std::string(5000, 'B'));
    EXPECT_TRUE(teste::sem_temporarios(arquivo_do_cadastro(ambiente).parent_path()));
}

TEST(Numeracao, CadaNumeroEGravadoAntesDeSerEntregue)
{
    AmbienteIsolado ambiente;
    const auto empresa = lumeva::teste::empresa_ativa();
    auto config = carregar(empresa);
    // proximo_ndps increments the file's counter, saves it, copies it into config and returns it.
    // On the default record the first call gives 1 and the second gives 2.
    EXPECT_EQ(proximo_ndps(config, empresa), 1);
    EXPECT_EQ(carregar(empresa)["ultimo_ndps"], 1);
    EXPECT_EQ(config["ultimo_ndps"], 1);
    EXPECT_EQ(proximo_ndps(config, empresa), 2);
    EXPECT_EQ(carregar(empresa)["ultimo_ndps"], 2);

    // Counter values are read leniently: empty text gives 1 next, " 41 " gives 42, and the float
    // 99.0 gives 100.
    for (const auto& [valor, esperado] :
         std::vector<std::pair<nlohmann::ordered_json, long long>>{{"", 1}, {" 41 ", 42}, {99.0, 100}}) {
        alterar_cadastro(empresa, {{"ultimo_ndps", valor}});
        EXPECT_EQ(proximo_ndps(config, empresa), esperado) << valor;
    }
    alterar_cadastro(empresa, {{"ultimo_ndps", nullptr}}); // a record without the key
    EXPECT_EQ(proximo_ndps(config, empresa), 1);
}

// The counter is the file's, whatever a copy of the record says: another
// window or a batch may have moved it, and it never goes down by itself.
TEST(Numeracao, ContadorVemDoArquivo)
{
    AmbienteIsolado ambiente;
    const auto empresa = lumeva::teste::empresa_ativa();
    auto config = carregar(empresa);
    alterar_cadastro(empresa, {{"ultimo_ndps", 20}});
    config["ultimo_ndps"] = 5;
    // The file says 20 while the copy says 5, so the next number is 21. Then the copy says 90 and
    // the next is 22, with config overwritten to 22.
    EXPECT_EQ(proximo_ndps(config, empresa), 21);
    config["ultimo_ndps"] = 90;
    EXPECT_EQ(proximo_ndps(config, empresa), 22);
    EXPECT_EQ(config["ultimo_ndps"], 22);

    // elevar_ultimo_ndps raises the file's counter to at least the given value and returns the
    // result. Asking for 10 leaves 22, while asking for 30 saves 30.
    EXPECT_EQ(elevar_ultimo_ndps(config, empresa, 10), 22) << "never lowered";
    EXPECT_EQ(elevar_ultimo_ndps(config, empresa, 30), 30);
    EXPECT_EQ(carregar(empresa)["ultimo_ndps"], 30);
}

TEST(Numeracao, GravacaoQueFalhaNaoGastaONumero)
{
    if (!teste::DiscoCheio::disponivel())
        GTEST_SKIP() << "sem limite de tamanho de arquivo por processo neste sistema";
    AmbienteIsolado ambiente;
    auto config = carregar(lumeva::teste::empresa_ativa());
    config["ultimo_ndps"] = 7;
    salvar(config, lumeva::teste::empresa_ativa());
    {
        const teste::DiscoCheio disco;
        // The failed save must not use up number 8, so both config and the file still hold 7.
        EXPECT_ANY_THROW(proximo_ndps(config, lumeva::teste::empresa_ativa()));
    }
    EXPECT_EQ(config["ultimo_ndps"], 7);
    EXPECT_EQ(carregar(lumeva::teste::empresa_ativa())["ultimo_ndps"], 7);

    // A non-numeric counter raises a validation error instead of being reset.
    alterar_cadastro(lumeva::teste::empresa_ativa(), {{"ultimo_ndps", "sete"}});
    EXPECT_THROW(proximo_ndps(config, lumeva::teste::empresa_ativa()), ErroValidacao);
}

TEST(Numeracao, NumeroAlemDeQuinzeDigitosNaoEGasto)
{
    AmbienteIsolado ambiente;
    const auto empresa = lumeva::teste::empresa_ativa();
    auto config = carregar(empresa);
    // MAIOR_NDPS - 1 still advances to MAIOR_NDPS. Any value at or beyond it throws, whether the
    // largest unsigned 64-bit integer, a huge double or a long digit string, and the copy stays at
    // MAIOR_NDPS while the file keeps the value written.
    alterar_cadastro(empresa, {{"ultimo_ndps", MAIOR_NDPS - 1}});
    EXPECT_EQ(proximo_ndps(config, empresa), MAIOR_NDPS);
    for (const nlohmann::ordered_json& valor :
         {nlohmann::ordered_json(MAIOR_NDPS), nlohmann::ordered_json(18'446'744'073'709'551'615ULL),
          nlohmann::ordered_json(1e300), nlohmann::ordered_json("9999999999999999")}) {
        alterar_cadastro(empresa, {{"ultimo_ndps", valor}});
        EXPECT_THROW(proximo_ndps(config, empresa), ErroValidacao) << valor;
        EXPECT_EQ(config["ultimo_ndps"], MAIOR_NDPS);
        EXPECT_EQ(carregar(empresa)["ultimo_ndps"], valor);
    }
}

TEST(EmpresaAtiva, AtivarGravaSoOId)
{
    AmbienteIsolado ambiente;
    // ativar writes only the id, with no newline, to empresa_ativa.txt, and id_empresa_ativa reads
    // it back.
    ativar("empresa_7");
    EXPECT_EQ(ler_arquivo(ambiente.dados() / "empresa_ativa.txt"), "empresa_7");
    EXPECT_EQ(utils::id_empresa_ativa(), "empresa_7");
}

class PastaDeArquivos : public teste::ComCadastros {
protected:
    // A saved company, as the company tab leaves it before creating the folder.
    CadastroEmpresa registrar(const std::string& ident, const std::string& razao, const std::string& cnpj)
    {
        // Overlays only the name and CNPJ on the defaults, so pasta_arquivos keeps its default.
        return ComCadastros::registrar(ident, {{"razao_social", razao}, {"cnpj", cnpj}});
    }
};

TEST_F(PastaDeArquivos, NomesIguaisComCnpjsDiferentesGanhamOCnpjNoFim)
{
    auto primeira = registrar("empresa_1", "PADARIA: PAO/QUEIJO", "11222333000181");
    // Returns true when it creates the folder, and records the absolute path both in config and in
    // the saved record. ':' and '/' in the name become '-'.
    EXPECT_TRUE(criar_pasta_arquivos(primeira, utils::empresa_de("empresa_1")));
    const auto esperada = std::filesystem::absolute(ambiente.programa() / "Empresas" / "PADARIA- PAO-QUEIJO");
    EXPECT_EQ(primeira["pasta_arquivos"], esperada.string());
    EXPECT_TRUE(std::filesystem::is_directory(esperada));
    EXPECT_EQ(carregar(utils::empresa_de("empresa_1"))["pasta_arquivos"], esperada.string());

    // The same name in another case, with another CNPJ, collides with the first folder, so " - "
    // and the CNPJ are appended.
    auto segunda = registrar("empresa_2", "padaria: pao/queijo", "45997418000153");
    EXPECT_TRUE(criar_pasta_arquivos(segunda, utils::empresa_de("empresa_2")));
    EXPECT_EQ(segunda["pasta_arquivos"],
              (ambiente.programa() / "Empresas" / "padaria- pao-queijo - 45997418000153").string());

    // The recorded folder stays even after the name changes.
    primeira["razao_social"] = "OUTRO NOME";
    // The recorded folder still exists, so the call returns false and leaves the path unchanged.
    EXPECT_FALSE(criar_pasta_arquivos(primeira, utils::empresa_de("empresa_1")));
    EXPECT_EQ(primeira["pasta_arquivos"], esperada.string());

    // A vanished folder is made again under the current name.
    std::filesystem::remove(esperada);
    // With the folder gone, a new one is made from the current name.
    EXPECT_TRUE(criar_pasta_arquivos(primeira, utils::empresa_de("empresa_1")));
    EXPECT_EQ(primeira["pasta_arquivos"], (ambiente.programa() / "Empresas" / "OUTRO NOME").string());
}

TEST_F(PastaDeArquivos, NomeQueNaoServeDePastaCaiNoCnpjENoId)
{
    struct Caso {
        std::string razao;
        std::string cnpj;
        std::string pasta;
    };
    // A name that can't be a folder falls back to the CNPJ, with '/' turned to '-', and then to
    // the company id. A trailing dot is dropped, and the reserved device name CON gets '_'
    // appended.
    const std::vector<Caso> casos{
        {"", "11.222.333/0001-81", "11.222.333-0001-81"},
        {"..", "11222333000181", "11222333000181"},
        {" ... ", "11222333000181", "11222333000181"},
        {".", "", "empresa_3"},
        {"   ", "", "empresa_3"},
        {"Transportes Rápidos S.A.", "", "Transportes Rápidos S.A"},
        {"CON", "", "CON_"},
    };
    for (const auto& caso : casos) {
        auto config = registrar("empresa_3", caso.razao, caso.cnpj);
        // Cleared so each case creates its folder from scratch. The Empresas tree is also removed
        // after each case.
        config["pasta_arquivos"] = "";
        EXPECT_TRUE(criar_pasta_arquivos(config, utils::empresa_de("empresa_3"))) << caso.razao;
        const auto esperada = ambiente.programa() / "Empresas" / utils::caminho_utf8(caso.pasta);
        EXPECT_EQ(config["pasta_arquivos"], utils::texto_utf8(esperada)) << caso.razao;
        std::filesystem::remove_all(ambiente.programa() / "Empresas");
    }
}

TEST(NotasEmitidas, PastaDeSaidaDepoisPastaDaEmpresaDepoisAPastaAntiga)
{
    AmbienteIsolado ambiente;
    // With home set to the root, the default is Documents/NFS-e Emitidas/Notas emitidas under it.
    // A set pasta_arquivos gives its own Notas emitidas subfolder, and a set pasta_saida wins over
    // both and is used as is.
    teste::VariavelTemporaria home(teste::VARIAVEL_PASTA_PESSOAL, ambiente.raiz().string());
    auto config = padrao();
    EXPECT_EQ(pasta_notas_emitidas(config), ambiente.raiz() / "Documents" / "NFS-e Emitidas" / "Notas emitidas");
    config["pasta_arquivos"] = "/x/Empresas/ACME";
    EXPECT_EQ(pasta_notas_emitidas(config), std::filesystem::path("/x/Empresas/ACME/Notas emitidas"));
    config["pasta_saida"] = "/y/Saída";
    EXPECT_EQ(pasta_notas_emitidas(config), utils::caminho_utf8("/y/Saída"));
}

} // namespace
} // namespace lumeva
