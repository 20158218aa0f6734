/*
 * Tests the public lookups. buscar_cnpj tries three sources in a fixed order through
 * ServicosFalsos, which answers by request path, can queue several answers for one path, and
 * records every request with its user agent. A good answer is normalised and written to a JSON
 * cache file in the isolated data folder, keyed by CNPJ with a "quando" timestamp and the "dados",
 * and later lookups read it back while it is fresh. buscar_cep keeps its own in-memory memo for
 * the whole process, checked with fake services, a local HTTPS server and concurrent threads.
 */
#include "spreadsheet/consultas.hpp"

#include "foundation/erros.hpp"
#include "servicos_falsos.hpp"
#include "support/ambiente.hpp"
#include "support/pki.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace lumeva::planilha {
namespace {

using teste::RespostaFalsa;
using teste::ServicosFalsos;
using Json = nlohmann::ordered_json;

// A zero pause between passes keeps the failing cases from waiting; the fixture's buscar() always
// passes it.
constexpr std::chrono::milliseconds SEM_PAUSA{0};
const std::string CNPJ = "11222333000181";
const std::string BRASILAPI = "/api/cnpj/v1/11222333000181";
const std::string RECEITAWS = "/v1/cnpj/11222333000181";
const std::string TERCEIRA = "/cnpj/11222333000181";

// Returns the ErroValidacao message, or "(sem erro)" when the action completes. Any other
// exception propagates and fails the test.
std::string mensagem_de(const std::function<void()>& acao)
{
    try {
        acao();
    } catch (const ErroValidacao& erro) {
        return erro.what();
    }
    return "(sem erro)";
}

// Local time the given number of hours ago, in the "%Y-%m-%dT%H:%M:%S" form: 14 digits and 5
// separators, 19 characters in all.
std::string momento_local_ha(std::chrono::hours atras)
{
    const auto instante = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - atras);
    const std::tm local = lumeva::teste::hora_local_c(instante);
    char texto[32];
    std::strftime(texto, sizeof texto, "%Y-%m-%dT%H:%M:%S", &local);
    return texto;
}

// Every field is untidy: a lowercase name with repeated spaces, a punctuated CEP, a blank number,
// a newline inside the complement, a padded district and a numeric IBGE code. The first test
// expects each one normalised.
const std::string RESPOSTA_BRASILAPI = R"({
    "razao_social": "  padaria   são  josé ltda ",
    "descricao_situacao_cadastral": "ATIVA",
    "cep": "85.810-010",
    "descricao_tipo_de_logradouro": "AVENIDA",
    "logradouro": "AV. BRASIL",
    "numero": " ",
    "complemento": "SALA   2\n BLOCO A",
    "bairro": " CENTRO ",
    "municipio": "CASCAVEL",
    "uf": "PR",
    "codigo_municipio_ibge": 4104808
})";

// Each test gets its own isolated environment, so the cache file starts absent, and its own fake
// services with no answers queued.
class ConsultaCnpj : public ::testing::Test {
protected:
    DadosReceita buscar() { return buscar_cnpj(CNPJ, falsos.servicos(), SEM_PAUSA); }
    std::filesystem::path arquivo_cache() const { return ambiente.dados() / ARQUIVO_CACHE_CNPJ; }

    teste::AmbienteIsolado ambiente;
    ServicosFalsos falsos;
};

