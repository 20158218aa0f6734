// The download tab's routine over the registered companies, against the
// loopback distribution API.

#include "comum.hpp"

#include "foundation/config_empresa.hpp"

namespace lumeva::baixar_xml {
namespace {

namespace fs = std::filesystem;
namespace ce = config_empresa;

struct Linha {
    std::string texto;
    bool substituir;
    bool operator==(const Linha&) const = default;
    friend void PrintTo(const Linha& linha, std::ostream* saida)
    {
        *saida << (linha.substituir ? "[substitui] \"" : "\"") << linha.texto << "\"";
    }
};

class DownloadDoEscritorio : public ComAdnFalsa {
protected:
    teste::AmbienteIsolado ambiente;
    std::string escritorio;
    std::vector<Linha> log;

    void SetUp() override
    {
        escritorio = ce::criar_empresa(
            {{"cnpj", CNPJ}, {"razao_social", "Escritório Modelo Contabilidade"}, {"tipo", "escritorio"}});
        instalar(escritorio, servidor.pfx());
    }

    void instalar(const std::string& id, const std::string& pfx)
    {
        ce::ativar(id);
        ce::CadastroEmpresa config = ce::carregar(utils::empresa_de(id));
        const fs::path arquivo = pasta.caminho() / "cert.pfx";
        teste::escrever_arquivo(arquivo, pfx);
        ce::instalar_certificado(arquivo, teste::SENHA_TESTE, config, lumeva::teste::empresa_ativa());
        fs::remove(arquivo);
    }

    // A company served by the office; the national side knows of the power of attorney when `procuracao`.
    std::string cliente(const std::string& cnpj, const std::string& nome, bool procuracao = true)
    {
        if (procuracao)
            servidor.registrar_procuracao(cnpj, CNPJ);
        return ce::criar_empresa({{"cnpj", cnpj}, {"razao_social", nome}, {"acesso", "procuracao"}});
    }

