/*
 * Tests cancelling and replacing issued notes against a fake national system. Each test issues a
 * note through the fixture and then cancels, replaces or checks it. It then asserts on the
 * result's situation and text, on the history entry reloaded for the active company, on the event
 * file written beside the note, and on how many event POSTs the fake received. Scripted fake
 * answers, such as dropped connections and forced bodies, drive the uncertain path: the send's
 * answer is lost, and a later lookup settles it without sending again.
 */
#include "comum_lote.hpp"

#include "danfse/gerar_pdf_danfse.hpp"
#include "foundation/plataforma.hpp"
#include "support/esquema.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumeva::teste {
namespace {

// The default justification, long enough to pass local validation; shorter texts such as "Muito
// curto." are refused before any request.
const std::string TEXTO = "Valor digitado errado na nota.";

// Fixture helpers that issue one note, cancel by key, read back the history entry, count event
// sends, and script dropped connections on the fake.
class CancelarNota : public EmpresaNoFalso {
protected:
    // One note issued on the fake: its result.
    lote::ResultadoNota emitida(const std::string& nome = "ALFA LTDA", double valor = 1500)
    {
        auto lote = emitir({nota_lote(2, nome, valor)});
        // EXPECT rather than ASSERT because gtest's fatal assertions need a void function; on
        // failure the note's text is logged and the result is still returned.
        EXPECT_EQ(lote.resultados.front().situacao, "emitida") << lote.resultados.front().texto;
        return lote.resultados.front();
    }

    lote::ResultadoCancelamento cancelar(const std::string& chave, const std::string& motivo = "1",
                                         const std::string& texto = TEXTO)
    {
        // With the defaults the request is reason "1" with TEXTO, which is the valid baseline that
        // the validation test varies.
        return lote::cancelar_nota(empresa_ativa(), config, {chave, motivo, texto}, conexao());
    }

    motor::RegistroHistorico entrada(const std::string& chave) const
    {
        // The history is reloaded on every call, so assertions see what the engine stored after
        // the operation, not a copy taken earlier; the first entry with a matching "chave" wins.
        for (const auto& registro : motor::carregar_historico(empresa_ativa()))
            if (registro.value("chave", "") == chave)
                return registro;
        // Same non-void constraint as above: the test is marked failed and goes on with an empty
        // record.
        ADD_FAILURE() << "sem entrada de " << chave;
        return {};
    }

    std::size_t envios_de_evento() const
    {
        // Only POSTs whose path ends in "/eventos" count, so the emission POST is excluded; tests
        // use this to prove a retried or settled cancellation never sends a second event.
        const auto pedidos = sefin.recebidas();
        return static_cast<std::size_t>(std::count_if(pedidos.begin(), pedidos.end(), [](const auto& p) {
            return p.metodo == "POST" && p.caminho.ends_with("/eventos");
        }));
    }

    void derrubar_envio_do_evento(const std::string& chave, bool depois_de_registrar)
    {
        // The connection for this note's event POST is dropped. With depois_de_registrar true the
        // fake still files the event, so a lookup finds it; with false nothing is filed and a
        // lookup reports it absent.
        RespostaFalsa queda;
        queda.derrubar = true;
        queda.comportamento_padrao = depois_de_registrar;
        sefin.roteirizar("POST", "/SefinNacional/nfse/" + chave + "/eventos", queda);
    }

