// lumeva-cli emitir as a scheduled task sees it: the closing line counts every
// row's outcome and the exit code says whether every row is issued; the
// company is named by what people know.

#include "comum_lote.hpp"

#include "foundation/plataforma.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace lumeva::teste {
namespace {

constexpr const char* CPF_BOM = "111.444.777-35";
constexpr const char* CPF_INVALIDO = "111.444.777-00";

class EmitirPelaLinhaDeComando : public EmpresaNoFalso {
protected:
    void SetUp() override
    {
        EmpresaNoFalso::SetUp();
        servicos_.emplace("LUMEVA_SERVICOS", escrever_servicos_cli(ambiente.raiz(), sefin).string());
    }

    Execucao executar(const std::vector<std::string>& argumentos) { return executar_cli(argumentos); }

    Execucao emitir_planilha(const std::vector<LinhaPlanilha>& linhas)
    {
        const auto caminho = ambiente.raiz() / "planilha.xlsx";
        escrever_planilha(caminho, linhas);
        return executar({"emitir", "--planilha", utils::texto_utf8(caminho)});
    }

#ifndef _WIN32
    Execucao emitir_no_terminal(const std::vector<LinhaPlanilha>& linhas, const std::string& dispositivo)
    {
        const auto caminho = ambiente.raiz() / "planilha.xlsx";
        escrever_planilha(caminho, linhas);
        return executar_cli_no_terminal({"emitir", "--planilha", caminho.string()}, dispositivo);
    }
#endif

    int relatorios() const
    {
        int quantos = 0;
        for (const auto& arquivo : std::filesystem::recursive_directory_iterator(ambiente.raiz() / "notas"))
            quantos += arquivo.path().filename().string().starts_with("Relatorio lote ") ? 1 : 0;
        return quantos;
    }