TEST_F(ConsultaCnpj, FirstSourceAnswerIsNormalisedCachedOnOneLineAndSentWithUserAgent)
{
    falsos.responder(BRASILAPI, 200, RESPOSTA_BRASILAPI);

    const auto dados = buscar();

    const DadosReceita esperado{.nome = "PADARIA SÃO JOSÉ LTDA",
                                .situacao = "ATIVA",
                                .cep = "85810010",
                                .logradouro = "AVENIDA AV. BRASIL",
                                .numero = "S/N",
                                .complemento = "SALA 2 BLOCO A",
                                .bairro = "CENTRO",
                                .cidade = "CASCAVEL",
                                .uf = "PR",
                                .ibge = "4104808"};
    // The type word goes in front of the street, the blank number becomes S/N, the CEP keeps only
    // digits, and the numeric IBGE code becomes text.
    EXPECT_EQ(dados, esperado);
    const auto pedidos = falsos.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].caminho, BRASILAPI);
    EXPECT_EQ(pedidos[0].agente, "Pravelin/1.0");

    const auto conteudo = teste::ler_arquivo(arquivo_cache());
    // No newline anywhere: the whole cache is written on a single line.
    EXPECT_EQ(conteudo.find('\n'), std::string::npos);
    // Finding the accented name verbatim shows that non-ASCII text is written as UTF-8, not
    // escaped.
    EXPECT_NE(conteudo.find("PADARIA SÃO JOSÉ LTDA"), std::string::npos);
    const auto cache = Json::parse(conteudo);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(dados_receita_de_json(cache[CNPJ]["dados"]), esperado);
    // 19 characters, the same form momento_local_ha produces.
    EXPECT_EQ(cache[CNPJ]["quando"].get<std::string>().size(), 19u);

    // The same result while the request count stays at 1 shows that the second lookup came from
    // the cache.
    EXPECT_EQ(buscar(), esperado); // now from the cache
    EXPECT_EQ(falsos.pedidos().size(), 1u);
}

TEST_F(ConsultaCnpj, ReceitaWsAfter429WithoutPauseTakesIbgeFromMunicipalityTable)
{
    // A 429 moves straight on to the next source within the same pass.
    falsos.responder(BRASILAPI, 429, "{}");
    falsos.responder(RECEITAWS, 200, R"({"status": "OK", "nome": "MERCADO BOM", "situacao": "BAIXADA",
        "cep": "85810-010", "logradouro": "RUA PARANA", "numero": "100", "complemento": "",
        "bairro": "CENTRO", "municipio": "Cascavel", "uf": "PR"})");

    // A pause would only come before a second pass, which must not happen.
    const auto dados = buscar_cnpj(CNPJ, falsos.servicos(), std::chrono::hours(1));

    EXPECT_EQ(falsos.caminhos_pedidos(), (std::vector<std::string>{BRASILAPI, RECEITAWS}));
    EXPECT_EQ(dados.nome, "MERCADO BOM");
    EXPECT_EQ(dados.situacao, "BAIXADA");
    EXPECT_EQ(dados.logradouro, "RUA PARANA");
    EXPECT_EQ(dados.numero, "100");
    // The ReceitaWS answer carries no IBGE code, so it is found from the municipality and state;
    // it matches the code BrasilAPI gave in the first test.
    EXPECT_EQ(dados.ibge, "4104808");
}

TEST_F(ConsultaCnpj, ThirdSourceReadsNestedEstablishment)
{
    // A 500 and a body that is not JSON both count as failures and send the lookup on to the third
    // source.
    falsos.responder(BRASILAPI, 500, "{}");
    falsos.responder(RECEITAWS, 200, "not json");
    falsos.responder(TERCEIRA, 200, R"({"razao_social": "oficina x", "estabelecimento": {
        "situacao_cadastral": "Ativa", "cep": "01001000", "tipo_logradouro": "Rua",
        "logradouro": "RUA DIREITA", "numero": 12, "complemento": null, "bairro": "SE",
        "cidade": {"nome": "São Paulo", "ibge_id": 3550308}, "estado": {"sigla": "SP"}}})");

    const auto dados = buscar();

    // The numeric number becomes "12" and the null complement becomes empty. Only the name is
    // uppercased; city and situation keep their case.
    EXPECT_EQ(dados, (DadosReceita{.nome = "OFICINA X",
                                   .situacao = "Ativa",
                                   .cep = "01001000",
                                   .logradouro = "RUA DIREITA",
                                   .numero = "12",
                                   .complemento = "",
                                   .bairro = "SE",
                                   .cidade = "São Paulo",
                                   .uf = "SP",
                                   .ibge = "3550308"}));
    EXPECT_EQ(falsos.pedidos().size(), 3u);
}