    ResultadoDownload executar(const std::string& id, bool todas)
    {
        ce::ativar(id);
        ce::CadastroEmpresa config = ce::carregar(utils::empresa_de(id));
        const PedidoDownload pedido{{2026, 9}, {2026, 9}, true, true, todas};
        return baixar_empresas(
            config, utils::empresa_de(id), alvos_download(config, utils::empresa_de(id), todas), pedido,
            [this](const std::string& texto, bool substituir) {
                log.push_back({texto, substituir});
            },
            descrever_falha, conexao());
    }
};

std::string cnpj_de(int i)
{
    std::string texto = "100000000000" + std::to_string(10 + i);
    return texto;
}

TEST_F(DownloadDoEscritorio, TrezeEmpresasDuasComErroResumemOsTotais)
{
    // Two never gave the office a power of attorney: the service refuses the certificate for them.
    for (int i = 1; i <= 12; ++i)
        cliente(cnpj_de(i), "Cliente " + std::to_string(10 + i), i != 3 && i != 7);
    adn.acrescentar_nota(cnpj_de(1), [] {
        teste::NotaAdn nota;
        nota.cnpj_emitente = cnpj_de(1);
        return nota;
    }());

    const ResultadoDownload resultado = executar(escritorio, true);
    EXPECT_FALSE(resultado.tudo_baixado);
    ASSERT_EQ(resultado.alvos.size(), 13u);
    EXPECT_EQ(resultado.totais,
              (std::vector<std::string>{"13 empresas consultadas, 2 com erro.",
                                        "Cliente 13 — 10.000.000/0000-13  (procuração): ERRO (veja o quadro)",
                                        "Cliente 17 — 10.000.000/0000-17  (procuração): ERRO (veja o quadro)"}));

    const std::string pasta_escritorio = ce::carregar(utils::empresa_de(escritorio))["pasta_arquivos"].get<std::string>();
    EXPECT_EQ(resultado.pasta, utils::caminho_utf8(pasta_escritorio));
    EXPECT_EQ(log.front(), (Linha{"Todas as empresas pela procuração do escritório — competência 09/2026\nPasta: " +
                                      pasta_escritorio + "\n",
                                  false}));
    EXPECT_EQ(log[1], (Linha{"Cliente 11 — 10.000.000/0000-11  (procuração)", false}));
    EXPECT_EQ(log[2], (Linha{"", false}));
    EXPECT_EQ(log[3], (Linha{"   Consultando o sistema nacional... 0 documento(s) lidos", true}));
    EXPECT_EQ(log[4], (Linha{"   Salvando XML e PDF... 1 nota(s)", true}));
    EXPECT_EQ(log[5], (Linha{"   Emitidas: 1   Tomadas: 0   (XML + PDF)\n", true}));
    EXPECT_TRUE(fs::exists(utils::caminho_utf8(pasta_escritorio) / "09-2026" / "Emitidas" / "PDF" /
                           "Cliente 11 - NFSe 1 - Cliente S.A..pdf"));
    const auto erro = std::find(log.begin(), log.end(),
                                Linha{"   ERRO: o sistema nacional recusou o acesso. Se é procuração, confira se a "
                                      "empresa deu procuração ao escritório; se é certificado próprio, se ele é desta "
                                      "empresa e está válido.\n",
                                      true});
    EXPECT_NE(erro, log.end());
}

TEST_F(DownloadDoEscritorio, DozeEmpresasUmTotalPorEmpresa)
{
    for (int i = 1; i <= 11; ++i)
        cliente(cnpj_de(i), "Cliente " + std::to_string(10 + i));
    const ResultadoDownload resultado = executar(escritorio, true);
    EXPECT_TRUE(resultado.tudo_baixado);
    ASSERT_EQ(resultado.totais.size(), 12u);
    EXPECT_EQ(resultado.totais.front(), "Cliente 11 — 10.000.000/0000-11  (procuração): 0 emitida(s) e 0 tomada(s)");
    EXPECT_EQ(resultado.totais.back(),
              "ESCRITÓRIO: Escritório Modelo Contabilidade — 11.222.333/0001-81: 0 emitida(s) e 0 tomada(s)");
    EXPECT_EQ(log[4], (Linha{"   Nenhuma nota nesse período.\n", true}));
}

TEST_F(DownloadDoEscritorio, EmpresaPorProcuracaoBaixaNaPastaDelaSemNomeNosArquivos)
{
    const std::string id = cliente(OUTRO_CNPJ, "Cliente Único");
    teste::NotaAdn nota;
    nota.cnpj_emitente = OUTRO_CNPJ;
    nota.doc_tomador = CNPJ;
    adn.acrescentar_nota(OUTRO_CNPJ, nota);
    const ResultadoDownload resultado = executar(id, false);
    ASSERT_TRUE(resultado.tudo_baixado);
    const std::string pasta_cliente = ce::carregar(utils::empresa_de(id))["pasta_arquivos"].get<std::string>();
    EXPECT_EQ(arquivos(utils::caminho_utf8(pasta_cliente)),
              (std::vector<std::string>{"09-2026/Emitidas/PDF/NFSe 1 - Cliente S.A..pdf",
                                        "09-2026/Emitidas/XML/NFSe 1 - Cliente S.A..xml"}));
    EXPECT_EQ(resultado.totais, (std::vector<std::string>{
                                    "Cliente Único — 91.712.343/0001-34  (procuração): 1 emitida(s) e 0 tomada(s)"}));
    EXPECT_EQ(log.front(), (Linha{"Cliente Único — 91.712.343/0001-34  (procuração) — competência 09/2026", false}));
    EXPECT_EQ(log.back(),
              (Linha{"   Emitidas: 1   Tomadas: 0   (XML + PDF)\n   Pasta: " + pasta_cliente + "\n", true}));
}

TEST_F(DownloadDoEscritorio, EmpresaComCnpjAlfanumericoBaixaAsSuas)
{
    const std::string alfanumerico = "12ABC34501DE35";
    const std::string id = cliente(alfanumerico, "Cliente Novo");
    teste::NotaAdn nota;
    nota.cnpj_emitente = alfanumerico;
    adn.acrescentar_nota(alfanumerico, nota);
    const ResultadoDownload resultado = executar(id, false);
    EXPECT_EQ(resultado.totais, (std::vector<std::string>{
                                    "Cliente Novo — 12.ABC.345/01DE-35  (procuração): 1 emitida(s) e 0 tomada(s)"}));
}

TEST_F(DownloadDoEscritorio, SoAsDoEscritorioLevamONomeDeleNosArquivos)
{
    cliente(OUTRO_CNPJ, "Cliente Único");
    adn.acrescentar_nota(CNPJ, [] {
        teste::NotaAdn nota;
        nota.cnpj_emitente = CNPJ;
        return nota;
    }());
    const ResultadoDownload resultado = executar(escritorio, false);
    ASSERT_EQ(resultado.alvos.size(), 1u);
    const std::string pasta_escritorio = ce::carregar(utils::empresa_de(escritorio))["pasta_arquivos"].get<std::string>();
    EXPECT_TRUE(fs::exists(utils::caminho_utf8(pasta_escritorio) / "09-2026" / "Emitidas" / "PDF" /
                           utils::caminho_utf8("Escritório Modelo Contabilidade - NFSe 1 - Cliente S.A..pdf")));
}

TEST_F(DownloadDoEscritorio, CertificadoVencidoParaTudoAntesDeConsultar)
{
    const auto& pki = teste::pki_compartilhada();
    instalar(escritorio, teste::pkcs12(pki.ca.vencido(), teste::SENHA_TESTE));
    const ResultadoDownload resultado = executar(escritorio, true);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].texto.starts_with("ERRO: certificado vencido em ")) << log[0].texto;
    EXPECT_EQ(log[0].texto.size(), std::string("ERRO: certificado vencido em 00/00/0000").size());
    EXPECT_EQ(resultado.totais, (std::vector<std::string>{"Nada foi baixado (veja o quadro)."}));
    EXPECT_TRUE(servidor.recebidas().empty());
}

TEST_F(DownloadDoEscritorio, ECpfERecusado)
{
    const auto& pki = teste::pki_compartilhada();
    instalar(escritorio, teste::pkcs12(pki.ca.e_cpf(), teste::SENHA_TESTE));
    executar(escritorio, false);
    EXPECT_EQ(log,
              (std::vector<Linha>{
                  {"ERRO: o certificado é um e-CPF (FULANO DE TAL:52998224725). Para baixar as notas, use o e-CNPJ.",
                   false}}));
}

} // namespace
} // namespace lumeva::baixar_xml
