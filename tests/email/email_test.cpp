// E-mailing issued notes: notes issued against the fake national API, sent
// to the tests' own SMTP server (aiosmtpd), and every received message read
// back with Python's MIME parser.

#include "email/email.hpp"

#include "batch/comum_lote.hpp"
#include "danfse/gerar_pdf_danfse.hpp"
#include "support/ambiente.hpp"
#include "support/smtp_local.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace lumeva::teste {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view REMETENTE = "notas@escritorio-teste.com.br";
// A taker name with accented letters, used to check that names survive into the body and into
// attachment names.
constexpr std::string_view TOMADOR_ACENTUADO = "JOSÉ ÁVILA SERVIÇOS LTDA";

// Issues notes against the fake national service, queues them, and sends them through
// email::enviar to a local SMTP server that each test creates itself.
class EnvioDeEmail : public EmpresaNoFalso {
protected:
    void SetUp() override
    {
        // Skipped without aiosmtpd, before the base setup issues anything.
        if (!ServidorSmtpLocal::disponivel())
            GTEST_SKIP() << "sem python3-aiosmtpd";
        EmpresaNoFalso::SetUp();
    }

    // Settings aimed at the given local server: its port and its CA file, no pause between
    // messages (intervalo 0), and time-outs of 3 s and 5 s.
    email::ConfiguracaoEmail configuracao(const ServidorSmtpLocal& servidor) const
    {
        email::ConfiguracaoEmail c;
        c.servidor = "127.0.0.1";
        c.porta = servidor.porta();
        c.usuario = std::string(USUARIO_SMTP);
        c.senha = std::string(SENHA_SMTP);
        c.remetente = std::string(REMETENTE);
        c.nome = "Escritório Contábil Teste";
        c.ca = servidor.ca();
        c.intervalo = 0ms;
        c.prazos = {3000ms, 5000ms};
        return c;
    }

    // Notes issued against the fake; each taker's address as given.
    lote::ResultadoLote emitir_com_enderecos(const std::vector<std::pair<std::string, std::string>>& nomes_e_emails)
    {
        std::vector<motor::Nota> notas;
        int linha = 1;
        for (const auto& [nome, endereco] : nomes_e_emails) {
            // Rows are numbered from 1 and each value is 100 plus the row number, so the first
            // note is worth 101,00, which the body check relies on.
            auto nota = nota_lote(linha, nome, 100.0 + linha);
            nota["email"] = endereco;
            notas.push_back(nota);
            ++linha;
        }
        return emitir(notas);
    }

    // Sends with only the configuration set in OpcoesEnvio.
    std::vector<email::ResultadoEmail> enviar(const std::vector<email::PedidoEnvio>& pedidos,
                                              const email::ConfiguracaoEmail& c)
    {
        email::OpcoesEnvio opcoes;
        opcoes.configuracao = c;
        return email::enviar(empresa_ativa(), config, pedidos, opcoes);
    }

    // Searches the history linearly by entry id. When nothing matches, it records a test failure
    // and returns an empty record.
    motor::RegistroHistorico entrada(const std::string& id) const
    {
        for (auto& e : motor::carregar_historico(empresa_ativa()))
            if (motor::id_da_entrada(e) == id)
                return e;
        ADD_FAILURE() << "sem a entrada " << id;
        return {};
    }
};

