// The store behind the history, the DPS counter and the issuing lock: the same
// contract over the data folder and the office's server, then what only the
// server enforces.

#include "servidor.hpp"

#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/trava_arquivo.hpp"
#include "store/armazem.hpp"
#include "support/ambiente.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace lumeva::teste {
namespace {

using json = nlohmann::ordered_json;
namespace motor = nfse_motor;

constexpr const char* CNPJ = "11222333000181";

json entrada(const std::string& assinatura, const std::string& situacao, bool producao = true,
             const std::string& quando = "2026-10-29T14:05:09")
{
    return {{"quando", quando},         {"producao", producao}, {"assinatura", assinatura},
            {"documento", CNPJ},        {"nome", "JOSÉ AÇÚCAR"}, {"valor", 7.5},
            {"situacao", situacao}};
}

// One company in a throw-away data folder, its store chosen by the parameter:
// the folder, or a fresh database on the test cluster through LUMEVA_BANCO.
class Contrato : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "postgres") {
            EXIGIR_SERVIDOR();
            banco_.emplace();
            variavel_.emplace(std::string(armazem::VARIAVEL_BANCO), banco_->conninfo());
        }
        empresa_ = utils::empresa_de(config_empresa::criar_empresa({{"cnpj", CNPJ}, {"ultimo_ndps", 10}}));
    }

    bool no_servidor() const { return banco_.has_value(); }

    AmbienteIsolado ambiente_;
    std::optional<BancoTemporario> banco_;
    std::optional<VariavelTemporaria> variavel_;
    utils::Empresa empresa_;
};

TEST_P(Contrato, HistoricoGuardaOrdemChavesEAtualizacoes)
{
    const std::string primeira = motor::registrar_historico(empresa_, entrada("A", "incerta"));
    motor::registrar_historico(empresa_, entrada("B", "rejeitada", true, "2026-11-02T08:00:00"));
    motor::atualizar_historico(empresa_, primeira,
                               {{"situacao", "emitida"}, {"chave", "CHAVE1"}, {"nome", nullptr}});

    const auto historico = motor::carregar_historico(empresa_);
    ASSERT_EQ(historico.size(), 2u);
    EXPECT_EQ(historico[0]["situacao"], "emitida");
    EXPECT_FALSE(historico[0].contains("nome"));
    std::vector<std::string> chaves;
    for (const auto& [chave, valor] : historico[0].items())
        chaves.push_back(chave);
    // Existing keys keep their place, new ones go last.
    EXPECT_EQ(chaves, (std::vector<std::string>{"quando", "producao", "assinatura", "documento", "valor", "situacao",
                                                "id_entrada", "chave"}));
    EXPECT_EQ(historico[1]["nome"], "JOSÉ AÇÚCAR");
    EXPECT_EQ(motor::ja_emitidas(empresa_, true).count("A"), 1u);
    EXPECT_EQ(motor::ja_emitidas(empresa_, false).size(), 0u);

    const auto novembro = motor::armazem_de(empresa_)->historico_do_periodo(empresa_, "2026-11", "2026-11");
    ASSERT_EQ(novembro.size(), 1u);
    EXPECT_EQ(novembro[0]["assinatura"], "B");

    EXPECT_THROW(motor::atualizar_historico(empresa_, "nao-existe", {{"situacao", "emitida"}}), ErroValidacao);
    EXPECT_EQ(motor::carregar_historico(empresa_), historico);
    // A connected data folder keeps no history file of its own.
    EXPECT_EQ(std::filesystem::exists(empresa_.pasta / motor::ARQUIVO_HISTORICO), !no_servidor());
}

TEST_P(Contrato, ContadorNuncaRepeteNemDesce)
{
    auto armazem = motor::armazem_de(empresa_);
    auto config = config_empresa::carregar(empresa_);
    EXPECT_EQ(armazem->proximo_ndps(config, empresa_), 11); // starts where the record stands
    EXPECT_EQ(config["ultimo_ndps"], 11);
    EXPECT_EQ(armazem->elevar_ultimo_ndps(config, empresa_, 5), 11); // never lowered
    EXPECT_EQ(armazem->elevar_ultimo_ndps(config, empresa_, 20), 20);
    EXPECT_EQ(armazem->proximo_ndps(config, empresa_), 21);

    // Four takers at once (four desks, or four jobs): every number once.
    constexpr int TOMADORES = 4;
    constexpr int CADA = 25;
    std::vector<std::future<std::vector<long long>>> tomados;
    for (int t = 0; t < TOMADORES; ++t)
        tomados.push_back(std::async(std::launch::async, [&] {
            auto proprio = config_empresa::carregar(empresa_);
            std::vector<long long> numeros;
            for (int i = 0; i < CADA; ++i)
                numeros.push_back(motor::armazem_de(empresa_)->proximo_ndps(proprio, empresa_));
            return numeros;
        }));
    std::set<long long> todos;
    for (auto& futuro : tomados)
        for (const long long numero : futuro.get())
            EXPECT_TRUE(todos.insert(numero).second) << numero;
    EXPECT_EQ(todos.size(), static_cast<std::size_t>(TOMADORES * CADA));
    EXPECT_EQ(*todos.begin(), 22);
    EXPECT_EQ(*todos.rbegin(), 21 + TOMADORES * CADA);
}

