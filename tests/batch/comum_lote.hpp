#pragma once

// A company with the fake national API's certificate installed, ready to issue
// against that fake over mutual TLS.

#include "batch/lote.hpp"
#include "fakes/sefin_falsa.hpp"
#include "foundation/plataforma.hpp"
#include "spreadsheet/colunas.hpp"
#include "support/ambiente.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace lumeva::teste {

using json = nlohmann::ordered_json;
namespace motor = nfse_motor;

inline motor::Nota nota_lote(int linha, const std::string& nome, double valor)
{
    return {{"linha", linha},
            {"documento", "33000167000101"},
            {"nome", nome},
            {"cep", "01310100"},
            {"numero", "1000"},
            {"complemento", ""},
            {"logradouro", "AVENIDA PAULISTA"},
            {"bairro", "BELA VISTA"},
            {"cidade", "SAO PAULO"},
            {"uf", "SP"},
            {"cidade_codigo", "3550308"},
            {"ctribnac", "010101"},
            {"nbs", "115013000"},
            {"descricao", "Consultoria da linha " + std::to_string(linha)},
            {"valor", valor},
            {"iss_retido", false},
            {"aliquota", nullptr},
            {"competencia", "2026-10-01"},
            {"email", ""},
            {"erros", json::array()}};
}

// One ready row of a test sheet; a CPF taker without CEP needs no lookup.
struct LinhaPlanilha {
    std::string documento = "111.444.777-35";
    std::string descricao;
    double valor = 100.0;
    std::string nome = "FULANO DE TAL";
};

inline void escrever_planilha(const std::filesystem::path& caminho, const std::vector<LinhaPlanilha>& linhas)
{
    lxw_workbook* livro = workbook_new(utils::texto_utf8(caminho).c_str());
    ASSERT_NE(livro, nullptr);
    lxw_worksheet* folha = workbook_add_worksheet(livro, "Notas");
    lxw_col_t coluna = 0;
    for (const auto& titulo : planilha::colunas("simples")) {
        const std::string texto = std::string(titulo.titulo) + (titulo.obrigatoria ? " *" : "");
        worksheet_write_string(folha, 0, coluna++, texto.c_str(), nullptr);
    }
    lxw_row_t numero = 1;
    for (const auto& linha : linhas) {
        worksheet_write_string(folha, numero, 0, "S", nullptr);
        worksheet_write_string(folha, numero, 1, linha.documento.c_str(), nullptr);
        worksheet_write_string(folha, numero, 2, linha.nome.c_str(), nullptr);
        worksheet_write_string(folha, numero, 6, "17.19.01", nullptr);
        worksheet_write_string(folha, numero, 7, "1.1302.21.00", nullptr);
        worksheet_write_string(folha, numero, 8, linha.descricao.c_str(), nullptr);
        worksheet_write_number(folha, numero, 9, linha.valor, nullptr);
        worksheet_write_string(folha, numero, 10, "N", nullptr);
        ++numero;
    }
    ASSERT_EQ(workbook_close(livro), LXW_NO_ERROR);
}

// `quantas` ready rows "{descricao}1", "{descricao}2"… of R$ 101,00, R$ 102,00…
inline std::vector<LinhaPlanilha> linhas_numeradas(int quantas, const std::string& descricao = "SERVICO DA LINHA ",
                                                   const std::string& nome = "FULANO DE TAL")
{
    std::vector<LinhaPlanilha> linhas;
    for (int i = 1; i <= quantas; ++i)
        linhas.push_back({.descricao = descricao + std::to_string(i), .valor = 100.0 + i, .nome = nome});
    return linhas;
}

inline void escrever_planilha(const std::filesystem::path& caminho, int linhas)
{
    escrever_planilha(caminho, linhas_numeradas(linhas));
}

// A services file for lumeva-cli in `pasta`: the national API on `sefin`, the
// public lookups on a dead loopback port. Its path, for LUMEVA_SERVICOS.
inline std::filesystem::path escrever_servicos_cli(const std::filesystem::path& pasta, const SefinFalsa& sefin,
                                                   bool permitir_producao = false)
{
    const auto servicos = sefin.servicos();
    json ajustes{{"sefin_producao", servicos.sefin_producao},
                 {"sefin_homologacao", servicos.sefin_homologacao},
                 {"ca_adicional", utils::texto_utf8(servicos.ca_adicional)},
                 {"brasilapi", "https://127.0.0.1:9/"},
                 {"receitaws", "https://127.0.0.1:9/"},
                 {"terceiro_cnpj", "https://127.0.0.1:9/"},
                 {"viacep", "https://127.0.0.1:9/"}};
    if (permitir_producao)
        ajustes["permitir_producao"] = true;
    const auto arquivo = pasta / "servicos.json";
    escrever_arquivo(arquivo, ajustes.dump());
    return arquivo;
}

