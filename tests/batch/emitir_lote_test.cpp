/*
 * Tests lote::emitir_lote and lote::verificar_incertas against the fake national system held in
 * the fixture's sefin. Each test scripts the answers it needs, queued with roteirizar or given as
 * a handler through adicionar_rota. It then issues notes built by nota_lote through emitir and
 * checks the results, the progress calls kept by gravador, the DPS numbers sent, the counter in
 * the company record, the history entries and the files written. The company's counter starts at
 * 10, so the first DPS sent is number 11.
 */
#include "comum_lote.hpp"

#include "foundation/trava_arquivo.hpp"
#include "foundation/utils.hpp"
#include "support/pki.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace lumeva::teste {
namespace {

using namespace std::chrono_literals;

// One progress call of a batch: note index, situation and text. The defaulted == lets whole call
// sequences be compared at once.
struct Aviso {
    std::size_t indice;
    std::string situacao;
    std::string texto;
    bool operator==(const Aviso&) const = default;
};

class EmitirLote : public EmpresaNoFalso {
protected:
    // Callback that appends every call to avisos. It captures this, so it must not outlive the
    // fixture.
    lote::Avisar gravador()
    {
        return [this](std::size_t i, const std::string& s, const std::string& t) { avisos.push_back({i, s, t}); };
    }

    std::vector<Aviso> avisos;
};

// A gateway error page: HTTP 502 with an HTML body, which tells nothing about whether the note was
// issued.
const RespostaFalsa FALHA_DE_REDE{502, "<html>gateway</html>", "text/html"};

// A send answered with NFS-e nº 1 around the DPS received, its <valores> holding `valores`.
SefinFalsa::Manipulador nfse_com_valores(std::string valores)
{
    // Unpacks the DPS the batch sent (gzip inside base64 inside the JSON body) and embeds it in
    // the NFS-e it returns, with the given <valores>.
    return [valores = std::move(valores)](const RequisicaoRecebida& pedido, const std::smatch&) {
        std::string dps = motor::base64_gunzip(json::parse(pedido.corpo)["dpsXmlGZipB64"].get<std::string>());
        // Drops the XML declaration, which cannot sit inside another element.
        dps.erase(0, dps.find("?>") + 2);
        // Fixed access key: every call of this handler answers with the same key and NFS-e nº 1.
        const std::string chave = "3550308" "2" "2" "11222333000181" "0000000000001" "2610" "000000001" "0";
        const std::string xml = R"(<NFSe xmlns="http://www.sped.fazenda.gov.br/nfse"><infNFSe Id="NFS)" + chave +
                                R"("><nNFSe>1</nNFSe><emit><CNPJ>11222333000181</CNPJ></emit><valores>)" + valores +
                                "</valores>" + dps + "</infNFSe></NFSe>";
        // 201 with the key and the NFS-e gzipped and base64-encoded, the shape of a successful
        // issue.
        return RespostaFalsa{201, json{{"chaveAcesso", chave}, {"nfseXmlGZipB64", motor::gzip_base64(xml)}}.dump()};
    };
}

TEST_F(EmitirLote, ListaVaziaNaoConsultaNemAvisaNemGravaRelatorio)
{
    const auto lote = emitir({}, gravador());
    EXPECT_TRUE(lote.resultados.empty());
    EXPECT_TRUE(avisos.empty());
    EXPECT_TRUE(sefin.recebidas().empty());
    EXPECT_TRUE(lote.relatorio.empty());
    // The batch folder exists even for an empty list (is_empty would throw otherwise), but nothing
    // is written in it.
    EXPECT_TRUE(std::filesystem::is_empty(lote.pasta));
}