TEST_F(ConsultaCnpj, MissingThirdSourceObjectsReadAsEmpty)
{
    falsos.responder(BRASILAPI, 500, "{}");
    falsos.responder(RECEITAWS, 500, "{}");
    // With no "estabelecimento" object, the address fields read empty and the number falls back to
    // S/N.
    falsos.responder(TERCEIRA, 200, R"({"razao_social": "SEM ENDERECO"})");

    const auto dados = buscar();

    EXPECT_EQ(dados.nome, "SEM ENDERECO");
    EXPECT_EQ(dados.cidade, "");
    EXPECT_EQ(dados.numero, "S/N");
}

TEST_F(ConsultaCnpj, NotFoundEndsTheLookupAtOnceAndLeavesTheCacheAlone)
{
    // A 404 is final: no other source is tried and the cache file is never created.
    falsos.responder(BRASILAPI, 404, "{}");

    EXPECT_EQ(mensagem_de([&] { buscar(); }), "CNPJ não encontrado na Receita");
    EXPECT_EQ(falsos.caminhos_pedidos(), std::vector<std::string>{BRASILAPI});
    EXPECT_FALSE(std::filesystem::exists(arquivo_cache()));
}

// The services are asked for a CNPJ with letters as for any other; one that
// does not know it yet answers "not found", which leaves the name to be typed.
TEST_F(ConsultaCnpj, AlphanumericCnpjIsAskedAsItIs)
{
    const std::string alfanumerico = "12ABC34501DE35";
    // A 503 moves on to the next source; the CNPJ appears in each path exactly as given.
    falsos.responder("/api/cnpj/v1/" + alfanumerico, 503, "{}");
    falsos.responder("/v1/cnpj/" + alfanumerico, 200, R"({"status": "OK", "nome": "NOVA ALFA LTDA"})");
    EXPECT_EQ(buscar_cnpj(alfanumerico, falsos.servicos(), SEM_PAUSA).nome, "NOVA ALFA LTDA");
    EXPECT_EQ(falsos.caminhos_pedidos(),
              (std::vector<std::string>{"/api/cnpj/v1/" + alfanumerico, "/v1/cnpj/" + alfanumerico}));

    const std::string desconhecido = "AB1CD2EF3GH490";
    falsos.responder("/api/cnpj/v1/" + desconhecido, 404, "{}");
    EXPECT_EQ(mensagem_de([&] { buscar_cnpj(desconhecido, falsos.servicos(), SEM_PAUSA); }),
              "CNPJ não encontrado na Receita");
}

TEST_F(ConsultaCnpj, ReceitaWsErrorStatusEndsTheLookupWithItsMessage)
{
    falsos.responder(BRASILAPI, 503, "{}");
    // Two queued answers, one per lookup. Status ERROR ends that lookup without asking the third
    // source, and an empty message is replaced by "CNPJ não encontrado".
    falsos.responder(RECEITAWS, {{200, R"({"status": "ERROR", "message": "CNPJ inválido"})"},
                                 {200, R"({"status": "ERROR", "message": ""})"}});

    EXPECT_EQ(mensagem_de([&] { buscar(); }), "CNPJ não encontrado na Receita (CNPJ inválido)");
    EXPECT_EQ(mensagem_de([&] { buscar(); }), "CNPJ não encontrado na Receita (CNPJ não encontrado)");
    // Each of the two lookups asked exactly two sources.
    EXPECT_EQ(falsos.caminhos_pedidos(), (std::vector<std::string>{BRASILAPI, RECEITAWS, BRASILAPI, RECEITAWS}));
}