TEST_F(EnvioDeEmail, MensagemChegaComAnexosIdenticosENomesAcentuados)
{
    ServidorSmtpLocal servidor(ambiente.raiz() / "smtp");
    const auto lote_emitido =
        emitir_com_enderecos({{std::string(TOMADOR_ACENTUADO), "tomador@cliente-teste.com.br"}, {"SEM EMAIL", ""}});
    ASSERT_EQ(lote_emitido.resultados.at(0).situacao, "emitida");

    // Only notes with an address are queued; the one without an address is counted in
    // sem_endereco.
    const auto fila = email::enfileirar(empresa_ativa(), lote_emitido.resultados, false);
    ASSERT_EQ(fila.pedidos.size(), 1u);
    EXPECT_EQ(fila.sem_endereco, 1u);

    auto c = configuracao(servidor);
    // A copy to the company and a separate Reply-To are set, to check where each ends up in the
    // received message.
    c.copia_para_empresa = true;
    c.endereco_empresa = "copia@escritorio-teste.com.br";
    c.responder_para = "atendimento@escritorio-teste.com.br";
    const auto resultados = enviar(fila.pedidos, c);
    ASSERT_EQ(resultados.size(), 1u);
    ASSERT_EQ(resultados[0].situacao, "enviado") << resultados[0].texto;
    // Waits up to 5 s for the server to hold one message before reading it.
    ASSERT_TRUE(servidor.esperar(1, 5s));

    const auto recebida = ler_mensagem(servidor.recebidas().at(0));
    const auto& nota = lote_emitido.resultados[0];
    EXPECT_EQ(recebida["assunto"], "NFS-e nº " + nota.numero + " — EMPRESA DE TESTE LTDA");
    EXPECT_TRUE(recebida["data_valida"].get<bool>()) << recebida["data"];
    // The Message-ID the sender reports is the one in the message, and its domain is the sender's.
    EXPECT_EQ(recebida["message_id"], resultados[0].message_id);
    EXPECT_TRUE(recebida["message_id"].get<std::string>().ends_with("@escritorio-teste.com.br>"));
    EXPECT_EQ(recebida["mime_version"], "1.0");
    EXPECT_EQ(recebida["tipo"], "multipart/mixed");
    EXPECT_EQ(recebida["de"], "Escritório Contábil Teste <notas@escritorio-teste.com.br>");
    EXPECT_EQ(recebida["para"], "tomador@cliente-teste.com.br");
    EXPECT_EQ(recebida["responder_para"], "atendimento@escritorio-teste.com.br");
    // The MIME parser found no defects in the message.
    EXPECT_EQ(recebida["defeitos"], nlohmann::json::array());
    // The copy goes in the envelope only: the taker never sees it.
    EXPECT_EQ(recebida["envelope"]["para"],
              nlohmann::json::array({"tomador@cliente-teste.com.br", "copia@escritorio-teste.com.br"}));
    // The body must name the taker and the 101,00 value of row 1. It must also give the competence
    // and the public query link built from the note's key.
    const std::string corpo = recebida["textos"].at(0);
    EXPECT_NE(corpo.find("Prezado(a) " + std::string(TOMADOR_ACENTUADO)), std::string::npos) << corpo;
    EXPECT_NE(corpo.find("R$ 101,00"), std::string::npos) << corpo;
    EXPECT_NE(corpo.find("competência 10/2026"), std::string::npos) << corpo;
    EXPECT_NE(corpo.find(email::link_da_consulta(nota.chave)), std::string::npos) << corpo;

    // PDF and XML, named as their files are, byte for byte.
    const auto xml = nota.arquivo;
    // The PDF lies next to the XML file. The attachments come in that order, PDF first and then
    // XML.
    const auto pdf = gerar_pdf_danfse::caminho_pdf_ao_lado(xml);
    ASSERT_EQ(recebida["anexos"].size(), 2u);
    const std::vector<std::filesystem::path> esperados{pdf, xml};
    for (std::size_t i = 0; i < esperados.size(); ++i) {
        const auto& anexo = recebida["anexos"][i];
        EXPECT_EQ(anexo["nome"], utils::texto_utf8(esperados[i].filename()));
        // Each attachment is saved by the reader and compared byte for byte with the file on disk.
        EXPECT_EQ(ler_arquivo(anexo["arquivo"].get<std::string>()), ler_arquivo(esperados[i])) << anexo["nome"];
    }
    EXPECT_EQ(recebida["anexos"][0]["tipo"], "application/pdf");

    // The history entry records the e-mail state and the Message-ID, while the note's own
    // situation stays "emitida".
    const auto enviada = entrada(fila.pedidos[0].id_entrada);
    EXPECT_EQ(email::estado_do_email(enviada), "enviado");
    EXPECT_EQ(enviada["email"]["message_id"], resultados[0].message_id);
    EXPECT_EQ(enviada["situacao"], "emitida");
    // The one without an address is issued as always, its e-mail "sem endereço".
    const auto sem = motor::entrada_da_nota(empresa_ativa(), lote_emitido.resultados[1].chave, false);
    ASSERT_TRUE(sem);
    EXPECT_EQ(email::texto_do_email(*sem), "sem endereço");
    // Nothing is left pending: the sent note is done, and the one without an address was never
    // queued.
    EXPECT_TRUE(email::pendentes(empresa_ativa()).empty());
}