TEST_F(EmitirLote, TresNotasEmitidasComProtocoloDeAvisosHistoricoEArquivos)
{
    const auto lote =
        emitir({nota_lote(2, "ANA", 100), nota_lote(3, "BETO/ME: LTDA", 200.5), nota_lote(4, "CAIO", 7.5)}, gravador());
    ASSERT_EQ(lote.resultados.size(), 3u);
    const auto emitidas = sefin.emitidas();
    ASSERT_EQ(emitidas.size(), 3u);
    // The first call, index 0 "enviando" with the consulting text, is made once for the
    // last-number search before any note. Each note then gives "Enviando..." followed by its final
    // text.
    std::vector<Aviso> esperados{{0, "enviando", std::string(lote::TEXTO_CONSULTANDO)}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& r = lote.resultados[i];
        EXPECT_EQ(r.situacao, "emitida");
        EXPECT_EQ(r.numero, emitidas[i].numero);
        EXPECT_EQ(r.chave, emitidas[i].chave);
        EXPECT_EQ(r.texto, "Emitida — NFS-e nº " + r.numero);
        esperados.push_back({i, "enviando", "Enviando..."});
        esperados.push_back({i, "emitida", r.texto});
    }
    EXPECT_EQ(avisos, esperados);
    // Counter 10, so the three notes take DPS 11, 12 and 13, and the saved record keeps 13.
    EXPECT_EQ(numeros_enviados(), (std::vector<long long>{11, 12, 13}));
    EXPECT_EQ(config_empresa::carregar(lumeva::teste::empresa_ativa())["ultimo_ndps"], 13);

    // Files: bytes as returned, PDF beside, a slash and a colon made safe.
    const auto xml =
        lote.pasta / ("NFSe " + emitidas[1].numero + " - " + utils::nome_arquivo_seguro("BETO/ME: LTDA") + ".xml");
    EXPECT_EQ(xml.filename().string().find_first_of("/:"), std::string::npos);
    EXPECT_EQ(ler_arquivo(xml), emitidas[1].nfse_xml);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(xml).replace_extension(".pdf")));

    // History: final keys in their order, no provisional detail left.
    const auto historico = motor::carregar_historico(lumeva::teste::empresa_ativa());
    ASSERT_EQ(historico.size(), 3u);
    std::vector<std::string> chaves;
    for (const auto& [chave, valor] : historico[0].items())
        chaves.push_back(chave);
    // The exact key list also shows that the in-flight dps_gzip_base64 and detalhe keys are gone
    // once the note is issued.
    EXPECT_EQ(chaves, (std::vector<std::string>{"quando", "producao", "assinatura", "documento", "nome", "valor",
                                                "descricao", "competencia", "iss_retido", "lote", "id_dps", "leiaute",
                                                "situacao", "id_entrada", "chave", "numero"}));
    // The listing's keys: what the note asked for, and one batch mark for the three.
    const auto primeira = nota_lote(2, "ANA", 100);
    EXPECT_EQ(historico[0]["descricao"], primeira["descricao"]);
    // The history keeps only the first ten characters of the note's competence, its date part.
    EXPECT_EQ(historico[0]["competencia"], primeira["competencia"].get<std::string>().substr(0, 10));
    // One batch mark shared by the first and the last note.
    EXPECT_EQ(historico[0]["lote"], historico[2]["lote"]);
    EXPECT_EQ(historico[0]["situacao"], "emitida");
    EXPECT_EQ(historico[0]["id_dps"], emitidas[0].id_dps);
    EXPECT_EQ(historico[0]["leiaute"], "NT009");
    EXPECT_TRUE(
        std::regex_match(historico[0]["quando"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
    // All three count as already issued when duplicates are checked.
    EXPECT_EQ(motor::ja_emitidas(lumeva::teste::empresa_ativa(), false).size(), 3u);
}

TEST_F(EmitirLote, EntradaIncertaJaEstaNoHistoricoDuranteOEnvio)
{
    std::vector<motor::RegistroHistorico> visto;
    std::string id_enviado;
    std::string enviado;
    // Runs while the POST is in flight. It snapshots the history, keeps the DPS sent and takes its
    // Id from the first Id="..." attribute, then answers as a failed gateway.
    sefin.adicionar_rota("POST", "/SefinNacional/nfse", [&](const RequisicaoRecebida& pedido, const std::smatch&) {
        visto = motor::carregar_historico(lumeva::teste::empresa_ativa());
        const auto dps = motor::base64_gunzip(json::parse(pedido.corpo)["dpsXmlGZipB64"].get<std::string>());
        enviado = dps;
        const auto inicio = dps.find("Id=\"") + 4;
        id_enviado = dps.substr(inicio, dps.find('"', inicio) - inicio);
        return FALHA_DE_REDE;
    });
    emitir({nota_lote(2, "ANA", 100)});
    ASSERT_EQ(visto.size(), 1u);
    EXPECT_EQ(visto[0]["situacao"], "incerta");
    EXPECT_EQ(visto[0]["id_dps"], id_enviado);
    EXPECT_TRUE(visto[0]["detalhe"].get<std::string>().starts_with("Envio em andamento"));
    // What a resend needs is in the entry before the send: the signed DPS, byte for byte.
    EXPECT_EQ(motor::base64_gunzip(visto[0]["dps_gzip_base64"].get<std::string>()), enviado);
    // Not found right after the send proves nothing: still uncertain, the DPS kept.
    const auto depois = motor::carregar_historico(lumeva::teste::empresa_ativa()).at(0);
    EXPECT_EQ(depois["situacao"], "incerta");
    EXPECT_TRUE(depois.contains("dps_gzip_base64"));
}

TEST_F(EmitirLote, PararAntesDaPrimeiraNotaPulaTodasSemHistorico)
{
    // The stop callback answers true at the first check, so no note is sent.
    const auto lote = emitir({nota_lote(2, "ANA", 1), nota_lote(3, "BIA", 2)}, gravador(), [] { return true; });
    ASSERT_EQ(lote.resultados.size(), 2u);
    for (const auto& r : lote.resultados) {
        EXPECT_EQ(r.situacao, "pulada");
        EXPECT_EQ(r.texto, "Cancelado pelo usuário");
    }
    EXPECT_EQ(avisos.size(), 3u); // the last-number question, then one final call per note
    EXPECT_TRUE(motor::carregar_historico(lumeva::teste::empresa_ativa()).empty());
    EXPECT_TRUE(sefin.emitidas().empty());
    EXPECT_TRUE(lote.relatorio.empty()) << "nothing was sent: no workbook";
}

TEST_F(EmitirLote, ContadorSobeAoUltimoNumeroDoPortal)
{
    // DPS 11 to 13 already exist at the portal, so the last-number search moves the counter past
    // them before the first send.
    for (long long n : {11, 12, 13})
        sefin.marcar_emitida(motor::montar_id_dps(config, n));
    emitir({nota_lote(2, "ANA", 1)});
    EXPECT_EQ(numeros_enviados(), (std::vector<long long>{14}));
    EXPECT_EQ(config["ultimo_ndps"], 14);
}

TEST_F(EmitirLote, E0014DuasVezesDepoisSucessoGastaTresNumerosEMoveAEntrada)
{
    // Two refusals for a series and number that already exist, then the fake issues normally.
    const RespostaFalsa e0014{400, rejeicao_json("E0014", "Conjunto de Série, Número já existe.")};
    sefin.roteirizar("POST", "/SefinNacional/nfse", e0014);
    sefin.roteirizar("POST", "/SefinNacional/nfse", e0014);
    const auto lote = emitir({nota_lote(2, "ANA", 1)});
    EXPECT_EQ(lote.resultados.at(0).situacao, "emitida");
    // Each refusal costs a number: 11 and 12 refused, 13 issued and saved as the counter.
    EXPECT_EQ(numeros_enviados(), (std::vector<long long>{11, 12, 13}));
    EXPECT_EQ(config_empresa::carregar(lumeva::teste::empresa_ativa())["ultimo_ndps"], 13);
    const auto historico = motor::carregar_historico(lumeva::teste::empresa_ativa());
    ASSERT_EQ(historico.size(), 1u) << "one entry per note, moved along the numbers";
    // The single entry now carries DPS 13's Id.
    EXPECT_EQ(historico[0]["id_dps"], motor::montar_id_dps(config, 13));
}

TEST_F(EmitirLote, E0014EmQuinhentosEUmNumerosSeguidosRejeita)
{
    const RespostaFalsa e0014{400, rejeicao_json("E0014", "Conjunto de Série, Número já existe.")};
    // 501 refusals in a row make the batch give up with the refusal's own text.
    for (int i = 0; i < 501; ++i)
        sefin.roteirizar("POST", "/SefinNacional/nfse", e0014);
    const auto lote = emitir({nota_lote(2, "ANA", 1)});
    EXPECT_EQ(lote.resultados.at(0).situacao, "rejeitada");
    EXPECT_EQ(lote.resultados.at(0).texto, "E0014: Conjunto de Série, Número já existe.");
    // The counter moved once per attempt: 10 + 501 = 511.
    EXPECT_EQ(config["ultimo_ndps"], 10 + 501);
    const auto historico = motor::carregar_historico(lumeva::teste::empresa_ativa());
    ASSERT_EQ(historico.size(), 1u);
    EXPECT_EQ(historico[0]["situacao"], "rejeitada");
    EXPECT_EQ(historico[0]["detalhe"], lote.resultados[0].texto);
    EXPECT_TRUE(sefin.emitidas().empty());
}

// The fake runs the schema set of 09/02/2026: the first NT 009 document fails
// it, the batch switches once and every note is issued in the older layout.
TEST_F(EmitirLote, RejeicaoDeEsquemaTrocaOLeiauteUmaVezELembra)
{
    // The fake accepts only the older layout, so the first NT009 send is refused by schema.
    sefin.definir_leiaute(std::string(motor::LEIAUTE_ANTIGO));
    auto lote = emitir({nota_lote(2, "ANA", 1), nota_lote(3, "BIA", 2)});
    EXPECT_EQ(lote.resultados[0].situacao, "emitida");
    EXPECT_EQ(lote.resultados[1].situacao, "emitida");
    // The fallback is kept both in the in-memory record and in the saved one.
    EXPECT_EQ(config["leiaute_homologacao"], "v1.01");
    EXPECT_EQ(config_empresa::carregar(lumeva::teste::empresa_ativa())["leiaute_homologacao"], "v1.01");
    // 11 is refused in NT009, 12 is the same note in v1.01, and 13 is the second note sent
    // straight in v1.01.
    EXPECT_EQ(numeros_enviados(), (std::vector<long long>{11, 12, 13}));
    const auto historico = motor::carregar_historico(lumeva::teste::empresa_ativa());
    EXPECT_EQ(historico.at(0)["leiaute"], "v1.01");
    EXPECT_EQ(historico.at(1)["leiaute"], "v1.01");

    // A second schema rejection of the same note is reported, not switched again.
    const RespostaFalsa esquema{400, rejeicao_json("E1235", "Falha no esquema XML do DF-e.", "finNFSe inesperado")};
    sefin.limpar_recebidas();
    sefin.roteirizar("POST", "/SefinNacional/nfse", esquema);
    sefin.roteirizar("POST", "/SefinNacional/nfse", esquema);
    lote = emitir({nota_lote(4, "CAIO", 3)});
    EXPECT_EQ(lote.resultados[0].situacao, "rejeitada");
    // Both scripted rejections are spent on the one note, and the saved layout stays v1.01.
    EXPECT_EQ(numeros_enviados().size(), 2u);
    EXPECT_EQ(config["leiaute_homologacao"], "v1.01");
}

// A gateway's error page may hide a note being issued: the row keeps its DPS,
// and the next issue sends that same DPS again instead of a new number.
TEST_F(EmitirLote, FalhaDeComunicacaoEConsultaSemDpsReenviaAMesmaDpsDepois)
{
    // Only the first POST fails; later POSTs issue normally.
    sefin.roteirizar("POST", "/SefinNacional/nfse", FALHA_DE_REDE);
    const auto lote = emitir({nota_lote(2, "ANA", 1), nota_lote(3, "BIA", 2)});
    EXPECT_EQ(lote.resultados[0].situacao, "incerta");
    EXPECT_EQ(lote.resultados[0].texto, lote::TEXTO_INCERTA);
    EXPECT_EQ(lote.resultados[1].situacao, "emitida");
    EXPECT_EQ(numeros_enviados(), (std::vector<long long>{11, 12}));

    // Issuing ANA again reuses her uncertain entry: DPS 11 is resent, no number is drawn and the
    // counter stays at 12.
    const auto de_novo = emitir({nota_lote(2, "ANA", 1)});
    EXPECT_EQ(de_novo.resultados.at(0).situacao, "emitida") << de_novo.resultados[0].texto;
    EXPECT_EQ(numeros_enviados(), (std::vector<long long>{11, 12, 11})) << "the same DPS, no new number";
    EXPECT_EQ(sefin.emitidas().size(), 2u);
    EXPECT_EQ(config.value("ultimo_ndps", 0), 12);
    const auto historico = motor::carregar_historico(lumeva::teste::empresa_ativa());
    ASSERT_EQ(historico.size(), 2u);
    EXPECT_EQ(historico[0]["situacao"], "emitida");
    // Once issued, the entry drops the stored signed DPS.
    EXPECT_FALSE(historico[0].contains("dps_gzip_base64"));
}

TEST_F(EmitirLote, FalhaDeComunicacaoEConsultaFalhaFicaIncertaEAVerificacaoResolve)
{
    // First note: never reached the fake. Second: issued, but the answer was lost.
    sefin.roteirizar("POST", "/SefinNacional/nfse", FALHA_DE_REDE);
    RespostaFalsa perdida{201, "{}", "application/json", 0ms, true, true};
    sefin.roteirizar("POST", "/SefinNacional/nfse", perdida);
    // The last-number search asks once; then each note's consultation fails.
    sefin.roteirizar("GET", "/SefinNacional/dps/", {404, "{}"});
    sefin.roteirizar("GET", "/SefinNacional/dps/", {503, "<html>fora</html>", "text/html"});
    sefin.roteirizar("GET", "/SefinNacional/dps/", {503, "<html>fora</html>", "text/html"});

    // The second note has an empty name, so the texts below name it by its document.
    const auto lote = emitir({nota_lote(2, "ANA", 1), nota_lote(3, "", 2)}, gravador());
    for (const auto& r : lote.resultados) {
        EXPECT_EQ(r.situacao, "incerta");
        EXPECT_EQ(r.texto, lote::TEXTO_INCERTA);
    }
    auto historico = motor::carregar_historico(lumeva::teste::empresa_ativa());
    ASSERT_EQ(historico.size(), 2u);
    EXPECT_EQ(historico[0]["situacao"], "incerta");
    // The detail names the HTTP status the gateway gave.
    EXPECT_TRUE(historico[0]["detalhe"].get<std::string>().starts_with("O sistema nacional da NFS-e falhou ao receber o envio (respondeu HTTP 502)"));
    EXPECT_EQ(motor::ja_emitidas(lumeva::teste::empresa_ativa(), false).size(), 2u) << "uncertain notes block a resend";

    // Right after the sends a missing DPS settles nothing; the found one is filed.
    auto textos = lote::verificar_incertas(lumeva::teste::empresa_ativa(), config, conexao());
    const auto emitida = sefin.emitidas().at(0);
    ASSERT_EQ(textos.size(), 2u);
    // ANA was never received: inside the settle period a missing DPS stays uncertain, and the text
    // warns against issuing the note elsewhere.
    EXPECT_EQ(textos[0], "ANA: ainda não encontrada no sistema nacional. A próxima emissão desta nota reenvia a mesma "
                         "DPS (nº 11), que o sistema nacional nunca aceita duas vezes: não emita esta nota por fora.");
    // The lost answer is recovered: the note is found, filed with its key and number, and its XML
    // written under the document.
    EXPECT_EQ(textos[1], "33000167000101: FOI emitida — NFS-e nº " + emitida.numero + " (XML/PDF salvos).");
    historico = motor::carregar_historico(lumeva::teste::empresa_ativa());
    EXPECT_EQ(historico[0]["situacao"], "incerta");
    EXPECT_EQ(historico[1]["situacao"], "emitida");
    EXPECT_EQ(historico[1]["chave"], emitida.chave);
    EXPECT_EQ(historico[1]["numero"], emitida.numero);
    EXPECT_EQ(ler_arquivo(lote.pasta / ("NFSe " + emitida.numero + " - 33000167000101.xml")), emitida.nfse_xml);

    // Once the settle period is over, the verification resends the same DPS.
    auto sem_espera = conexao();
    sem_espera.assentamento = std::chrono::seconds{0};
    textos = lote::verificar_incertas(lumeva::teste::empresa_ativa(), config, sem_espera);
    // Only ANA remains to check. She is resent with her own DPS Id and becomes the fake's second
    // NFS-e.
    ASSERT_EQ(textos.size(), 1u);
    ASSERT_EQ(sefin.emitidas().size(), 2u);
    EXPECT_EQ(textos[0], "ANA: FOI emitida — NFS-e nº " + sefin.emitidas()[1].numero + " (XML/PDF salvos).");
    EXPECT_EQ(sefin.emitidas()[1].id_dps, historico[0]["id_dps"]);
    // Nothing uncertain is left, so a third run reports nothing.
    EXPECT_TRUE(lote::verificar_incertas(lumeva::teste::empresa_ativa(), config, sem_espera).empty());
}

// After a lowered counter two uncertain entries share a DPS Id: the
// verification settles the entry it checked, never its namesake.
TEST_F(EmitirLote, DuasIncertasComOMesmoIdCadaUmaResolvidaPelaSua)
{
    // Lost answer; the last-number search gets 404 and ANA's consultation gets 503, which leaves
    // her uncertain.
    sefin.roteirizar("POST", "/SefinNacional/nfse", {201, "{}", "application/json", 0ms, true, true});
    sefin.roteirizar("GET", "/SefinNacional/dps/", {404, "{}"}); // the last-number search
    sefin.roteirizar("GET", "/SefinNacional/dps/", {503, "<html>fora</html>", "text/html"});
    ASSERT_EQ(emitir({nota_lote(2, "ANA", 1)}).resultados.at(0).situacao, "incerta");
    // A copy of ANA's entry without id_entrada, renamed and re-signed as BIA's note, is registered
    // as a second uncertain entry under the same DPS Id.
    json homonima = motor::carregar_historico(empresa_ativa()).at(0);
    homonima.erase("id_entrada");
    homonima["nome"] = "BIA";
    homonima["valor"] = 2;
    homonima["assinatura"] = motor::assinatura_nota(nota_lote(3, "BIA", 2), false);
    motor::registrar_historico(empresa_ativa(), homonima);

    // Only the entry that matches the NFS-e found is settled; BIA's keeps its state and gets no
    // key.
    const auto textos = lote::verificar_incertas(empresa_ativa(), config, conexao());
    const auto emitida = sefin.emitidas().at(0);
    ASSERT_FALSE(textos.empty());
    EXPECT_EQ(textos[0], "ANA: FOI emitida — NFS-e nº " + emitida.numero + " (XML/PDF salvos).");
    const auto historico = motor::carregar_historico(empresa_ativa());
    EXPECT_EQ(historico.at(0)["situacao"], "emitida");
    EXPECT_EQ(historico.at(0)["chave"], emitida.chave);
    EXPECT_NE(historico.at(1)["situacao"], "emitida");
    EXPECT_FALSE(historico.at(1).contains("chave"));
}

// What lumeva-cli and the window change in the record while a batch runs
// survives it: the batch changes only its counter and layout keys.
TEST_F(EmitirLote, CertificadoRenovadoEFavoritoDuranteOLoteSobrevivem)
{
    const std::string nova_senha = "senha-renovada";
    const auto renovado = ambiente.raiz() / "renovado.pfx";
    escrever_arquivo(renovado, pkcs12(pki_compartilhada().empresa, nova_senha));
    const json favorito{{"apelido", "CONSULTORIA"}, {"ctribnac", "010101"}, {"nbs", "115013000"},
                        {"descricao", "Consultoria"}};
    // Runs at note 0's final call and renews the certificate and adds a favourite, as another
    // process would, while the batch works from its own copy of the record.
    const auto durante = [&](std::size_t indice, const std::string& situacao, const std::string&) {
        if (indice != 0 || situacao == "enviando")
            return;
        auto da_cli = config_empresa::carregar(empresa_ativa()); // as lumeva-cli instalar-certificado
        config_empresa::instalar_certificado(renovado, nova_senha, da_cli, empresa_ativa());
        config_empresa::alterar_cadastro(empresa_ativa(), {{"servicos_favoritos", json::array({favorito})}});
    };
    const auto lote = emitir({nota_lote(2, "ANA", 1), nota_lote(3, "BIA", 2), nota_lote(4, "CAIO", 3)}, durante);
    for (const auto& resultado : lote.resultados)
        EXPECT_EQ(resultado.situacao, "emitida") << resultado.texto;

    const auto gravado = config_empresa::carregar(empresa_ativa());
    EXPECT_EQ(config_empresa::carregar_certificado(gravado, empresa_ativa()).senha, nova_senha);
    EXPECT_EQ(gravado["servicos_favoritos"], json::array({favorito}));
    // The batch changed only its counter: three notes, from 10 to 13.
    EXPECT_EQ(gravado["ultimo_ndps"], 13);
    // The next batch from a copy of the record made before the renewal (a window left open).
    EXPECT_EQ(emitir({nota_lote(5, "DORA", 4)}).resultados.at(0).situacao, "emitida");
}

// A taker whose CNPJ has letters: sent as it is, filed, remembered and, when
// its outcome was lost, settled and filed under that CNPJ for want of a name.
TEST_F(EmitirLote, TomadorComCnpjAlfanumerico)
{
    const std::string cnpj = "12ABC34501DE35";
    auto nomeada = nota_lote(2, "NOVA ALFA LTDA", 100);
    nomeada["documento"] = cnpj;
    const auto lote = emitir({nomeada});
    ASSERT_EQ(lote.resultados.at(0).situacao, "emitida") << lote.resultados[0].texto;
    const auto emitida = sefin.emitidas().at(0);
    // Sent unchanged as the taker's CNPJ.
    EXPECT_NE(emitida.dps_xml.find("<toma><CNPJ>" + cnpj + "</CNPJ>"), std::string::npos);
    EXPECT_EQ(ler_arquivo(lote.pasta / ("NFSe " + emitida.numero + " - NOVA ALFA LTDA.xml")), emitida.nfse_xml);
    EXPECT_EQ(motor::carregar_historico(lumeva::teste::empresa_ativa()).at(0)["documento"], cnpj);

    // A nameless note with the same CNPJ and its answer lost: after verification, the text and the
    // file name use the CNPJ.
    auto sem_nome = nota_lote(3, "", 50);
    sem_nome["documento"] = cnpj;
    sefin.roteirizar("POST", "/SefinNacional/nfse", {201, "{}", "application/json", 0ms, true, true});
    sefin.roteirizar("GET", "/SefinNacional/dps/", {404, "{}"}); // the last-number search
    sefin.roteirizar("GET", "/SefinNacional/dps/", {503, "<html>fora</html>", "text/html"});
    ASSERT_EQ(emitir({sem_nome}).resultados.at(0).situacao, "incerta");
    const auto textos = lote::verificar_incertas(lumeva::teste::empresa_ativa(), config, conexao());
    const auto achada = sefin.emitidas().at(1);
    ASSERT_EQ(textos.size(), 1u);
    EXPECT_EQ(textos[0], cnpj + ": FOI emitida — NFS-e nº " + achada.numero + " (XML/PDF salvos).");
    EXPECT_EQ(ler_arquivo(lote.pasta / ("NFSe " + achada.numero + " - " + cnpj + ".xml")), achada.nfse_xml);
}

// An environment still on the digits-only schema refuses the CNPJ with letters
// in both layouts; the rejection says so.
TEST_F(EmitirLote, EsquemaSemCnpjAlfanumericoRejeitaComDica)
{
    // Old layout and a CNPJ with letters: refused in NT009, then refused again in v1.01.
    sefin.definir_leiaute(std::string(motor::LEIAUTE_ANTIGO));
    auto nota = nota_lote(2, "NOVA ALFA LTDA", 100);
    nota["documento"] = "12ABC34501DE35";
    const auto lote = emitir({nota});
    const auto& resultado = lote.resultados.at(0);
    EXPECT_EQ(resultado.situacao, "rejeitada");
    // The hint comes first, then the national system's own message with the schema error.
    EXPECT_TRUE(resultado.texto.starts_with(std::string(lote::DICA_CNPJ_ALFANUMERICO) +
                                            "  [Mensagem do sistema nacional: E1235"))
        << resultado.texto;
    EXPECT_NE(resultado.texto.find("nfse}CNPJ'"), std::string::npos) << "the schema names the element";
    EXPECT_EQ(numeros_enviados().size(), 2u) << "one try in each layout";
    EXPECT_TRUE(sefin.emitidas().empty());
}

TEST_F(EmitirLote, NotaAchadaMasNaoBaixadaFicaIncertaComAChave)
{
    // Lost answer, then downloading the NFS-e that was found fails with 500: the note is known but
    // not saved.
    RespostaFalsa perdida{201, "{}", "application/json", 0ms, true, true};
    sefin.roteirizar("POST", "/SefinNacional/nfse", perdida);
    sefin.roteirizar("GET", "/SefinNacional/nfse/", {500, R"({"erro":"indisponível"})"});
    const auto lote = emitir({nota_lote(2, "ANA", 1)});
    const auto emitida = sefin.emitidas().at(0);
    EXPECT_EQ(lote.resultados[0].situacao, "incerta");
    // The key comes from the consultation even though the NFS-e itself was not downloaded.
    EXPECT_EQ(lote.resultados[0].chave, emitida.chave);
    const auto entrada = motor::carregar_historico(lumeva::teste::empresa_ativa()).at(0);
    EXPECT_EQ(entrada["situacao"], "incerta");
    EXPECT_EQ(entrada["chave"], emitida.chave);
    // The verification downloads the NFS-e and files the note.
    EXPECT_EQ(lote::verificar_incertas(lumeva::teste::empresa_ativa(), config, conexao()).at(0),
              "ANA: FOI emitida — NFS-e nº " + emitida.numero + " (XML/PDF salvos).");
}

TEST_F(EmitirLote, DivergenciaEmProducaoParaOLote)
{
    // In production, a divergence stops the batch.
    config["producao"] = true;
    std::vector<motor::Nota> notas;
    for (int i = 0; i < 5; ++i)
        notas.push_back(nota_lote(2 + i, "CLIENTE " + std::to_string(i), 100));
    notas[1]["iss_retido"] = true; // the fake computes no vISSQN
    notas[1]["aliquota"] = 2.0;
    // Note 1 withholds ISS at 2 %, but the fake returns no ISS value. It is flagged conferir, and
    // notes 2 to 4 are skipped.
    const auto lote = emitir(notas, gravador());
    EXPECT_EQ(lote.resultados[0].situacao, "emitida");
    EXPECT_EQ(lote.resultados[1].situacao, "conferir");
    EXPECT_EQ(lote.resultados[1].texto,
              "Emitida — NFS-e nº 2 — CONFERIR: ISS marcado como retido, mas o sistema nacional não apurou o valor "
              "do ISS. Lote parado: confira a nota no portal (cancele/substitua se preciso) antes de emitir o resto.");
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(lote.resultados[i].situacao, "pulada");
        EXPECT_EQ(lote.resultados[i].texto, lote::TEXTO_LOTE_PARADO);
    }
    // Only notes 0 and 1 were issued; nothing after the stop was sent.
    EXPECT_EQ(sefin.emitidas().size(), 2u);
    for (const auto& emitida : sefin.emitidas())
        EXPECT_EQ(emitida.ambiente, PRODUCAO) << emitida.id_dps;
    for (const auto& pedido : sefin.recebidas())
        EXPECT_EQ(pedido.ambiente, PRODUCAO) << pedido.metodo << " " << pedido.caminho;
    const auto historico = motor::carregar_historico(lumeva::teste::empresa_ativa());
    ASSERT_EQ(historico.size(), 2u);
    EXPECT_EQ(historico[1]["conferir"], true);
    // The entry's first key is quando and its last is detalhe, which holds the divergence.
    EXPECT_EQ(historico[1].items().begin().key(), "quando");
    EXPECT_EQ((--historico[1].end()).key(), "detalhe");
    // Production files go to a YYYY-MM folder under the company's issued-notes folder, and the
    // report name does not say HOMOLOGACAO.
    EXPECT_TRUE(std::regex_match(lote.pasta.filename().string(), std::regex(R"(\d{4}-\d\d)")));
    EXPECT_EQ(lote.pasta.parent_path(), config_empresa::pasta_notas_emitidas(config));
    EXPECT_TRUE(lote.relatorio.filename().string().starts_with("Relatorio lote "));
    EXPECT_EQ(lote.relatorio.filename().string().find("HOMOLOGACAO"), std::string::npos);
}

TEST_F(EmitirLote, DivergenciaEmHomologacaoSegue)
{
    // In homologation the same divergence is flagged, but the batch goes on.
    auto notas = std::vector<motor::Nota>{nota_lote(2, "ANA", 100), nota_lote(3, "BIA", 100)};
    notas[0]["iss_retido"] = true;
    notas[0]["aliquota"] = 2.0;
    const auto lote = emitir(notas);
    EXPECT_EQ(lote.resultados[0].situacao, "conferir");
    EXPECT_TRUE(lote.resultados[0].texto.ends_with(" (em homologação o ISS retido não entra no líquido — esperado)"));
    EXPECT_EQ(lote.resultados[1].situacao, "emitida");
}

// The national system works the taxes out (ISS at 2 % of 1.000,00 = 20,00).
// Homologation keeps the withheld ISS in the net amount: when that is the only
// difference, the note is issued and says so; any other difference is flagged.
TEST_F(EmitirLote, IssRetidoComApuracaoDoSistemaNacional)
{
    // Net = 1000.00 − 20.00 = 980.00, checked as 98000 cents in both environments.
    sefin.apurar_tributos(2.0);
    struct Caso {
        const char* nome;
        bool producao;
        const char* situacao;
        bool com_observacao;
    };
    // In homologation the only difference is the known one, so the note is emitida with the
    // expected remark stored as detalhe. In production the values match outright and there is no
    // detalhe.
    for (const Caso& caso : {Caso{"homologação", false, "emitida", true}, Caso{"produção", true, "emitida", false}}) {
        config["producao"] = caso.producao;
        auto nota = nota_lote(2, caso.nome, 1000);
        nota["iss_retido"] = true;
        const auto lote = emitir({nota});
        const auto& resultado = lote.resultados.at(0);
        EXPECT_EQ(resultado.situacao, caso.situacao) << caso.nome << ": " << resultado.texto;
        EXPECT_EQ(resultado.texto, "Emitida — NFS-e nº " + resultado.numero +
                                       (caso.com_observacao ? std::string(lote::TEXTO_ESPERADO_EM_HOMOLOGACAO) : ""))
            << caso.nome;
        EXPECT_EQ(resultado.valores.iss_retido, utils::Centavos(2000)) << caso.nome;
        EXPECT_EQ(resultado.valores.liquido(), utils::Centavos(98000)) << caso.nome;
        // back() is this case's entry, since each case adds one note to the same history.
        const auto entrada = motor::carregar_historico(lumeva::teste::empresa_ativa()).back();
        EXPECT_EQ(entrada["situacao"], "emitida") << caso.nome;
        EXPECT_FALSE(entrada.contains("conferir")) << caso.nome;
        EXPECT_EQ(entrada.contains("detalhe"), caso.com_observacao) << caso.nome;
    }

    // Homologation with the withheld total wrong as well: still to be checked.
    config["producao"] = false;
    // vTotalRet 0.00 and vLiq 1000.00 ignore the 20.00 withheld: a second difference on top of the
    // known one.
    sefin.adicionar_rota("POST", "/SefinNacional/nfse",
                         nfse_com_valores("<vISSQN>20.00</vISSQN><vTotalRet>0.00</vTotalRet><vLiq>1000.00</vLiq>"));
    auto nota = nota_lote(3, "OUTRA", 1000);
    nota["iss_retido"] = true;
    const auto lote = emitir({nota});
    EXPECT_EQ(lote.resultados.at(0).situacao, "conferir") << lote.resultados[0].texto;
}

// The homologation remark speaks of withheld ISS: it is given only when the note withholds it.
TEST_F(EmitirLote, DivergenciaEmHomologacaoSemIssRetidoNaoCulpaOIss)
{
    // Net 90.00 for a 100.00 note with no ISS withheld: divergent, and without the remark about
    // withheld ISS.
    sefin.adicionar_rota("POST", "/SefinNacional/nfse", nfse_com_valores("<vLiq>90.00</vLiq>"));
    const auto lote = emitir({nota_lote(2, "ANA", 100)});
    ASSERT_EQ(lote.resultados.at(0).situacao, "conferir") << lote.resultados[0].texto;
    EXPECT_EQ(lote.resultados[0].texto.find("ISS retido"), std::string::npos) << lote.resultados[0].texto;
}

TEST_F(EmitirLote, ListaDeUmComAvisoQueIgnoraTudo)
{
    // A callback that does nothing is accepted.
    const auto lote = emitir({nota_lote(2, "ANA", 1)}, [](std::size_t, const std::string&, const std::string&) {});
    ASSERT_EQ(lote.resultados.size(), 1u);
    EXPECT_EQ(lote.resultados[0].situacao, "emitida");
}

// A disk that takes the history but not the notes' files (a file size limit,
// as a full disk fails, even for root): every note is issued and recorded with
// its files owed; the verification writes them once there is room.
TEST_F(EmitirLote, FalhaAoArquivarRegistraANotaComArquivosPendentesESegue)
{
    // DiscoCheio needs a per-process file size limit; where there is none, the test is skipped.
    if (!teste::DiscoCheio::disponivel())
        GTEST_SKIP() << "sem limite de tamanho de arquivo por processo neste sistema";
    lote::ResultadoLote lote_emitido;
    {
        // Room for the history of both notes (about 3 KiB an entry while its
        // signed DPS is in flight), not for a note's files with their PDF.
        const teste::DiscoCheio disco(6144);
        // The limit lasts only for this block and is lifted before the checks.
        lote_emitido = emitir({nota_lote(2, "ANA", 1), nota_lote(3, "BIA", 2)});
    }
    ASSERT_EQ(sefin.emitidas().size(), 2u) << "the batch goes on";
    ASSERT_EQ(lote_emitido.resultados.size(), 2u);
    for (const auto& resultado : lote_emitido.resultados) {
        EXPECT_EQ(resultado.situacao, "emitida");
        // Each note is issued, and its result records the files it could not save.
        EXPECT_TRUE(resultado.arquivos_nao_salvos.starts_with("Disco cheio: ")) << resultado.arquivos_nao_salvos;
    }
    auto historico = motor::carregar_historico(lumeva::teste::empresa_ativa());
    ASSERT_EQ(historico.size(), 2u);
    EXPECT_EQ(historico[0]["situacao"], "emitida");
    EXPECT_EQ(historico[0]["chave"], sefin.emitidas().at(0).chave);
    EXPECT_EQ(historico[0]["numero"], "1");
    // The entry is marked as owing its files.
    EXPECT_TRUE(lote::arquivos_pendentes(historico[0]));

    // With the limit gone, the verification writes both notes' XML and PDF.
    const auto textos = lote::verificar_incertas(lumeva::teste::empresa_ativa(), config, conexao());
    ASSERT_EQ(textos.size(), 2u);
    EXPECT_NE(textos[0].find("XML e PDF salvos agora"), std::string::npos) << textos[0];
    historico = motor::carregar_historico(lumeva::teste::empresa_ativa());
    for (std::size_t i = 0; i < historico.size(); ++i) {
        EXPECT_FALSE(lote::arquivos_pendentes(historico[i]));
        // xml_da_nota locates the file from the record and the entry; its bytes must equal the
        // fake's NFS-e.
        const auto xml = lote::xml_da_nota(config, historico[i]);
        ASSERT_TRUE(xml);
        EXPECT_EQ(ler_arquivo(*xml), sefin.emitidas().at(i).nfse_xml);
    }
}

TEST_F(EmitirLote, CertificadoVencidoFalhaAntesDeTudo)
{
    const auto pfx = ambiente.raiz() / "vencido.pfx";
    // A certificate from the test PKI that has already expired.
    escrever_arquivo(pfx, pkcs12(pki_compartilhada().ca.vencido(), "x"));
    config_empresa::instalar_certificado(pfx, "x", config, lumeva::teste::empresa_ativa());
    // Issuing must throw ErroValidacao naming the expiry date; reaching FAIL means it did not.
    try {
        emitir({nota_lote(2, "ANA", 1)});
        FAIL();
    } catch (const ErroValidacao& erro) {
        EXPECT_TRUE(std::regex_match(erro.what(), std::regex(R"(Certificado vencido em \d\d/\d\d/\d{4}\.)")))
            << erro.what();
    }
    // No request and no history: the check comes before anything is sent.
    EXPECT_TRUE(sefin.recebidas().empty());
    EXPECT_TRUE(motor::carregar_historico(lumeva::teste::empresa_ativa()).empty());
}

TEST_F(EmitirLote, SegundaEmissaoDaMesmaEmpresaFalhaNaHora)
{
    // Holds the company's emissao.lock as another process would. While it is held, issuing and
    // verifying both throw EmissaoEmAndamento at once.
    const utils::TravaArquivo outra(lumeva::teste::empresa_ativa().pasta / "emissao.lock");
    for (const auto& tentar : std::vector<std::function<void()>>{
             [&] { emitir({nota_lote(2, "ANA", 1)}); }, [&] { lote::verificar_incertas(lumeva::teste::empresa_ativa(), config, conexao()); }}) {
        try {
            tentar();
            FAIL();
        } catch (const lote::EmissaoEmAndamento& erro) {
            EXPECT_TRUE(std::string(erro.what()).starts_with("Já há uma emissão de notas")) << erro.what();
        }
    }
    // Neither call reached the fake.
    EXPECT_TRUE(sefin.recebidas().empty());
}

// What another window or a scheduled run issued after these notes were
// checked is refused by the issuer itself, unless repeats were allowed.
TEST_F(EmitirLote, NotaJaEmitidaPorOutroProcessoNaoESentDeNovo)
{
    const auto notas = std::vector{nota_lote(2, "ANA", 1), nota_lote(3, "BIA", 2)};
    // ANA is issued first; the second batch then gets ANA and BIA together.
    emitir({notas[0]});
    const auto lote = emitir(notas);
    EXPECT_EQ(lote.resultados[0].situacao, "duplicada");
    EXPECT_TRUE(lote.resultados[0].texto.ends_with("— não será enviada")) << lote.resultados[0].texto;
    EXPECT_EQ(lote.resultados[1].situacao, "emitida");
    EXPECT_EQ(sefin.emitidas().size(), 2u) << "ANA once, BIA once";

    // permitir_repetidas lets ANA be issued a second time.
    lote::OpcoesLote repetir;
    repetir.conexao = conexao();
    repetir.permitir_repetidas = true;
    EXPECT_EQ(lote::emitir_lote(empresa_ativa(), {notas[0]}, config, repetir).resultados[0].situacao, "emitida");
    EXPECT_EQ(sefin.emitidas().size(), 3u);
}

// The same note twice in one sheet: the later row is a repeat of the earlier
// ready one, and the issuer itself never sends it twice.
TEST_F(EmitirLote, LinhaRepetidaNaPlanilha)
{
    // Copies a note under another sheet row number.
    const auto repetida = [](motor::Nota nota, int linha) {
        nota["linha"] = linha;
        return nota;
    };
    auto com_erro = nota_lote(5, "CAIO", 3);
    com_erro["erros"] = json::array({"CPF inválido"});
    // Rows 5 and 6 carry errors and both stay erro. Row 23 repeats the ready row 9 and is flagged
    // duplicada, while row 6, a repeat of a row with errors, is not.
    const std::vector<motor::Nota> notas{com_erro, repetida(com_erro, 6), nota_lote(9, "ANA", 1),
                                         nota_lote(10, "BIA", 2), repetida(nota_lote(9, "ANA", 1), 23)};
    std::vector<std::string> textos;
    for (const auto& inicial : lote::situacoes_iniciais(notas, false, {}))
        textos.push_back(inicial.situacao + ": " + inicial.texto);
    EXPECT_EQ(textos, (std::vector<std::string>{"erro: ERRO: CPF inválido", "erro: ERRO: CPF inválido",
                                                "ok: Pronta para emitir", "ok: Pronta para emitir",
                                                "duplicada: Repetida da linha 9"}));
    // With the last argument true, no row is marked duplicada.
    for (const auto& inicial : lote::situacoes_iniciais(notas, false, {}, true))
        EXPECT_NE(inicial.situacao, "duplicada");

    // In the batch the repeat is refused, naming the NFS-e the earlier row received.
    const auto lote = emitir({notas[2], notas[3], notas[4]});
    EXPECT_EQ(lote.resultados[0].situacao, "emitida");
    EXPECT_EQ(lote.resultados[2].situacao, "duplicada");
    EXPECT_TRUE(lote.resultados[2].texto.ends_with("(NFS-e nº " + lote.resultados[0].numero + ") — não será enviada"))
        << lote.resultados[2].texto;
    EXPECT_EQ(sefin.emitidas().size(), 2u);
}

// A batch of one company never writes another's files, whatever the
// active-company file says meanwhile.
TEST_F(EmitirLote, OutraEmpresaAtivaNadaMudaNela)
{
    const auto propria = empresa_ativa();
    // A second company is made active while the batch runs for the first one.
    const std::string outra = config_empresa::criar_empresa({{"cnpj", "45997418000153"}, {"razao_social", "OUTRA"}});
    const auto pasta_outra = utils::empresa_de(outra).pasta;
    // Its record bytes are kept to show that the batch never touched them.
    const std::string registro_outra = ler_arquivo(pasta_outra / "empresa.json");
    config_empresa::ativar(outra);

    lote::OpcoesLote como;
    como.conexao = conexao();
    const auto lote = lote::emitir_lote(propria, {nota_lote(2, "ANA", 1)}, config, como);
    EXPECT_EQ(lote.resultados.at(0).situacao, "emitida");
    EXPECT_EQ(ler_arquivo(pasta_outra / "empresa.json"), registro_outra);
    EXPECT_FALSE(std::filesystem::exists(pasta_outra / "historico.json"));
    EXPECT_EQ(motor::carregar_historico(propria).size(), 1u);
    // The counter moved only in the batch's own company.
    EXPECT_EQ(config_empresa::carregar(propria)["ultimo_ndps"], 11);
}

// The note went out: a layout that cannot be remembered costs one refusal
// next time, never the note's "emitida".
TEST_F(EmitirLote, LeiauteQueNaoSalvaNaoDesfazAEmissao)
{
    const auto arquivo = empresa_ativa().pasta / "empresa.json";
    // The first POST is a schema rejection, so the batch falls back to the older layout and tries
    // to save it.
    sefin.roteirizar("POST", "/SefinNacional/nfse",
                     {400, rejeicao_json("E1235", "Falha no esquema XML do DF-e.", "finNFSe inesperado")});
    // Fixed key returned together with NFS-e nº 7.
    const std::string chave = "3550308" "2" "2" "11222333000181" "0000000000007" "2610" "000000001" "0";
    sefin.adicionar_rota("POST", "/SefinNacional/nfse", [&](const RequisicaoRecebida& pedido, const std::smatch&) {
        // From now on the record cannot be replaced.
        std::filesystem::rename(arquivo, arquivo.string() + ".guardado");
        std::filesystem::create_directory(arquivo);
        std::string dps = motor::base64_gunzip(json::parse(pedido.corpo)["dpsXmlGZipB64"].get<std::string>());
        dps.erase(0, dps.find("?>") + 2);
        const std::string xml = R"(<NFSe xmlns="http://www.sped.fazenda.gov.br/nfse"><infNFSe Id="NFS)" + chave +
                                R"("><nNFSe>7</nNFSe><emit><CNPJ>11222333000181</CNPJ></emit>)"
                                R"(<valores><vLiq>1.00</vLiq></valores>)" +
                                dps + "</infNFSe></NFSe>";
        return RespostaFalsa{201, json{{"chaveAcesso", chave}, {"nfseXmlGZipB64", motor::gzip_base64(xml)}}.dump()};
    });
    const auto lote = emitir({nota_lote(2, "ANA", 1)});
    // The record is put back after the batch so the later steps can read it.
    std::filesystem::remove(arquivo);
    std::filesystem::rename(arquivo.string() + ".guardado", arquivo);

    EXPECT_EQ(lote.resultados.at(0).situacao, "emitida") << lote.resultados[0].texto;
    EXPECT_EQ(lote.resultados[0].numero, "7");
    const auto historico = motor::carregar_historico(empresa_ativa());
    ASSERT_EQ(historico.size(), 1u);
    EXPECT_EQ(historico[0]["situacao"], "emitida");
    EXPECT_EQ(historico[0]["chave"], chave);
    EXPECT_FALSE(config.contains("leiaute_homologacao")) << "the memory holds only what the disk holds";
}