TEST_F(ConsultaCnpj, TwoFailedPassesAskEverySourceTwiceAndSayWhatToDoWithoutNamingThem)
{
    // Each source's second answer also fails: a 500, an HTML page, and an establishment that is a
    // string instead of an object. So both passes fail, with six requests in all.
    falsos.responder(BRASILAPI, {{503, "{}"}, {500, "{}"}});
    falsos.responder(RECEITAWS, {{503, "{}"}, {200, "<html>limite</html>"}});
    falsos.responder(TERCEIRA, {{503, "{}"}, {200, R"({"estabelecimento": "x"})"}});

    EXPECT_EQ(mensagem_de([&] { buscar(); }), "não consegui consultar o CNPJ agora (a consulta pública não respondeu; tente de novo em alguns minutos)");
    EXPECT_EQ(falsos.caminhos_pedidos(),
              (std::vector<std::string>{BRASILAPI, RECEITAWS, TERCEIRA, BRASILAPI, RECEITAWS, TERCEIRA}));
    // A failed lookup writes nothing to the cache.
    EXPECT_FALSE(std::filesystem::exists(arquivo_cache()));
}

TEST_F(ConsultaCnpj, AnswersThatAreNotObjectsAreInvalid)
{
    // Each answer parses but has the wrong shape: an array, a bare string, and an object whose
    // nested city and state are the wrong types. All are treated like failing sources.
    falsos.responder(BRASILAPI, 200, "[1, 2]");
    falsos.responder(RECEITAWS, 200, "\"texto\"");
    falsos.responder(TERCEIRA, 200, R"({"estabelecimento": {"cidade": [], "estado": {}}})");

    EXPECT_EQ(mensagem_de([&] { buscar(); }), "não consegui consultar o CNPJ agora (a consulta pública não respondeu; tente de novo em alguns minutos)");
}

TEST(ConsultaCnpjSemRede, NoNetworkSaysSo)
{
    teste::AmbienteIsolado ambiente;
    // Only a network failure gives the "sem conexão" wording, unlike sources that answered badly.
    EXPECT_EQ(mensagem_de([] { buscar_cnpj(CNPJ, teste::servicos_sem_rede(), std::chrono::milliseconds(10)); }),
              "não consegui consultar o CNPJ agora (sem conexão com a internet)");
}

TEST_F(ConsultaCnpj, EntryOf29DaysIsFreshAndOneOf31DaysIsAskedAgainAndReplaced)
{
    // Two entries share the same cached data, one 29 days old and one 31 days old, so the
    // freshness limit must fall between them.
    const auto antigo = para_json(DadosReceita{.nome = "NOME ANTIGO", .numero = "S/N"});
    const std::string outro = "11444777000161";
    Json cache{{CNPJ, {{"quando", momento_local_ha(std::chrono::hours(29 * 24))}, {"dados", antigo}}},
               {outro, {{"quando", momento_local_ha(std::chrono::hours(31 * 24))}, {"dados", antigo}}}};
    teste::escrever_arquivo(arquivo_cache(), cache.dump());
    falsos.responder("/api/cnpj/v1/" + outro, 200, R"({"razao_social": "Nome Novo"})");

    EXPECT_EQ(buscar().nome, "NOME ANTIGO");
    // The fresh entry answered without any request.
    EXPECT_TRUE(falsos.pedidos().empty());

    // The stale entry is fetched again, and the new name comes back uppercased.
    EXPECT_EQ(buscar_cnpj(outro, falsos.servicos(), SEM_PAUSA).nome, "NOME NOVO");
    EXPECT_EQ(falsos.caminhos_pedidos(), std::vector<std::string>{"/api/cnpj/v1/" + outro});
    const auto gravado = Json::parse(teste::ler_arquivo(arquivo_cache()));
    EXPECT_EQ(gravado[outro]["dados"]["nome"], "NOME NOVO");
    // The rewritten entry is dated today: its first 10 characters, the date part, match the
    // current local date.
    EXPECT_EQ(gravado[outro]["quando"].get<std::string>().substr(0, 10), momento_local_ha({}).substr(0, 10));
    // Rewriting one entry leaves the other entries in the file untouched.
    EXPECT_EQ(gravado[CNPJ]["dados"]["nome"], "NOME ANTIGO");
}

