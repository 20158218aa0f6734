/*
 * Tests ler_planilha end to end on XLSX files written with libxlsxwriter, whose header rows come
 * from colunas(regime), and also the cell readers it uses. Each data row becomes a JSON note
 * carrying its spreadsheet row number and a list of error messages. Rows with EMITE? = N are only
 * counted, while example rows and rows with only EMITE? filled are skipped. Lookups are wired to
 * sem_rede so any row needing one would fail, and the test rows are built to need none.
 * Workbook-level problems end the read with an ErroValidacao message that is checked word for
 * word.
 */
#include "spreadsheet/colunas.hpp"
#include "spreadsheet/leitura.hpp"

#include "foundation/erros.hpp"
#include "support/ambiente.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

namespace lumeva::planilha {
namespace {

using Erros = std::vector<std::string>;
using Linhas = std::vector<std::vector<Celula>>;

// Writes one sheet with libxlsxwriter; date cells get a date format, as Excel does.
void escrever_planilha(const std::filesystem::path& caminho, const Linhas& linhas, const char* aba = "Notas")
{
    // An ASSERT inside this void helper only returns from the helper; the calling test goes on but
    // is marked failed.
    lxw_workbook* livro = workbook_new(caminho.string().c_str());
    ASSERT_NE(livro, nullptr);
    lxw_worksheet* folha = workbook_add_worksheet(livro, aba);
    lxw_format* formato_data = workbook_add_format(livro);
    format_set_num_format(formato_data, "dd/mm/yyyy");
    // Cells are written at 0-based row and column, so linhas[0] is spreadsheet row 1; an empty
    // Celula is simply not written.
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        for (std::size_t j = 0; j < linhas[i].size(); ++j) {
            const auto linha = static_cast<lxw_row_t>(i);
            const auto coluna = static_cast<lxw_col_t>(j);
            const auto& celula = linhas[i][j];
            if (const auto* texto = std::get_if<std::string>(&celula))
                worksheet_write_string(folha, linha, coluna, texto->c_str(), nullptr);
            else if (const auto* numero = std::get_if<double>(&celula))
                worksheet_write_number(folha, linha, coluna, *numero, nullptr);
            else if (const auto* data = std::get_if<DataHora>(&celula)) {
                lxw_datetime momento{data->ano, data->mes, data->dia, data->hora, data->minuto, 0.0};
                // The date format makes the reader see a date rather than a bare number.
                worksheet_write_datetime(folha, linha, coluna, &momento, formato_data);
            }
        }
    }
    ASSERT_EQ(workbook_close(livro), LXW_NO_ERROR);
}

// Required columns get " *" appended, giving the same titles the template carries.
std::vector<Celula> cabecalho(std::string_view regime)
{
    std::vector<Celula> titulos;
    for (const auto& coluna : colunas(regime))
        titulos.emplace_back(std::string(coluna.titulo) + (coluna.obrigatoria ? " *" : ""));
    return titulos;
}

// A Simples row for a CPF taker without postal code: no lookup is needed.
std::vector<Celula> linha_simples(std::string emite, std::string documento = "111.444.777-35")
{
    // Cells follow colunas("simples") order: EMITE? at 0, the taker document at 1, the value 1500
    // at 9 and the competence date at 12. Empty cells are optional columns left blank.
    return {std::move(emite),
            std::move(documento),
            std::string("FULANO"),
            Celula{},
            Celula{},
            Celula{},
            std::string("17.19.01"),
            std::string("1.1302.21.00"),
            std::string("CONSULTORIA"),
            1500.0,
            std::string("N"),
            Celula{},
            DataHora{2025, 3, 10},
            std::string("fulano@exemplo.com.br")};
}

Consultas sem_rede()
{
    // Both lookups fail, so a row that reached either one would show that failure.
    return {.cnpj = [](const std::string&) -> DadosReceita { throw ErroValidacao("sem rede"); },
            .cep = [](const std::string&) -> EnderecoCep { throw ErroValidacao("sem rede"); }};
}

class LerPlanilha : public ::testing::Test {
protected:
    std::filesystem::path arquivo() const { return pasta.caminho() / "planilha.xlsx"; }
    ResultadoLeitura ler(std::string_view regime = "simples", const Progresso& progresso = {})
    {
        return ler_planilha(arquivo(), progresso, regime, sem_rede());
    }
    std::string mensagem(std::string_view regime = "simples")
    {
        try {
            ler(regime);
        } catch (const ErroValidacao& erro) {
            return erro.what();
        }
        return "(sem erro)";
    }