    void derrubar_consulta_do_evento(const std::string& chave)
    {
        // Dropping the events lookup as well keeps the cancellation from being settled right after
        // a lost send, which leaves it "incerta".
        RespostaFalsa queda;
        queda.derrubar = true;
        sefin.roteirizar("GET", "/SefinNacional/nfse/" + chave + "/eventos/", queda);
    }
};

TEST_F(CancelarNota, EventoArquivadoAoLadoHistoricoCanceladaEPdfComMarca)
{
    const auto nota = emitida();
    const auto resultado = cancelar(nota.chave);
    ASSERT_EQ(resultado.situacao, "cancelada") << resultado.texto;
    EXPECT_EQ(resultado.texto, "NFS-e nº " + nota.numero + " cancelada.");

    // The event file sits beside the note: the extension is stripped and the suffix appended, e.g.
    // "x/nota.xml" becomes "x/nota - CANCELAMENTO.xml".
    auto esperado = nota.arquivo;
    esperado.replace_extension();
    esperado += " - CANCELAMENTO.xml";
    EXPECT_EQ(resultado.evento, esperado);
    ASSERT_EQ(sefin.eventos().size(), 1u);
    // The saved file must equal, byte for byte, the event XML the fake filed.
    EXPECT_EQ(ler_arquivo(resultado.evento), sefin.eventos().front().evento_xml);
    EXPECT_EQ(resultado.pdf, gerar_pdf_danfse::caminho_pdf_ao_lado(nota.arquivo));
    // The watermark is derived from the saved event for this note's key.
    EXPECT_EQ(gerar_pdf_danfse::marca_dagua_do_evento(resultado.evento, nota.chave), "CANCELADA");

    const auto registro = entrada(nota.chave);
    EXPECT_EQ(registro["situacao"], "cancelada");
    EXPECT_EQ(registro["numero"], nota.numero) << "os campos da emissão ficam";
    // The entry keeps its emission fields and gains a "cancelamento" object with reason, text,
    // file and moment; the overall state lives only in the top-level "situacao".
    const auto& cancelamento = registro["cancelamento"];
    EXPECT_EQ(cancelamento["motivo"], "1");
    EXPECT_EQ(cancelamento["texto"], TEXTO);
    EXPECT_EQ(cancelamento["arquivo"], utils::texto_utf8(resultado.evento));
    EXPECT_TRUE(cancelamento.contains("momento"));
    EXPECT_FALSE(cancelamento.contains("situacao"));

    // A second cancel is refused locally, so the event send count stays at one.
    EXPECT_THROW(cancelar(nota.chave), ErroValidacao) << "já cancelada: nada vai ao sistema nacional";
    EXPECT_EQ(envios_de_evento(), 1u);
}

TEST_F(CancelarNota, NotaCanceladaPodeSerEmitidaDeNovo)
{
    const auto nota = emitida();
    // Before cancelling, the same note data matches an already issued note and is flagged
    // "duplicada".
    const auto bloqueada = lote::situacao_inicial(nota.nota, false, motor::ja_emitidas(empresa_ativa(), false));
    EXPECT_EQ(bloqueada.situacao, "duplicada");

    ASSERT_EQ(cancelar(nota.chave).situacao, "cancelada");
    // After cancelling, the note no longer counts among those already issued, so the same data
    // passes and issues again.
    const auto livre = lote::situacao_inicial(nota.nota, false, motor::ja_emitidas(empresa_ativa(), false));
    EXPECT_EQ(livre.situacao, "ok") << livre.texto;
    EXPECT_EQ(emitir({nota.nota}).resultados.front().situacao, "emitida");
}

TEST_F(CancelarNota, PedidoInvalidoNaoVaiAoSistemaNacional)
{
    const auto nota = emitida();
    struct Caso {
        std::string motivo;
        std::string texto;
    };
    // Cases: reason "3" with a valid text, a too-short text, 256 characters, and a text of only
    // spaces. Each must throw before any request.
    for (const Caso& caso : {Caso{"3", TEXTO}, Caso{"1", "Muito curto."}, Caso{"9", std::string(256, 'x')},
                             Caso{"2", "      Só espaços     "}}) {
        SCOPED_TRACE(caso.motivo + " / " + caso.texto);
        EXPECT_THROW(cancelar(nota.chave, caso.motivo, caso.texto), ErroValidacao);
    }
    // A key of fifty nines that is absent from the history is refused without a request.
    EXPECT_THROW(cancelar(std::string(50, '9')), ErroValidacao) << "nota fora do histórico";
    EXPECT_EQ(envios_de_evento(), 0u);
    // Fifteen characters with accents (more bytes than characters) are enough.
    EXPECT_EQ(cancelar(nota.chave, "9", "Serviço não foi").situacao, "cancelada");
}

TEST_F(CancelarNota, PrazoVencidoMostraCodigoTextoEOCaminhoDaAnaliseFiscal)
{
    const auto nota = emitida();
    // The fake is told the deadline passed, so its answer is a rejection carrying E0835.
    sefin.expirar_prazo_de_cancelamento(nota.chave);
    const auto resultado = cancelar(nota.chave);
    EXPECT_EQ(resultado.situacao, "rejeitada");
    // The message must carry the code, the fake's text, the quoted name of the fiscal-analysis
    // request and a pointer to the national portal.
    for (const char* trecho : {"E0835", "O prazo para o cancelamento expirou",
                               "\"Solicitação de análise fiscal para cancelamento\"", "portal nacional"})
        EXPECT_NE(resultado.texto.find(trecho), std::string::npos) << trecho << "\n" << resultado.texto;
    // A rejection leaves the entry "emitida" with no cancellation data and writes no event file.
    const auto registro = entrada(nota.chave);
    EXPECT_EQ(registro["situacao"], "emitida");
    EXPECT_FALSE(registro.contains("cancelamento"));
    EXPECT_TRUE(resultado.evento.empty());
}

TEST_F(CancelarNota, EnvioInterrompidoEConsultadoNuncaReenviado)
{
    const auto nota = emitida();
    // The event is filed and only the answer is lost; the lookup that follows finds it, so the
    // result is "cancelada" after exactly one send.
    derrubar_envio_do_evento(nota.chave, true);
    const auto resultado = cancelar(nota.chave);
    EXPECT_EQ(resultado.situacao, "cancelada") << resultado.texto;
    EXPECT_EQ(envios_de_evento(), 1u);
    EXPECT_EQ(entrada(nota.chave)["situacao"], "cancelada");
    EXPECT_TRUE(std::filesystem::is_regular_file(resultado.evento));
}

TEST_F(CancelarNota, IncertezaFicaNoHistoricoEAConsultaResolveSemReenviar)
{
    const auto nota = emitida();
    derrubar_envio_do_evento(nota.chave, true);
    derrubar_consulta_do_evento(nota.chave);
    // Send and lookup both fail, so nothing can tell whether the event was filed.
    const auto incerto = cancelar(nota.chave);
    EXPECT_EQ(incerto.situacao, "incerta") << incerto.texto;
    const auto registro = entrada(nota.chave);
    EXPECT_EQ(registro["situacao"], "emitida");
    // The entry stays "emitida", carrying the first request's cancellation data, and is marked
    // uncertain.
    EXPECT_TRUE(lote::cancelamento_incerto(registro));
    EXPECT_EQ(registro["cancelamento"]["motivo"], "1");

    // Asking again only looks it up: the first request was registered.
    const auto de_novo = cancelar(nota.chave, "9", "Outro texto qualquer aqui.");
    EXPECT_EQ(de_novo.situacao, "cancelada") << de_novo.texto;
    EXPECT_EQ(envios_de_evento(), 1u);
    // The stored justification is the first request's, not the one passed on the retry.
    EXPECT_EQ(entrada(nota.chave)["cancelamento"]["texto"], TEXTO);
}

TEST_F(CancelarNota, ConferenciaDizQuandoOCancelamentoNaoFoiRegistrado)
{
    const auto nota = emitida();
    // This time the fake files nothing before dropping the connection.
    derrubar_envio_do_evento(nota.chave, false);
    derrubar_consulta_do_evento(nota.chave);
    ASSERT_EQ(cancelar(nota.chave).situacao, "incerta");

    // The explicit check queries the events, finds none, reports "rejeitada" with a "NÃO foi
    // registrado" message, and clears the uncertain mark from the entry.
    const auto conferido = lote::conferir_cancelamento(empresa_ativa(), config, nota.chave, conexao());
    EXPECT_EQ(conferido.situacao, "rejeitada");
    EXPECT_NE(conferido.texto.find("NÃO foi registrado"), std::string::npos) << conferido.texto;
    const auto registro = entrada(nota.chave);
    EXPECT_EQ(registro["situacao"], "emitida");
    EXPECT_FALSE(registro.contains("cancelamento"));
    EXPECT_TRUE(sefin.eventos().empty());
}

TEST_F(CancelarNota, VerificacaoDasIncertasTambemResolveOCancelamento)
{
    const auto nota = emitida("ALFA LTDA");
    derrubar_envio_do_evento(nota.chave, true);
    derrubar_consulta_do_evento(nota.chave);
    ASSERT_EQ(cancelar(nota.chave).situacao, "incerta");

    // The sweep over uncertain items also settles cancellations; each line is prefixed with the
    // taker's name.
    const auto textos = lote::verificar_incertas(empresa_ativa(), config, conexao());
    EXPECT_EQ(textos, std::vector<std::string>{"ALFA LTDA: NFS-e nº " + nota.numero + " cancelada."});
    EXPECT_EQ(entrada(nota.chave)["situacao"], "cancelada");
    EXPECT_EQ(envios_de_evento(), 1u);
}

// An answer to a cancellation is filed only when it is this note's event of
// the type asked for; otherwise the cancellation stays uncertain with a sentence.
TEST_F(CancelarNota, RespostaQueNaoEOEventoDestaNotaFicaIncerta)
{
    const auto nota = emitida("ALFA LTDA");
    const auto outra = emitida("BETA LTDA", 900);
    ASSERT_EQ(cancelar(outra.chave).situacao, "cancelada");
    // A genuine event, but for the other note, is reused as a wrong answer for this one.
    const std::string evento_da_outra = sefin.eventos().at(0).evento_xml;
    const struct {
        std::string evento;
        std::string diz;
    } respostas[] = {
        {evento_da_outra, "o evento recebido é de outra nota"},
        {R"(<?xml version="1.0"?><html><body>ok</body></html>)", "a resposta não é um documento de evento"},
    };
    for (const auto& resposta : respostas) {
        // The fake answers the POST with 201 and a gzip+base64 event body, so the answer arrives
        // but must be checked against this note's key and the event type.
        sefin.roteirizar("POST", "/SefinNacional/nfse/" + nota.chave + "/eventos",
                         {201, json{{"eventoXmlGZipB64", motor::gzip_base64(resposta.evento)}}.dump()});
        const auto resultado = cancelar(nota.chave);
        EXPECT_EQ(resultado.situacao, "incerta") << resultado.texto;
        EXPECT_NE(resultado.texto.find(resposta.diz), std::string::npos) << resultado.texto;
        const auto registro = entrada(nota.chave);
        EXPECT_EQ(registro["situacao"], "emitida");
        EXPECT_TRUE(lote::cancelamento_incerto(registro));
        EXPECT_TRUE(resultado.evento.empty());
        // The events query (nothing registered) settles it before the next request.
        ASSERT_EQ(lote::conferir_cancelamento(empresa_ativa(), config, nota.chave, conexao()).situacao, "rejeitada");
    }
}

// Reuses the cancellation fixture's helpers for replacement tests.
class SubstituirNota : public CancelarNota {};

// A replacement whose answer was lost, settled later, settles the note it replaced.
TEST_F(SubstituirNota, SubstitutaIncertaConferidaMarcaAAntiga)
{
    const auto antiga = emitida();
    auto substituta = antiga.nota;
    substituta[motor::CAMPO_CHAVE_SUBSTITUIDA] = antiga.chave;
    substituta[motor::CAMPO_MOTIVO_SUBSTITUICAO] = "99";
    substituta[motor::CAMPO_TEXTO_SUBSTITUICAO] = "Descrição do serviço corrigida."; // "Outros" needs its text
    RespostaFalsa perdida;
    perdida.derrubar = true;
    perdida.comportamento_padrao = true;
    // The emission POST is carried out by the fake but its answer is dropped.
    sefin.roteirizar("POST", "/SefinNacional/nfse", perdida);
    sefin.roteirizar("GET", "/SefinNacional/dps/", {404, R"({"erro":{"codigo":"E2220"}})"}); // the last-number search
    // A second scripted answer on the same path, an HTML 503, keeps the lost emission from being
    // settled at once, so it ends "incerta".
    sefin.roteirizar("GET", "/SefinNacional/dps/", {503, "<html>fora</html>", "text/html"});
    ASSERT_EQ(emitir({substituta}).resultados.front().situacao, "incerta");
    // The replaced note is left untouched while the replacement is uncertain.
    EXPECT_EQ(entrada(antiga.chave)["situacao"], "emitida");

    const auto textos = lote::verificar_incertas(empresa_ativa(), config, conexao());
    ASSERT_EQ(textos.size(), 1u);
    EXPECT_TRUE(textos[0].starts_with("ALFA LTDA: FOI emitida")) << textos[0];
    // The fake records which new key replaced the old one; the history must link both ways to that
    // key.
    const std::string nova = sefin.substituidas().at(antiga.chave);
    const auto velha = entrada(antiga.chave);
    EXPECT_EQ(velha["situacao"], "substituida");
    EXPECT_EQ(velha["substituida_por"], nova);
    EXPECT_EQ(entrada(nova)["substitui"], antiga.chave);
    EXPECT_THROW(cancelar(antiga.chave), ErroValidacao) << "no cancellation offered for a replaced note";
}

TEST_F(SubstituirNota, NotaParaSubstituirTrazOsCamposDoFormulario)
{
    auto original = nota_lote(2, "ALFA LTDA", 1234.5);
    original["iss_retido"] = true;
    original["aliquota"] = 2.5;
    const auto nota = emitir({original}).resultados.front();
    // The form is rebuilt from the history entry: 1234.5 becomes "1234,50", 2.5 becomes "2,50", a
    // withheld tax becomes "S", and the key being replaced is included.
    const auto campos = lote::nota_para_substituir(empresa_ativa(), entrada(nota.chave));
    const json esperado{{"documento", "33000167000101"},
                        {"nome", "ALFA LTDA"},
                        {"cep", ""},
                        {"numero", ""},
                        {"complemento", ""},
                        {"ctribnac", "010101"},
                        {"nbs", "115013000"},
                        {"descricao", "Consultoria da linha 2"},
                        {"valor", "1234,50"},
                        {"aliquota", "2,50"},
                        {"competencia", "01/10/2026"},
                        {"email", ""},
                        {"iss_retido", "S"},
                        {std::string(motor::CAMPO_CHAVE_SUBSTITUIDA), nota.chave}};
    EXPECT_EQ(campos, esperado);

    // Without the note's XML file the form cannot be rebuilt and the call throws.
    std::filesystem::remove(nota.arquivo);
    EXPECT_THROW(lote::nota_para_substituir(empresa_ativa(), entrada(nota.chave)), ErroValidacao);
}

TEST_F(SubstituirNota, SubstitutaEmitidaMarcaAAntigaEADpsLevaOGrupoSubst)
{
    const auto antiga = emitida();
    auto substituta = antiga.nota; // the same taker, amount and description: not a duplicate
    substituta[motor::CAMPO_CHAVE_SUBSTITUIDA] = antiga.chave;
    substituta[motor::CAMPO_MOTIVO_SUBSTITUICAO] = "99";
    substituta[motor::CAMPO_TEXTO_SUBSTITUICAO] = "Descrição do serviço corrigida.";
    const auto nova = emitir({substituta}).resultados.front();
    ASSERT_EQ(nova.situacao, "emitida") << nova.texto;

    const auto dps = sefin.emitidas().back().dps_xml;
    const auto documento = motor::ler_xml_externo(dps);
    // An empty string from the schema check means the replacement DPS is valid under the new
    // layout.
    EXPECT_EQ(esquema_dps(motor::LEIAUTE_NOVO).validar(documento.get()), "");
    // The DPS must carry the subst group with the replaced key followed by the two-digit reason.
    EXPECT_NE(dps.find("<subst><chSubstda>" + antiga.chave + "</chSubstda><cMotivo>99</cMotivo>"), std::string::npos);
    EXPECT_EQ(sefin.substituidas().at(antiga.chave), nova.chave);

    const auto velha = entrada(antiga.chave);
    EXPECT_EQ(velha["situacao"], "substituida");
    EXPECT_EQ(velha["substituida_por"], nova.chave);
    EXPECT_EQ(entrada(nova.chave)["substitui"], antiga.chave);
    EXPECT_THROW(cancelar(antiga.chave), ErroValidacao);
}

TEST_F(SubstituirNota, NotaCanceladaNaoPodeSerSubstituida)
{
    const auto antiga = emitida();
    ASSERT_EQ(cancelar(antiga.chave).situacao, "cancelada");
    auto substituta = antiga.nota;
    substituta[motor::CAMPO_CHAVE_SUBSTITUIDA] = antiga.chave;
    substituta[motor::CAMPO_MOTIVO_SUBSTITUICAO] = "01";
    // The fake refuses to replace a cancelled note with E0046, and the text must tell the user to
    // issue a new note.
    const auto recusada = emitir({substituta}).resultados.front();
    EXPECT_EQ(recusada.situacao, "rejeitada");
    EXPECT_NE(recusada.texto.find("E0046"), std::string::npos) << recusada.texto;
    EXPECT_NE(recusada.texto.find("Emita uma nota nova"), std::string::npos) << recusada.texto;
}

TEST_F(SubstituirNota, MotivoInvalidoNaoEEnviado)
{
    const auto antiga = emitida();
    auto substituta = antiga.nota;
    substituta[motor::CAMPO_CHAVE_SUBSTITUIDA] = antiga.chave;
    // Reason "1" is one digit, where "01" and "99" pass; the replacement ends in "erro" and only
    // the original emission reaches the fake.
    substituta[motor::CAMPO_MOTIVO_SUBSTITUICAO] = "1";
    const auto resultado = emitir({substituta}).resultados.front();
    EXPECT_EQ(resultado.situacao, "erro");
    EXPECT_EQ(sefin.emitidas().size(), 1u);
}

class CancelarPeloCli : public CancelarNota {
protected:
    // lumeva-cli with the national addresses pointed at the fake; stdout only.
    SaidaSeparada rodar(const std::vector<std::string>& argumentos)
    {
        // The company config is saved first because the CLI runs as a separate process and reads
        // it from there.
        config_empresa::salvar(config, empresa_ativa());
        const auto servicos = sefin.servicos();
        // A services file points production and homologation at the fake, with its extra CA, and
        // allows production.
        const json ajustes{{"sefin_producao", servicos.sefin_producao},
                           {"sefin_homologacao", servicos.sefin_homologacao},
                           {"ca_adicional", servicos.ca_adicional.string()},
                           {"permitir_producao", true}};
        const auto arquivo = ambiente.raiz() / "servicos.json";
        escrever_arquivo(arquivo, ajustes.dump());
        // The environment variable is set only for the lifetime of this scope, which covers the
        // run below.
        const VariavelTemporaria apontar("LUMEVA_SERVICOS", arquivo.string());
        std::vector<std::string> linha{"cancelar"};
        linha.insert(linha.end(), argumentos.begin(), argumentos.end());
        return executar_separado(programa_do_build("lumeva-cli"), linha);
    }
};

TEST_F(CancelarPeloCli, UmaLinhaJsonEStatusDoResultado)
{
    const auto nota = emitida();
    sefin.expirar_prazo_de_cancelamento(nota.chave);
    const auto recusado = rodar({nota.chave, "--motivo", "2", "--texto", "Serviço não foi prestado."});
    // A rejection exits with 1 and still prints a JSON line carrying the situation and the code.
    EXPECT_EQ(recusado.status, 1);
    const auto linha_recusa = json::parse(recusado.saida);
    EXPECT_EQ(linha_recusa["situacao"], "rejeitada");
    EXPECT_NE(linha_recusa["texto"].get<std::string>().find("E0835"), std::string::npos);

    const auto outra = emitida("BETA LTDA", 900);
    const auto feito = rodar({outra.chave, "--motivo", "2", "--texto", "Serviço não foi prestado."});
    ASSERT_EQ(feito.status, 0) << feito.saida;
    // A success exits with 0 and prints exactly one newline-terminated JSON line.
    EXPECT_EQ(std::count(feito.saida.begin(), feito.saida.end(), '\n'), 1);
    const auto linha = json::parse(feito.saida);
    EXPECT_EQ(linha["chave"], outra.chave);
    EXPECT_EQ(linha["situacao"], "cancelada");
    EXPECT_TRUE(std::filesystem::is_regular_file(utils::caminho_utf8(linha["evento"].get<std::string>())));
    EXPECT_EQ(entrada(outra.chave)["cancelamento"]["motivo"], "2");

    // Without --texto the command is a usage error and exits with 2.
    EXPECT_EQ(rodar({outra.chave, "--motivo", "2"}).status, 2) << "sem justificativa: uso";
}

} // namespace
} // namespace lumeva::teste