TEST_F(ConsultaCnpj, BrokenCacheFileCountsAsEmptyAndIsReplacedByTheNewEntry)
{
    // Truncated JSON: it is read as an empty cache and overwritten with only the new entry.
    teste::escrever_arquivo(arquivo_cache(), "{\"11222333000181\": {\"quando\": ");
    falsos.responder(BRASILAPI, 200, RESPOSTA_BRASILAPI);

    EXPECT_EQ(buscar().nome, "PADARIA SÃO JOSÉ LTDA");

    const auto gravado = Json::parse(teste::ler_arquivo(arquivo_cache()));
    ASSERT_EQ(gravado.size(), 1u);
    EXPECT_TRUE(gravado.contains(CNPJ));
}

TEST_F(ConsultaCnpj, ReadingsShareOneParsedCacheUntilTheFileChanges)
{
    falsos.responder(BRASILAPI, 200, RESPOSTA_BRASILAPI);
    // One consultas object is reused across lookups. It must notice that the file changed on disk
    // and read it again instead of serving its parsed copy.
    const auto consultas = consultas_publicas(falsos.servicos(), SEM_PAUSA);
    EXPECT_EQ(consultas.cnpj(CNPJ).nome, "PADARIA SÃO JOSÉ LTDA");

    // Another program (or thread) rewrites the file: the next lookup sees it.
    auto cache = Json::parse(teste::ler_arquivo(arquivo_cache()));
    cache[CNPJ]["dados"]["nome"] = "NOME TROCADO POR OUTRO";
    teste::escrever_arquivo(arquivo_cache(), cache.dump());

    EXPECT_EQ(consultas.cnpj(CNPJ).nome, "NOME TROCADO POR OUTRO");
    // Still one request: the changed name came from the rewritten file.
    EXPECT_EQ(falsos.pedidos().size(), 1u);
}

TEST(ConsultaCnpjEntrada, ACnpjThatIsNotFourteenDigitsIsRefusedWithoutARequest)
{
    teste::AmbienteIsolado ambiente;
    // servicos_sem_rede would have produced the no-connection message, so getting "CNPJ inválido"
    // shows the input was refused before any request.
    EXPECT_EQ(mensagem_de([] { buscar_cnpj("11222333000181/../x", teste::servicos_sem_rede()); }), "CNPJ inválido");
}

TEST(MontarLogradouro, TypeWordGoesInFrontUnlessTheStreetAlreadyBeginsWithIt)
{
    struct Caso {
        std::string tipo, logradouro, esperado;
    };
    // A plain type is put in front. No prefix is added when the street already begins with the
    // type in any case. Both parts are trimmed. An abbreviation like AV does not count as the
    // type, and an empty type leaves just the trimmed street.
    const std::vector<Caso> casos{
        {"RUA", "DAS FLORES", "RUA DAS FLORES"},     {"Rua", "rua das flores", "rua das flores"},
        {" AVENIDA ", " BRASIL ", "AVENIDA BRASIL"}, {"AVENIDA", "AV BRASIL", "AVENIDA AV BRASIL"},
        {"", "  PRACA DA SE ", "PRACA DA SE"},
    };
    for (const auto& caso : casos)
        EXPECT_EQ(_montar_logradouro(caso.tipo, caso.logradouro), caso.esperado) << caso.tipo << "|" << caso.logradouro;
}

// ---------------------------------------------------------------- postal codes
// The memo lives for the whole process, so every test uses postal codes of its own.

TEST(ConsultaCep, SecondLookupOfTheSameCodeMakesNoRequestAndSendsNoUserAgent)
{
    ServicosFalsos falsos;
    falsos.responder("/ws/85810010/json/", 200, R"({"cep": "85810-010", "logradouro": "Rua Paraná",
        "bairro": "Centro", "localidade": "Cascavel", "uf": "PR", "ibge": "4104808"})");

    const EnderecoCep esperado{
        .logradouro = "Rua Paraná", .bairro = "Centro", .cidade = "Cascavel", .uf = "PR", .ibge = "4104808"};
    // Two calls but one request: the second result comes from the memo.
    EXPECT_EQ(buscar_cep("85810010", falsos.servicos()), esperado);
    EXPECT_EQ(buscar_cep("85810010", falsos.servicos()), esperado);

    const auto pedidos = falsos.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    // CEP requests carry no user agent, unlike the CNPJ requests.
    EXPECT_EQ(pedidos[0].agente, "");
}

