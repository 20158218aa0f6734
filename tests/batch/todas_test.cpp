// "Emitir todas as prontas" over several companies against the national API's
// stand-in: each company's own sheet, one company after another, one stop,
// one summary per company; the sheets' states and the certificates' validity.

#include "comum_lote.hpp"

#include "batch/todas.hpp"
#include "support/pki.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace lumeva::teste {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* CPF_BOM = "111.444.777-35";
constexpr const char* CPF_INVALIDO = "111.444.777-00";
constexpr const char* CNPJ_ALFA = "11222333000181";
constexpr const char* CNPJ_BETA = "91712343000134";
constexpr const char* CNPJ_GAMA = "19131243000197";
constexpr const char* CNPJ_DELTA = "33000167000101";

// The takers of these sheets are people without postal code: no lookup is asked.
planilha::Consultas sem_rede()
{
    return {[](const std::string&) -> planilha::DadosReceita { throw ErroValidacao("sem rede no teste"); },
            [](const std::string&) -> planilha::EnderecoCep { throw ErroValidacao("sem rede no teste"); }};
}

std::string certificado(const std::string& nome, const std::string& cnpj, long dias)
{
    const auto& ca = pki_compartilhada().ca;
    DadosCertificado dados;
    dados.cn = nome;
    dados.cnpj_san = cnpj;
    dados.dias_de_validade = dias;
    return pkcs12(ca.emitir(dados), SENHA_TESTE, CifraPkcs12::moderna, &ca.identidade());
}

class TodasAsEmpresas : public ::testing::Test {
protected:
    // A company with its files folder, and its own e-CNPJ valid for `dias` when `dias` is given.
    utils::Empresa cadastrar(const std::string& nome, const std::string& cnpj, std::optional<long> dias = 365)
    {
        const auto pasta = ambiente.raiz() / "Empresas" / nome;
        fs::create_directories(pasta);
        const auto empresa = utils::empresa_de(config_empresa::criar_empresa({{"cnpj", cnpj},
                                                                             {"razao_social", nome},
                                                                             {"municipio_codigo", "3550308"},
                                                                             {"serie_dps", "1"},
                                                                             {"regime", "simples"},
                                                                             {"producao", false},
                                                                             {"ultimo_ndps", 10},
                                                                             {"pasta_arquivos", pasta.string()},
                                                                             {"pasta_saida", (pasta / "notas").string()}}));
        if (dias)
            instalar(empresa, certificado(nome, cnpj, *dias));
        return empresa;
    }

    void instalar(const utils::Empresa& empresa, const std::string& pfx)
    {
        auto config = config_empresa::carregar(empresa);
        const auto arquivo = ambiente.raiz() / "cert.pfx";
        escrever_arquivo(arquivo, pfx);
        config_empresa::instalar_certificado(arquivo, SENHA_TESTE, config, empresa);
        fs::remove(arquivo);
    }

    static fs::path planilha_de(const utils::Empresa& empresa)
    {
        return lote::planilha_da_empresa(config_empresa::carregar(empresa));
    }

    static std::vector<todas::PlanilhaEmpresa> ler()
    {
        return todas::ler_planilhas(todas::empresas_cadastradas(), sem_rede());
    }

    static const todas::PlanilhaEmpresa& de(const std::vector<todas::PlanilhaEmpresa>& planilhas,
                                            const utils::Empresa& empresa)
    {
        const auto achada = std::find_if(planilhas.begin(), planilhas.end(),
                                         [&](const auto& planilha) { return planilha.empresa.id == empresa.id; });
        EXPECT_NE(achada, planilhas.end()) << empresa.id;
        return *achada;
    }

    lote::Conexao conexao() const { return {sefin.servicos(), {5000ms, 5000ms}}; }

    todas::ResultadoTodas emitir(todas::OpcoesTodas opcoes = {})
    {
        opcoes.conexao = conexao();
        return todas::emitir_todas(ler(), opcoes);
    }

    // Ids of the DPS the stand-in issued, each once.
    std::set<std::string> ids_emitidos() const
    {
        std::set<std::string> ids;
        for (const auto& nota : sefin.emitidas())
            EXPECT_TRUE(ids.insert(nota.id_dps).second) << "issued twice: " << nota.id_dps;
        return ids;
    }

