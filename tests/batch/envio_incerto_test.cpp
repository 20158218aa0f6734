// Sends whose outcome the client cannot see, against a stand-in that behaves as
// the national system does: a request goes on being processed after its client
// gave up, and a number is refused (E0014) when a second send of it commits. In
// every case each row ends with exactly one NFS-e at the stand-in, under the DPS
// it was first sent with unless that number turned out to hold another note.

#include "comum_lote.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace lumeva::teste {
namespace {

using namespace std::chrono_literals;

std::string nao_encontrada()
{
    return json{{"erro", {{"codigo", "E2220"}, {"descricao", "Nenhuma NFS-e encontrada para a DPS informada."}}}}.dump();
}

class EnvioIncerto : public EmpresaNoFalso {
public:
    // The sequences below drive the fixture from outside.
    using EmpresaNoFalso::config;
    using EmpresaNoFalso::numeros_enviados;
    using EmpresaNoFalso::sefin;

    // The client gives up after 1.5 s (loopback never needs that long to
    // deliver a request); what it waits for is held by the stand-in.
    lote::Conexao impaciente(std::chrono::seconds assentamento = lote::PRAZO_DE_ASSENTAMENTO) const
    {
        lote::Conexao c = conexao();
        c.prazos.envio = 1500ms;
        c.assentamento = assentamento;
        return c;
    }

    lote::ResultadoLote emitir_com(const std::vector<motor::Nota>& notas, const lote::Conexao& como)
    {
        lote::OpcoesLote opcoes;
        opcoes.conexao = como;
        return lote::emitir_lote(empresa_ativa(), notas, config, opcoes);
    }

    std::vector<std::string> conferir(const lote::Conexao& como)
    {
        return lote::verificar_incertas(empresa_ativa(), config, como);
    }

    // The next send is processed only once the test lets it go, long after
    // its client gave up.
    void segurar_o_proximo_envio()
    {
        RespostaFalsa lenta;
        lenta.segurar = true;
        lenta.comportamento_padrao = true;
        sefin.roteirizar("POST", "/SefinNacional/nfse", lenta);
    }

    // ANA's note is issued after its client gave up: the row is uncertain.
    void enviar_e_perder_a_resposta()
    {
        segurar_o_proximo_envio();
        EXPECT_EQ(emitir_com({nota_lote(2, "ANA", 10)}, impaciente()).resultados.at(0).situacao, "incerta");
        sefin.soltar();
        esperar_emitidas(1);
    }

    // ANA's note is issued, but its answer does not arrive whole (`defeito`).
    void emitir_com_resposta_perdida(bool RespostaFalsa::*defeito)
    {
        RespostaFalsa resposta;
        resposta.*defeito = true;
        resposta.comportamento_padrao = true;
        sefin.roteirizar("POST", "/SefinNacional/nfse", resposta);
        const auto lote = emitir_com({nota_lote(2, "ANA", 10)}, impaciente());
        EXPECT_EQ(lote.resultados.at(0).situacao, "emitida") << lote.resultados[0].texto;
    }