TEST(ConsultaCep, UnknownCodeIsNotMemoisedAndIsAskedAgain)
{
    ServicosFalsos falsos;
    // Four queued answers. erro true, erro "true" with a 400, and an empty ibge each count as not
    // found and are not memoised, so the fourth call still reaches the server and succeeds.
    falsos.responder("/ws/01001001/json/", {{200, R"({"erro": true})"},
                                            {400, R"({"erro": "true"})"},
                                            {200, R"({"logradouro": "", "ibge": ""})"},
                                            {200, R"({"localidade": "São Paulo", "uf": "SP", "ibge": "3550308"})"}});

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mensagem_de([&] { buscar_cep("01001001", falsos.servicos()); }), "CEP 01001001 não encontrado");
    const auto endereco = buscar_cep("01001001", falsos.servicos());
    EXPECT_EQ(endereco.ibge, "3550308");
    // An empty street is accepted as long as the IBGE code is present.
    EXPECT_EQ(endereco.logradouro, "");
    EXPECT_EQ(falsos.pedidos().size(), 4u);
}

TEST(ConsultaCep, NoNetworkOrAnAnswerThatIsNotJsonFailsAsNoConnection)
{
    ServicosFalsos falsos;
    falsos.responder("/ws/01001002/json/", 200, "<html>erro</html>");
    const std::string sem_internet = "não consegui consultar o CEP (sem internet?)";

    EXPECT_EQ(mensagem_de([&] { buscar_cep("01001002", falsos.servicos()); }), sem_internet);
    EXPECT_EQ(mensagem_de([] { buscar_cep("01001003", teste::servicos_sem_rede()); }), sem_internet);
    // A code with a non-digit gives "não encontrado" even with no network, so it is rejected
    // before any request.
    EXPECT_EQ(mensagem_de([] { buscar_cep("0100100/", teste::servicos_sem_rede()); }), "CEP 0100100/ não encontrado");
}

TEST(ConsultaCep, HttpsVerifiesTheServerAndTrustsTheExtraAuthorityOnlyWhenSet)
{
    teste::PastaTemporaria pasta;
    const auto& pki = teste::pki_compartilhada();
    // The server certificate is signed by the test authority, which the lookup does not trust
    // unless ca_adicional names it.
    const auto pem = teste::gravar_pem(pasta.caminho(), pki.ca, pki.servidor);
    httplib::SSLServer servidor(pem.cert.string().c_str(), pem.chave.string().c_str());
    servidor.Get("/ws/03000001/json/", [](const httplib::Request&, httplib::Response& resposta) {
        resposta.set_content(R"({"localidade": "São Paulo", "uf": "SP", "ibge": "3550308"})", "application/json");
    });
    // Any free loopback port; the viacep base URL below points at it.
    const int porta = servidor.bind_to_any_port("127.0.0.1");
    std::thread linha([&] { servidor.listen_after_bind(); });
    // Waits until the server thread is listening before the first request.
    while (!servidor.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    utils::Servicos servicos;
    servicos.viacep = "https://127.0.0.1:" + std::to_string(porta) + "/ws/";
    // Without the extra authority the certificate check fails and is reported like a missing
    // connection. That failure is not memoised, so the next call asks again.
    const auto sem_autoridade = mensagem_de([&] { buscar_cep("03000001", servicos); });
    servicos.ca_adicional = pem.ca;
    const auto endereco = buscar_cep("03000001", servicos);

    // stop comes before join because listen_after_bind keeps the thread busy until the server is
    // stopped.
    servidor.stop();
    linha.join();
    EXPECT_EQ(sem_autoridade, "não consegui consultar o CEP (sem internet?)");
    EXPECT_EQ(endereco.ibge, "3550308");
}

TEST(ConsultaCep, ManyThreadsShareTheMemo)
{
    ServicosFalsos falsos;
    // Four codes whose IBGE answers end in the code's last digit.
    for (int i = 0; i < 4; ++i)
        falsos.responder("/ws/0200000" + std::to_string(i) + "/json/", 200,
                         R"({"localidade": "X", "uf": "SP", "ibge": "355030)" + std::to_string(i) + "\"}");
    // Warmed one by one: two threads missing the same code at once may both
    // ask, so only the answers after this show whether the memo is shared.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(buscar_cep("0200000" + std::to_string(i), falsos.servicos()).ibge, "355030" + std::to_string(i));
    ASSERT_EQ(falsos.pedidos().size(), 4u);

    std::vector<std::thread> linhas;
    std::atomic<int> certos{0};
    // 8 threads × 5 lookups = 40 lookups. (t + vez) % 4 picks the code: t = 3, vez = 2 gives 5 % 4
    // = 1, so the code is 02000001, and substr(7) is "1", so the expected IBGE is 3550301.
    for (int t = 0; t < 8; ++t)
        linhas.emplace_back([&, t] {
            for (int vez = 0; vez < 5; ++vez) {
                const auto cep = "0200000" + std::to_string((t + vez) % 4);
                if (buscar_cep(cep, falsos.servicos()).ibge == "355030" + cep.substr(7))
                    ++certos;
            }
        });
    for (auto& linha : linhas)
        linha.join();

    EXPECT_EQ(certos.load(), 40);
    EXPECT_EQ(falsos.pedidos().size(), 4u) << "one request per code, all threads answered from the memo";
}

} // namespace
} // namespace lumeva::planilha