    teste::PastaTemporaria pasta;
};

TEST_F(LerPlanilha, RowsBecomeNotesWithEmiteAndExampleRowsHandled)
{
    escrever_planilha(arquivo(), {cabecalho("simples"),
                                  linha_simples("S"),
                                  {std::string("S")}, // only EMITE? filled: skipped, not counted
                                  linha_simples("n"),
                                  linha_simples(""),
                                  linha_simples("SIM"),
                                  linha_simples("S", "529.982.247-25"), // example taker
                                  {},
                                  linha_simples(" s ", "01234567890")});
    // Records each (done, total) pair the progress callback receives.
    std::vector<std::pair<int, int>> chamadas;

    const auto resultado = ler("simples", [&](int feitas, int total) { chamadas.emplace_back(feitas, total); });

    // Only the "n" row counts as not issued. The row with only EMITE?, the example taker and the
    // empty row are not counted anywhere.
    EXPECT_EQ(resultado.desconsideradas, 1);
    ASSERT_EQ(resultado.notas.size(), 4u);
    const auto& primeira = resultado.notas[0];
    // Row numbers are spreadsheet rows: the header is row 1, so the first data row is 2.
    EXPECT_EQ(primeira["linha"], 2);
    EXPECT_TRUE(primeira["erros"].empty()) << primeira["erros"].dump();
    EXPECT_EQ(primeira["competencia"], "2025-03-10");
    EXPECT_EQ(primeira["valor"], 1500.0);
    EXPECT_EQ(resultado.notas[1]["linha"], 5);
    // An empty EMITE? (row 5) and "SIM" (row 6) become notes with an error rather than being
    // skipped; " s " on row 9 is accepted after trimming.
    EXPECT_EQ(resultado.notas[1]["erros"].get<Erros>(), Erros{"EMITE? deve ser S ou N"});
    EXPECT_EQ(resultado.notas[2]["linha"], 6);
    EXPECT_EQ(resultado.notas[2]["erros"].get<Erros>(), Erros{"EMITE? deve ser S ou N"});
    EXPECT_EQ(resultado.notas[3]["linha"], 9);
    EXPECT_EQ(resultado.notas[3]["documento"], "01234567890");

    // Rows 2 to 9 make 8 data rows. The callback sees 0 to 7 of 8, once before each row, and never
    // 8 of 8.
    const std::vector<std::pair<int, int>> esperadas{{0, 8}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 8}};
    EXPECT_EQ(chamadas, esperadas);
}

TEST_F(LerPlanilha, EmiteErrorComesBeforeTheRowErrors)
{
    auto linha = linha_simples("X");
    // Column 9 is the value; "-5" adds the value error after the EMITE? error.
    linha[9] = std::string("-5");
    escrever_planilha(arquivo(), {cabecalho("simples"), linha});

    EXPECT_EQ(ler().notas.at(0)["erros"].get<Erros>(), (Erros{"EMITE? deve ser S ou N", "Valor vazio ou inválido"}));
}

TEST_F(LerPlanilha, LucroPresumidoRowsGetTheirAmounts)
{
    std::vector<Celula> linha{std::string("S"),
                              std::string("11144477735"),
                              std::string("FULANO"),
                              Celula{},
                              Celula{},
                              Celula{},
                              std::string("171901"),
                              std::string("113022100"),
                              std::string("X"),
                              1500.0,
                              std::string("N"),
                              std::string("S"),
                              1.5,
                              std::string("N"),
                              Celula{},
                              Celula{},
                              std::string(texto_cindop("100301"))};
    escrever_planilha(arquivo(), {cabecalho("presumido"), linha});

    const auto nota = ler("presumido").notas.at(0);

    EXPECT_TRUE(nota["erros"].empty()) << nota["erros"].dump();
    // Each expected amount is a fraction of the 1500 value: 9.75 is 0.65%, 45 is 3%, 69.75 is
    // 4.65% and 22.5 is 1.5%.
    EXPECT_EQ(nota["v_pis"], 9.75);
    EXPECT_EQ(nota["v_cofins"], 45.0);
    EXPECT_EQ(nota["v_ret_csll"], 69.75);
    EXPECT_EQ(nota["v_ret_irrf"], 22.5);
    EXPECT_EQ(nota["cindop"], "100301");
}