TEST_P(Contrato, HistoricoDasNotasSoAsDoAmbienteComAquelasChaves)
{
    // A taker's description may hold anything a query's text would have to escape.
    const std::string estranha = "P|1|10.00|SERVIÇO \"ESPECIAL\", {X} \\ 'Y'|2026-10-01";
    motor::registrar_historico(empresa_, entrada(estranha, "emitida"));
    motor::registrar_historico(empresa_, entrada("B", "rejeitada"));
    motor::registrar_historico(empresa_, entrada(estranha, "incerta", false));
    motor::registrar_historico(empresa_, entrada("C", "emitida"));
    motor::registrar_historico(empresa_, entrada("B", "emitida"));
    const auto armazem = motor::armazem_de(empresa_);

    std::vector<std::string> achadas;
    for (const auto& registro : armazem->historico_das_notas(empresa_, true, {"B", estranha, "nenhuma"}))
        achadas.push_back(registro["assinatura"].get<std::string>() + " " + registro["situacao"].get<std::string>());
    EXPECT_EQ(achadas, (std::vector<std::string>{estranha + " emitida", "B rejeitada", "B emitida"}));
    EXPECT_EQ(armazem->historico_das_notas(empresa_, false, {estranha}).size(), 1u);
    EXPECT_TRUE(armazem->historico_das_notas(empresa_, true, {}).empty());
}

TEST_P(Contrato, UmaEmissaoPorEmpresa)
{
    auto armazem = motor::armazem_de(empresa_);
    {
        const auto trava = armazem->travar_emissao(empresa_);
        EXPECT_THROW(armazem->travar_emissao(empresa_), utils::TravaOcupada);
    }
    EXPECT_NO_THROW(armazem->travar_emissao(empresa_));
}

INSTANTIATE_TEST_SUITE_P(Armazens, Contrato, ::testing::Values("pasta", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& caso) { return caso.param; });

// ---- what the server alone enforces ------------------------------------------------

class Servidor : public ::testing::Test {
protected:
    void SetUp() override
    {
        EXIGIR_SERVIDOR();
        banco_.emplace();
        variavel_.emplace(std::string(armazem::VARIAVEL_BANCO), banco_->conninfo());
        empresa_ = utils::empresa_de(config_empresa::criar_empresa({{"cnpj", CNPJ}}));
    }

    AmbienteIsolado ambiente_;
    std::optional<BancoTemporario> banco_;
    std::optional<VariavelTemporaria> variavel_;
    utils::Empresa empresa_;
};

TEST_F(Servidor, UmaEntradaQueBloqueiaPorNota)
{
    motor::registrar_historico(empresa_, entrada("A", "incerta"));
    EXPECT_THROW(motor::registrar_historico(empresa_, entrada("A", "emitida")), armazem::NotaJaRegistrada);

    // What does not block, or is asked for, goes in.
    const struct {
        const char* caso;
        json mudanca;
    } aceitas[] = {
        {"outro ambiente", {{"producao", false}}},
        {"rejeitada", {{"situacao", "rejeitada"}}},
        {"repetida pedida", {{"repetida", true}}},
        {"substituta", {{"substitui", "CHAVE0"}}},
    };
    for (const auto& aceita : aceitas) {
        json nova = entrada("A", "incerta");
        nova.update(aceita.mudanca);
        EXPECT_NO_THROW(motor::registrar_historico(empresa_, nova)) << aceita.caso;
    }

    // Settled as not issued, the note may go again; and an entry turned blocking meets the same rule.
    const std::string primeira = motor::id_da_entrada(motor::carregar_historico(empresa_).front());
    motor::atualizar_historico(empresa_, primeira, {{"situacao", "nao_emitida"}});
    const std::string nova = motor::registrar_historico(empresa_, entrada("A", "nao_enviada"));
    motor::registrar_historico(empresa_, entrada("A", "incerta"));
    EXPECT_THROW(motor::atualizar_historico(empresa_, nova, {{"situacao", "incerta"}}), armazem::NotaJaRegistrada);
}