// After a broken send, an NFS-e found under the DPS Id is this note's only
// when its taker and amount are: an older note under a lowered counter holds
// the number, so this DPS was refused and the row goes on with the next one.
TEST_F(EmitirLote, NfseAchadaDeOutroTomadorLevaONumeroSeguinte)
{
    // BIA takes DPS 11.
    emitir({nota_lote(2, "BIA", 5)}); // DPS 11
    config["ultimo_ndps"] = 10;        // lowered by hand
    config_empresa::salvar(config, empresa_ativa());
    // A 503 makes the last-number search fail, so the counter is not raised past 11.
    sefin.roteirizar("GET", "/SefinNacional/dps/", {503, "<html>fora</html>", "text/html"}); // no last-number search
    sefin.roteirizar("POST", "/SefinNacional/nfse", FALHA_DE_REDE);
    auto outra = nota_lote(3, "ANA", 1);
    outra["documento"] = "11222333000181";
    // ANA's taker CNPJ differs from BIA's. She is sent as DPS 11 and lost to a 502, and the NFS-e
    // then found under 11 is BIA's, so ANA moves on to DPS 12.
    const auto lote = emitir({outra});
    EXPECT_EQ(lote.resultados.at(0).situacao, "emitida") << lote.resultados[0].texto;
    EXPECT_EQ(numeros_enviados(), (std::vector<long long>{11, 11, 12}));
    const auto historico = motor::carregar_historico(empresa_ativa());
    ASSERT_EQ(historico.size(), 2u);
    EXPECT_EQ(historico[0]["situacao"], "emitida");
    EXPECT_EQ(historico[1]["situacao"], "emitida");
    EXPECT_EQ(historico[1]["chave"], sefin.emitidas().at(1).chave);
    EXPECT_NE(sefin.emitidas()[1].dps_xml.find("<toma><CNPJ>11222333000181</CNPJ>"), std::string::npos);
}