TEST_F(EnvioDeEmail, TesteSobreSslMostraARespostaDoServidor)
{
    // The server speaks TLS from the first byte, matching Seguranca::ssl.
    ServidorSmtpLocal servidor(ambiente.raiz() / "smtp", {.ssl = true});
    auto c = configuracao(servidor);
    c.seguranca = email::Seguranca::ssl;
    c.endereco_empresa = "financeiro@empresa-teste.com.br";
    // enviar_teste returns the server's reply text, which must name the company address and
    // contain the 250 acceptance code.
    const std::string resposta = email::enviar_teste(c, "EMPRESA DE TESTE LTDA");
    EXPECT_NE(resposta.find("financeiro@empresa-teste.com.br"), std::string::npos) << resposta;
    EXPECT_NE(resposta.find("250"), std::string::npos) << resposta;
    ASSERT_TRUE(servidor.esperar(1, 5s));
    EXPECT_EQ(ler_mensagem(servidor.recebidas().at(0))["assunto"], "E-mail de teste do Lumeva — EMPRESA DE TESTE LTDA");
}

// One failure scenario. It holds the phrase the result must contain, the options for the local
// server, the recipient, whether to use a wrong password, and which port the client is given.
struct CasoDeFalha {
    const char* nome;
    std::string_view frase;
    OpcoesSmtp servidor{};
    std::string para = "tomador@cliente-teste.com.br";
    bool senha_errada = false;
    // aberto uses the local server's own port, fechado a port from porta_fechada(), and mudo the
    // port of a PortaMuda.
    enum { aberto, fechado, mudo } porta = aberto;
};

TEST_F(EnvioDeEmail, CadaFalhaDaSuaFraseENaoMexeNaNota)
{
    const auto lote_emitido = emitir_com_enderecos({{"CLIENTE", "tomador@cliente-teste.com.br"}});
    const auto& nota = lote_emitido.resultados.at(0);
    ASSERT_EQ(nota.situacao, "emitida");
    // The XML and the PDF are read before the failures, to prove that no case alters them.
    const auto xml_antes = ler_arquivo(nota.arquivo);
    const auto pdf_antes = ler_arquivo(gerar_pdf_danfse::caminho_pdf_ao_lado(nota.arquivo));
    const auto fila = email::enfileirar(empresa_ativa(), lote_emitido.resultados, false);
    ASSERT_EQ(fila.pedidos.size(), 1u);
    const std::string id = fila.pedidos[0].id_entrada;
    const auto situacao_antes = entrada(id)["situacao"];

    // The refused-recipient and full-mailbox cases differ from a normal send only by their
    // recipient address. The certificate case only switches the server's authority.
    const CasoDeFalha casos[] = {
        {.nome = "senha errada", .frase = "recusou o usuário ou a senha (535)", .senha_errada = true},
        {.nome = "destinatário recusado", .frase = "recusou o endereço do destinatário (recusado@cliente-teste.com.br): 550",
         .para = "recusado@cliente-teste.com.br"},
        {.nome = "caixa cheia", .frase = "está cheia", .para = "cheia@cliente-teste.com.br"},
        {.nome = "servidor fora do ar", .frase = "Não consegui conectar ao servidor de e-mail", .porta = CasoDeFalha::fechado},
        {.nome = "certificado de outra CA", .frase = "o certificado do servidor de e-mail 127.0.0.1 não foi reconhecido",
         .servidor = {.outra_autoridade = true}},
        {.nome = "servidor que não responde", .frase = "não respondeu dentro do prazo", .porta = CasoDeFalha::mudo},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Each case gets its own server folder, so its list of received messages starts empty.
        const auto pasta = ambiente.raiz() / ("smtp " + std::string(caso.nome));
        std::optional<ServidorSmtpLocal> servidor;
        std::optional<PortaMuda> muda;
        // The server is started even when the client is sent to a closed or mute port, so the
        // check that it received nothing still applies.
        auto c = configuracao(servidor.emplace(pasta, caso.servidor));
        if (caso.porta == CasoDeFalha::fechado)
            c.porta = porta_fechada();
        if (caso.porta == CasoDeFalha::mudo)
            c.porta = muda.emplace().porta();
        if (caso.senha_errada)
            c.senha = "outra";
        // Short time-outs keep the mute-port case to about 1.5 s.
        c.prazos = {1500ms, 1500ms};

        // Sends one request built directly from the entry id and the case's recipient, bypassing
        // the queue.
        const auto resultados = enviar({{id, {caso.para}}}, c);
        ASSERT_EQ(resultados.size(), 1u);
        EXPECT_EQ(resultados[0].situacao, "falhou");
        EXPECT_NE(resultados[0].texto.find(caso.frase), std::string::npos) << resultados[0].texto;
        EXPECT_TRUE(servidor->recebidas().empty());

        // After a failure only the e-mail part of the entry changes. The detail equals the
        // returned text, while the situation, key, signature in ja_emitidas, XML and PDF stay as
        // before.
        const auto depois = entrada(id);
        EXPECT_EQ(email::estado_do_email(depois), "falhou");
        EXPECT_EQ(depois["email"]["detalhe"], resultados[0].texto);
        EXPECT_EQ(depois["situacao"], situacao_antes);
        EXPECT_EQ(depois["chave"], nota.chave);
        EXPECT_TRUE(motor::ja_emitidas(empresa_ativa(), false).contains(depois["assinatura"].get<std::string>()));
        EXPECT_EQ(ler_arquivo(nota.arquivo), xml_antes);
        EXPECT_EQ(ler_arquivo(gerar_pdf_danfse::caminho_pdf_ao_lado(nota.arquivo)), pdf_antes);
    }
    // A failed message is pending again, and goes once the server takes it.
    ASSERT_EQ(email::pendentes(empresa_ativa()).size(), 1u);
    // A fresh server that accepts messages proves the failed entry is still pending and can be
    // sent.
    ServidorSmtpLocal bom(ambiente.raiz() / "smtp bom");
    const auto resultados = enviar(email::pendentes(empresa_ativa()), configuracao(bom));
    EXPECT_EQ(resultados.at(0).situacao, "enviado") << resultados[0].texto;
}