TEST_F(LerPlanilha, HeaderMatchesWithoutCaseOrStarsAndIgnoresExtraColumnsAndSheetName)
{
    std::vector<Celula> titulos;
    for (const auto& coluna : colunas("simples"))
        titulos.emplace_back(std::string(coluna.titulo) + "*");
    // Lowercase titles, a doubled space before the star and stars without a space all still match.
    // The extra titled column, and its cell at the end of the row, are ignored.
    titulos[1] = std::string("cpf/cnpj do tomador");
    titulos[4] = std::string("número  *");
    titulos.emplace_back(std::string("Observações minhas"));
    auto linha = linha_simples("S");
    linha.emplace_back(std::string("ignorado"));
    // The sheet is named Plan1 rather than Notas, and it is still read.
    escrever_planilha(arquivo(), {titulos, linha}, "Plan1");

    const auto resultado = ler();

    ASSERT_EQ(resultado.notas.size(), 1u);
    EXPECT_TRUE(resultado.notas[0]["erros"].empty());
}

TEST_F(LerPlanilha, WorkbookLevelFailures)
{
    const std::string outro_regime_presumido =
        "Essa é a planilha modelo do Lucro Presumido, mas a empresa está cadastrada no Simples Nacional. Abra a "
        "planilha certa pelo programa (botão 1) e copie os dados para ela.";
    const std::string outro_regime_simples =
        "Essa é a planilha modelo do Simples Nacional, mas a empresa está cadastrada no Lucro Presumido. Abra a "
        "planilha certa pelo programa (botão 1) e copie os dados para ela.";
    const std::string modelo_antigo =
        "Essa planilha é do modelo antigo, sem a coluna EMITE? (S/N) no começo. Abra a planilha nova pelo programa "
        "(botão 1) e copie os dados para ela, a partir da coluna B.";
    const std::string colunas_erradas = "As colunas não batem com a planilha modelo. Abra a planilha certa pelo "
                                        "programa (botão 1) e copie os dados para ela.";
    // A header without its first column (EMITE?) is recognised as the old model. Swapping two
    // columns only gives the generic mismatch.
    auto antigo = cabecalho("simples");
    antigo.erase(antigo.begin());
    auto trocado = cabecalho("simples");
    std::swap(trocado[2], trocado[3]);

    struct Caso {
        Linhas linhas;
        std::string regime;
        std::string mensagem;
    };
    // The all-N case counts 3 rows, because the row with only EMITE? is not counted. The last case
    // holds only a skipped row and an example taker, so no note is found.
    const std::vector<Caso> casos{
        {{}, "simples", "Planilha vazia."},
        {{cabecalho("presumido"), linha_simples("S")}, "simples", outro_regime_presumido},
        {{cabecalho("simples"), linha_simples("S")}, "presumido", outro_regime_simples},
        {{antigo}, "simples", modelo_antigo},
        {{trocado}, "simples", colunas_erradas},
        {{{std::string("qualquer coisa")}}, "presumido", colunas_erradas},
        {{cabecalho("simples"), linha_simples("N"), linha_simples("n"), {std::string("S")}, linha_simples("N")},
         "simples",
         "Nenhuma nota marcada para emitir: as 3 linha(s) da planilha estão com EMITE? = N. Marque S nas que devem ser "
         "emitidas agora."},
        {{cabecalho("simples"), {std::string("S")}, linha_simples("S", "11.222.333/0001-81")},
         "simples",
         "Nenhuma nota encontrada na planilha (as linhas de exemplo são ignoradas)."},
    };
    for (const auto& caso : casos) {
        // The same file path is rewritten for each case.
        escrever_planilha(arquivo(), caso.linhas);
        EXPECT_EQ(mensagem(caso.regime), caso.mensagem) << caso.regime;
    }
}

