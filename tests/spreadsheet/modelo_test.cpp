#include "spreadsheet/colunas.hpp"
#include "spreadsheet/lista_clientes.hpp"

#include "support/ambiente.hpp"
#include "support/ferramentas.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <set>

namespace lumeva::planilha {
namespace {

using Json = nlohmann::json;

// Widths as stored: libxlsxwriter adds Excel's cell padding to the width in characters.
constexpr double PREENCHIMENTO_LARGURA = 0.7109375;

// The three templates written once and described by openpyxl, an independent reader.
class ModeloLidoPeloOpenpyxl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pasta_ = std::make_unique<teste::PastaTemporaria>();
        const auto simples = pasta_->caminho() / "simples.xlsx";
        const auto presumido = pasta_->caminho() / "presumido.xlsx";
        const auto clientes = pasta_->caminho() / "clientes.xlsx";
        gerar_modelo(simples);
        gerar_modelo(presumido, "presumido");
        gerar_modelo_lista_clientes(clientes);

        using teste::caminho_da_ferramenta;
        const auto descricao = teste::executar_ferramenta(
            "python3",
            {caminho_da_ferramenta(teste::dados_de_teste() / "spreadsheet" / "descrever_xlsx.py"),
             caminho_da_ferramenta(simples), caminho_da_ferramenta(presumido), caminho_da_ferramenta(clientes)});
        if (descricao.status == 77)
            return; // no openpyxl here: the tests skip
        ASSERT_EQ(descricao.status, 0) << descricao.texto;
        const Json tudo = Json::parse(descricao.texto);
        descricoes_ = std::make_unique<Json>(Json{{"simples", tudo.at(caminho_da_ferramenta(simples))},
                                                  {"presumido", tudo.at(caminho_da_ferramenta(presumido))},
                                                  {"clientes", tudo.at(caminho_da_ferramenta(clientes))}});
    }

    static void TearDownTestSuite()
    {
        descricoes_.reset();
        pasta_.reset();
    }

    void SetUp() override
    {
        if (!descricoes_)
            LUMEVA_FERRAMENTA_AUSENTE("openpyxl indisponível em /usr/bin/python3");
    }

    static const Json& modelo(const char* nome) { return descricoes_->at(nome); }

    static inline std::unique_ptr<teste::PastaTemporaria> pasta_;
    static inline std::unique_ptr<Json> descricoes_;
};

std::vector<std::string> cabecalhos(const Json& aba, std::size_t quantidade)
{
    std::vector<std::string> titulos;
    for (std::size_t i = 1; i <= quantidade + 1; ++i) {
        const auto& valor = aba["celulas"].value(letra_coluna(i) + "1", Json::object()).value("valor", Json());
        if (!valor.is_null())
            titulos.push_back(valor.get<std::string>());
    }
    return titulos;
}

std::vector<std::string> titulos_esperados(const std::vector<ColunaPlanilha>& cols)
{
    std::vector<std::string> titulos;
    for (const auto& coluna : cols)
        titulos.push_back(std::string(coluna.titulo) + (coluna.obrigatoria ? " *" : ""));
    return titulos;
}

Json validacao(const Json& aba, const std::string& sqref)
{
    for (const auto& item : aba["validacoes"])
        if (item["sqref"] == sqref)
            return item;
    return Json();
}

void conferir_cabecalho_e_colunas(const Json& notas, const std::vector<ColunaPlanilha>& cols)
{
    EXPECT_EQ(cabecalhos(notas, cols.size()), titulos_esperados(cols));
    EXPECT_EQ(notas["congelar"], "B2");
    EXPECT_EQ(notas["alturas"]["1"], 34.0);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const std::string letra = letra_coluna(i + 1);
        SCOPED_TRACE(letra);
        EXPECT_EQ(notas["larguras"][letra], cols[i].largura + PREENCHIMENTO_LARGURA);
        const Json& titulo = notas["celulas"][letra + "1"];
        EXPECT_EQ(titulo["fundo"], cols[i].obrigatoria ? "FF1F4E78" : "FF7F7F7F");
        EXPECT_EQ(titulo["padrao"], "solid");
        EXPECT_TRUE(titulo["negrito"]);
        EXPECT_EQ(titulo["cor_fonte"], "FFFFFFFF");
        EXPECT_TRUE(titulo["quebra"]);
        EXPECT_EQ(titulo["horizontal"], "center");
        EXPECT_EQ(titulo["vertical"], "center");
    }
}