TEST_F(EnvioDeEmail, FalhaDoServidorParaOLoteEDeixaOsOutrosPendentes)
{
    ServidorSmtpLocal servidor(ambiente.raiz() / "smtp");
    const auto lote_emitido =
        emitir_com_enderecos({{"A", "a@cliente-teste.com.br"}, {"B", "b@cliente-teste.com.br"}});
    const auto fila = email::enfileirar(empresa_ativa(), lote_emitido.resultados, false);
    ASSERT_EQ(fila.pedidos.size(), 2u);
    auto c = configuracao(servidor);
    // A wrong password fails at login, which would fail every message on that server.
    c.senha = "errada";
    const auto resultados = enviar(fila.pedidos, c);
    ASSERT_EQ(resultados.size(), 2u);
    EXPECT_EQ(resultados[0].situacao, "falhou");
    // The second message is not tried. It stays pending, with a text that is "Não enviado: "
    // followed by the first failure's reason.
    EXPECT_EQ(resultados[1].situacao, "pendente");
    EXPECT_TRUE(resultados[1].texto.starts_with("Não enviado: O servidor de e-mail recusou o usuário ou a senha"))
        << resultados[1].texto;
    EXPECT_EQ(email::estado_do_email(entrada(fila.pedidos[1].id_entrada)), "pendente");
}

TEST_F(EnvioDeEmail, NotaCanceladaVaiComoAvisoComPdfMarcadoEEvento)
{
    ServidorSmtpLocal servidor(ambiente.raiz() / "smtp");
    const auto lote_emitido = emitir_com_enderecos({{"CLIENTE", "tomador@cliente-teste.com.br"}});
    const auto& nota = lote_emitido.resultados.at(0);
    // Cancels the note through the fake before e-mailing it.
    const auto cancelado = lote::cancelar_nota(empresa_ativa(), config,
                                               {nota.chave, "1", "Erro na emissão da nota de teste"}, conexao());
    ASSERT_EQ(cancelado.situacao, "cancelada") << cancelado.texto;

    // pedidos_das_notas picks notes by their number, here the cancelled one.
    const auto pedidos = email::pedidos_das_notas(empresa_ativa(), {nota.numero}, false);
    const auto resultados = enviar(pedidos, configuracao(servidor));
    ASSERT_EQ(resultados.at(0).situacao, "enviado") << resultados[0].texto;
    const auto recebida = ler_mensagem(servidor.recebidas().at(0));
    EXPECT_EQ(recebida["assunto"], "Aviso: NFS-e nº " + nota.numero + " cancelada — EMPRESA DE TESTE LTDA");
    // Three attachments: the first is byte-identical to the PDF cancelar_nota produced and the
    // last to its cancellation event.
    ASSERT_EQ(recebida["anexos"].size(), 3u);
    EXPECT_EQ(ler_arquivo(recebida["anexos"][0]["arquivo"].get<std::string>()), ler_arquivo(cancelado.pdf));
    EXPECT_EQ(ler_arquivo(recebida["anexos"][2]["arquivo"].get<std::string>()), ler_arquivo(cancelado.evento));
}

