#include "comum.hpp"

#include "fakes/sefin_falsa.hpp"
#include "support/ambiente.hpp"
#include "support/esquema.hpp"
#include "support/ferramentas.hpp"
#include "support/pki.hpp"

#include <gtest/gtest.h>

namespace lumeva::teste {
namespace {

using namespace std::chrono_literals;

// A key of a note of empresa_simples (its CNPJ from the tenth character).
constexpr const char* CHAVE = "35503082211222333000181000000000000126100000000010";

struct Pedido {
    std::string xml;
    std::string id;
};

Pedido pedido_assinado(const config_empresa::CadastroEmpresa& empresa, const std::string& chave = CHAVE)
{
    const PkiTeste& pki = pki_compartilhada();
    auto [documento, id] =
        motor::montar_pedido_cancelamento(empresa, chave, "1", "Valor digitado errado na nota.", false);
    documento = motor::assinar_xml(std::move(documento), id, *pki.empresa.chave, *pki.empresa.cert);
    return {motor::serializar_xml(*documento), id};
}

TEST(PedidoCancelamento, ValidoNoEsquemaEComAssinaturaQueVerificaNoXmlsec1)
{
    const Pedido pedido = pedido_assinado(empresa_simples());
    const motor::DocumentoXml documento = motor::ler_xml_externo(pedido.xml);
    EXPECT_EQ(esquema_pedido_evento().validar(documento.get()), "");

    const ConsultaXml consulta(documento.get());
    EXPECT_EQ(pedido.id, std::string("PRE") + CHAVE + "101101");
    EXPECT_EQ(consulta.filhos("/n:pedRegEvento/n:infPedReg"),
              (std::vector<std::string>{"tpAmb", "verAplic", "dhEvento", "CNPJAutor", "chNFSe", "e101101"}));
    EXPECT_EQ(consulta.texto("/n:pedRegEvento/n:infPedReg/n:e101101/n:xDesc"), "Cancelamento de NFS-e");
    EXPECT_TRUE(consulta.texto("/n:pedRegEvento/n:infPedReg/n:dhEvento")->ends_with("-03:00"));

    const PastaTemporaria pasta;
    escrever_arquivo(pasta.caminho() / "pedido.xml", pedido.xml);
    escrever_arquivo(pasta.caminho() / "ca.pem", pki_compartilhada().ca.cert_pem());
    const auto verificacao = executar_ferramenta("xmlsec1", {"--verify", "--id-attr:Id", "infPedReg", "--trusted-pem",
                                                             caminho_da_ferramenta(pasta.caminho() / "ca.pem"),
                                                             caminho_da_ferramenta(pasta.caminho() / "pedido.xml")});
    EXPECT_EQ(verificacao.status, 0) << verificacao.texto;
}

TEST(PedidoCancelamento, EmpresaDeCpfAssinaComoCpfAutor)
{
    auto empresa = empresa_simples();
    empresa["cnpj"] = std::string(CPF_TESTE);
    const std::string chave = std::string("3550308") + "21" + std::string(CPF_TESTE) + "000" + (CHAVE + 23);
    const motor::DocumentoXml documento = motor::ler_xml_externo(pedido_assinado(empresa, chave).xml);
    EXPECT_EQ(esquema_pedido_evento().validar(documento.get()), "");
    EXPECT_EQ(ConsultaXml(documento.get()).texto("/n:pedRegEvento/n:infPedReg/n:CPFAutor"), std::string(CPF_TESTE));
}

// The replacement's group sits where each layout's schema puts it.
TEST(DpsSubstituicao, GrupoSubstValidoNosDoisLeiautes)
{
    struct Caso {
        bool presumido;
        std::string_view leiaute;
        std::string texto;
    };
    for (const Caso& caso : {Caso{false, motor::LEIAUTE_NOVO, "Alíquota do ISS estava errada."},
                             Caso{true, motor::LEIAUTE_NOVO, ""}, Caso{false, motor::LEIAUTE_ANTIGO, ""},
                             Caso{true, motor::LEIAUTE_ANTIGO, "Tomador pediu a troca da descrição."}}) {
        motor::Nota nota = caso.presumido ? nota_presumido() : nota_simples();
        nota[motor::CAMPO_CHAVE_SUBSTITUIDA] = CHAVE;
        nota[motor::CAMPO_MOTIVO_SUBSTITUICAO] = "99";
        nota[motor::CAMPO_TEXTO_SUBSTITUICAO] = caso.texto;
        auto [dps, id] = motor::montar_xml_dps(caso.presumido ? empresa_presumido() : empresa_simples(), nota, 11,
                                               false, caso.leiaute);
        SCOPED_TRACE(std::string(caso.leiaute) + (caso.presumido ? " presumido" : " simples"));
        EXPECT_EQ(esquema_dps(caso.leiaute).validar(dps.get()), "");
        const ConsultaXml consulta(dps.get());
        const auto filhos = consulta.filhos("/n:DPS/n:infDPS");
        const auto posicao = std::find(filhos.begin(), filhos.end(), "subst");
        ASSERT_NE(posicao, filhos.end());
        EXPECT_EQ(*(posicao - 1), "cLocEmi");
        EXPECT_EQ(consulta.texto("/n:DPS/n:infDPS/n:subst/n:chSubstda"), CHAVE);
        EXPECT_EQ(consulta.texto("/n:DPS/n:infDPS/n:subst/n:xMotivo").has_value(), !caso.texto.empty());
    }
}

TEST(DpsSubstituicao, NotaComumNaoTemOGrupo)
{
    motor::Nota nota = nota_simples();
    nota[motor::CAMPO_CHAVE_SUBSTITUIDA] = "";
    auto [dps, id] = motor::montar_xml_dps(empresa_simples(), nota, 11, false);
    EXPECT_TRUE(ConsultaXml(dps.get()).nos("//n:subst").empty());
}

class EventosNoFalso : public ::testing::Test {
protected:
    // A note issued on the fake: its key.
    std::string emitir()
    {
        const PkiTeste& pki = pki_compartilhada();
        auto [dps, id] = motor::montar_xml_dps(empresa_simples(), nota_simples(), 11, false);
        const std::string xml =
            motor::serializar_xml(*motor::assinar_xml(std::move(dps), id, *pki.empresa.chave, *pki.empresa.cert));
        return cliente.enviar_dps(xml, false).chave;
    }