std::string formato_esperado(std::string_view chave)
{
    if (chave == "valor")
        return "#,##0.00";
    if (chave == "aliquota" || chave == "irrf")
        return "0.00";
    if (chave == "competencia")
        return "DD/MM/YYYY";
    static const std::set<std::string_view> TEXTO{"documento",  "cep",        "ctribnac", "nbs",
                                                  "cst_ibscbs", "cclasstrib", "cindop"};
    return TEXTO.contains(chave) ? "@" : "General";
}

// Every cell of rows 2 to 1000 is wrapped, top-aligned and carries its column's
// format; the example rows are italic grey; nothing is formatted past row 1000.
void conferir_linhas_de_dados(const Json& notas, const std::vector<ColunaPlanilha>& cols)
{
    EXPECT_EQ(notas["linhas"], LINHAS_FORMATADAS);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const std::string letra = letra_coluna(i + 1);
        for (const int linha : {2, 3, 4, 500, 1000}) {
            SCOPED_TRACE(letra + std::to_string(linha));
            const Json& celula = notas["celulas"][letra + std::to_string(linha)];
            EXPECT_TRUE(celula["quebra"]);
            EXPECT_EQ(celula["vertical"], "top");
            EXPECT_EQ(celula["formato"], formato_esperado(cols[i].chave));
            EXPECT_EQ(celula["italico"], linha <= 3);
            EXPECT_EQ(celula["cor_fonte"], linha <= 3 ? Json("FF808080") : Json());
        }
        EXPECT_FALSE(notas["celulas"].contains(letra + "1001"));
    }
}

void conferir_sim_nao(const Json& notas, const std::string& sqref, bool permite_vazio)
{
    SCOPED_TRACE(sqref);
    const Json item = validacao(notas, sqref);
    ASSERT_FALSE(item.is_null());
    EXPECT_EQ(item["tipo"], "list");
    EXPECT_EQ(item["formula1"], "\"S,N\"");
    EXPECT_EQ(item["permite_vazio"], permite_vazio);
    // No error alert: the attribute is absent (openpyxl itself would read that as true).
    EXPECT_TRUE(item["showErrorMessage_xml"].is_null());
}

TEST_F(ModeloLidoPeloOpenpyxl, Simples)
{
    const Json& pasta = modelo("simples");
    EXPECT_EQ(pasta["abas"], Json({"Notas", "Instruções"}));
    const Json& notas = pasta["Notas"];
    conferir_cabecalho_e_colunas(notas, COLUNAS);
    conferir_linhas_de_dados(notas, COLUNAS);

    int obrigatorias = 0;
    for (const auto& titulo : cabecalhos(notas, 14))
        obrigatorias += titulo.ends_with(" *");
    EXPECT_EQ(obrigatorias, 7);

    const Json& c = notas["celulas"];
    const std::vector<std::pair<std::string, Json>> exemplos{
        {"A2", "S"},
        {"B2", "11.222.333/0001-81"},
        {"C2", nullptr},
        {"G2", "17.19.01"},
        {"H2", "1.1302.21.00"},
        {"I2", "SERVIÇOS DE CONSULTORIA PRESTADOS EM OUTUBRO/2026"},
        {"J2", 1500},
        {"K2", "N"},
        {"L2", nullptr},
        {"A3", "N"},
        {"B3", "529.982.247-25"},
        {"C3", "FULANO DE TAL"},
        {"D3", "85810-010"},
        {"E3", "100"},
        {"F3", "SALA 2"},
        {"I3", "SERVIÇOS PRESTADOS CONFORME CONTRATO:\n- ITEM 1\n- ITEM 2"},
        {"J3", 350.5},
        {"K3", "S"},
        {"L3", 2.5},
        {"M3", nullptr},
    };
    for (const auto& [celula, valor] : exemplos)
        EXPECT_EQ(c[celula]["valor"], valor) << celula;
    EXPECT_NE(c["N3"]["valor"].get<std::string>().find('@'), std::string::npos);

    conferir_sim_nao(notas, "A2:A1000", false);
    conferir_sim_nao(notas, "K2:K1000", false);
    EXPECT_EQ(notas["validacoes"].size(), 2U);
}