#ifndef _WIN32
// lumeva-cli enviar-email, started and killed like a scheduled run the machine lost.
class ProcessoCli {
public:
    // Forks. The child builds argv with the program path first, silences standard output and
    // replaces itself with lumeva-cli; if execv returns, it exits with 127. The parent keeps the
    // child's pid.
    explicit ProcessoCli(const std::vector<std::string>& argumentos)
    {
        processo_ = ::fork();
        if (processo_ == 0) {
            const auto cli = (utils::pasta_do_executavel() / "lumeva-cli").string();
            std::vector<std::string> todos{cli};
            todos.insert(todos.end(), argumentos.begin(), argumentos.end());
            std::vector<char*> argv;
            for (auto& a : todos)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            // Standard output goes to /dev/null so the child's JSON lines do not mix into the
            // test's output.
            std::freopen("/dev/null", "w", stdout);
            ::execv(cli.c_str(), argv.data());
            ::_exit(127);
        }
    }
    // Sends SIGKILL, which gives the program no chance to record anything, then reaps it with
    // waitpid. The pid is reset so the destructor does not kill again.
    void matar()
    {
        ::kill(processo_, SIGKILL);
        int status = 0;
        ::waitpid(processo_, &status, 0);
        processo_ = -1;
    }
    // Kills a child that is still running when the object goes out of scope, for example after a
    // failed assertion.
    ~ProcessoCli()
    {
        // processo_ is -1 after matar() and when fork failed, so neither case sends a signal.
        if (processo_ > 0)
            matar();
    }

private:
    pid_t processo_ = -1;
};

TEST_F(EnvioDeEmail, MortoNoMeioDoEnvioNadaSaiDuasVezesSemPedido)
{
    // The server holds its 250 a second: the kill lands while a message is in flight.
    ServidorSmtpLocal servidor(ambiente.raiz() / "smtp", {.demora = 1000ms});
    const auto lote_emitido = emitir_com_enderecos(
        {{"A", "a@cliente-teste.com.br"}, {"B", "b@cliente-teste.com.br"}, {"C", "c@cliente-teste.com.br"}});
    const auto fila = email::enfileirar(empresa_ativa(), lote_emitido.resultados, false);
    ASSERT_EQ(fila.pedidos.size(), 3u);
    // The settings are stored in the company record, because the child process reads them from
    // there.
    email::configurar(empresa_ativa(), configuracao(servidor), true);

    {
        ProcessoCli cli({"enviar-email", "--pendentes"});
        // Waits up to 20 s for the first message to reach the server, then kills the child before
        // it can record the answer.
        ASSERT_TRUE(servidor.esperar(1, 20s));
        cli.matar();
    }
    const auto primeira = entrada(fila.pedidos[0].id_entrada);
    // A message that may or may not have left is marked "talvez enviado" rather than pending.
    EXPECT_EQ(email::texto_do_email(primeira), "talvez enviado");

    // A later run sends the others and leaves the one that may have gone.
    const auto depois = executar_programa(utils::pasta_do_executavel() / "lumeva-cli", {"enviar-email", "--pendentes"});
    // The second run must finish with exit 0 without resending the uncertain message.
    EXPECT_EQ(depois.status, 0) << depois.texto;
    ASSERT_TRUE(servidor.esperar(3, 10s));
    // A short pause lets any unexpected extra message arrive before the count.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(servidor.recebidas().size(), 3u);
    std::set<std::string> ids;
    std::vector<nlohmann::json> lidas;
    for (const auto& eml : servidor.recebidas()) {
        lidas.push_back(ler_mensagem(eml));
        ids.insert(lidas.back()["message_id"].get<std::string>());
    }
    // Three distinct Message-IDs show that no message was delivered twice.
    EXPECT_EQ(ids.size(), 3u);
    // One run, one connection.
    EXPECT_EQ(lidas[1]["envelope"]["conexao"], lidas[2]["envelope"]["conexao"]);
    EXPECT_NE(lidas[0]["envelope"]["conexao"], lidas[1]["envelope"]["conexao"]);
    // The uncertain entry is still uncertain after the second run.
    EXPECT_EQ(email::texto_do_email(entrada(fila.pedidos[0].id_entrada)), "talvez enviado");

    // Asked for, it goes again under the same Message-ID, so the taker's mail program can tell.
    const auto pedido = executar_programa(utils::pasta_do_executavel() / "lumeva-cli",
                                          {"enviar-email", "--nota", lote_emitido.resultados[0].numero});
    EXPECT_EQ(pedido.status, 0) << pedido.texto;
    ASSERT_TRUE(servidor.esperar(4, 10s));
    // The explicit resend reuses the Message-ID recorded for the uncertain message, and the entry
    // then becomes "enviado".
    EXPECT_EQ(ler_mensagem(servidor.recebidas().at(3))["message_id"], primeira["email"]["message_id"]);
    EXPECT_EQ(email::estado_do_email(entrada(fila.pedidos[0].id_entrada)), "enviado");
}
#endif

} // namespace
} // namespace lumeva::teste
