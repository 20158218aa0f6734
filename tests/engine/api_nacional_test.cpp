/*
 * Exercises the client of the national NFS-e API against SefinFalsa, a fake service reached over
 * mutual TLS. Tests build and sign a DPS with dps_assinada, send it with motor::enviar_dps, and
 * check both the client's result or exception and what the fake recorded in recebidas() and
 * emitidas(). roteirizar scripts the fake's answer for a method and path, so the client's sorting
 * of each response into a key, an ErroComunicacao or an ErroValidacao can be tested case by case.
 * Further tests cover the DPS query, the download, the search for the last used number and the
 * wording of rejection texts.
 */
#include "comum.hpp"

#include "engine/cliente_https.hpp"
#include "fakes/sefin_falsa.hpp"
#include "support/pki.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace lumeva::teste {
namespace {

using namespace std::chrono_literals;

// Each test gets its own SefinFalsa, so recorded requests and issued notes start empty.
class ApiNacional : public ::testing::Test {
protected:
    // A signed DPS as the batch would send it.
    std::pair<std::string, std::string> dps_assinada(long long ndps = 11)
    {
        // Builds the DPS for number ndps (11 by default) with the environment flag false, and
        // signs it with the shared test company's key and certificate. Returns the serialised XML
        // and the DPS Id.
        const PkiTeste& pki = pki_compartilhada();
        auto [dps, id] = motor::montar_xml_dps(empresa_simples(), nota_simples(), ndps, false);
        return {motor::serializar_xml(*motor::assinar_xml(std::move(dps), id, *pki.empresa.chave, *pki.empresa.cert)),
                id};
    }

    motor::NfseEmitida enviar(const std::string& xml, const motor::Prazos& prazos = {})
    {
        // Sends with environment flag false, the fake's client PFX and its service addresses.
        // Default time-outs apply unless the caller passes others.
        return motor::enviar_dps(xml, sefin.pfx(), sefin.senha(), false, sefin.servicos(), prazos);
    }

