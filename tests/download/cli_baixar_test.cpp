// lumeva-cli baixar against the loopback distribution API.

#include "comum.hpp"

#include "foundation/config_empresa.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>

namespace lumeva::baixar_xml {
namespace {

namespace fs = std::filesystem;
namespace ce = config_empresa;

class BaixarPelaLinhaDeComando : public ComAdnFalsa {
protected:
    teste::AmbienteIsolado ambiente;
    std::optional<teste::VariavelTemporaria> servicos;
    fs::path programa = teste::programa_do_build("lumeva-cli");
    std::string escritorio;

    void SetUp() override
    {
        if (!fs::exists(programa))
            GTEST_SKIP() << "lumeva-cli not built";
        const fs::path arquivo = ambiente.raiz() / "servicos.json";
        teste::escrever_arquivo(arquivo, nlohmann::json{{"adn_producao", servidor.servicos().adn_producao},
                                                        {"ca_adicional", servidor.ca_pem().string()},
                                                        {"permitir_producao", true}}
                                             .dump());
        servicos.emplace("LUMEVA_SERVICOS", arquivo.string());

        escritorio = ce::criar_empresa({{"cnpj", CNPJ}, {"razao_social", "Escritório Modelo"}, {"tipo", "escritorio"}});
        ce::ativar(escritorio);
        ce::CadastroEmpresa config = ce::carregar(utils::empresa_de(escritorio));
        const fs::path pfx = ambiente.raiz() / "cert.pfx";
        teste::escrever_arquivo(pfx, servidor.pfx());
        ce::instalar_certificado(pfx, teste::SENHA_TESTE, config, lumeva::teste::empresa_ativa());
        ce::criar_empresa({{"cnpj", OUTRO_CNPJ}, {"razao_social", "Cliente Único"}, {"acesso", "procuracao"}});
        servidor.registrar_procuracao(OUTRO_CNPJ, CNPJ);
    }

    teste::SaidaSeparada executar(const std::vector<std::string>& argumentos) const
    {
        return teste::executar_separado(programa, argumentos);
    }

    static std::vector<nlohmann::json> linhas_json(const std::string& saida)
    {
        std::vector<nlohmann::json> linhas;
        std::istringstream leitura(saida);
        for (std::string linha; std::getline(leitura, linha);)
            linhas.push_back(nlohmann::json::parse(linha));
        return linhas;
    }
};

TEST_F(BaixarPelaLinhaDeComando, TodasAsEmpresasUmaLinhaJsonPorEmpresa)
{
    teste::NotaAdn nota;
    nota.cnpj_emitente = OUTRO_CNPJ;
    nota.doc_tomador = CNPJ;
    adn.acrescentar_nota(OUTRO_CNPJ, nota);
    adn.acrescentar_nota(CNPJ, nota);

    const teste::SaidaSeparada execucao = executar({"baixar", "--de", "2026-09", "--ate", "2026-09", "--todas"});
    EXPECT_EQ(execucao.status, 0) << execucao.erros;
    const auto linhas = linhas_json(execucao.saida);
    ASSERT_EQ(linhas.size(), 2u) << execucao.saida;
    EXPECT_EQ(linhas[0]["empresa"], "Cliente Único — 91.712.343/0001-34  (procuração)");
    EXPECT_EQ(linhas[0]["cnpj"], OUTRO_CNPJ);
    EXPECT_EQ(linhas[0]["emitidas"], 1);
    EXPECT_EQ(linhas[0]["tomadas"], 0);
    EXPECT_EQ(linhas[0]["sem_pdf"], 0);
    EXPECT_EQ(linhas[0]["canceladas"], nlohmann::json::array());
    EXPECT_EQ(linhas[0]["aviso"], "");
    EXPECT_EQ(linhas[1]["tomadas"], 1);
    EXPECT_NE(execucao.erros.find("Consultando o sistema nacional... 0 documento(s) lidos"), std::string::npos);

    const fs::path pasta_escritorio =
        utils::caminho_utf8(ce::carregar(utils::empresa_de(escritorio))["pasta_arquivos"].get<std::string>());
    EXPECT_EQ(teste::ler_arquivo(pasta_escritorio / "09-2026" / "Tomadas" / "XML" /
                                 utils::caminho_utf8("Escritório Modelo - " + nota.chave_de_acesso() + ".xml")),
              nota.xml());
}

TEST_F(BaixarPelaLinhaDeComando, FalhaDeUmaEmpresaDaStatus1EFraseNoErroPadrao)
{
    teste::RespostaFalsa recusa;
    recusa.status = 403;
    adn.roteirizar(OUTRO_CNPJ, recusa);
    const teste::SaidaSeparada execucao =
        executar({"baixar", "--de", "2026-09", "--ate", "2026-10", "--todas", "--so-tomadas"});
    EXPECT_EQ(execucao.status, 1);
    const auto linhas = linhas_json(execucao.saida);
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0]["cnpj"], CNPJ);
    EXPECT_NE(execucao.erros.find("ERRO: o sistema nacional recusou o acesso."), std::string::npos) << execucao.erros;
    EXPECT_NE(execucao.erros.find("competência 09/2026 a 10/2026"), std::string::npos) << execucao.erros;
}