    std::optional<VariavelTemporaria> servicos_;
};

// The closing line's counts, in the order the line gives them.
json contagens(int emitidas, int duplicadas, int invalidas, int rejeitadas, int puladas = 0)
{
    return {{"emitidas", emitidas},     {"conferir", 0}, {"duplicadas", duplicadas}, {"invalidas", invalidas},
            {"rejeitadas", rejeitadas}, {"incertas", 0}, {"puladas", puladas}};
}

TEST_F(EmitirPelaLinhaDeComando, LinhaFinalContaCadaDesfechoECodigoDeSaidaSegueARegra)
{
    const LinhaPlanilha ana{CPF_BOM, "SERVICO A", 100};
    const LinhaPlanilha bia{CPF_BOM, "SERVICO B", 200};
    const LinhaPlanilha cpf_errado{CPF_INVALIDO, "SERVICO C", 300};
    const LinhaPlanilha caio{CPF_BOM, "SERVICO D", 400};
    const struct {
        const char* caso;
        std::vector<LinhaPlanilha> linhas;
        bool rejeitar_o_proximo_envio;
        json contagem;
        int status;
        int relatorios_depois;
    } execucoes[] = {
        {"two issued, one refused by the sheet", {ana, bia, cpf_errado}, false, contagens(2, 0, 1, 0), 3, 1},
        {"the same again: nothing sent, no workbook", {ana, bia, cpf_errado}, false, contagens(0, 2, 1, 0), 3, 1},
        {"only rows issued before: all done", {ana, bia}, false, contagens(0, 2, 0, 0), 0, 1},
        {"a row twice in the sheet, both already issued", {ana, ana}, false, contagens(0, 2, 0, 0), 0, 1},
        {"a new row rejected", {ana, caio}, true, contagens(0, 1, 0, 1), 3, 2},
        {"the rejected row again, issued", {ana, caio}, false, contagens(1, 1, 0, 0), 0, 3},
        {"only a refused row: nothing sent, no workbook", {cpf_errado}, false, contagens(0, 0, 1, 0), 3, 3},
    };
    for (const auto& execucao : execucoes) {
        SCOPED_TRACE(execucao.caso);
        if (execucao.rejeitar_o_proximo_envio)
            sefin.roteirizar("POST", "/SefinNacional/nfse",
                             {400, rejeicao_json("E0312", "Código de tributação nacional inexistente.")});
        const auto saida = emitir_planilha(execucao.linhas);
        EXPECT_EQ(saida.status, execucao.status) << saida.erros;
        EXPECT_EQ(saida.erros.find('\r'), std::string::npos) << "no progress line outside a terminal";
        ASSERT_EQ(saida.linhas.size(), execucao.linhas.size() + 1) << saida.erros;
        json final = saida.linhas.back();
        const std::string relatorio = final["relatorio"];
        for (const auto chave : {"pasta", "relatorio"})
            final.erase(chave);
        EXPECT_EQ(final, execucao.contagem);
        EXPECT_EQ(relatorios(), execucao.relatorios_depois);
        const bool algo_enviado = execucao.contagem["emitidas"] != 0 || execucao.contagem["rejeitadas"] != 0;
        EXPECT_EQ(relatorio.empty(), !algo_enviado) << relatorio;
        if (algo_enviado) {
            EXPECT_TRUE(std::filesystem::is_regular_file(utils::caminho_utf8(relatorio))) << relatorio;
        }
    }
    EXPECT_EQ(sefin.emitidas().size(), 3u);
}

#ifndef _WIN32 // a console on Windows is no device a test can open
// A pseudo-terminal whose other end the test reads: what a person at the console sees.
class PseudoTerminal {
public:
    PseudoTerminal() : mestre_(::posix_openpt(O_RDWR | O_NOCTTY))
    {
        if (mestre_ >= 0 && ::grantpt(mestre_) == 0 && ::unlockpt(mestre_) == 0)
            if (const char* nome = ::ptsname(mestre_))
                escravo_ = nome;
        if (mestre_ >= 0)
            ::fcntl(mestre_, F_SETFL, ::fcntl(mestre_, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        if (mestre_ >= 0)
            ::close(mestre_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& dispositivo() const { return escravo_; } // empty when none could be had
    std::string ler() const
    {
        std::string lido;
        char bloco[4096];
        for (ssize_t n; (n = ::read(mestre_, bloco, sizeof bloco)) > 0;)
            lido.append(bloco, static_cast<std::size_t>(n));
        return lido;
    }

private:
    int mestre_;
    std::string escravo_;
};

// At a terminal, standard error shows "1 de 2", "2 de 2" on one line rewritten
// in place; standard output still holds only the JSON lines.
TEST_F(EmitirPelaLinhaDeComando, ProgressoNoTerminal)
{
    const PseudoTerminal terminal;
    if (terminal.dispositivo().empty())
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    const auto saida =
        emitir_no_terminal({{CPF_BOM, "SERVICO A", 100}, {CPF_BOM, "SERVICO B", 200}}, terminal.dispositivo());
    EXPECT_EQ(saida.status, 0);
    EXPECT_EQ(saida.linhas.size(), 3u); // each parsed as JSON
    const std::string visto = terminal.ler();
    EXPECT_NE(visto.find("\r1 de 2"), std::string::npos) << visto;
    EXPECT_NE(visto.find("\r2 de 2"), std::string::npos) << visto;
}

#endif

TEST_F(EmitirPelaLinhaDeComando, EmpresaPeloCnpjOuNomeEAvisoDaAtivaComOutrasCadastradas)
{
    escrever_planilha(ambiente.raiz() / "planilha.xlsx", {{CPF_BOM, "SERVICO A", 100}});
    const std::string planilha = utils::texto_utf8(ambiente.raiz() / "planilha.xlsx");
    const std::string aviso(utils::AVISO_SERVICOS_SUBSTITUIDOS);

    // Alone in the registry: nothing said about which company was used.
    Execucao execucao = executar({"conferir"});
    EXPECT_EQ(execucao.status, 0);
    EXPECT_EQ(execucao.erros, aviso + "\n");

    config_empresa::criar_empresa({{"cnpj", "91712343000134"}, {"razao_social", "OUTRA LTDA"}});
    config_empresa::criar_empresa({{"cnpj", "19131243000197"}, {"razao_social", "OUTRA LTDA"}});
    execucao = executar({"conferir"});
    EXPECT_EQ(execucao.status, 0);
    EXPECT_EQ(execucao.erros, aviso + "\nEmpresa usada: EMPRESA DE TESTE LTDA, 11.222.333/0001-81 (id " +
                                  lumeva::teste::empresa_ativa().id +
                                  "), a ativa na janela (há 3 cadastradas; escolha outra com --empresa).\n");

    for (const char* pedido : {"11.222.333/0001-81", "11222333000181", "EMPRESA DE TESTE LTDA"}) {
        SCOPED_TRACE(pedido);
        execucao = executar({"emitir", "--empresa", pedido, "--planilha", planilha});
        EXPECT_EQ(execucao.status, 0) << execucao.erros;
        EXPECT_EQ(execucao.erros, aviso + "\n");
    }
    EXPECT_EQ(sefin.emitidas().size(), 1u);

    execucao = executar({"emitir", "--empresa", "OUTRA LTDA", "--planilha", planilha});
    EXPECT_EQ(execucao.status, 2);
    EXPECT_TRUE(execucao.linhas.empty());
    EXPECT_NE(execucao.erros.find("Há 2 empresas que respondem por \"OUTRA LTDA\": OUTRA LTDA, 91.712.343/0001-34"),
              std::string::npos)
        << execucao.erros;

    execucao = executar({"emitir", "--empresa", "NINGUEM", "--planilha", planilha});
    EXPECT_EQ(execucao.status, 1);
    EXPECT_NE(execucao.erros.find("não está cadastrada"), std::string::npos) << execucao.erros;
}

TEST(ContagemLote, DuplicadaDeUmEnvioIncertoNaoContaComoEmitida)
{
    const auto nota = nota_lote(2, "ANA", 100);
    const auto assinatura = motor::assinatura_nota(nota, false);
    for (const auto* situacao_anterior : {"emitida", "incerta"}) {
        SCOPED_TRACE(situacao_anterior);
        const std::map<std::string, motor::RegistroHistorico> bloqueios{
            {assinatura, {{"quando", "2026-10-01T10:00:00"}, {"situacao", situacao_anterior}, {"numero", ""}}}};
        const auto iniciais = lote::situacoes_iniciais({nota}, false, bloqueios);
        ASSERT_EQ(iniciais.at(0).situacao, "duplicada");
        const auto contagem = lote::contar(iniciais, {});
        EXPECT_EQ(contagem.duplicadas, 1);
        EXPECT_EQ(contagem.tudo_emitido(), std::string_view(situacao_anterior) == "emitida");
    }
}

} // namespace
} // namespace lumeva::teste