TEST_F(LerPlanilha, FreshTemplatesHoldNoNote)
{
    for (const std::string regime : {"simples", "presumido"}) {
        // Fresh templates hold only example rows, so reading one finds no note.
        gerar_modelo(arquivo(), regime);
        EXPECT_EQ(mensagem(regime), "Nenhuma nota encontrada na planilha (as linhas de exemplo são ignoradas).")
            << regime;
    }
}

TEST_F(LerPlanilha, FileThatIsNotAWorkbookFailsWithTheReadersError)
{
    teste::escrever_arquivo(arquivo(), "não é xlsx");
    // Bytes that are not a workbook fail as ErroValidacao; a missing file only has to throw
    // something.
    EXPECT_THROW(ler(), ErroValidacao);
    EXPECT_ANY_THROW(ler_planilha(pasta.caminho() / "nao-existe.xlsx", {}, "simples", sem_rede()));
}

// ---------------------------------------------------------------- cell readers

TEST(LeitoresDeCelula, Texto)
{
    // Whole numbers lose their decimal part, and text is trimmed, including the trailing newline.
    EXPECT_EQ(_texto(Celula{}), "");
    EXPECT_EQ(_texto(1500.0), "1500");
    EXPECT_EQ(_texto(2.5), "2.5");
    EXPECT_EQ(_texto(std::string("  abc \n")), "abc");
}

TEST(LeitoresDeCelula, Numero)
{
    // With a comma present, dots are thousands separators and the comma is the decimal point; a
    // lone dot is a decimal point, so "1.500" is 1.5. "R$" and "%" are stripped. Blank text or a
    // bare symbol reads as empty (monostate), while "nan", stray characters, repeated commas and
    // dates are Invalido.
    const std::vector<std::pair<Celula, NumeroLido>> casos{
        {1500.0, 1500.0},
        {std::string("R$ 1.500,00"), 1500.0},
        {std::string("1.500"), 1.5},
        {std::string("2,5 %"), 2.5},
        {std::string("1.234.567,891"), 1234567.891},
        {std::string("+3"), 3.0},
        {std::string("-3,5"), -3.5},
        {std::string("  "), std::monostate{}},
        {Celula{}, std::monostate{}},
        {std::string("R$"), std::monostate{}},
        {std::string("1,2,3"), Invalido{}},
        {std::string("12abc"), Invalido{}},
        {std::string("nan"), Invalido{}},
        {std::string("+-1"), Invalido{}},
        {DataHora{2026, 1, 1}, Invalido{}},
    };
    for (const auto& [celula, esperado] : casos)
        EXPECT_EQ(_ler_numero(celula), esperado) << _texto(celula);
}

TEST(LeitoresDeCelula, Data)
{
    using namespace std::chrono;
    // Two-digit years pivot between 68 and 69: "68" gives 2068 and "69" gives 1969. Day-first
    // forms with slashes or dashes and ISO year-first are accepted. Year-first with slashes, dots,
    // a time suffix, impossible days and number cells are all Invalido.
    const std::vector<std::pair<Celula, DataLida>> casos{
        {DataHora{2026, 2, 1, 13, 45, 0}, 2026y / 2 / 1},
        {std::string("05/03/2026"), 2026y / 3 / 5},
        {std::string("5/3/2026"), 2026y / 3 / 5},
        {std::string("1/2/26"), 2026y / 2 / 1},
        {std::string("1/2/68"), 2068y / 2 / 1},
        {std::string("1/2/69"), 1969y / 2 / 1},
        {std::string("2026-03-05"), 2026y / 3 / 5},
        {std::string("05-03-2026"), 2026y / 3 / 5},
        {std::string("29/02/2024"), 2024y / 2 / 29},
        {Celula{}, std::monostate{}},
        {std::string("29/02/2025"), Invalido{}},
        {std::string("31/02/2026"), Invalido{}},
        {std::string("05/03/202"), Invalido{}},
        {std::string("05.03.2026"), Invalido{}},
        {std::string("2026/03/05"), Invalido{}},
        {std::string("05/03/2026 10:00"), Invalido{}},
        {46000.0, Invalido{}},
    };
    for (const auto& [celula, esperado] : casos)
        EXPECT_EQ(_ler_data(celula), esperado) << _texto(celula);
}

} // namespace
} // namespace lumeva::planilha
