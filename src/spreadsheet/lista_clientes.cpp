#include "spreadsheet/lista_clientes.hpp"

#include "foundation/erros.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/colunas.hpp"
#include "spreadsheet/modelo_escrita.hpp"
#include "spreadsheet/xlsx.hpp"

#include <array>

namespace lumeva::planilha {

namespace {

constexpr std::size_t DIGITOS_CNPJ = 14;

std::string cnpj_com_zeros(std::string_view texto)
{
    std::string digitos = utils::normalizar_documento(texto);
    // Only a number cell loses leading zeros, and a number has no letters.
    if (digitos.size() < DIGITOS_CNPJ && utils::somente_digitos(digitos) == digitos)
        digitos.insert(0, DIGITOS_CNPJ - digitos.size(), '0');
    return digitos;
}

// Only the first letter counts: "Presumido", "presumido" and "P" are Lucro Presumido.
std::string regime_da_celula(const Celula& celula)
{
    const std::string texto = texto_da_celula(celula);
    return !texto.empty() && (texto.front() == 'P' || texto.front() == 'p') ? "presumido" : "simples";
}

const Celula& celula_ou_vazia(const LinhaCelulas& linha, std::size_t indice)
{
    static const Celula VAZIA;
    return indice < linha.size() ? linha[indice] : VAZIA;
}

} // namespace

void gerar_modelo_lista_clientes(const std::filesystem::path& caminho)
{
    auto escrita = escrita::nova_pasta(caminho);
    lxw_workbook* pasta = escrita.pasta.get();

    lxw_worksheet* clientes = escrita::nova_aba(pasta, "Clientes");
    escrita::conferir(
        worksheet_write_string(clientes, 0, 0, "CNPJ *", escrita::formato_cabecalho(pasta, 0x1F4E78, false)));
    escrita::conferir(worksheet_write_string(clientes, 0, 1, "Regime (Simples/Presumido)",
                                             escrita::formato_cabecalho(pasta, 0x7F7F7F, false)));
    escrita::conferir(worksheet_set_column(clientes, 0, 0, 22, nullptr));
    escrita::conferir(worksheet_set_column(clientes, 1, 1, 28, nullptr));
    worksheet_freeze_panes(clientes, 1, 0);

    lxw_format* texto = workbook_add_format(pasta);
    format_set_num_format(texto, "@"); // CNPJs keep their leading zeros and punctuation
    for (lxw_row_t linha = 1; linha < LINHAS_FORMATADAS; ++linha)
        escrita::conferir(worksheet_write_blank(clientes, linha, 0, texto));
    escrita::validar_lista(clientes, 1, LINHAS_FORMATADAS - 1, 1, {{"Simples", "Presumido"}, {}, true, {}});

    lxw_worksheet* instrucoes = escrita::nova_aba(pasta, "Instruções");
    escrita::conferir(worksheet_set_column(instrucoes, 0, 0, 110, nullptr));
    constexpr std::array<const char*, 4> TEXTOS{
        "Um CNPJ por linha (com ou sem pontuação). Razão social e município são buscados na Receita.",
        "Regime: Simples ou Presumido. Vazio = Simples.",
        "As empresas são cadastradas como 'Procuração' (usam o certificado do escritório).",
        "CNPJ que já está cadastrado no Lumeva é pulado.",
    };
    for (std::size_t i = 0; i < TEXTOS.size(); ++i)
        escrita::conferir(worksheet_write_string(instrucoes, static_cast<lxw_row_t>(i), 0, TEXTOS[i], nullptr));

    escrita::salvar(escrita);
}

std::vector<EntradaListaClientes> ler_lista_clientes(const std::filesystem::path& caminho)
{
    const auto linhas = ler_primeira_aba(caminho);
    std::vector<EntradaListaClientes> entradas;
    for (std::size_t i = 1; i < linhas.size(); ++i) { // row 1 is the header
        const std::string cnpj = texto_da_celula(celula_ou_vazia(linhas[i], 0));
        if (cnpj.empty())
            continue;
        entradas.push_back(
            {static_cast<int>(i + 1), cnpj_com_zeros(cnpj), regime_da_celula(celula_ou_vazia(linhas[i], 1))});
    }
    if (entradas.empty())
        throw ErroValidacao("Nenhum CNPJ encontrado na planilha (um por linha, na coluna A, a partir da linha 2).");
    return entradas;
}

} // namespace lumeva::planilha