    // Waits (bounded) until the stand-in holds `n` notes.
    void esperar_emitidas(std::size_t n) const
    {
        const auto limite = std::chrono::steady_clock::now() + 20s;
        while (sefin.emitidas().size() < n && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(sefin.emitidas().size(), n);
    }

    // The stand-in's notes whose taker is `documento`.
    std::size_t notas_do_tomador(const std::string& documento) const
    {
        std::size_t n = 0;
        for (const auto& nota : sefin.emitidas())
            n += nota.dps_xml.find("<toma><CNPJ>" + documento + "</CNPJ>") != std::string::npos;
        return n;
    }

    // The row's history entry is issued with the stand-in's only note of it.
    void uma_nota_emitida_e_registrada()
    {
        ASSERT_EQ(notas_do_tomador("33000167000101"), 1u);
        json ultima;
        for (const auto& entrada : motor::carregar_historico(empresa_ativa()))
            if (entrada.value("documento", "") == "33000167000101")
                ultima = entrada;
        EXPECT_EQ(ultima["situacao"], "emitida") << ultima.dump();
        for (const auto& nota : sefin.emitidas()) {
            if (nota.dps_xml.find("<toma><CNPJ>33000167000101</CNPJ>") != std::string::npos) {
                EXPECT_EQ(ultima["chave"], nota.chave);
            }
        }
        EXPECT_FALSE(ultima.contains("dps_gzip_base64")) << "a settled entry drops the DPS it kept";
    }

    // Another program of the company issues DPS number `ndps` for someone else.
    void outro_programa_usa_o_numero(long long ndps)
    {
        auto alheia = nota_lote(9, "OUTRO CLIENTE", 77);
        alheia["documento"] = "11444777000161";
        auto [dps, id] = motor::montar_xml_dps(config, alheia, ndps, false);
        const auto certificado = config_empresa::certificado_para(config, empresa_ativa());
        dps = motor::assinar_xml(std::move(dps), id, *certificado.info.chave, *certificado.info.cert);
        motor::enviar_dps(motor::serializar_xml(*dps), sefin.pfx(), sefin.senha(), false, sefin.servicos());
    }
};

struct Caso {
    const char* nome;
    std::function<void(EnvioIncerto&)> roteiro;
};

// The sequences, each ending with one NFS-e for the row.
const Caso CASOS[] = {
    {"PostLentoTerminaDepoisDoClienteConferirEEmitir",
     [](EnvioIncerto& t) {
         t.segurar_o_proximo_envio();
         auto lote = t.emitir_com({nota_lote(2, "ANA", 10)}, t.impaciente());
         EXPECT_EQ(lote.resultados.at(0).situacao, "incerta") << lote.resultados[0].texto;
         EXPECT_EQ(t.sefin.seguradas(), 1);
         const auto textos = t.conferir(t.impaciente());
         ASSERT_EQ(textos.size(), 1u);
         EXPECT_TRUE(textos[0].starts_with("ANA: ainda não encontrada no sistema nacional. A próxima emissão desta "
                                           "nota reenvia a mesma DPS (nº 11)"))
             << textos[0];
         t.sefin.soltar(); // the national system finishes the first request
         t.esperar_emitidas(1);
         lote = t.emitir_com({nota_lote(2, "ANA", 10)}, t.impaciente());
         EXPECT_EQ(lote.resultados.at(0).situacao, "emitida") << lote.resultados[0].texto;
         EXPECT_EQ(t.sefin.ids_dps_recebidos().size(), 1u) << "found by the lookup, not sent again";
     }},
    {"RespostaDepoisDoPrazoDoClienteConferidaDepoisDoAssentamento",
     [](EnvioIncerto& t) {
         t.enviar_e_perder_a_resposta();
         const auto textos = t.conferir(t.impaciente(0s));
         ASSERT_EQ(textos.size(), 1u);
         EXPECT_TRUE(textos[0].starts_with("ANA: FOI emitida — NFS-e nº ")) << textos[0];
     }},
    // The note is issued, its answer lost on the way: the lookup right after finds it.
    {"RespostaDerrubadaDepoisDeEmitir", [](EnvioIncerto& t) { t.emitir_com_resposta_perdida(&RespostaFalsa::derrubar); }},
    {"RespostaIlegivelDepoisDeEmitir",
     [](EnvioIncerto& t) { t.emitir_com_resposta_perdida(&RespostaFalsa::corpo_ilegivel); }},
    {"E0014DaNossaNotaNoReenvio",
     [](EnvioIncerto& t) {
         t.enviar_e_perder_a_resposta();
         // A lookup that has not caught up yet: the resend meets E0014, and the lookup after it finds ours.
         t.sefin.roteirizar("GET", "/SefinNacional/dps/", {404, nao_encontrada()});
         const auto textos = t.conferir(t.impaciente(0s));
         ASSERT_EQ(textos.size(), 1u);
         EXPECT_TRUE(textos[0].starts_with("ANA: FOI emitida")) << textos[0];
         const auto ids = t.sefin.ids_dps_recebidos();
         ASSERT_EQ(ids.size(), 2u);
         EXPECT_EQ(ids[0], ids[1]);
     }},
    {"E0014DeOutraNotaLevaNumeroNovo",
     [](EnvioIncerto& t) {
         t.sefin.roteirizar("POST", "/SefinNacional/nfse", {502, "<html>gateway</html>", "text/html"});
         EXPECT_EQ(t.emitir_com({nota_lote(2, "ANA", 10)}, t.impaciente()).resultados.at(0).situacao, "incerta");
         t.outro_programa_usa_o_numero(11);
         // The last-number search, then our DPS's own lookup, lag behind: the resend meets E0014.
         t.sefin.roteirizar("GET", "/SefinNacional/dps/", {404, nao_encontrada()});
         t.sefin.roteirizar("GET", "/SefinNacional/dps/", {404, nao_encontrada()});
         const auto lote = t.emitir_com({nota_lote(2, "ANA", 10)}, t.impaciente());
         EXPECT_EQ(lote.resultados.at(0).situacao, "emitida") << lote.resultados[0].texto;
         const auto historico = motor::carregar_historico(empresa_ativa());
         ASSERT_EQ(historico.size(), 2u);
         EXPECT_EQ(historico[0]["situacao"], "nao_emitida");
         EXPECT_EQ(t.sefin.emitidas().size(), 2u);
         EXPECT_EQ(t.notas_do_tomador("11444777000161"), 1u);
     }},
    {"ConexaoRecusadaNaoEnviadaReenviaAMesmaDps",
     [](EnvioIncerto& t) {
         auto fora = t.impaciente();
         fora.servicos->sefin_homologacao = "https://127.0.0.1:" + std::to_string(porta_fechada()) + "/SefinNacional";
         auto outra = nota_lote(3, "BIA", 20);
         outra["documento"] = "11444777000161";
         auto lote = t.emitir_com({nota_lote(2, "ANA", 10), outra}, fora);
         EXPECT_EQ(lote.resultados.at(0).situacao, "pulada");
         EXPECT_TRUE(lote.resultados[0].texto.starts_with("Não enviada: Falha de conexão")) << lote.resultados[0].texto;
         EXPECT_EQ(lote.resultados[0].texto.find("portal"), std::string::npos) << "nothing to check in the portal";
         EXPECT_EQ(lote.resultados.at(1).texto, lote::TEXTO_LOTE_SEM_RESPOSTA);
         EXPECT_TRUE(lote.parada.starts_with("Não foi possível falar com o sistema nacional")) << lote.parada;
         EXPECT_EQ(t.config.value("ultimo_ndps", 0), 11) << "the row after it spent no number";
         EXPECT_EQ(motor::carregar_historico(empresa_ativa()).at(0)["situacao"], "nao_enviada");

         lote = t.emitir_com({nota_lote(2, "ANA", 10), outra}, t.impaciente());
         EXPECT_EQ(lote.resultados.at(0).situacao, "emitida") << lote.resultados[0].texto;
         EXPECT_EQ(lote.resultados.at(1).situacao, "emitida") << lote.resultados[1].texto;
         EXPECT_EQ(t.numeros_enviados(), (std::vector<long long>{11, 12}));
         EXPECT_TRUE(lote.parada.empty());
     }},
    {"RecusaNoReenvioSoDepoisDoAssentamento",
     [](EnvioIncerto& t) {
         t.sefin.roteirizar("POST", "/SefinNacional/nfse", {502, "<html>gateway</html>", "text/html"});
         EXPECT_EQ(t.emitir_com({nota_lote(2, "ANA", 10)}, t.impaciente()).resultados.at(0).situacao, "incerta");
         const std::string recusa = rejeicao_json("E0190", "Data de competência posterior à data de emissão.");
         t.sefin.roteirizar("POST", "/SefinNacional/nfse", {400, recusa});
         // Right after the first send a refusal proves nothing: the first may still be on its way.
         auto lote = t.emitir_com({nota_lote(2, "ANA", 10)}, t.impaciente());
         EXPECT_EQ(lote.resultados.at(0).situacao, "incerta") << lote.resultados[0].texto;
         t.sefin.roteirizar("POST", "/SefinNacional/nfse", {400, recusa});
         auto textos = t.conferir(t.impaciente(0s));
         ASSERT_EQ(textos.size(), 1u);
         EXPECT_TRUE(textos[0].starts_with("ANA: NÃO foi emitida — o sistema nacional recusou a DPS: E0190"))
             << textos[0];
         EXPECT_EQ(motor::carregar_historico(empresa_ativa()).at(0)["situacao"], "rejeitada");
         // Now the row is free and is issued with a new number.
         lote = t.emitir_com({nota_lote(2, "ANA", 10)}, t.impaciente());
         EXPECT_EQ(lote.resultados.at(0).situacao, "emitida") << lote.resultados[0].texto;
         EXPECT_EQ(t.numeros_enviados(), (std::vector<long long>{11, 11, 11, 12}));
     }},
};

void PrintTo(const Caso& caso, std::ostream* saida)
{
    *saida << caso.nome;
}

class Sequencia : public EnvioIncerto, public ::testing::WithParamInterface<Caso> {};

TEST_P(Sequencia, CadaLinhaSaiUmaVezSo)
{
    GetParam().roteiro(*this);
    uma_nota_emitida_e_registrada();
}

INSTANTIATE_TEST_SUITE_P(EnvioIncerto, Sequencia, ::testing::ValuesIn(CASOS),
                         [](const ::testing::TestParamInfo<Caso>& caso) { return std::string(caso.param.nome); });

// With the national system taking connections but never answering, the batch
// stops after three sends instead of waiting out every note.
TEST_F(EnvioIncerto, TresEnviosSemRespostaParamOLote)
{
    for (int i = 0; i < 3; ++i)
        sefin.roteirizar("POST", "/SefinNacional/nfse", {201, "{}", "application/json", 20s});
    auto conexao_curta = impaciente();
    conexao_curta.prazos.envio = 300ms;
    std::vector<motor::Nota> notas;
    for (int linha = 2; linha <= 6; ++linha)
        notas.push_back(nota_lote(linha, "CLIENTE " + std::to_string(linha), linha));
    const auto lote = emitir_com(notas, conexao_curta);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lote.resultados.at(static_cast<std::size_t>(i)).situacao, "incerta");
    for (std::size_t i = 3; i < notas.size(); ++i) {
        EXPECT_EQ(lote.resultados.at(i).situacao, "pulada");
        EXPECT_EQ(lote.resultados[i].texto, lote::TEXTO_LOTE_SEM_RESPOSTA);
    }
    EXPECT_EQ(lote.parada,
              "O sistema nacional da NFS-e não está respondendo (3 envios seguidos sem resposta): o lote parou e as "
              "notas que faltavam não foram enviadas nem gastaram número. Emita de novo mais tarde; as notas sem "
              "resposta vão com a mesma DPS.");
    EXPECT_EQ(config.value("ultimo_ndps", 0), 13);
    EXPECT_EQ(motor::carregar_historico(empresa_ativa()).size(), 3u);
}

// A 201 that carries another emitter's note is never recorded as this row's.
TEST_F(EnvioIncerto, NotaDeOutraEmpresaNumCreatedFicaIncerta)
{
    sefin.adicionar_rota("POST", "/SefinNacional/nfse", [](const RequisicaoRecebida&, const std::smatch&) {
        const std::string chave = "3550308" "2" "2" "99888777000166" "0000000000001" "2610" "000000001" "0";
        const std::string xml =
            R"(<NFSe xmlns="http://www.sped.fazenda.gov.br/nfse"><infNFSe Id="NFS)" + chave +
            R"("><nNFSe>1</nNFSe><emit><CNPJ>99888777000166</CNPJ></emit><DPS><infDPS Id="DPS355030829988877700016600001000000000000001">)"
            R"(<toma><CNPJ>33000167000101</CNPJ></toma><valores><vServPrest><vServ>10.00</vServ></vServPrest></valores>)"
            R"(</infDPS></DPS></infNFSe></NFSe>)";
        return RespostaFalsa{201, json{{"chaveAcesso", chave}, {"nfseXmlGZipB64", motor::gzip_base64(xml)}}.dump()};
    });
    const auto lote = emitir_com({nota_lote(2, "ANA", 10)}, impaciente());
    EXPECT_EQ(lote.resultados.at(0).situacao, "incerta") << lote.resultados[0].texto;
    const auto entrada = motor::carregar_historico(empresa_ativa()).at(0);
    EXPECT_EQ(entrada["situacao"], "incerta");
    EXPECT_NE(entrada["detalhe"].get<std::string>().find("a NFS-e recebida é de outra DPS"), std::string::npos)
        << entrada["detalhe"];
    EXPECT_TRUE(entrada.contains("dps_gzip_base64")) << "kept for the resend that settles it";
}

} // namespace
} // namespace lumeva::teste