    SefinFalsa sefin;
};

TEST_F(ApiNacional, EnvioAceitoDevolveChaveEXmlEConsultasAchamANota)
{
    const auto [xml, id] = dps_assinada();
    const motor::NfseEmitida emitida = enviar(xml);

    const auto emitidas = sefin.emitidas();
    ASSERT_EQ(emitidas.size(), 1u);
    const NfseFalsa& nota = emitidas.front();
    EXPECT_EQ(emitida.chave, nota.chave);
    // The returned key is 50 characters long and equals the one the fake issued.
    EXPECT_EQ(emitida.chave.size(), 50u);
    EXPECT_TRUE(emitida.xml == nota.nfse_xml);
    EXPECT_TRUE(nota.dps_xml == xml) << "o documento chega byte a byte";
    EXPECT_EQ(nota.id_dps, id);

    const auto recebidas = sefin.recebidas();
    ASSERT_EQ(recebidas.size(), 1u);
    EXPECT_EQ(recebidas[0].caminho, "/SefinNacional/nfse");
    EXPECT_EQ(recebidas[0].titular_cliente, "EMPRESA DE TESTE LTDA");
    EXPECT_EQ(recebidas[0].ambiente, HOMOLOGACAO);
    EXPECT_EQ(nota.ambiente, HOMOLOGACAO);
    // The request body is a JSON object with a single field, holding the DPS gzipped and
    // base64-encoded.
    const auto corpo = nlohmann::json::parse(recebidas[0].corpo);
    EXPECT_EQ(corpo.size(), 1u);
    EXPECT_TRUE(std::regex_match(corpo["dpsXmlGZipB64"].get<std::string>(), std::regex("[A-Za-z0-9+/]+=*")));

    // Querying by DPS Id finds the key, and downloading by key returns the same XML the send
    // returned.
    EXPECT_EQ(motor::consultar_dps(id, sefin.pfx(), sefin.senha(), false, sefin.servicos()), emitida.chave);
    EXPECT_EQ(motor::baixar_nfse(emitida.chave, sefin.pfx(), sefin.senha(), false, sefin.servicos()), emitida.xml);
}

TEST_F(ApiNacional, NumeroJaUsadoERejeitadoComE0014)
{
    const auto [xml, id] = dps_assinada();
    // The first send succeeds. The same signed DPS sent again repeats its series and number, so it
    // must be refused with E0014.
    enviar(xml);
    try {
        enviar(xml);
        FAIL() << "reenvio aceito";
    } catch (const ErroValidacao& erro) {
        EXPECT_TRUE(std::string(erro.what()).starts_with("E0014: Conjunto de Série, Número")) << erro.what();
    }
}

TEST_F(ApiNacional, DocumentoAlteradoDepoisDeAssinadoERecusado)
{
    auto [xml, id] = dps_assinada();
    // Changes the amount after signing, so the signature no longer matches. The fake refuses the
    // DPS and issues nothing.
    xml.replace(xml.find("1500.50"), 7, "1500.51");
    EXPECT_THROW(enviar(xml), ErroValidacao);
    EXPECT_TRUE(sefin.emitidas().empty());
}

// Every row of the send classification, against real mutual TLS.
TEST_F(ApiNacional, ClassificacaoDasRespostasDoEnvio)
{
    // Each case scripts one answer to the send and states the expected outcome: a key, an
    // ErroComunicacao or an ErroValidacao, together with the message.
    enum class Tipo { sucesso, comunicacao, validacao };
    const std::string html_longo = "<html><body>" + std::string(400, 'x') + "</body></html>";
    const std::string nfse_gz = motor::gzip_base64("<NFSe/>");
    // Two fixed keys that serve as expected results; they are compared, never parsed.
    const std::string chave1 = "41048082211222333000181000000000000126100000000010";
    const std::string chave2 = "41048082211222333000181000000000000226100000000010";
    // An NFS-e whose infNFSe Id is "NFS" followed by chave2. It serves the case where the key in
    // the JSON is invalid and the one inside the note must be used.
    const std::string nfse_com_id_gz = motor::gzip_base64(
        R"(<NFSe xmlns="http://www.sped.fazenda.gov.br/nfse"><infNFSe Id="NFS)" + chave2 + R"("/></NFSe>)");
    // Reading the table: a 404 is a refusal only when it carries an erros list, while other 4xx
    // answers are refusals even without one. 5xx answers, 2xx answers without a readable note, a
    // dropped connection and a time-out are ErroComunicacao. A 201 with a malformed, lowercase or
    // missing key is also ErroComunicacao, unless the returned XML carries an Id with a valid key.
    struct Caso {
        const char* nome;
        RespostaFalsa resposta;
        Tipo tipo;
        std::string mensagem; // exact, or a prefix when it ends with "*"
    };
    // Worked example of "400 dois erros". Each entry becomes "code: description", and a complement
    // is appended after one space with only its trailing blank removed. So " depois de dhEmi"
    // gives the double space in "dCompet  depois de dhEmi", and entries are joined by "; ".
    const std::vector<Caso> casos = {
        {"201 com XML",
         {201, nlohmann::json{{"chaveAcesso", chave1}, {"nfseXmlGZipB64", nfse_gz}, {"alertas", {1, 2}}}.dump()},
         Tipo::sucesso,
         chave1},
        {"200 com XML",
         {200, nlohmann::json{{"chaveAcesso", chave2}, {"nfseXmlGZipB64", nfse_gz}}.dump()},
         Tipo::sucesso,
         chave2},
        // The key names files and goes into the next request's path.
        {"201 chave que sai da pasta",
         {201, nlohmann::json{{"chaveAcesso", "../../x"}, {"nfseXmlGZipB64", nfse_gz}}.dump()},
         Tipo::comunicacao,
         "NFS-e emitida, mas a resposta trouxe uma chave de acesso inválida."},
        {"201 chave minúscula",
         {201, nlohmann::json{{"chaveAcesso", "a" + chave1.substr(1)}, {"nfseXmlGZipB64", nfse_gz}}.dump()},
         Tipo::comunicacao,
         "NFS-e emitida, mas a resposta trouxe uma chave de acesso inválida."},
        {"201 sem chave", {201, nlohmann::json{{"nfseXmlGZipB64", nfse_gz}}.dump()}, Tipo::comunicacao,
         "NFS-e emitida, mas a resposta não trouxe a chave de acesso."},
        {"201 chave inválida, a da nota vale",
         {201, nlohmann::json{{"chaveAcesso", chave1 + "0"}, {"nfseXmlGZipB64", nfse_com_id_gz}}.dump()},
         Tipo::sucesso,
         chave2},
        // An acceptance without the note, or a page from something in between,
        // may hide an issued note: never a rejection.
        {"200 sem XML",
         {200, R"({"erros":[{"codigo":"E1","descricao":"Sem nota","complemento":"c"}]})"},
         Tipo::comunicacao,
         "O sistema nacional da NFS-e aceitou o envio (HTTP 200), mas a resposta não trouxe a NFS-e; a nota fica incerta e o programa a confere no sistema nacional antes de qualquer novo envio. Resposta: *"},
        {"201 com XML vazio",
         {201, R"({"chaveAcesso":"K","nfseXmlGZipB64":""})"},
         Tipo::comunicacao,
         "O sistema nacional da NFS-e aceitou o envio (HTTP 201), mas a resposta não trouxe a NFS-e; a nota fica incerta e o programa a confere no sistema nacional antes de qualquer novo envio. "
         R"(Resposta: {"chaveAcesso":"K","nfseXmlGZipB64":""})"},
        {"201 sem JSON", {201, "ok", "text/plain"}, Tipo::comunicacao, "O sistema nacional da NFS-e respondeu ao envio sem a resposta esperada (HTTP 201); a nota fica incerta e o programa a confere no sistema nacional antes de qualquer novo envio. Resposta: ok"},
        {"404 de um proxy", {404, html_longo, "text/html"}, Tipo::comunicacao,
         "O sistema nacional da NFS-e respondeu ao envio sem a resposta esperada (HTTP 404); a nota fica incerta e o programa a confere no sistema nacional antes de qualquer novo envio. Resposta: *"},
        {"404 JSON sem erros", {404, "{}"}, Tipo::comunicacao, "O sistema nacional da NFS-e respondeu ao envio sem a resposta esperada (HTTP 404); a nota fica incerta e o programa a confere no sistema nacional antes de qualquer novo envio. Resposta: {}"},
        {"404 da API", {404, R"({"erros":[{"codigo":"E404","descricao":"Nao encontrado"}]})"}, Tipo::validacao,
         "E404: Nao encontrado"},
        {"502 HTML", {502, html_longo, "text/html"}, Tipo::comunicacao,
         "O sistema nacional da NFS-e falhou ao receber o envio (respondeu HTTP 502) sem dizer se a nota foi registrada; a nota fica incerta e o programa a confere no sistema nacional antes de qualquer novo envio."},
        {"400 não JSON", {400, html_longo, "text/html"}, Tipo::validacao, motor::detail::recusa_sem_motivo(400, html_longo)},
        {"500 JSON",
         {500, R"({"erros":[{"codigo":"E9","descricao":"Falha interna"}]})"},
         Tipo::comunicacao,
         "E9: Falha interna"},
        {"400 dois erros",
         {400, R"({"erros":[{"Codigo":"E0015","Descricao":"dCompet","Complemento":" depois de dhEmi "},)"
               R"({"codigo":"E1235","descricao":"Esquema"}]})"},
         Tipo::validacao,
         "E0015: dCompet  depois de dhEmi; E1235: Esquema"},
        {"400 lista vazia", {400, R"({"erros":[]})"}, Tipo::validacao, motor::detail::recusa_sem_motivo(400, R"({"erros":[]})")},
        {"400 Erros maiúsculo",
         {400, R"({"erros":[],"Erros":[{"Codigo":"X","Descricao":"Y"}]})"},
         Tipo::validacao,
         "X: Y"},
        {"403 JSON sem lista",
         {403, R"({"mensagem":"certificado"})"},
         Tipo::validacao,
         std::string("O sistema nacional da NFS-e recusou o envio sem dizer o motivo (respondeu HTTP 403). Confira os "
                     "dados da nota e o certificado e tente de novo; se a recusa se repetir, mostre esta resposta ao "
                     "suporte: ") +
             R"({"mensagem":"certificado"})"},
        {"201 com XML ilegível",
         {201, R"({"chaveAcesso":"K","nfseXmlGZipB64":"nao-e-base64!"})"},
         Tipo::comunicacao,
         "NFS-e emitida, mas o XML devolvido não pôde ser lido*"},
        {"conexão derrubada", {201, "{}", "application/json", 0ms, true}, Tipo::comunicacao, "Falha de conexão: *"},
        {"resposta lenta", {201, "{}", "application/json", 3000ms}, Tipo::comunicacao, "Tempo esgotado: *"},
    };
    // One signed DPS is sent for every case; each case first replaces the scripted answer.
    const auto [xml, id] = dps_assinada();
    // Only the slow answer gets a short time-out, so a loaded machine cannot
    // turn the other cases into time-outs.
    const motor::Prazos curto{1000ms, 1000ms};
    for (const Caso& caso : casos) {
        sefin.roteirizar("POST", "/SefinNacional/nfse", caso.resposta);
        std::string obtido;
        Tipo tipo = Tipo::sucesso;
        try {
            // Only a case with a delay gets the short time-outs. Its 3000 ms delay exceeds the
            // 1000 ms limit and becomes "Tempo esgotado".
            obtido = enviar(xml, caso.resposta.atraso > 0ms ? curto : motor::Prazos{}).chave;
        } catch (const motor::ErroComunicacao& erro) {
            tipo = Tipo::comunicacao;
            obtido = erro.what();
        } catch (const ErroValidacao& erro) {
            tipo = Tipo::validacao;
            obtido = erro.what();
        }
        EXPECT_EQ(tipo, caso.tipo) << caso.nome << ": " << obtido;
        // A message ending in "*" is compared as a prefix once the star is removed.
        if (caso.mensagem.ends_with("*"))
            EXPECT_TRUE(obtido.starts_with(caso.mensagem.substr(0, caso.mensagem.size() - 1)))
                << caso.nome << ": " << obtido;
        else
            EXPECT_EQ(obtido, caso.mensagem) << caso.nome;
    }
    // With every answer scripted, the fake recorded no issued note.
    EXPECT_TRUE(sefin.emitidas().empty());
}

// The issuing service refuses what the real one refuses: a DPS of the other
// environment, an Id not made of the DPS's own fields, a signer that is neither
// the provider nor its registered attorney. CNPJs compare normalised.
TEST_F(ApiNacional, ServicoRecusaAmbienteIdEAssinanteErrados)
{
    const PkiTeste& pki = pki_compartilhada();
    // Identities from the shared test CA: another company, an attorney, and a certificate whose
    // common name holds an alphanumeric CNPJ written with punctuation.
    const Identidade outra = pki.ca.e_cnpj("OUTRA EMPRESA LTDA", "99888777000100");
    const Identidade procurador = pki.ca.e_cnpj("ESCRITORIO LTDA", "12345678000195");
    const Identidade alfanumerica = pki.ca.e_cnpj_no_cn("EMPRESA NOVA LTDA", "12.abc.345/01de-35");
    // Registers the attorney for the provider's CNPJ written with punctuation, while the
    // attorney's certificate uses bare digits. The attorney case issues only if both are
    // normalised before comparing.
    sefin.registrar_procuracao("11.222.333/0001-81", "12345678000195");
    struct Caso {
        const char* nome;
        bool producao_da_dps; // its tpAmb
        bool producao_do_envio;
        const Identidade& assinante;
        std::string cnpj;
        bool id_de_outro_numero;
        std::string codigo; // empty: issued
    };
    const std::string cnpj = std::string(CNPJ_TESTE);
    // Seven cases, three of which issue: production sent to production, the attorney's signature
    // and the alphanumeric CNPJ. That gives the final count of 3.
    const std::vector<Caso> casos{
        {"produção na produção", true, true, pki.empresa, cnpj, false, ""},
        {"produção na homologação", true, false, pki.empresa, cnpj, false, "E0006"},
        {"homologação na produção", false, true, pki.empresa, cnpj, false, "E0006"},
        {"Id de outro número", false, false, pki.empresa, cnpj, true, "E0004"},
        {"assinada por outra empresa", false, false, outra, cnpj, false, "E0718"},
        {"assinada pelo procurador", false, false, procurador, cnpj, false, ""},
        {"CNPJ alfanumérico", false, false, alfanumerica, "12ABC34501DE35", false, ""},
    };
    // Each DPS takes a fresh number from 11 upward, so no issued case repeats an earlier number.
    long long numero = 11;
    for (const Caso& caso : casos) {
        auto empresa = empresa_simples();
        empresa["cnpj"] = caso.cnpj;
        auto [dps, id] = motor::montar_xml_dps(empresa, nota_simples(), numero++, caso.producao_da_dps);
        // Replaces the last three characters of the Id with "999" on the DPS's first element,
        // before signing. The signature is then valid, but the Id no longer matches the DPS's own
        // number.
        if (caso.id_de_outro_numero) {
            id = id.substr(0, id.size() - 3) + "999";
            xmlNode* inf = xmlFirstElementChild(xmlDocGetRootElement(dps.get()));
            xmlSetProp(inf, reinterpret_cast<const xmlChar*>("Id"), reinterpret_cast<const xmlChar*>(id.c_str()));
        }
        const std::string xml =
            motor::serializar_xml(*motor::assinar_xml(std::move(dps), id, *caso.assinante.chave, *caso.assinante.cert));
        std::string recusa;
        try {
            // No time-outs are passed, and an ErroComunicacao is not caught here, so one would
            // fail the test.
            motor::enviar_dps(xml, sefin.pfx(), sefin.senha(), caso.producao_do_envio, sefin.servicos());
        } catch (const ErroValidacao& erro) {
            recusa = erro.what();
        }
        // An empty code means the DPS must be issued, in the environment of the send.
        if (caso.codigo.empty()) {
            EXPECT_EQ(recusa, "") << caso.nome;
            ASSERT_FALSE(sefin.emitidas().empty()) << caso.nome;
            EXPECT_EQ(sefin.emitidas().back().id_dps, id) << caso.nome;
            EXPECT_EQ(sefin.emitidas().back().ambiente, caso.producao_do_envio ? PRODUCAO : HOMOLOGACAO) << caso.nome;
        } else {
            // A refusal must begin with the expected code followed by ": ".
            EXPECT_TRUE(recusa.starts_with(caso.codigo + ": ")) << caso.nome << ": " << recusa;
        }
    }
    EXPECT_EQ(sefin.emitidas().size(), 3u);
}

TEST_F(ApiNacional, PortaFechadaEServidorDesconhecidoSaoFalhasDeComunicacao)
{
    const auto [xml, id] = dps_assinada();
    utils::Servicos sem_servidor = sefin.servicos();
    // Sends to port 1 on the loopback address, where the connection is refused with curl error 7.
    sem_servidor.sefin_homologacao = "https://127.0.0.1:1/SefinNacional";
    try {
        motor::enviar_dps(xml, sefin.pfx(), sefin.senha(), false, sem_servidor);
        FAIL();
    } catch (const motor::ErroComunicacao& erro) {
        EXPECT_EQ(std::string(erro.what()),
                  "Falha de conexão: não foi possível conectar ao servidor. Verifique a conexão com a internet e se "
                  "um firewall ou proxy não bloqueia o programa. (curl 7)");
    }

    utils::Servicos sem_ca = sefin.servicos();
    // Without the extra CA, the client does not recognise the fake's server certificate, giving
    // curl error 60.
    sem_ca.ca_adicional.clear();
    try {
        motor::enviar_dps(xml, sefin.pfx(), sefin.senha(), false, sem_ca);
        FAIL();
    } catch (const motor::ErroComunicacao& erro) {
        EXPECT_EQ(std::string(erro.what()), "Falha de TLS: o certificado do servidor não foi reconhecido. Confira a "
                                            "data e a hora do computador e se a rede não intercepta conexões seguras. "
                                            "(curl 60)");
    }
    // Neither failure reached the fake.
    EXPECT_TRUE(sefin.recebidas().empty());
}

TEST_F(ApiNacional, CertificadoDeOutraAutoridadeERecusadoPeloServidor)
{
    const AutoridadeTeste estranha("Outra AC");
    // A client certificate from an authority the fake does not trust is refused as a communication
    // failure before any request is recorded.
    const std::string pfx = pkcs12(estranha.e_cnpj(), SENHA_TESTE);
    const auto [xml, id] = dps_assinada();
    EXPECT_THROW(motor::enviar_dps(xml, pfx, SENHA_TESTE, false, sefin.servicos()), motor::ErroComunicacao);
    EXPECT_TRUE(sefin.recebidas().empty());
}

TEST_F(ApiNacional, ClienteRecusaAntesDeEnviar)
{
    const auto [xml, id] = dps_assinada();
    // A wrong PFX password is a validation error raised by the client itself.
    EXPECT_THROW(motor::enviar_dps(xml, sefin.pfx(), "senha errada", false, sefin.servicos()), ErroValidacao);

    const PkiTeste& pki = pki_compartilhada();
    // An expired certificate packed with the legacy 3DES cipher. The client must be able to read
    // it, then refuse it with its Not After time in the message.
    const std::string vencido = pkcs12(pki.ca.vencido(), SENHA_TESTE, CifraPkcs12::legado_3des);
    try {
        motor::enviar_dps(xml, vencido, SENHA_TESTE, false, sefin.servicos());
        FAIL();
    } catch (const ErroValidacao& erro) {
        EXPECT_TRUE(std::regex_match(erro.what(), std::regex(R"(Client certificate expired: Not After: )"
                                                             R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ)")))
            << erro.what();
    }
    // The query refuses the same certificate before contacting the fake.
    EXPECT_THROW(motor::consultar_dps(id, vencido, SENHA_TESTE, false, sefin.servicos()), ErroValidacao);
    EXPECT_TRUE(sefin.recebidas().empty()) << "nada foi enviado";
}

TEST_F(ApiNacional, ConsultaDaDps)
{
    const std::string id = motor::montar_id_dps(empresa_simples(), 99);
    // Number 99 was never issued, so the query returns no key.
    EXPECT_EQ(motor::consultar_dps(id, sefin.pfx(), sefin.senha(), false, sefin.servicos()), std::nullopt);

    // A 500 must raise ErroHttp with status 500, not read as "no DPS".
    sefin.roteirizar("GET", "/SefinNacional/dps/", {500, R"({"erro":"falha"})"});
    try {
        motor::consultar_dps(id, sefin.pfx(), sefin.senha(), false, sefin.servicos());
        FAIL() << "um 500 não é resposta vazia";
    } catch (const motor::ErroHttp& erro) {
        EXPECT_EQ(erro.status(), 500);
    }

    // Neither a 200 without the key nor a proxy's 404 says that no note exists.
    for (const RespostaFalsa& ambigua : {RespostaFalsa{200, R"({"idDps":"x"})"},
                                        RespostaFalsa{404, "<html>Not Found</html>", "text/html"},
                                        RespostaFalsa{404, "{}"}}) {
        // A 200 without a key, an HTML 404 and an empty JSON 404 must each raise ErroHttp rather
        // than report that no note exists.
        sefin.roteirizar("GET", "/SefinNacional/dps/", ambigua);
        EXPECT_THROW(motor::consultar_dps(id, sefin.pfx(), sefin.senha(), false, sefin.servicos()), motor::ErroHttp)
            << ambigua.corpo;
    }

    // A dropped connection is reported as ErroHttp with status 0.
    sefin.roteirizar("GET", "/SefinNacional/dps/", {200, "{}", "application/json", 0ms, true});
    try {
        motor::consultar_dps(id, sefin.pfx(), sefin.senha(), false, sefin.servicos());
        FAIL();
    } catch (const motor::ErroHttp& erro) {
        EXPECT_EQ(erro.status(), 0) << "falha de transporte";
    }
}

TEST_F(ApiNacional, BaixarNfseDesconhecidaFalhaComOStatus)
{
    try {
        // Fifty nines make a key the fake never issued, which gives a 404.
        motor::baixar_nfse(std::string(50, '9'), sefin.pfx(), sefin.senha(), false, sefin.servicos());
        FAIL();
    } catch (const motor::ErroHttp& erro) {
        EXPECT_EQ(erro.status(), 404);
    }
}

TEST_F(ApiNacional, UltimoNumeroDobraEDepoisBisseca)
{
    const json empresa = empresa_simples(); // counter 10
    // Numbers 11 to 13 are marked as issued.
    for (const long long usado : {11, 12, 13})
        sefin.marcar_emitida(motor::montar_id_dps(empresa, usado));
    // Worked trace: from counter 10 the search queries 11 and 12 (found), then 14 (missing) by
    // doubling the step. It then bisects to 13 (found), so the answer is 13 and the queries are
    // 11, 12, 14 and 13, in that order.
    EXPECT_EQ(motor::ultimo_ndps_no_portal(empresa, sefin.pfx(), sefin.senha(), false, sefin.servicos()), 13);
    std::vector<std::string> esperadas;
    for (const long long n : {11, 12, 14, 13})
        esperadas.push_back(motor::montar_id_dps(empresa, n));
    EXPECT_EQ(sefin.dps_consultadas(), esperadas);
}

TEST_F(ApiNacional, UltimoNumeroComContadorEmDiaCustaUmaConsulta)
{
    json empresa = empresa_simples();
    // With the counter up to date only 11 is queried. It is missing, so 10 stands.
    EXPECT_EQ(motor::ultimo_ndps_no_portal(empresa, sefin.pfx(), sefin.senha(), false, sefin.servicos()), 10);
    EXPECT_EQ(sefin.dps_consultadas(), std::vector<std::string>{motor::montar_id_dps(empresa, 11)});

    // Clears the recorded queries so that only the second search is counted.
    sefin.limpar_recebidas();
    // With an empty counter and numbers 1 to 37 issued, doubling then bisection must find 37
    // within 12 queries.
    empresa["ultimo_ndps"] = "";
    for (long long usado = 1; usado <= 37; ++usado)
        sefin.marcar_emitida(motor::montar_id_dps(empresa, usado));
    EXPECT_EQ(motor::ultimo_ndps_no_portal(empresa, sefin.pfx(), sefin.senha(), false, sefin.servicos()), 37);
    EXPECT_LE(sefin.dps_consultadas().size(), 12u);
}

TEST_F(ApiNacional, FalhaDeUmaConsultaEncerraABusca)
{
    sefin.marcar_emitida(motor::montar_id_dps(empresa_simples(), 11));
    // The scripted GET answers include a 503 during the search.
    sefin.roteirizar("GET", "/SefinNacional/dps/",
                     {200, R"({"chaveAcesso":"41048082211222333000181000000000001126100000000010"})"});
    sefin.roteirizar("GET", "/SefinNacional/dps/", {503, "<html>indisponível</html>", "text/html"});
    // A failed query ends the search with ErroHttp instead of treating that number as free.
    EXPECT_THROW(motor::ultimo_ndps_no_portal(empresa_simples(), sefin.pfx(), sefin.senha(), false, sefin.servicos()),
                 motor::ErroHttp);
}

TEST(RespostaDaConsulta, ChaveQueNaoEChaveNaoViraCaminho)
{
    // A 404 with code E2220 means that no DPS exists, so the result is nullopt.
    EXPECT_EQ(motor::detail::ler_resposta_consulta_dps({404, R"({"erro":{"codigo":"E2220"}})"}, "/dps/X"),
              std::nullopt);
    // An empty key is an error, not "not found".
    EXPECT_THROW(motor::detail::ler_resposta_consulta_dps({200, R"({"chaveAcesso":""})"}, "/dps/X"), motor::ErroHttp);
    // Refused before the key could be used in a request path: a path-like key, one with a colon,
    // and the key above with an extra digit.
    for (const char* corpo : {R"({"chaveAcesso":"../../nfse/x"})", R"({"chaveAcesso":"1:2"})",
                              R"({"chaveAcesso":"410480822112223330001810000000000011261000000000100"})"})
        EXPECT_THROW(motor::detail::ler_resposta_consulta_dps({200, corpo}, "/dps/X"), motor::ErroHttp) << corpo;
}

TEST(DescreverErros, TextoDaRejeicao)
{
    struct Caso {
        nlohmann::json corpo;
        std::string esperado;
    };
    // Field names in either capitalisation, numeric codes printed as numbers, and complements
    // appended after a space. An empty list, or a body that is not an object, falls back to
    // recusa_sem_motivo.
    const std::vector<Caso> casos = {
        {{{"erros", {{{"Codigo", "E1"}, {"Descricao", "D"}, {"Complemento", "C"}}}}}, "E1: D C"},
        {{{"erros", {{{"codigo", "E1"}, {"descricao", "D"}}}}}, "E1: D"},
        {{{"erros", {{{"codigo", "E1"}, {"descricao", "D"}, {"complemento", "cNBS inesperado"}}}}},
         "E1: D cNBS inesperado"},
        {{{"Erros", {{{"Codigo", 42}, {"Descricao", "D"}}}}}, "42: D"},
        {{{"erros", nlohmann::json::array()}}, motor::detail::recusa_sem_motivo(400, "corpo")},
        {nlohmann::json::array(), motor::detail::recusa_sem_motivo(400, "corpo")},
    };
    for (const Caso& caso : casos)
        EXPECT_EQ(motor::detail::descrever_erros(caso.corpo, 400, "corpo"), caso.esperado) << caso.corpo.dump();
}

// A body that is not JSON is quoted by its first 300 characters: cut between
// characters and as valid UTF-8, so the rejected note's history entry is written.
TEST(DescreverErros, InicioDoCorpoCortadoEntreCaracteres)
{
    // Gives a company whose history can be written.
    AmbienteIsolado ambiente;
    // "a" followed by 400 two-byte "é". A 300-character cut keeps "a" plus 299 of them, which is 1
    // + 2*299 bytes.
    std::string acentuado = "a";
    for (int i = 0; i < 400; ++i)
        acentuado += "é";
    std::string latin1;
    std::string latin1_em_utf8;
    // Each group is three single bytes expected to read as "ção", five bytes in UTF-8. So 300
    // characters are 100 groups, or 500 bytes, written as 2*100 + 2*100 + 100.
    for (int i = 0; i < 150; ++i) {
        latin1 += "\xE7\xE3o";
        latin1_em_utf8 += "ção";
    }
    // The short case puts two stray bytes among ASCII. The expected text turns one into a
    // character and the other into U+FFFD.
    const struct {
        std::string corpo;
        std::string esperado;
    } casos[] = {
        {acentuado, acentuado.substr(0, 1 + 2 * 299)},
        {latin1, latin1_em_utf8.substr(0, 2 * 100 + 2 * 100 + 100)},
        {"curto \xFF\x80 fim", "curto ÿ\uFFFD fim"},
    };
    for (const auto& caso : casos) {
        const auto texto = motor::detail::descrever_erros(nlohmann::json(), 400, caso.corpo);
        // The text is the refusal prefix with an empty body, followed by the cut body.
        EXPECT_EQ(texto, motor::detail::recusa_sem_motivo(400, "") + caso.esperado);
        json entrada = {{"id_dps", "DPS1"}, {"situacao", "rejeitada"}, {"erro", texto}};
        // Writing the history entry must not throw, which depends on the text being valid UTF-8.
        EXPECT_NO_THROW(motor::registrar_historico(lumeva::teste::empresa_ativa(), entrada));
    }
    // Each case left exactly one entry in the history.
    EXPECT_EQ(motor::carregar_historico(lumeva::teste::empresa_ativa()).size(), std::size(casos));
}

} // namespace
} // namespace lumeva::teste
