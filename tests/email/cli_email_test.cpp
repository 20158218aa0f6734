// lumeva-cli configurar-email, enviar-email and emitir --enviar-email, as a
// scheduled run of an office uses them.

#include "email/email.hpp"

#include "batch/comum_lote.hpp"
#include "support/smtp_local.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace lumeva::teste {
namespace {

using namespace std::chrono_literals;

// Result of one lumeva-cli run. Status stays -1 until the run fills it, each standard-output line
// is held parsed as JSON, and standard error is kept as raw text to show in failure messages.
struct Saida {
    int status = -1;
    std::vector<json> linhas;
    std::string erros;
};

// Runs the real lumeva-cli binary as a shell command against the fake national service and a local
// SMTP server. The commands are checked only through their exit codes, their JSON output lines and
// what the server receives.
class EmailPelaLinhaDeComando : public EmpresaNoFalso {
protected:
    void SetUp() override
    {
        // The local SMTP server needs python3-aiosmtpd, so the test is skipped before the base
        // setup creates the company.
        if (!ServidorSmtpLocal::disponivel())
            GTEST_SKIP() << "sem python3-aiosmtpd";
        EmpresaNoFalso::SetUp();
        // The child process reads LUMEVA_SERVICOS, so the variable points at a services file
        // written for the fake. It is held in an optional so it is set only after the base setup
        // has made the environment root.
        servicos_.emplace("LUMEVA_SERVICOS", escrever_servicos_cli(ambiente.raiz(), sefin).string());
        // One SMTP server per test, under the test's own root, is shared by every command the test
        // runs.
        servidor_.emplace(ambiente.raiz() / "smtp");
    }

    // `entrada` goes to the command's standard input.
    Saida executar(const std::vector<std::string>& argumentos, const std::string& entrada = "")
    {
        const auto arquivo_entrada = ambiente.raiz() / "entrada.txt";
        const auto arquivo_erros = ambiente.raiz() / "erros.txt";
        // Standard input always comes from a file, empty by default, so a command that reads the
        // password never waits on the terminal.
        escrever_arquivo(arquivo_entrada, entrada);
        // Each argument is wrapped in single quotes so that spaces and accents reach the program
        // as one argument each.
        std::string comando = "'" + (utils::pasta_do_executavel() / "lumeva-cli").string() + "'";
        for (const auto& a : argumentos)
            comando += " '" + a + "'";
        const auto execucao =
            executar_comando(comando + " < '" + arquivo_entrada.string() + "' 2> '" + arquivo_erros.string() + "'");
        Saida saida{execucao.status, {}, ler_arquivo(arquivo_erros)};
        std::istringstream leitor(execucao.texto);
        // Every output line must be JSON: a stray text line makes json::parse throw, which fails
        // the test.
        for (std::string linha; std::getline(leitor, linha);)
            saida.linhas.push_back(json::parse(linha));
        return saida;
    }

    // Builds the configurar-email arguments for the local server, with --intervalo 0 so sends go
    // back to back. --senha-stdin is last so that a test can drop it with pop_back.
    std::vector<std::string> configurar(const std::string& seguranca = "starttls") const
    {
        return {"configurar-email", "--servidor", "127.0.0.1", "--porta", std::to_string(servidor_->porta()),
                "--seguranca", seguranca, "--usuario", std::string(USUARIO_SMTP), "--remetente",
                "notas@escritorio-teste.com.br", "--nome", "Escritório Teste", "--ca", servidor_->ca().string(),
                "--intervalo", "0", "--senha-stdin"};
    }