TEST_F(Servidor, TravaValeEntreProgramasETomaOContadorNaMesmaSessao)
{
    // Another desk: the same server through a store of its own.
    auto outra = armazem::abrir_banco(banco_->conninfo("outra_mesa"));
    auto config = config_empresa::carregar(empresa_);
    {
        const auto trava = motor::armazem_de(empresa_)->travar_emissao(empresa_);
        EXPECT_THROW(outra->travar_emissao(empresa_), utils::TravaOcupada);
        EXPECT_EQ(motor::armazem_de(empresa_)->proximo_ndps(config, empresa_), 1);

        // The session holding the lock drops (the server restarted, the network went):
        // the batch stops at its next number instead of issuing unlocked.
        banco_->consultar("SELECT pg_terminate_backend(pid) FROM pg_locks WHERE locktype = 'advisory' AND "
                          "pid <> pg_backend_pid()");
        try {
            motor::armazem_de(empresa_)->proximo_ndps(config, empresa_);
            ADD_FAILURE() << "o número foi dado sem a trava";
        } catch (const armazem::BancoIndisponivel& erro) {
            EXPECT_NE(std::string(erro.what()).find("caiu"), std::string::npos) << erro.what();
        }
    }
    EXPECT_NO_THROW(outra->travar_emissao(empresa_));
    EXPECT_EQ(outra->proximo_ndps(config, empresa_), 2);
}

TEST_F(Servidor, EsquemaMaisNovoERecusadoSemEscrever)
{
    motor::registrar_historico(empresa_, entrada("A", "incerta"));
    banco_->consultar("UPDATE lumeva_esquema SET versao = 99");

    // An older program meeting the newer schema for the first time.
    auto programa_antigo = armazem::abrir_banco(banco_->conninfo("programa_antigo"));
    json nova = entrada("B", "incerta");
    nova["id_entrada"] = "b";
    try {
        programa_antigo->registrar_historico(empresa_, nova);
        ADD_FAILURE() << "gravou num esquema mais novo";
    } catch (const ErroValidacao& erro) {
        EXPECT_NE(std::string(erro.what()).find("mais nova"), std::string::npos) << erro.what();
    }
    EXPECT_THROW(programa_antigo->carregar_historico(empresa_), ErroValidacao);
    EXPECT_EQ(banco_->consultar("SELECT count(*) FROM historico"), "1");
    EXPECT_EQ(banco_->consultar("SELECT versao FROM lumeva_esquema"), "99");
}

TEST_F(Servidor, ProgramasQueCriamOEsquemaAoMesmoTempo)
{
    BancoTemporario vazio;
    constexpr int PROGRAMAS = 6;
    std::vector<std::future<std::string>> programas;
    for (int i = 0; i < PROGRAMAS; ++i)
        programas.push_back(std::async(std::launch::async, [&, i] {
            try {
                return std::to_string(armazem::abrir_banco(vazio.conninfo("p" + std::to_string(i)))
                                          ->carregar_historico(empresa_)
                                          .size());
            } catch (const std::exception& erro) {
                return std::string(erro.what());
            }
        }));
    for (auto& programa : programas)
        EXPECT_EQ(programa.get(), "0");
    EXPECT_EQ(vazio.consultar("SELECT versao FROM lumeva_esquema"), std::to_string(armazem::VERSAO_ESQUEMA));
}