TEST_F(ModeloLidoPeloOpenpyxl, LucroPresumido)
{
    const Json& pasta = modelo("presumido");
    EXPECT_EQ(pasta["abas"], Json({"Notas", "Listas", "Instruções"}));
    const Json& notas = pasta["Notas"];
    conferir_cabecalho_e_colunas(notas, COLUNAS_PRESUMIDO);
    conferir_linhas_de_dados(notas, COLUNAS_PRESUMIDO);
    EXPECT_EQ(cabecalhos(notas, 19).size(), 19U);

    const Json& c = notas["celulas"];
    const std::vector<std::pair<std::string, Json>> extras{
        {"L", "S"}, {"M", 1.5}, {"N", "N"}, {"O", "000"}, {"P", "000001"}, {"Q", texto_cindop("100301")}};
    for (const auto& [letra, valor] : extras) {
        EXPECT_EQ(c[letra + "2"]["valor"], valor) << letra;
        EXPECT_TRUE(c[letra + "3"]["valor"].is_null()) << letra;
    }
    for (const auto& valor : notas["valores"])
        EXPECT_NE(valor, 2.5) << "the ISS rate of the Simples example";

    conferir_sim_nao(notas, "A2:A1000", false);
    conferir_sim_nao(notas, "K2:K1000", false);
    conferir_sim_nao(notas, "L2:L1000", true);
    conferir_sim_nao(notas, "N2:N1000", true);
    const Json irrf = validacao(notas, "M2:M1000");
    EXPECT_EQ(irrf["formula1"], "Listas!$A$1:$A$4");
    EXPECT_TRUE(irrf["permite_vazio"]);
    EXPECT_EQ(irrf["showErrorMessage_xml"], "1");
    EXPECT_EQ(irrf["mensagem_erro"], "Escolha N (não retido), 1,2 / 1,5 / 4,8.");
    const Json cindop = validacao(notas, "Q2:Q1000");
    EXPECT_EQ(cindop["formula1"], "Listas!$B$1:$B$44");
    EXPECT_TRUE(cindop["permite_vazio"]);
    EXPECT_EQ(cindop["showErrorMessage_xml"], "1");
    EXPECT_EQ(cindop["mensagem_erro"], "Escolha um indicador da lista.");

    const Json& listas = pasta["Listas"];
    EXPECT_EQ(listas["estado"], "hidden");
    EXPECT_EQ(listas["valores"].size(), 4U + 44U);
    const std::vector<Json> opcoes_irrf{"N", 1.2, 1.5, 4.8};
    for (std::size_t i = 0; i < opcoes_irrf.size(); ++i) {
        const Json& celula = listas["celulas"]["A" + std::to_string(i + 1)];
        EXPECT_EQ(celula["valor"], opcoes_irrf[i]);
        EXPECT_EQ(celula["formato"], "0.0");
    }
    for (std::size_t i = 0; i < TEXTOS_CINDOP.size(); ++i)
        EXPECT_EQ(listas["celulas"]["B" + std::to_string(i + 1)]["valor"], TEXTOS_CINDOP[i]);
}