    SefinFalsa sefin;
    motor::ClienteNacional cliente{sefin.pfx(), sefin.senha(), sefin.servicos(), {5s, 5s}};
};

TEST_F(EventosNoFalso, CancelamentoRegistradoUmaVezEConsultavel)
{
    const std::string chave = emitir();
    EXPECT_EQ(cliente.consultar_evento(chave, "101101", 1, false), std::nullopt);

    const std::string evento = cliente.registrar_evento(pedido_assinado(empresa_simples(), chave).xml, chave, false);
    const motor::DocumentoXml documento = motor::ler_xml_externo(evento);
    EXPECT_EQ(esquema_evento().validar(documento.get()), "");
    EXPECT_EQ(ConsultaXml(documento.get()).texto("//n:infPedReg/n:chNFSe"), chave);
    const auto pedidos = sefin.recebidas();
    EXPECT_EQ(pedidos.back().caminho, "/SefinNacional/nfse/" + chave + "/eventos");
    EXPECT_TRUE(nlohmann::json::parse(pedidos.back().corpo).contains("pedidoRegistroEventoXmlGZipB64"));

    EXPECT_EQ(cliente.consultar_evento(chave, "101101", 1, false), evento);
    try {
        cliente.registrar_evento(pedido_assinado(empresa_simples(), chave).xml, chave, false);
        FAIL() << "um segundo cancelamento foi aceito";
    } catch (const ErroValidacao& erro) {
        EXPECT_NE(std::string(erro.what()).find("E0840"), std::string::npos) << erro.what();
    }
}

TEST_F(EventosNoFalso, PedidoAlteradoDepoisDeAssinadoERecusado)
{
    const std::string chave = emitir();
    std::string xml = pedido_assinado(empresa_simples(), chave).xml;
    xml.replace(xml.find("<cMotivo>1<"), 11, "<cMotivo>2<");
    try {
        cliente.registrar_evento(xml, chave, false);
        FAIL() << "assinatura quebrada aceita";
    } catch (const ErroValidacao& erro) {
        EXPECT_NE(std::string(erro.what()).find("E0930"), std::string::npos) << erro.what();
    }
    EXPECT_TRUE(sefin.eventos().empty());
}

TEST_F(EventosNoFalso, RespostaPerdidaDepoisDoRegistroEIncerta)
{
    const std::string chave = emitir();
    RespostaFalsa queda;
    queda.derrubar = true;
    queda.comportamento_padrao = true;
    sefin.roteirizar("POST", "/SefinNacional/nfse/" + chave + "/eventos", queda);
    EXPECT_THROW(cliente.registrar_evento(pedido_assinado(empresa_simples(), chave).xml, chave, false),
                 motor::ErroComunicacao);
    EXPECT_EQ(sefin.eventos().size(), 1u);
    EXPECT_TRUE(cliente.consultar_evento(chave, "101101", 1, false).has_value());
}

} // namespace
} // namespace lumeva::teste