// An acceptance without the note, then a consultation that cannot tell:
// uncertain, never rejected.
TEST_F(EmitirLote, RespostasAmbiguasFicamIncertas)
{
    // Queue: the search gets 503. ANA is accepted with an empty JSON body and her consultation
    // gets 404 in HTML. BIA is accepted with an HTML body and her consultation gets 404 with empty
    // JSON.
    sefin.roteirizar("GET", "/SefinNacional/dps/", {503, "<html>fora</html>", "text/html"}); // last-number search
    sefin.roteirizar("POST", "/SefinNacional/nfse", {200, "{}"});
    sefin.roteirizar("GET", "/SefinNacional/dps/", {404, "<html>Not Found</html>", "text/html"});
    sefin.roteirizar("POST", "/SefinNacional/nfse", {201, "<html>ok</html>", "text/html"});
    sefin.roteirizar("GET", "/SefinNacional/dps/", {404, "{}"});
    const auto lote = emitir({nota_lote(2, "ANA", 1), nota_lote(3, "BIA", 2)});
    for (const auto& resultado : lote.resultados)
        EXPECT_EQ(resultado.situacao, "incerta") << resultado.texto;
    for (const auto& registro : motor::carregar_historico(empresa_ativa()))
        EXPECT_EQ(registro["situacao"], "incerta");
}