TEST_F(ModeloLidoPeloOpenpyxl, InstrucoesDosDoisRegimes)
{
    for (const auto& [nome, cols, textos] :
         {std::tuple{"simples", &COLUNAS, 5}, std::tuple{"presumido", &COLUNAS_PRESUMIDO, 8}}) {
        SCOPED_TRACE(nome);
        const Json& aba = modelo(nome)["Instruções"];
        const Json& c = aba["celulas"];
        EXPECT_EQ(c["A1"]["valor"], std::string("Como preencher — ") +
                                        (std::string(nome) == "simples" ? "Simples Nacional" : "Lucro Presumido"));
        EXPECT_TRUE(c["A1"]["negrito"]);
        EXPECT_EQ(c["A1"]["tamanho"], 14.0);
        EXPECT_EQ(aba["larguras"]["A"], 28 + PREENCHIMENTO_LARGURA);
        EXPECT_EQ(aba["larguras"]["B"], 100 + PREENCHIMENTO_LARGURA);
        EXPECT_EQ(c["B2"]["valor"], "Uma linha por nota. Colunas azuis (*) são obrigatórias; cinzas são opcionais.");
        EXPECT_EQ(c["B6"]["valor"], "Cada linha pode ter código de serviço/NBS diferente — dá para emitir notas de "
                                    "serviços diferentes no mesmo lote.");
        for (int linha = 2; linha < 2 + textos; ++linha) {
            EXPECT_TRUE(c["A" + std::to_string(linha)]["valor"].is_null());
            EXPECT_FALSE(c["B" + std::to_string(linha)]["valor"].is_null());
        }
        const int vazia = 2 + textos;
        EXPECT_TRUE(c.value("B" + std::to_string(vazia), Json::object()).value("valor", Json()).is_null());
        for (std::size_t i = 0; i < cols->size(); ++i) {
            const std::string linha = std::to_string(vazia + 1 + static_cast<int>(i));
            EXPECT_EQ(c["A" + linha]["valor"], titulos_esperados(*cols)[i]);
            EXPECT_EQ(c["B" + linha]["valor"], (*cols)[i].ajuda);
        }
        EXPECT_EQ(aba["linhas"], vazia + static_cast<int>(cols->size()));
    }
    EXPECT_EQ(modelo("presumido")["Instruções"]["celulas"]["B9"]["valor"],
              "IBS/CBS (2026: CBS 0,9% + IBS 0,1%) é calculado pelo próprio sistema nacional a partir da situação "
              "tributária (CST) e da classificação tributária (cClassTrib).");
}

TEST_F(ModeloLidoPeloOpenpyxl, ListaDeClientes)
{
    const Json& pasta = modelo("clientes");
    EXPECT_EQ(pasta["abas"], Json({"Clientes", "Instruções"}));
    const Json& clientes = pasta["Clientes"];
    const Json& c = clientes["celulas"];
    EXPECT_EQ(c["A1"]["valor"], "CNPJ *");
    EXPECT_EQ(c["B1"]["valor"], "Regime (Simples/Presumido)");
    for (const auto& [celula, fundo] : {std::pair{"A1", "FF1F4E78"}, std::pair{"B1", "FF7F7F7F"}}) {
        EXPECT_EQ(c[celula]["fundo"], fundo);
        EXPECT_TRUE(c[celula]["negrito"]);
        EXPECT_EQ(c[celula]["cor_fonte"], "FFFFFFFF");
        EXPECT_EQ(c[celula]["horizontal"], "center");
        EXPECT_EQ(c[celula]["vertical"], "center");
    }
    EXPECT_EQ(clientes["larguras"]["A"], 22 + PREENCHIMENTO_LARGURA);
    EXPECT_EQ(clientes["larguras"]["B"], 28 + PREENCHIMENTO_LARGURA);
    EXPECT_EQ(clientes["congelar"], "A2");
    for (const char* celula : {"A2", "A500", "A1000"})
        EXPECT_EQ(c[celula]["formato"], "@") << celula;
    EXPECT_FALSE(c.contains("A1001"));

    const Json regime = validacao(clientes, "B2:B1000");
    EXPECT_EQ(regime["formula1"], "\"Simples,Presumido\"");
    EXPECT_TRUE(regime["permite_vazio"]);
    EXPECT_TRUE(regime["showErrorMessage_xml"].is_null());

    const Json& instrucoes = pasta["Instruções"];
    EXPECT_EQ(instrucoes["larguras"]["A"], 110 + PREENCHIMENTO_LARGURA);
    EXPECT_EQ(instrucoes["valores"],
              Json({"Um CNPJ por linha (com ou sem pontuação). Razão social e município são buscados na Receita.",
                    "Regime: Simples ou Presumido. Vazio = Simples.",
                    "As empresas são cadastradas como 'Procuração' (usam o certificado do escritório).",
                    "CNPJ que já está cadastrado no Lumeva é pulado."}));
}