    std::size_t pedidos_de(const std::string& cnpj) const
    {
        const auto pedidos = sefin.recebidas();
        return static_cast<std::size_t>(std::count_if(pedidos.begin(), pedidos.end(),
                                                      [&](const auto& pedido) { return pedido.cnpj_cliente == cnpj; }));
    }

    static std::vector<std::string> situacoes_no_historico(const utils::Empresa& empresa)
    {
        std::vector<std::string> situacoes;
        for (const auto& entrada : motor::carregar_historico(empresa))
            situacoes.push_back(utils::texto_de(entrada, "situacao"));
        return situacoes;
    }

    AmbienteIsolado ambiente;
    SefinFalsa sefin;
};

TEST_F(TodasAsEmpresas, ParadaNoMeioDaEmpresaLentaTerminaANotaEmEnvioENadaSaiDuasVezes)
{
    const auto alfa = cadastrar("ALFA SERVICOS LTDA", CNPJ_ALFA);
    const auto beta = cadastrar("BETA CONSULTORIA LTDA", CNPJ_BETA);
    const auto gama = cadastrar("GAMA TECNOLOGIA LTDA", CNPJ_GAMA);
    escrever_planilha(planilha_de(alfa), linhas_numeradas(2, "ALFA "));
    escrever_planilha(planilha_de(beta), linhas_numeradas(3, "BETA "));
    escrever_planilha(planilha_de(gama), linhas_numeradas(2, "GAMA "));

    // BETA's national answers are slow; its second send is held until the stop has been asked for.
    std::atomic<bool> parar{false};
    std::vector<std::string> andamento;
    todas::OpcoesTodas opcoes;
    opcoes.deve_parar = [&] { return parar.load(); };
    opcoes.avisar = [&](const todas::Andamento& onde) {
        if (onde.id == beta.id && onde.texto == lote::TEXTO_ENVIANDO) {
            RespostaFalsa lenta;
            lenta.atraso = 300ms;
            lenta.comportamento_padrao = true;
            lenta.segurar = onde.nota == 1;
            sefin.roteirizar("POST", "/SefinNacional/nfse", lenta);
        }
        if (onde.situacao != lote::situacao::ENVIANDO)
            andamento.push_back(todas::texto_andamento(onde) + " " + onde.situacao);
    };
    todas::ResultadoTodas resultado;
    std::thread trabalho([&] { resultado = emitir(opcoes); });
    const auto limite = std::chrono::steady_clock::now() + 30s;
    while (sefin.seguradas() == 0 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(10ms);
    parar = true;
    sefin.soltar();
    trabalho.join();

    EXPECT_EQ(andamento, (std::vector<std::string>{
                             "empresa 1 de 3 — nota 1 de 2 emitida",
                             "empresa 1 de 3 — nota 2 de 2 emitida",
                             "empresa 2 de 3 — nota 1 de 3 emitida",
                             "empresa 2 de 3 — nota 2 de 3 emitida", // in flight when the stop came
                             "empresa 2 de 3 — nota 3 de 3 pulada",
                             "empresa 3 de 3 — nota 1 de 2 pulada",
                             "empresa 3 de 3 — nota 2 de 2 pulada",
                         }));
    EXPECT_TRUE(resultado.parado);
    ASSERT_EQ(resultado.empresas.size(), 3u);
    const struct {
        int emitidas, puladas;
        bool tudo;
    } esperado[] = {{2, 0, true}, {2, 1, false}, {0, 2, false}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(resultado.empresas[i].razao_social);
        EXPECT_EQ(resultado.empresas[i].contagem.emitidas, esperado[i].emitidas);
        EXPECT_EQ(resultado.empresas[i].contagem.puladas, esperado[i].puladas);
        EXPECT_EQ(resultado.empresas[i].tudo_emitido(), esperado[i].tudo);
        EXPECT_EQ(resultado.empresas[i].erro, "");
    }
    EXPECT_EQ(resultado.total.emitidas, 4);
    EXPECT_EQ(resultado.total.puladas, 3);
    EXPECT_EQ(resultado.empresas[2].lote.resultados.at(0).texto, lote::TEXTO_CANCELADO);
    EXPECT_EQ(ids_emitidos().size(), 4u);
    EXPECT_EQ(pedidos_de(CNPJ_GAMA), 0u) << "a company reached after the stop asks nothing";
    EXPECT_EQ(situacoes_no_historico(beta), (std::vector<std::string>{"emitida", "emitida"}));
    EXPECT_TRUE(situacoes_no_historico(gama).empty());

    // What is left is ready again, and only that goes out on the next run.
    const auto depois = ler();
    EXPECT_EQ(de(depois, alfa).estado, todas::Estado::nada_a_emitir);
    EXPECT_EQ(de(depois, beta).quantas_prontas(), 1);
    EXPECT_EQ(de(depois, gama).quantas_prontas(), 2);
    const auto segunda = emitir();
    EXPECT_FALSE(segunda.parado);
    EXPECT_EQ(segunda.total.emitidas, 3);
    EXPECT_EQ(segunda.total.duplicadas, 4);
    EXPECT_EQ(ids_emitidos().size(), 7u);
}

TEST_F(TodasAsEmpresas, EstadoDaPlanilhaDeCadaEmpresa)
{
    const auto sem_pasta = utils::empresa_de(config_empresa::criar_empresa({{"razao_social", "SEM PASTA LTDA"}}));
    const auto pasta_vazia = cadastrar("PASTA VAZIA LTDA", CNPJ_ALFA, std::nullopt);
    const auto so_modelo = cadastrar("SO O MODELO LTDA", CNPJ_BETA, std::nullopt);
    planilha::gerar_modelo(planilha_de(so_modelo), "simples");
    const auto outro_regime = cadastrar("OUTRO REGIME LTDA", CNPJ_GAMA, std::nullopt);
    planilha::gerar_modelo(planilha_de(outro_regime), "presumido");
    const auto prontas = cadastrar("PRONTAS LTDA", CNPJ_DELTA, std::nullopt);
    escrever_planilha(planilha_de(prontas), {{CPF_BOM, "UM", 100.10}, {CPF_INVALIDO, "DOIS", 50}, {CPF_BOM, "TRES", 200.25}});
    const auto ilegivel = utils::empresa_de(config_empresa::criar_empresa({{"razao_social", "ILEGIVEL LTDA"}}));
    escrever_arquivo(ilegivel.pasta / config_empresa::ARQUIVO_CONFIG, "{ isto não é JSON");

    const auto planilhas = ler();
    const struct {
        const utils::Empresa& empresa;
        todas::Estado estado;
        std::string texto; // empty: the reading's sentence, not checked here
    } casos[] = {
        {sem_pasta, todas::Estado::sem_planilha, "Sem planilha"},
        {pasta_vazia, todas::Estado::sem_planilha, "Sem planilha"},
        {so_modelo, todas::Estado::nada_a_emitir, "Nada a emitir"},
        {outro_regime, todas::Estado::ilegivel, ""},
        {prontas, todas::Estado::prontas, "2 prontas para emitir — R$ 300,35"},
        {ilegivel, todas::Estado::ilegivel, ""},
    };
    for (const auto& caso : casos) {
        const auto& planilha = de(planilhas, caso.empresa);
        SCOPED_TRACE(caso.empresa.id + " " + planilha.razao_social());
        EXPECT_EQ(planilha.estado, caso.estado) << planilha.erro;
        EXPECT_FALSE(planilha.alterada);
        if (!caso.texto.empty())
            EXPECT_EQ(todas::texto_estado(planilha), caso.texto);
        else
            EXPECT_EQ(todas::texto_estado(planilha), planilha.erro);
        EXPECT_EQ(planilha.erro.empty(), caso.estado != todas::Estado::ilegivel);
    }
    EXPECT_NE(de(planilhas, outro_regime).erro.find("Lucro Presumido"), std::string::npos);
    EXPECT_EQ(de(planilhas, prontas).total_prontas(), utils::Centavos(30035));
    EXPECT_EQ(de(planilhas, prontas).situacoes.at(1).situacao, lote::situacao::ERRO);
}

TEST_F(TodasAsEmpresas, PlanilhaAlteradaDepoisDoUltimoLote)
{
    const auto alfa = cadastrar("ALFA SERVICOS LTDA", CNPJ_ALFA);
    const LinhaPlanilha primeira{CPF_BOM, "PRIMEIRA", 100};
    escrever_planilha(planilha_de(alfa), {primeira});
    ASSERT_EQ(emitir().total.emitidas, 1);

    auto planilha = ler().at(0);
    EXPECT_FALSE(planilha.alterada);
    EXPECT_EQ(todas::texto_estado(planilha), "Nada a emitir");

    // The user adds a row and saves: the same rows and one more.
    escrever_planilha(planilha_de(alfa), {primeira, {CPF_BOM, "SEGUNDA", 250}});
    planilha = ler().at(0);
    EXPECT_TRUE(planilha.alterada);
    EXPECT_EQ(todas::texto_estado(planilha), "Alterada desde o último lote — 1 pronta para emitir — R$ 250,00");

    const auto segunda = emitir();
    EXPECT_EQ(segunda.total.emitidas, 1);
    EXPECT_EQ(segunda.total.duplicadas, 1);
    EXPECT_FALSE(ler().at(0).alterada);
    EXPECT_EQ(ids_emitidos().size(), 2u);
}

TEST_F(TodasAsEmpresas, SemCertificadoVencidoOuSemPlanilhaDizOMotivoEAsOutrasSeguem)
{
    const auto alfa = cadastrar("ALFA SERVICOS LTDA", CNPJ_ALFA, std::nullopt);
    cadastrar("BETA CONSULTORIA LTDA", CNPJ_BETA);
    const auto delta = cadastrar("DELTA LTDA", CNPJ_DELTA, -1);
    const auto gama = cadastrar("GAMA TECNOLOGIA LTDA", CNPJ_GAMA);
    escrever_planilha(planilha_de(alfa), linhas_numeradas(2, "ALFA "));
    escrever_planilha(planilha_de(delta), linhas_numeradas(1, "DELTA "));
    escrever_planilha(planilha_de(gama), linhas_numeradas(1, "GAMA "));

    std::vector<std::string> andamento;
    todas::OpcoesTodas opcoes;
    opcoes.avisar = [&](const todas::Andamento& onde) {
        if (onde.situacao != lote::situacao::ENVIANDO)
            andamento.push_back(todas::texto_andamento(onde));
    };
    const auto resultado = emitir(opcoes);

    ASSERT_EQ(resultado.empresas.size(), 4u);
    const auto& sem_certificado = resultado.empresas[0];
    EXPECT_EQ(sem_certificado.erro, "Nenhum certificado instalado. Vá em 'Minha empresa' e selecione o certificado A1.");
    EXPECT_EQ(sem_certificado.contagem.puladas, 2);
    EXPECT_FALSE(sem_certificado.tudo_emitido());
    const auto& sem_planilha = resultado.empresas[1];
    EXPECT_EQ(sem_planilha.estado, todas::Estado::sem_planilha);
    EXPECT_FALSE(sem_planilha.emitida);
    EXPECT_TRUE(sem_planilha.tudo_emitido());
    const auto& vencido = resultado.empresas[2];
    EXPECT_TRUE(vencido.erro.starts_with("Certificado vencido em ")) << vencido.erro;
    EXPECT_EQ(vencido.contagem.puladas, 1);
    EXPECT_EQ(resultado.empresas[3].contagem.emitidas, 1);
    EXPECT_TRUE(resultado.empresas[3].tudo_emitido());
    EXPECT_EQ(resultado.total.emitidas, 1);
    EXPECT_EQ(resultado.total.puladas, 3);
    // Only the companies with ready rows are counted in the progress; the last one reports its note.
    EXPECT_EQ(andamento, std::vector<std::string>{"empresa 3 de 3 — nota 1 de 1"});
    EXPECT_EQ(pedidos_de(CNPJ_ALFA) + pedidos_de(CNPJ_DELTA), 0u);
}

TEST_F(TodasAsEmpresas, ValidadeDosCertificadosEAvisoDeInicio)
{
    const auto agora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - 12h);
    cadastrar("LONGE LTDA", CNPJ_ALFA, 40);
    cadastrar("PERTO LTDA", CNPJ_BETA, 10);
    cadastrar("VENCIDA LTDA", CNPJ_GAMA, -1);
    cadastrar("SEM CERTIFICADO LTDA", CNPJ_DELTA, std::nullopt);
    const auto senha_errada = cadastrar("SENHA ERRADA LTDA", "91712343000134", 200);
    config_empresa::alterar_cadastro(senha_errada, {{"senha_cert_protegida", config_empresa::proteger_senha("outra")}});
    const auto escritorio = cadastrar("ESCRITORIO MODELO", "19131243000197", 20);
    config_empresa::alterar_cadastro(escritorio, {{"tipo", "escritorio"}});
    config_empresa::criar_empresa({{"cnpj", "33000167000101"}, {"razao_social", "CLIENTE POR PROCURACAO"},
                                   {"acesso", "procuracao"}});

    const auto certificados = todas::certificados_das_empresas(agora);
    const struct {
        std::string nome;
        todas::SituacaoCertificado situacao;
        long long dias;
        std::string texto_comeca;
    } casos[] = {
        {"CLIENTE POR PROCURACAO", todas::SituacaoCertificado::valido, 20, "vence em 20 dias ("},
        {"ESCRITORIO MODELO", todas::SituacaoCertificado::valido, 20, "vence em 20 dias ("},
        {"LONGE LTDA", todas::SituacaoCertificado::valido, 40, "vence em 40 dias ("},
        {"PERTO LTDA", todas::SituacaoCertificado::valido, 10, "vence em 10 dias ("},
        {"SEM CERTIFICADO LTDA", todas::SituacaoCertificado::sem_certificado, 0, "sem certificado"},
        {"SENHA ERRADA LTDA", todas::SituacaoCertificado::ilegivel, 0, "certificado com problema: Senha do"},
        {"VENCIDA LTDA", todas::SituacaoCertificado::vencido, -1, "venceu em "},
    };
    ASSERT_EQ(certificados.size(), std::size(casos));
    for (std::size_t i = 0; i < certificados.size(); ++i) {
        SCOPED_TRACE(casos[i].nome);
        EXPECT_EQ(certificados[i].razao_social, casos[i].nome);
        EXPECT_EQ(certificados[i].validade.situacao, casos[i].situacao) << certificados[i].validade.erro;
        EXPECT_EQ(certificados[i].validade.dias, casos[i].dias);
        EXPECT_TRUE(todas::texto_validade(certificados[i].validade).starts_with(casos[i].texto_comeca))
            << todas::texto_validade(certificados[i].validade);
    }
    EXPECT_TRUE(certificados[0].validade.via_escritorio);
    EXPECT_TRUE(todas::texto_validade(certificados[0].validade).ends_with(" — certificado do escritório"));

    // Soonest first; the client by proxy is covered by the office's line.
    std::vector<std::string> em_alerta;
    for (const auto& certificado : todas::certificados_em_alerta(certificados))
        em_alerta.push_back(certificado.razao_social);
    EXPECT_EQ(em_alerta, (std::vector<std::string>{"VENCIDA LTDA", "PERTO LTDA", "ESCRITORIO MODELO"}));
    const std::string aviso = todas::aviso_de_certificados(todas::certificados_em_alerta(certificados));
    EXPECT_TRUE(aviso.starts_with("Certificados digitais vencidos ou perto de vencer:\n\n• VENCIDA LTDA "
                                  "(19.131.243/0001-97): venceu em "))
        << aviso;
    EXPECT_NE(aviso.find("\n• PERTO LTDA (91.712.343/0001-34): vence em 10 dias ("), std::string::npos) << aviso;
    EXPECT_EQ(aviso.find("LONGE"), std::string::npos);
    EXPECT_EQ(todas::aviso_de_certificados({}), "");
}

