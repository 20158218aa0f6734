#include "spreadsheet/colunas.hpp"
#include "spreadsheet/modelo_escrita.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <variant>

namespace lumeva::planilha {

namespace {

constexpr lxw_color_t AZUL_OBRIGATORIA = 0x1F4E78;
constexpr lxw_color_t CINZA_OPCIONAL = 0x7F7F7F;
constexpr lxw_color_t CINZA_EXEMPLO = 0x808080;
constexpr lxw_row_t ULTIMA_LINHA = LINHAS_FORMATADAS - 1; // 0-based

using ValorExemplo = std::variant<std::string, double>;
using LinhaExemplo = std::map<std::string_view, ValorExemplo>;

LinhaExemplo primeira_linha_exemplo()
{
    return {
        {"emite", "S"},
        {"documento", "11.222.333/0001-81"},
        {"ctribnac", "17.19.01"},
        {"nbs", "1.1302.21.00"},
        {"descricao", "SERVIÇOS DE CONSULTORIA PRESTADOS EM OUTUBRO/2026"},
        {"valor", 1500.0},
        {"iss_retido", "N"},
        {"csrf_retido", "S"},
        {"irrf", 1.5},
        {"inss", "N"},
        {"cst_ibscbs", "000"},
        {"cclasstrib", "000001"},
        {"cindop", texto_cindop(CINDOP_PADRAO)},
    };
}

LinhaExemplo segunda_linha_exemplo()
{
    return {
        {"emite", "N"},
        {"documento", "529.982.247-25"},
        {"nome", "FULANO DE TAL"},
        {"cep", "85810-010"},
        {"numero", "100"},
        {"complemento", "SALA 2"},
        {"ctribnac", "17.19.01"},
        {"nbs", "1.1302.21.00"},
        {"descricao", "SERVIÇOS PRESTADOS CONFORME CONTRATO:\n- ITEM 1\n- ITEM 2"},
        {"valor", 350.5},
        {"iss_retido", "S"},
        {"aliquota", 2.5},
        {"email", "fulano@exemplo.com.br"},
    };
}

const char* formato_numerico(std::string_view chave)
{
    if (chave == "valor")
        return "#,##0.00";
    if (chave == "aliquota" || chave == "irrf")
        return "0.00";
    if (chave == "competencia")
        return "DD/MM/YYYY";
    static constexpr std::array<std::string_view, 7> TEXTO{"documento",  "cep",        "ctribnac", "nbs",
                                                           "cst_ibscbs", "cclasstrib", "cindop"};
    if (std::ranges::find(TEXTO, chave) != TEXTO.end())
        return "@"; // leading zeros and punctuation survive typing
    return nullptr;
}

// Cell format of a data row: wrapped, top-aligned, the column's number format,
// and for the example rows an italic grey font.
lxw_format* formato_dados(lxw_workbook* pasta, std::string_view chave, bool exemplo)
{
    lxw_format* formato = workbook_add_format(pasta);
    format_set_text_wrap(formato);
    format_set_align(formato, LXW_ALIGN_VERTICAL_TOP);
    if (const char* numerico = formato_numerico(chave))
        format_set_num_format(formato, numerico);
    if (exemplo) {
        format_set_italic(formato);
        format_set_font_color(formato, CINZA_EXEMPLO);
    }
    return formato;
}

std::string titulo_cabecalho(const ColunaPlanilha& coluna)
{
    return std::string(coluna.titulo) + (coluna.obrigatoria ? " *" : "");
}

void escrever_cabecalho(lxw_workbook* pasta, lxw_worksheet* aba, const std::vector<ColunaPlanilha>& cols)
{
    lxw_format* obrigatoria = escrita::formato_cabecalho(pasta, AZUL_OBRIGATORIA, true);
    lxw_format* opcional = escrita::formato_cabecalho(pasta, CINZA_OPCIONAL, true);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const auto coluna = static_cast<lxw_col_t>(i);
        escrita::conferir(worksheet_write_string(aba, 0, coluna, titulo_cabecalho(cols[i]).c_str(),
                                                 cols[i].obrigatoria ? obrigatoria : opcional));
        escrita::conferir(worksheet_set_column(aba, coluna, coluna, cols[i].largura, nullptr));
    }
    escrita::conferir(worksheet_set_row(aba, 0, 34, nullptr));
    worksheet_freeze_panes(aba, 1, 1);
}

void escrever_celula(lxw_worksheet* aba, lxw_row_t linha, lxw_col_t coluna, const LinhaExemplo& valores,
                     std::string_view chave, lxw_format* formato)
{
    const auto valor = valores.find(chave);
    if (valor == valores.end())
        escrita::conferir(worksheet_write_blank(aba, linha, coluna, formato));
    else if (const auto* texto = std::get_if<std::string>(&valor->second))
        escrita::conferir(worksheet_write_string(aba, linha, coluna, texto->c_str(), formato));
    else
        escrita::conferir(worksheet_write_number(aba, linha, coluna, std::get<double>(valor->second), formato));
}

// Rows 2 and 3 hold the examples; every cell down to the last formatted row
// gets its column's format.
void escrever_linhas(lxw_workbook* pasta, lxw_worksheet* aba, const std::vector<ColunaPlanilha>& cols)
{
    const std::array exemplos{primeira_linha_exemplo(), segunda_linha_exemplo()};
    const LinhaExemplo sem_valores;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const auto coluna = static_cast<lxw_col_t>(i);
        lxw_format* exemplo = formato_dados(pasta, cols[i].chave, true);
        lxw_format* comum = formato_dados(pasta, cols[i].chave, false);
        for (lxw_row_t linha = 1; linha <= ULTIMA_LINHA; ++linha) {
            const bool de_exemplo = linha <= exemplos.size();
            escrever_celula(aba, linha, coluna, de_exemplo ? exemplos[linha - 1] : sem_valores, cols[i].chave,
                            de_exemplo ? exemplo : comum);
        }
    }
}