    std::optional<VariavelTemporaria> servicos_;
    std::optional<ServidorSmtpLocal> servidor_;
};

TEST_F(EmailPelaLinhaDeComando, ConfiguraComSenhaDaEntradaEMandaOTeste)
{
    // The password travels on standard input, followed by a newline.
    const auto configurado = executar(configurar(), std::string(SENHA_SMTP) + "\n");
    ASSERT_EQ(configurado.status, 0) << configurado.erros;
    ASSERT_EQ(configurado.linhas.size(), 1u);
    EXPECT_EQ(configurado.linhas[0]["servidor"], "127.0.0.1");
    EXPECT_EQ(configurado.linhas[0]["seguranca"], "starttls");
    EXPECT_TRUE(configurado.linhas[0]["senha_guardada"].get<bool>());
    // The stored company record must not contain the password as it was typed.
    EXPECT_EQ(ler_arquivo(empresa_ativa().pasta / "empresa.json").find(SENHA_SMTP), std::string::npos);

    const auto teste = executar({"enviar-email", "--teste"});
    EXPECT_EQ(teste.status, 0) << teste.erros;
    ASSERT_EQ(teste.linhas.size(), 1u);
    EXPECT_NE(teste.linhas[0]["texto"].get<std::string>().find("aceitou a mensagem de teste"), std::string::npos);
    // The test message must actually reach the server, not only be reported as accepted.
    EXPECT_TRUE(servidor_->esperar(1, 5s));

    // Without --senha-stdin the stored password stays; "nenhuma" warns and exits 3.
    auto sem_seguranca = configurar("nenhuma");
    // Drops --senha-stdin, the last argument that configurar builds.
    sem_seguranca.pop_back();
    const auto aviso = executar(sem_seguranca);
    EXPECT_EQ(aviso.status, 3);
    EXPECT_NE(aviso.erros.find("sem criptografia"), std::string::npos) << aviso.erros;
    // The password read back from the company record is still the one given in the first run.
    EXPECT_EQ(email::configuracao_da_empresa(config_empresa::carregar(empresa_ativa())).senha, SENHA_SMTP);
    // Combining --pendentes with --teste is refused as a usage error with exit code 2.
    EXPECT_EQ(executar({"enviar-email", "--pendentes", "--teste"}).status, 2);
}

TEST_F(EmailPelaLinhaDeComando, EmitirComEnviarEmailMandaDepoisDoLote)
{
    ASSERT_EQ(executar(configurar(), std::string(SENHA_SMTP) + "\n").status, 0);
    // Three rows: one with an address, one without, and one whose address the server refuses.
    escrever_planilha(lote::planilha_da_empresa(config_empresa::carregar(empresa_ativa())),
                      {{.descricao = "SERVICO UM", .valor = 101, .nome = "JOSÉ", .email = "jose@cliente.com.br"},
                       {.descricao = "SERVICO DOIS", .valor = 102, .nome = "SEM EMAIL"},
                       {.descricao = "SERVICO TRES", .valor = 103, .nome = "RECUSADO",
                        .email = "recusado@cliente.com.br"}});
    const auto saida = executar({"emitir", "--enviar-email"});
    EXPECT_EQ(saida.status, 3) << saida.erros; // one e-mail refused
    // Six lines: three issue results, then one e-mail line for each row with an address (sent,
    // then failed), then the summary. The row without an address adds no e-mail line.
    ASSERT_EQ(saida.linhas.size(), 6u) << saida.erros;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(saida.linhas[i]["situacao"], "emitida") << saida.linhas[i];
    EXPECT_EQ(saida.linhas[3]["email"], true);
    EXPECT_EQ(saida.linhas[3]["situacao"], "enviado");
    EXPECT_EQ(saida.linhas[4]["situacao"], "falhou");
    const auto& resumo = saida.linhas[5];
    EXPECT_EQ(resumo["emitidas"], 3);
    EXPECT_EQ(resumo["emails_enviados"], 1);
    EXPECT_EQ(resumo["emails_nao_enviados"], 1);
    EXPECT_EQ(resumo["emails_sem_endereco"], 1);
    ASSERT_TRUE(servidor_->esperar(1, 5s));
    // Only the accepted message reached the server, and its envelope names the first row's taker
    // alone.
    EXPECT_EQ(ler_mensagem(servidor_->recebidas().at(0))["envelope"]["para"], json::array({"jose@cliente.com.br"}));

    // The refused one waits for --pendentes, sent to another address only when asked.
    const auto de_novo = executar({"enviar-email", "--nota", saida.linhas[2]["numero"].get<std::string>(), "--para",
                                   "financeiro@cliente.com.br"});
    // The refused note is sent again by its number to the explicit --para address. Afterwards the
    // queue of pending e-mails is empty.
    EXPECT_EQ(de_novo.status, 0) << de_novo.erros;
    ASSERT_EQ(de_novo.linhas.size(), 1u);
    EXPECT_EQ(de_novo.linhas[0]["destinatarios"], json::array({"financeiro@cliente.com.br"}));
    EXPECT_TRUE(email::pendentes(empresa_ativa()).empty());
}

} // namespace
} // namespace lumeva::teste