class TodasPelaLinhaDeComando : public TodasAsEmpresas {
protected:
    void SetUp() override
    {
        servicos_.emplace("LUMEVA_SERVICOS", escrever_servicos_cli(ambiente.raiz(), sefin).string());
    }

    static Execucao executar(const std::vector<std::string>& argumentos) { return executar_cli(argumentos); }

    // The next send of `empresa` is issued only after its client gave up: the note is "incerta".
    void deixar_incerta(const utils::Empresa& empresa, const std::string& nome)
    {
        RespostaFalsa segurada;
        segurada.comportamento_padrao = true;
        segurada.segurar = true;
        sefin.roteirizar("POST", "/SefinNacional/nfse", segurada);
        lote::OpcoesLote opcoes;
        opcoes.conexao = conexao();
        opcoes.conexao.prazos.envio = 1500ms;
        auto config = config_empresa::carregar(empresa);
        const auto lote = lote::emitir_lote(empresa, {nota_lote(2, nome, 10)}, config, opcoes);
        EXPECT_EQ(lote.resultados.at(0).situacao, "incerta") << lote.resultados[0].texto;
    }

    std::optional<VariavelTemporaria> servicos_;
};

// The closing line's counts, in the order the lines give them.
json contagens(int emitidas, int duplicadas, int invalidas, int puladas)
{
    return {{"emitidas", emitidas},     {"conferir", 0}, {"duplicadas", duplicadas}, {"invalidas", invalidas},
            {"rejeitadas", 0}, {"incertas", 0}, {"puladas", puladas}};
}

