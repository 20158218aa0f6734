// The mail settings in the company record, the message template and the
// header pieces a mail filter reads; no server needed.

#include "email/email.hpp"

#include "support/ambiente.hpp"

#include <gtest/gtest.h>

namespace lumeva::teste {
namespace {

using json = nlohmann::ordered_json;

// A complete, valid set of mail settings. The password has non-ASCII characters, so storing and
// reading it back is checked beyond plain ASCII.
email::ConfiguracaoEmail ajustes_validos()
{
    email::ConfiguracaoEmail c;
    c.servidor = "smtp.escritorio-teste.com.br";
    c.porta = 587;
    c.usuario = "notas";
    c.senha = "segredo-de-email-ção";
    c.remetente = "notas@escritorio-teste.com.br";
    return c;
}

TEST(ConfiguracaoEmail, SenhaGuardadaProtegidaEMantidaQuandoNaoTrocada)
{
    AmbienteIsolado ambiente;
    const auto empresa = empresa_ativa();
    // With the last argument true, the given password is stored.
    email::configurar(empresa, ajustes_validos(), true);
    const std::string arquivo = ler_arquivo(empresa.pasta / "empresa.json");
    // The ASCII part of the password does not appear in empresa.json, yet reading the settings
    // back still yields the whole password exactly.
    EXPECT_EQ(arquivo.find("segredo-de-email"), std::string::npos);
    EXPECT_EQ(email::configuracao_da_empresa(config_empresa::carregar(empresa)).senha, "segredo-de-email-ção");

    auto outra = ajustes_validos();
    outra.senha = "não vale";
    outra.porta = 2525;
    // With false, the new password is ignored and the stored one is kept, while other fields such
    // as the port are replaced.
    email::configurar(empresa, outra, false);
    const auto lida = email::configuracao_da_empresa(config_empresa::carregar(empresa));
    EXPECT_EQ(lida.senha, "segredo-de-email-ção");
    EXPECT_EQ(lida.porta, 2525);
}

TEST(ConfiguracaoEmail, AjustesInvalidosRecusadosComAFrase)
{
    AmbienteIsolado ambiente;
    // Each case changes one field of a valid configuration and names a phrase that the validation
    // error must contain.
    struct Caso {
        const char* nome;
        void (*mudar)(email::ConfiguracaoEmail&);
        std::string_view frase;
    };
    // The cases are a blank server, a URL instead of a host name, port 0, an incomplete sender, a
    // CA file that does not exist, and a copy to the company with no company address.
    const Caso casos[] = {
        {"sem servidor", [](email::ConfiguracaoEmail& c) { c.servidor = " "; }, "Informe o servidor"},
        {"url no servidor", [](email::ConfiguracaoEmail& c) { c.servidor = "smtp://x.com"; }, "não é um nome válido"},
        {"porta zero", [](email::ConfiguracaoEmail& c) { c.porta = 0; }, "de 1 a 65535"},
        {"remetente", [](email::ConfiguracaoEmail& c) { c.remetente = "notas@"; }, "remetente \"notas@\""},
        {"CA ausente", [](email::ConfiguracaoEmail& c) { c.ca = "/nao/existe/ca.pem"; }, "autoridade certificadora"},
        {"cópia sem endereço", [](email::ConfiguracaoEmail& c) { c.copia_para_empresa = true; }, "e-mail da empresa"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        auto c = ajustes_validos();
        caso.mudar(c);
        try {
            email::configurar(empresa_ativa(), c, true);
            // Reached only when configurar accepted the settings without throwing.
            ADD_FAILURE() << "aceitou";
        } catch (const ErroValidacao& erro) {
            EXPECT_NE(std::string_view(erro.what()).find(caso.frase), std::string_view::npos) << erro.what();
        }
    }
    // No rejected case wrote anything, so the company record has no email_servidor key.
    EXPECT_FALSE(config_empresa::carregar(empresa_ativa()).contains("email_servidor"));
}

TEST(ConfiguracaoEmail, UsarAsDoEscritorioTomaServidorERemetenteMasNaoAMensagem)
{
    AmbienteIsolado ambiente;
    auto empresa = ajustes_validos();
    // The company asks for the office's server and sender but keeps its own subject. It is saved
    // with false, so no password is stored for it.
    empresa.usar_escritorio = true;
    empresa.servidor.clear();
    empresa.assunto = "Nota {numero} da empresa";
    email::configurar(empresa_ativa(), empresa, false);
    // Before any office company exists, resolving the settings in use fails with a validation
    // error.
    try {
        email::configuracao_em_uso(config_empresa::carregar(empresa_ativa()));
        ADD_FAILURE() << "sem escritório";
    } catch (const ErroValidacao& erro) {
        EXPECT_NE(std::string_view(erro.what()).find("não há escritório"), std::string_view::npos) << erro.what();
    }

    // Creates an office-type company whose own settings carry the server and a stored password.
    const std::string id = config_empresa::criar_empresa(
        {{"cnpj", "33000167000101"}, {"razao_social", "ESCRITORIO TESTE"}, {"tipo", "escritorio"}});
    auto do_escritorio = ajustes_validos();
    do_escritorio.servidor = "smtp.do-escritorio.com.br";
    do_escritorio.assunto = "assunto do escritório";
    email::configurar(utils::empresa_de(id), do_escritorio, true);

    // The resolved settings take the server and the password from the office, and the subject from
    // the company itself.
    const auto em_uso = email::configuracao_em_uso(config_empresa::carregar(empresa_ativa()));
    EXPECT_EQ(em_uso.servidor, "smtp.do-escritorio.com.br");
    EXPECT_EQ(em_uso.senha, "segredo-de-email-ção");
    EXPECT_EQ(em_uso.assunto, "Nota {numero} da empresa");
}

TEST(ModeloEmail, CamposPreenchidosEDesconhecidosFicam)
{
    // The value for tomador contains "{numero}" to show that filled-in text is not scanned again.
    const email::CamposModelo campos{{"numero", "15"}, {"tomador", "JOSÉ {numero}"}};
    // Worked trace: "{numero}" becomes 15, and "{tomador}" becomes its value with the inner
    // "{numero}" left alone. The unknown "{outro}" and the unclosed "{numero" stay as written.
    EXPECT_EQ(email::preencher_modelo("Nota {numero} para {tomador}, {outro} {numero", campos),
              "Nota 15 para JOSÉ {numero}, {outro} {numero");
    // Only the inner braced name is replaced and the outer braces remain, so "{{numero}}" gives
    // "{15}".
    EXPECT_EQ(email::preencher_modelo("{{numero}}", campos), "{15}");
}

TEST(ModeloEmail, EnderecosValidos)
{
    for (const char* bom : {"a@b.com", "nome.sobrenome+nfse@empresa-x.com.br"})
        EXPECT_TRUE(email::endereco_valido(bom)) << bom;
    // Rejected forms include missing parts, a doubled "@", spaces, angle brackets, a CR LF
    // followed by a header, a non-ASCII local part, and empty or trailing domain labels.
    for (const char* ruim : {"", "a", "a@b", "@b.com", "a@@b.com", "a b@c.com", "a@b.com>", "<a@b.com>",
                             "a@b.com\r\nBcc: x@y.com", "josé@b.com", "a@b..com", "a@.com", "a@b.com."})
        EXPECT_FALSE(email::endereco_valido(ruim)) << ruim;
    // Both ";" and "," separate addresses, blanks are trimmed and empty pieces are dropped.
    EXPECT_EQ(email::separar_enderecos(" a@b.com; c@d.com.br ,"), (std::vector<std::string>{"a@b.com", "c@d.com.br"}));
    // A single invalid piece makes the whole list throw; it is not skipped.
    EXPECT_THROW(email::separar_enderecos("a@b.com, errado"), ErroValidacao);
}

TEST(ModeloEmail, CabecalhoCodificadoNaoQuebraNemPassaDaLinha)
{
    // A long non-ASCII subject with a CR LF and a Bcc line appended. The encoder must fold the
    // line and also keep the line break from starting a new header.
    const std::string assunto = "NFS-e nº 15 — JOSÉ ÁVILA SERVIÇOS DE CONTABILIDADE E ASSESSORIA LTDA\r\nBcc: x@y.com";
    const std::string linha = "Subject: " + email::detail::cabecalho_codificado(assunto);
    std::size_t inicio = 0;
    // Walks the folded header split at CR LF. Each physical line must be at most 76 characters,
    // and every line after the first must start with a space.
    while (inicio < linha.size()) {
        auto fim = linha.find("\r\n", inicio);
        if (fim == std::string::npos)
            fim = linha.size();
        EXPECT_LE(fim - inicio, 76u) << linha;
        if (inicio > 0) {
            EXPECT_EQ(linha[inicio], ' ') << "a continuation line starts with a blank: " << linha;
        }
        inicio = fim + 2;
    }
    // Plain ASCII text is returned unencoded.
    EXPECT_EQ(email::detail::cabecalho_codificado("Nota 15"), "Nota 15");
    // A non-ASCII file name gets the percent-encoded UTF-8 filename* form. An ASCII name is quoted
    // instead, with inner double quotes escaped by backslashes.
    EXPECT_EQ(email::detail::disposicao_do_anexo("NFSe 15 - JOSÉ.pdf"),
              "attachment; filename*=UTF-8''NFSe%2015%20-%20JOS%C3%89.pdf");
    EXPECT_EQ(email::detail::disposicao_do_anexo("NFSe 15 - \"A\".xml"), "attachment; filename=\"NFSe 15 - \\\"A\\\".xml\"");
}

TEST(ModeloEmail, DataEmInglesQualquerQueSejaALocalidade)
{
    // Under a Brazilian locale, the header must still use English day and month names.
    LocalidadeBrasileira brasileira;
    const auto instante = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + std::chrono::hours(2);
    // Worked conversion: 02:00 UTC on the 18th becomes 23:00 on the 17th at -0300.
    EXPECT_EQ(email::detail::data_do_cabecalho(instante), "Thu, 17 Dec 2026 23:00:00 -0300");
}

} // namespace
} // namespace lumeva::teste