// The notes were issued: a result workbook that cannot be written is a warning.
TEST_F(EmitirLote, PlanilhaDeResultadoQueNaoGravaEAviso)
{
    std::filesystem::path pasta;
    const auto lote = emitir({nota_lote(2, "ANA", 1)}, [&](std::size_t, const std::string& situacao,
                                                            const std::string&) {
        // Acts once the note is issued, before the report is written.
        if (situacao != "emitida")
            return;
        // The batch folder turns into a file before the workbook is written.
        pasta = lote::pasta_do_lote(config);
        // The batch folder moves away and a file takes its name, so the workbook cannot be written
        // there.
        std::filesystem::rename(pasta, pasta.string() + " (movida)");
        escrever_arquivo(pasta, "não é pasta");
    });
    EXPECT_EQ(lote.resultados.at(0).situacao, "emitida");
    // No report path, a warning instead, and the note's history entry stays emitida.
    EXPECT_TRUE(lote.relatorio.empty());
    EXPECT_TRUE(lote.aviso.starts_with("As notas foram processadas, mas a planilha de resultado não pôde ser gravada"))
        << lote.aviso;
    EXPECT_EQ(motor::carregar_historico(empresa_ativa()).at(0)["situacao"], "emitida");
}

} // namespace
} // namespace lumeva::teste