namespace lumeva::planilha {
namespace {

// Each source's Simples and MEI options and opening date, in its own spelling.
TEST_F(ConsultaCnpj, OpcoesDoSimplesEMeiEDataDeAberturaDeCadaFonte)
{
    struct Caso {
        std::string fonte;
        std::string corpo;
        DadosReceita esperado;
    };
    // BrasilAPI uses booleans, and null leaves the fields empty. ReceitaWS uses nested "optante"
    // objects and a dd/mm/yyyy date that is expected back as ISO. The third source uses
    // "Sim"/"Não" words, with the date inside the establishment.
    const std::vector<Caso> casos{
        {BRASILAPI,
         R"({"razao_social": "A", "opcao_pelo_simples": true, "opcao_pelo_mei": false,
             "data_inicio_atividade": "2019-05-02"})",
         {.simples = "S", .mei = "N", .abertura = "2019-05-02"}},
        {BRASILAPI, R"({"razao_social": "A", "opcao_pelo_simples": null})", {}},
        {RECEITAWS,
         R"({"status": "OK", "nome": "A", "abertura": "02/05/2019", "simples": {"optante": false},
             "simei": {"optante": true}})",
         {.simples = "N", .mei = "S", .abertura = "2019-05-02"}},
        {TERCEIRA,
         R"({"razao_social": "A", "simples": {"simples": "Sim", "mei": "Não"},
             "estabelecimento": {"data_inicio_atividade": "2019-05-02"}})",
         {.simples = "S", .mei = "N", .abertura = "2019-05-02"}},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.corpo);
        // Every source is set to fail, then the case's source is registered last with its answer.
        // Removing the cache file makes each round go to the network.
        falsos.responder(BRASILAPI, 500, "{}");
        falsos.responder(RECEITAWS, 500, "{}");
        falsos.responder(TERCEIRA, 500, "{}");
        falsos.responder(caso.fonte, 200, caso.corpo);
        std::filesystem::remove(ambiente.dados() / ARQUIVO_CACHE_CNPJ);
        const auto dados = buscar_cnpj(CNPJ, falsos.servicos(), std::chrono::milliseconds(0));
        EXPECT_EQ(dados.simples, caso.esperado.simples);
        EXPECT_EQ(dados.mei, caso.esperado.mei);
        EXPECT_EQ(dados.abertura, caso.esperado.abertura);
        // Kept in the cache with the rest, and read back without a request.
        EXPECT_EQ(cnpj_guardado(CNPJ), dados);
    }
    // A CNPJ never looked up has no cached entry.
    EXPECT_FALSE(cnpj_guardado("33000167000101"));
}

} // namespace
} // namespace lumeva::planilha