std::optional<lxw_col_t> coluna_de(const std::vector<ColunaPlanilha>& cols, std::string_view chave)
{
    const auto coluna = std::ranges::find(cols, chave, &ColunaPlanilha::chave);
    if (coluna == cols.end())
        return std::nullopt;
    return static_cast<lxw_col_t>(coluna - cols.begin());
}

void validar_sim_nao(lxw_worksheet* aba, const std::vector<ColunaPlanilha>& cols)
{
    struct SimNao {
        std::string_view chave;
        bool aceita_vazio;
    };
    static constexpr std::array LISTAS{SimNao{"emite", false}, SimNao{"iss_retido", false}, SimNao{"csrf_retido", true},
                                       SimNao{"inss", true}};
    for (const auto& lista : LISTAS)
        if (const auto coluna = coluna_de(cols, lista.chave))
            escrita::validar_lista(aba, 1, ULTIMA_LINHA, *coluna, {{"S", "N"}, {}, lista.aceita_vazio, {}});
}

// The hidden sheet that feeds the IRRF and cIndOp drop-down lists.
void escrever_listas(lxw_workbook* pasta, lxw_worksheet* notas, const std::vector<ColunaPlanilha>& cols)
{
    lxw_worksheet* listas = escrita::nova_aba(pasta, "Listas");
    worksheet_hide(listas);

    lxw_format* um_decimal = workbook_add_format(pasta);
    format_set_num_format(um_decimal, "0.0");
    escrita::conferir(worksheet_write_string(listas, 0, 0, "N", um_decimal));
    constexpr std::array ALIQUOTAS_IRRF{1.2, 1.5, 4.8};
    for (std::size_t i = 0; i < ALIQUOTAS_IRRF.size(); ++i)
        escrita::conferir(
            worksheet_write_number(listas, static_cast<lxw_row_t>(i + 1), 0, ALIQUOTAS_IRRF[i], um_decimal));
    escrita::validar_lista(notas, 1, ULTIMA_LINHA, *coluna_de(cols, "irrf"),
                           {{},
                            "=Listas!$A$1:$A$" + std::to_string(ALIQUOTAS_IRRF.size() + 1),
                            true,
                            "Escolha N (não retido), 1,2 / 1,5 / 4,8."});

    for (std::size_t i = 0; i < TEXTOS_CINDOP.size(); ++i)
        escrita::conferir(
            worksheet_write_string(listas, static_cast<lxw_row_t>(i), 1, TEXTOS_CINDOP[i].c_str(), nullptr));
    if (const auto cindop = coluna_de(cols, "cindop"))
        escrita::validar_lista(
            notas, 1, ULTIMA_LINHA, *cindop,
            {{}, "=Listas!$B$1:$B$" + std::to_string(TEXTOS_CINDOP.size()), true, "Escolha um indicador da lista."});
}