// One run of the built lumeva-cli: its exit status, its standard output (and
// its lines that are JSON) and its standard error.
struct Execucao {
    int status = -1;
    std::vector<json> linhas;
    std::string saida;
    std::string erros;
};

namespace detalhe {
inline Execucao com_linhas_json(Execucao execucao)
{
    std::istringstream leitor(execucao.saida);
    for (std::string linha; std::getline(leitor, linha);)
        if (linha.starts_with("{"))
            execucao.linhas.push_back(json::parse(linha));
    return execucao;
}
} // namespace detalhe

// Runs lumeva-cli (beside the test) with `argumentos` and nothing on its
// standard input.
inline Execucao executar_cli(const std::vector<std::string>& argumentos)
{
    const auto rodada = executar_separado(programa_do_build("lumeva-cli"), argumentos);
    return detalhe::com_linhas_json({rodada.status, {}, rodada.saida, rodada.erros});
}

#ifndef _WIN32 // a console on Windows is no device a test can open
// The same with its standard error on a terminal's device: what a person at
// the console sees.
inline Execucao executar_cli_no_terminal(const std::vector<std::string>& argumentos, const std::string& dispositivo)
{
    std::string linha = "'" + programa_do_build("lumeva-cli").string() + "'";
    for (const auto& argumento : argumentos)
        linha += " '" + argumento + "'";
    const auto rodada = executar_comando(linha + " < /dev/null 2> '" + dispositivo + "'");
    return detalhe::com_linhas_json({rodada.status, {}, rodada.texto, {}});
}
#endif

inline std::string rejeicao_json(const std::string& codigo, const std::string& descricao,
                                 const std::string& complemento = "")
{
    json erro{{"codigo", codigo}, {"descricao", descricao}};
    if (!complemento.empty())
        erro["complemento"] = complemento;
    return json{{"erros", json::array({erro})}}.dump();
}

class EmpresaNoFalso : public ::testing::Test {
protected:
    void SetUp() override
    {
        config = config_empresa::carregar(lumeva::teste::empresa_ativa());
        const json campos{{"cnpj", "11222333000181"},
                          {"razao_social", "EMPRESA DE TESTE LTDA"},
                          {"municipio_codigo", "3550308"},
                          {"serie_dps", "1"},
                          {"regime", "simples"},
                          {"producao", false},
                          {"ultimo_ndps", 10},
                          {"pasta_saida", (ambiente.raiz() / "notas").string()}};
        for (const auto& [chave, valor] : campos.items())
            config[chave] = valor;
        config_empresa::salvar(config, lumeva::teste::empresa_ativa());
        const auto pfx = ambiente.raiz() / "empresa.pfx";
        escrever_arquivo(pfx, sefin.pfx());
        config_empresa::instalar_certificado(pfx, sefin.senha(), config, lumeva::teste::empresa_ativa());
    }

    lote::Conexao conexao() const
    {
        using namespace std::chrono_literals;
        return {sefin.servicos(), {5000ms, 5000ms}};
    }

    lote::ResultadoLote emitir(const std::vector<motor::Nota>& notas, const lote::Avisar& avisar = {},
                               const lote::DeveParar& parar = {})
    {
        lote::OpcoesLote como;
        como.avisar = avisar;
        como.deve_parar = parar;
        como.conexao = conexao();
        return lote::emitir_lote(lumeva::teste::empresa_ativa(), notas, config, como);
    }

    // DPS numbers of the DPS documents the fake received, in order.
    std::vector<long long> numeros_enviados() const
    {
        std::vector<long long> numeros;
        for (const auto& pedido : sefin.recebidas())
            if (pedido.metodo == "POST")
                numeros.push_back(std::stoll(pedido.corpo.empty() ? "0" : numero_do_pedido(pedido)));
        return numeros;
    }

    static std::string numero_do_pedido(const RequisicaoRecebida& pedido)
    {
        const auto dps = motor::base64_gunzip(json::parse(pedido.corpo)["dpsXmlGZipB64"].get<std::string>());
        const auto inicio = dps.find("<nDPS>") + 6;
        return dps.substr(inicio, dps.find("</nDPS>") - inicio);
    }

    AmbienteIsolado ambiente;
    SefinFalsa sefin;
    config_empresa::CadastroEmpresa config;
};

} // namespace lumeva::teste