json so_contagens(json linha)
{
    json contagem;
    for (const auto chave : {"emitidas", "conferir", "duplicadas", "invalidas", "rejeitadas", "incertas", "puladas"})
        contagem[chave] = linha[chave];
    return contagem;
}

TEST_F(TodasPelaLinhaDeComando, EmitirTodasUmaLinhaPorNotaEPorEmpresaECodigoDeSaida)
{
    const auto alfa = cadastrar("ALFA SERVICOS LTDA", CNPJ_ALFA);
    const auto beta = cadastrar("BETA CONSULTORIA LTDA", CNPJ_BETA);
    const auto delta = cadastrar("DELTA LTDA", CNPJ_DELTA); // no sheet: nothing to do, nothing said against it
    const auto gama = cadastrar("GAMA TECNOLOGIA LTDA", CNPJ_GAMA, std::nullopt);
    escrever_planilha(planilha_de(alfa), linhas_numeradas(2, "ALFA "));
    const LinhaPlanilha boa{CPF_BOM, "BETA BOA", 300};
    escrever_planilha(planilha_de(beta), {boa, {CPF_INVALIDO, "BETA COM ERRO", 50}});
    escrever_planilha(planilha_de(gama), linhas_numeradas(1, "GAMA "));

    const struct {
        const char* caso;
        std::function<void()> antes;
        std::vector<json> empresas; // counts of ALFA, BETA, DELTA, GAMA
        json total;
        int notas; // note lines
        int status;
    } execucoes[] = {
        {"GAMA without certificate, BETA with an invalid row",
         [] {},
         {contagens(2, 0, 0, 0), contagens(1, 0, 1, 0), contagens(0, 0, 0, 0), contagens(0, 0, 0, 1)},
         contagens(3, 0, 1, 1),
         4,
         3},
        {"GAMA's certificate installed",
         [&] { instalar(gama, certificado("GAMA TECNOLOGIA LTDA", CNPJ_GAMA, 365)); },
         {contagens(0, 2, 0, 0), contagens(0, 1, 1, 0), contagens(0, 0, 0, 0), contagens(1, 0, 0, 0)},
         contagens(1, 3, 1, 0),
         5,
         3},
        {"BETA's sheet mended: every row issued before",
         [&] { escrever_planilha(planilha_de(beta), {boa}); },
         {contagens(0, 2, 0, 0), contagens(0, 1, 0, 0), contagens(0, 0, 0, 0), contagens(0, 1, 0, 0)},
         contagens(0, 4, 0, 0),
         4,
         0},
    };
    for (const auto& execucao : execucoes) {
        SCOPED_TRACE(execucao.caso);
        execucao.antes();
        const auto saida = executar({"emitir", "--todas"});
        EXPECT_EQ(saida.status, execucao.status) << saida.erros;
        ASSERT_EQ(saida.linhas.size(), execucao.notas + 4u + 1u) << saida.saida;
        // Each company's note lines, then its closing line.
        const std::vector<std::string> ids{alfa.id, beta.id, delta.id, gama.id};
        std::size_t empresa = 0;
        for (std::size_t i = 0; i + 1 < saida.linhas.size() && empresa < ids.size(); ++i) {
            const json& linha = saida.linhas[i];
            EXPECT_EQ(linha.begin().key(), "empresa") << linha;
            EXPECT_EQ(linha["empresa"], ids[empresa]) << linha;
            if (linha.contains("estado")) {
                EXPECT_EQ(linha["estado"] == "sem_planilha", ids[empresa] == delta.id) << linha;
                EXPECT_EQ(so_contagens(linha), execucao.empresas[empresa++]) << linha;
            } else
                EXPECT_TRUE(linha.contains("linha")) << linha;
        }
        EXPECT_EQ(empresa, ids.size());
        const json& final = saida.linhas.back();
        EXPECT_EQ(final["empresas"], 4);
        EXPECT_EQ(so_contagens(final), execucao.total);
    }
    EXPECT_EQ(ids_emitidos().size(), 4u);

    // --todas is every company's own sheet: naming one company or another sheet is a usage error.
    for (const std::vector<std::string>& argumentos :
         {std::vector<std::string>{"emitir", "--todas", "--empresa", "ALFA"},
          std::vector<std::string>{"emitir", "--todas", "--planilha", "x.xlsx"}}) {
        SCOPED_TRACE(argumentos.back());
        EXPECT_EQ(executar(argumentos).status, 2);
    }
}