void escrever_instrucoes(lxw_workbook* pasta, std::string_view regime, const std::vector<ColunaPlanilha>& cols)
{
    lxw_worksheet* aba = escrita::nova_aba(pasta, "Instruções");
    escrita::conferir(worksheet_set_column(aba, 0, 0, 28, nullptr));
    escrita::conferir(worksheet_set_column(aba, 1, 1, 100, nullptr));

    lxw_format* titulo = workbook_add_format(pasta);
    format_set_bold(titulo);
    format_set_font_size(titulo, 14);
    const std::string cabecalho = "Como preencher — " + std::string(nome_regime(regime));
    escrita::conferir(worksheet_write_string(aba, 0, 0, cabecalho.c_str(), titulo));

    std::vector<std::string_view> textos{
        "Uma linha por nota. Colunas azuis (*) são obrigatórias; cinzas são opcionais.",
        "EMITE? (1ª coluna): S = emite na próxima importação; N = a linha fica guardada e não é emitida. Assim os "
        "tomadores de todo mês ficam na planilha: é só marcar S nos que vão ter nota agora.",
        "As 2 linhas de exemplo (cinza itálico) são ignoradas pelo programa — pode apagar ou deixar.",
        "Não mude a ordem nem o nome das colunas.",
        "Cada linha pode ter código de serviço/NBS diferente — dá para emitir notas de serviços diferentes no mesmo "
        "lote.",
    };
    if (regime == "presumido") {
        textos.insert(
            textos.end(),
            {
                "PIS (0,65%) e COFINS (3%) cumulativos são calculados e informados pelo programa em toda nota.",
                "Alíquota do ISS: não tem coluna — fora do Simples o sistema nacional usa a alíquota cadastrada pelo "
                "município.",
                "IBS/CBS (2026: CBS 0,9% + IBS 0,1%) é calculado pelo próprio sistema nacional a partir da situação "
                "tributária (CST) e da classificação tributária (cClassTrib).",
            });
    }
    lxw_row_t linha = 1;
    for (const auto texto : textos)
        escrita::conferir(worksheet_write_string(aba, linha++, 1, std::string(texto).c_str(), nullptr));
    ++linha; // one empty row before the column guide
    for (const auto& coluna : cols) {
        escrita::conferir(worksheet_write_string(aba, linha, 0, titulo_cabecalho(coluna).c_str(), nullptr));
        escrita::conferir(worksheet_write_string(aba, linha, 1, std::string(coluna.ajuda).c_str(), nullptr));
        ++linha;
    }
}

} // namespace

void gerar_modelo(const std::filesystem::path& caminho, std::string_view regime)
{
    const auto& cols = colunas(regime);
    auto escrita = escrita::nova_pasta(caminho);
    lxw_workbook* pasta = escrita.pasta.get();

    lxw_worksheet* notas = escrita::nova_aba(pasta, "Notas");
    escrever_cabecalho(pasta, notas, cols);
    escrever_linhas(pasta, notas, cols);
    validar_sim_nao(notas, cols);
    if (coluna_de(cols, "irrf"))
        escrever_listas(pasta, notas, cols);
    escrever_instrucoes(pasta, regime, cols);

    escrita::salvar(escrita);
}

} // namespace lumeva::planilha