TEST_F(Servidor, CopiaDaPastaCadaEntradaUmaVezERecusaHistoricosDiferentes)
{
    const auto na_pasta = [&](const json& registro) {
        const VariavelTemporaria sem_banco(std::string(armazem::VARIAVEL_BANCO), "");
        motor::registrar_historico(empresa_, registro);
    };
    na_pasta(entrada("A", "emitida"));
    na_pasta(entrada("A", "emitida")); // issued twice before the server: both stay
    na_pasta(entrada("B", "rejeitada"));
    {
        // The data folder's own record of the company, as it stood before the server.
        const VariavelTemporaria sem_banco(std::string(armazem::VARIAVEL_BANCO), "");
        config_empresa::alterar_cadastro(empresa_, {{"cnpj", CNPJ}, {"ultimo_ndps", 40}});
    }
    const auto locais = motor::armazem_da_pasta()->carregar_historico(empresa_);

    // Two programs copying at once.
    std::vector<std::future<std::size_t>> copias;
    for (const char* programa : {"copia_a", "copia_b"})
        copias.push_back(std::async(std::launch::async, [&, programa] {
            return armazem::abrir_banco(banco_->conninfo(programa))->importar_historico(empresa_, locais, false);
        }));
    std::multiset<std::size_t> copiadas;
    for (auto& copia : copias)
        copiadas.insert(copia.get());
    EXPECT_EQ(copiadas, (std::multiset<std::size_t>{0, 3}));
    const auto no_servidor = motor::carregar_historico(empresa_);
    ASSERT_EQ(no_servidor.size(), 3u);
    for (std::size_t i = 0; i < locais.size(); ++i)
        EXPECT_EQ(motor::id_da_entrada(no_servidor[i]), motor::id_da_entrada(locais[i]));
    EXPECT_TRUE(utils::verdadeiro(no_servidor[1], "repetida"));

    // Again: nothing more; the counter joins where the record stands.
    auto resumos = motor::copiar_para_o_banco();
    ASSERT_EQ(resumos.size(), 1u);
    EXPECT_EQ(resumos[0].copiadas, 0u);
    EXPECT_EQ(resumos[0].ultimo_ndps, 40);
    EXPECT_EQ(resumos[0].erro, "");

    // Another desk issued on the server, and this folder has a note of its own: two histories.
    motor::registrar_historico(empresa_, entrada("C", "emitida"));
    na_pasta(entrada("D", "emitida"));
    resumos = motor::copiar_para_o_banco();
    EXPECT_NE(resumos[0].erro.find("cada um, notas que o outro não tem"), std::string::npos) << resumos[0].erro;
    EXPECT_EQ(motor::carregar_historico(empresa_).size(), 4u);
    resumos = motor::copiar_para_o_banco(true);
    EXPECT_EQ(resumos[0].copiadas, 1u);
    EXPECT_EQ(motor::carregar_historico(empresa_).size(), 5u);
}

TEST(ServidorFora, NadaEGravadoNemVaiParaOsArquivos)
{
    AmbienteIsolado ambiente;
    const auto empresa = utils::empresa_de(config_empresa::criar_empresa({{"cnpj", CNPJ}}));
    auto config = config_empresa::carregar(empresa);
    // Nothing listens on port 1 of this machine.
    const VariavelTemporaria banco(std::string(armazem::VARIAVEL_BANCO),
                                   "host=127.0.0.1 port=1 dbname=lumeva sslmode=disable connect_timeout=2");
    try {
        motor::registrar_historico(empresa, entrada("A", "incerta"));
        ADD_FAILURE() << "gravou sem servidor";
    } catch (const armazem::BancoIndisponivel& erro) {
        EXPECT_NE(std::string(erro.what()).find("Não foi possível conectar ao banco de dados do escritório (127.0.0.1:1/lumeva"),
                  std::string::npos)
            << erro.what();
    }
    EXPECT_THROW(motor::armazem_de(empresa)->travar_emissao(empresa), ErroValidacao);
    EXPECT_THROW(motor::armazem_de(empresa)->proximo_ndps(config, empresa), ErroValidacao);
    EXPECT_FALSE(std::filesystem::exists(empresa.pasta / motor::ARQUIVO_HISTORICO));
    EXPECT_EQ(config_empresa::pasta::ler(empresa)["ultimo_ndps"], 0);
}

// What the office's IT person meets setting a desk up: each failure says what to do.
TEST(ServidorFora, CadaFalhaDeConexaoDizOQueFazer)
{
    EXIGIR_SERVIDOR();
    const BancoTemporario banco;
    const struct {
        std::string conninfo;
        std::string conselho;
    } casos[] = {
        {banco.conninfo() + " dbname=banco_que_nao_existe", "O servidor não tem esse banco ou esse usuário"},
        {banco.conninfo() + " user=ninguem password=errada", "O servidor recusou o usuário ou a senha"},
        // The test cluster offers no SSL.
        {banco.conninfo() + " sslmode=require", "O servidor não oferece conexão criptografada (SSL)"},
        {"host=127.0.0.1 port=1 dbname=lumeva sslmode=disable connect_timeout=2",
         "O servidor não respondeu nesse endereço e porta"},
    };
    for (const auto& caso : casos) {
        try {
            armazem::abrir_banco(caso.conninfo)->listar_cadastros();
            ADD_FAILURE() << "conectou: " << caso.conninfo;
        } catch (const armazem::BancoIndisponivel& erro) {
            const std::string sentenca = erro.what();
            EXPECT_EQ(sentenca.find("Não foi possível conectar ao banco de dados do escritório ("), 0u) << sentenca;
            EXPECT_NE(sentenca.find(caso.conselho), std::string::npos) << sentenca;
            EXPECT_NE(sentenca.find("Enquanto isso, nada é emitido nem gravado."), std::string::npos) << sentenca;
        }
    }
}

} // namespace
} // namespace lumeva::teste