TEST_F(TodasPelaLinhaDeComando, SemCertificadoNaPrimeiraExecucaoAFraseVemNaLinhaDaEmpresa)
{
    const auto gama = cadastrar("GAMA TECNOLOGIA LTDA", CNPJ_GAMA, std::nullopt);
    escrever_planilha(planilha_de(gama), linhas_numeradas(1, "GAMA "));
    const auto saida = executar({"emitir", "--todas"});
    EXPECT_EQ(saida.status, 3);
    ASSERT_EQ(saida.linhas.size(), 2u) << saida.saida;
    const std::string frase = "Nenhum certificado instalado. Vá em 'Minha empresa' e selecione o certificado A1.";
    EXPECT_EQ(saida.linhas[0]["erro"], frase);
    EXPECT_EQ(saida.linhas[0]["estado"], "prontas");
    EXPECT_NE(saida.erros.find("GAMA TECNOLOGIA LTDA: " + frase), std::string::npos) << saida.erros;
}

TEST_F(TodasPelaLinhaDeComando, ConferirTodasNomeiaAEmpresaDeCadaLinhaEAsOutrasSeguem)
{
    const auto alfa = cadastrar("ALFA SERVICOS LTDA", CNPJ_ALFA);
    const auto beta = cadastrar("BETA CONSULTORIA LTDA", CNPJ_BETA);
    cadastrar("GAMA TECNOLOGIA LTDA", CNPJ_GAMA);

    auto saida = executar({"conferir", "--todas"});
    EXPECT_EQ(saida.status, 0) << saida.erros;
    EXPECT_EQ(saida.saida, "");

    deixar_incerta(alfa, "ANA");
    deixar_incerta(beta, "BIA");
    sefin.soltar();
    const auto limite = std::chrono::steady_clock::now() + 20s;
    while (sefin.emitidas().size() < 2 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(10ms);
    fs::remove(config_empresa::caminho_certificado(beta));
    saida = executar({"conferir", "--todas"});
    EXPECT_EQ(saida.status, 3);
    EXPECT_TRUE(saida.saida.starts_with("ALFA SERVICOS LTDA: ANA: FOI emitida — NFS-e nº ")) << saida.saida;
    EXPECT_NE(saida.erros.find("BETA CONSULTORIA LTDA: Nenhum certificado instalado."), std::string::npos)
        << saida.erros;
    EXPECT_EQ(situacoes_no_historico(alfa), std::vector<std::string>{"emitida"});
    EXPECT_EQ(situacoes_no_historico(beta), std::vector<std::string>{"incerta"});
}

} // namespace
} // namespace lumeva::teste