// The month as the download tab writes it, and a services file that does not
// allow production: the distribution API is production only, so it is refused
// before anything reaches the server.
TEST_F(BaixarPelaLinhaDeComando, MesComBarraEProducaoSoComPermissao)
{
    teste::NotaAdn nota;
    adn.acrescentar_nota(CNPJ, nota);
    teste::SaidaSeparada execucao = executar({"baixar", "--de", "09/2026", "--ate", "2026-09", "--so-emitidas"});
    EXPECT_EQ(execucao.status, 0) << execucao.erros;
    EXPECT_EQ(linhas_json(execucao.saida).size(), 1u) << execucao.saida;
    const auto pedidos = servidor.recebidas().size();

    const fs::path arquivo = ambiente.raiz() / "servicos.json";
    teste::escrever_arquivo(arquivo, nlohmann::json{{"adn_producao", servidor.servicos().adn_producao},
                                                    {"ca_adicional", servidor.ca_pem().string()}}
                                         .dump());
    execucao = executar({"baixar", "--de", "09/2026", "--ate", "09/2026"});
    EXPECT_EQ(execucao.status, 1);
    EXPECT_NE(execucao.erros.find("não vale em produção"), std::string::npos) << execucao.erros;
    EXPECT_EQ(servidor.recebidas().size(), pedidos);
}

TEST_F(BaixarPelaLinhaDeComando, CadastroDanificadoEntreTresNaoImpedeOsOutrosESaiCom3)
{
    teste::escrever_arquivo(ambiente.dados() / "empresas" / "empresa_9" / "empresa.json", "{quebrado");
    teste::NotaAdn nota;
    nota.cnpj_emitente = OUTRO_CNPJ;
    adn.acrescentar_nota(OUTRO_CNPJ, nota);

    const teste::SaidaSeparada execucao = executar({"baixar", "--de", "2026-09", "--ate", "2026-09", "--todas"});
    EXPECT_EQ(execucao.status, 3) << execucao.erros;
    const auto linhas = linhas_json(execucao.saida);
    ASSERT_EQ(linhas.size(), 2u) << execucao.saida;
    EXPECT_EQ(linhas[0]["emitidas"], 1);
    EXPECT_EQ(linhas[1]["cnpj"], CNPJ);
    EXPECT_NE(execucao.erros.find("Cadastro empresa_9 (não pôde ser lido)\n   ERRO: O cadastro da empresa em \""),
              std::string::npos)
        << execucao.erros;
}

TEST_F(BaixarPelaLinhaDeComando, ArgumentosRecusados)
{
    EXPECT_EQ(executar({"baixar", "--de", "2026-09"}).status, 2);
    EXPECT_EQ(executar({"baixar", "--de", "2026-09", "--ate", "2026-09", "--so-emitidas", "--so-tomadas"}).status, 2);

    // The replaced service addresses are never silent: their warning comes first.
    const std::string aviso = std::string(utils::AVISO_SERVICOS_SUBSTITUIDOS) + "\n";
    teste::SaidaSeparada execucao = executar({"baixar", "--de", "2026-13", "--ate", "2026-09"});
    EXPECT_EQ(execucao.status, 1);
    EXPECT_EQ(execucao.erros, aviso + "Período inválido: \"2026-13\". Use mês e ano, ex: 09/2026 ou 2026-09.\n");
    execucao = executar({"baixar", "--de", "2026-10", "--ate", "2026-09"});
    EXPECT_EQ(execucao.erros, aviso + "O mês inicial é depois do mês final.\n");
    execucao = executar({"baixar", "--de", "2026-09", "--ate", "2026-09", "--empresa", "nenhuma"});
    EXPECT_EQ(execucao.status, 1);
    EXPECT_EQ(execucao.erros,
              aviso + "A empresa \"nenhuma\" não está cadastrada. Veja as cadastradas com lumeva-cli empresas.\n");
    EXPECT_TRUE(servidor.recebidas().empty());
}

} // namespace
} // namespace lumeva::baixar_xml
