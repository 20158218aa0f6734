// lumeva-cli banco: connect (the password never stored in clear), show, copy.

#include "servidor.hpp"

#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/plataforma.hpp"
#include "store/armazem.hpp"
#include "support/ambiente.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace lumeva::teste {
namespace {

namespace motor = nfse_motor;

// Exit code and the combined stdout and stderr of one run of the CLI.
struct Saida {
    int codigo;
    std::string texto;
};

// Runs lumeva-cli through the shell with stdin from a file and both outputs captured; arguments
// are spliced in as they are, so callers quote them.
Saida rodar(const std::filesystem::path& pasta, const std::string& argumentos, const std::string& entrada = "")
{
    const auto cli = utils::pasta_do_executavel() / "lumeva-cli";
    // The trailing newline ends the line the CLI reads, such as the password.
    std::ofstream(pasta / "entrada.txt") << entrada << "\n";
    const std::string comando = "'" + cli.string() + "' " + argumentos + " < '" + (pasta / "entrada.txt").string() +
                                "' > '" + (pasta / "saida.txt").string() + "' 2>&1";
    const int estado = std::system(comando.c_str());
    std::ifstream lida(pasta / "saida.txt");
    std::stringstream texto;
    texto << lida.rdbuf();
    // WEXITSTATUS takes the exit code out of the status std::system returns.
    return {WEXITSTATUS(estado), texto.str()};
}

TEST(CliBanco, ConectaGuardaSemSenhaEmClaroECopiaAPasta)
{
    EXIGIR_SERVIDOR();
    // The password comes from the environment and is passed on stdin only.
    const char* senha = std::getenv("PGPASSWORD");
    ASSERT_NE(senha, nullptr);
    AmbienteIsolado ambiente;
    BancoTemporario banco;
    // The company and its history are created before any connection, in the data folder.
    const auto empresa = utils::empresa_de(config_empresa::criar_empresa({{"cnpj", "11222333000181"}}));
    motor::registrar_historico(empresa, {{"quando", "2026-10-01T10:00:00"}, {"producao", false},
                                         {"assinatura", "H|1"}, {"situacao", "emitida"}});

    // When not connected, situacao reports the server as null.
    EXPECT_NE(rodar(ambiente.raiz(), "banco situacao").texto.find("\"banco\":null"), std::string::npos);
    const std::string uri = banco.uri();
    {
        const auto conectado = rodar(ambiente.raiz(), "banco conectar '" + uri + "' --senha-na-entrada", senha);
        ASSERT_EQ(conectado.codigo, 0) << conectado.texto;
        EXPECT_NE(conectado.texto.find("\"versao_esquema\":" + std::to_string(armazem::VERSAO_ESQUEMA)),
                  std::string::npos)
            << conectado.texto;
        // The saved connection file must not contain the password, only its protected form.
        const std::string guardada = utils::ler_arquivo(armazem::arquivo_banco());
        EXPECT_EQ(guardada.find(senha), std::string::npos);
        EXPECT_NE(guardada.find("\"senha_protegida\""), std::string::npos);

        // The server gave the folder's id to a company of another desk.
        banco.consultar("INSERT INTO empresas (id, cnpj, cadastro) VALUES ('" + empresa.id + "', '', '{}')");
        config_empresa::ativar(empresa.id);
        const auto copia = rodar(ambiente.raiz(), "banco migrar");
        ASSERT_EQ(copia.codigo, 0) << copia.texto;
        // Copied, with its one history entry.
        EXPECT_NE(copia.texto.find("\"cadastro\":\"copiado\",\"copiadas\":1"), std::string::npos) << copia.texto;
        EXPECT_EQ(banco.consultar("SELECT count(*) FROM empresas"), "2");
        // The active company follows its record to the new id.
        EXPECT_NE(utils::id_empresa_ativa(), empresa.id); // the same company under its new id
        EXPECT_EQ(banco.consultar("SELECT cnpj FROM empresas WHERE id = '" + utils::id_empresa_ativa() + "'"),
                  "11222333000181");
        // A second migrar copies nothing and adds no history.
        EXPECT_NE(rodar(ambiente.raiz(), "banco migrar").texto.find("\"copiadas\":0"), std::string::npos);
        EXPECT_EQ(banco.consultar("SELECT count(*) FROM historico"), "1");

        // Disconnecting removes the connection file.
        EXPECT_EQ(rodar(ambiente.raiz(), "banco desconectar").codigo, 0);
        EXPECT_FALSE(std::filesystem::exists(armazem::arquivo_banco()));
    }
    // Without a URI, conectar exits with code 2.
    EXPECT_EQ(rodar(ambiente.raiz(), "banco conectar").codigo, 2);
    const auto fora = rodar(ambiente.raiz(), "banco conectar 'postgresql://ninguem@127.0.0.1:1/x?connect_timeout=2'");
    // An unreachable server exits with code 1, and no connection file is left behind.
    EXPECT_EQ(fora.codigo, 1);
    EXPECT_NE(fora.texto.find("Não foi possível conectar ao banco de dados do escritório"), std::string::npos)
        << fora.texto;
    EXPECT_FALSE(std::filesystem::exists(armazem::arquivo_banco()));
}

} // namespace
} // namespace lumeva::teste