TEST(Colunas, ListasLetrasEIndicadores)
{
    EXPECT_EQ(COLUNAS.size(), 14U);
    EXPECT_EQ(COLUNAS_PRESUMIDO.size(), 19U);
    EXPECT_EQ(_letra("cindop", COLUNAS_PRESUMIDO), "Q");
    EXPECT_EQ(_letra("valor", COLUNAS), "J");
    EXPECT_EQ(_letra("valor", COLUNAS_PRESUMIDO), "J");
    EXPECT_EQ(_letra("competencia", COLUNAS_PRESUMIDO), "R");
    EXPECT_EQ(_letra("aliquota", COLUNAS_PRESUMIDO), "");
    EXPECT_EQ(letra_coluna(27), "AA");
    EXPECT_EQ(letra_coluna(16384), "XFD");
    EXPECT_EQ(&colunas("presumido"), &COLUNAS_PRESUMIDO);
    for (const char* outro : {"simples", "", "Presumido", "lucro real"})
        EXPECT_EQ(&colunas(outro), &COLUNAS) << outro;
    EXPECT_EQ(nome_regime("presumido"), "Lucro Presumido");
    EXPECT_EQ(nome_regime("simples"), "Simples Nacional");

    std::set<std::string_view> codigos;
    for (const auto& indicador : CINDOP)
        codigos.insert(indicador.codigo);
    EXPECT_EQ(codigos.size(), 44U);
    EXPECT_TRUE(codigo_cindop_valido("130201"));
    EXPECT_FALSE(codigo_cindop_valido("100303"));
    EXPECT_EQ(texto_cindop(CINDOP_PADRAO), "100301 - Demais serviços, oneroso, adquirente no País (o mais comum: "
                                           "consultoria, contabilidade, TI...)");
    ASSERT_EQ(TEXTOS_CINDOP.size(), 44U);
    EXPECT_EQ(TEXTOS_CINDOP.front(), "010101 - Bem móvel, presencial, retirada no estabelecimento do fornecedor");
    EXPECT_EQ(TEXTOS_CINDOP[16].substr(0, 9), "030103 - ");
    EXPECT_EQ(TEXTOS_CINDOP[16].substr(9), TEXTOS_CINDOP[17].substr(9)) << "two codes share one description";
}

TEST(GerarModelo, SubstituiArquivoExistenteEFalhaComErroDoSistemaDeArquivos)
{
    teste::PastaTemporaria pasta;
    const auto arquivo = pasta.caminho() / "Planilha NFS-e - Simples Nacional.xlsx";
    teste::escrever_arquivo(arquivo, "conteúdo antigo");
    gerar_modelo(arquivo);
    EXPECT_EQ(teste::ler_arquivo(arquivo).substr(0, 2), "PK");
    EXPECT_FALSE(std::filesystem::exists(arquivo.string() + ".tmp"));

    EXPECT_THROW(gerar_modelo(pasta.caminho() / "não existe" / "x.xlsx"), std::filesystem::filesystem_error);
    EXPECT_THROW(gerar_modelo_lista_clientes(pasta.caminho() / "não existe" / "x.xlsx"),
                 std::filesystem::filesystem_error);

    // A folder in the way: the save fails and leaves no temporary file behind.
    const auto ocupado = pasta.caminho() / "ocupado.xlsx";
    std::filesystem::create_directories(ocupado / "dentro");
    EXPECT_THROW(gerar_modelo(ocupado, "presumido"), std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_directory(ocupado / "dentro"));
    EXPECT_FALSE(std::filesystem::exists(ocupado.string() + ".tmp"));
}

} // namespace
} // namespace lumeva::planilha
