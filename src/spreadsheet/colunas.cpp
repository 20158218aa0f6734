/*
 * Holds the spreadsheet's column layouts for each tax regime and the operation indicator (cIndOp)
 * table, with lookups over them. COLUNAS is the Simples layout. COLUNAS_PRESUMIDO is built from it
 * and COLUNAS_EXTRAS_PRESUMIDO, and TEXTOS_CINDOP from CINDOP, during dynamic initialisation.
 * Within one translation unit that runs in definition order, so each table must stay defined below
 * the ones it is built from. colunas and nome_regime pick a layout or name from the regime text,
 * and any text other than "presumido" counts as Simples. letra_coluna and _letra turn a column's
 * position in a layout into its spreadsheet letter.
 */
#include "spreadsheet/colunas.hpp"

#include <algorithm>

namespace lumeva::planilha {

// The order here is the order of the spreadsheet columns: a column's letter comes from its
// position, so the 14 entries run from A to N (e.g. "valor", the 10th, is J).
// montar_colunas_presumido looks for the keys "competencia" and "aliquota" by text, so renaming
// either changes the Presumido layout.
const std::vector<ColunaPlanilha> COLUNAS{
    {"EMITE? (S/N)", "emite", true, 9,
     "S = emitir esta nota quando importar a planilha. N = deixar a linha guardada na planilha (pro mês que vem, por "
     "exemplo) sem emitir agora."},
    {"CPF/CNPJ do Tomador", "documento", true, 20,
     "Só números ou com pontuação. CNPJ: o sistema nacional completa nome e endereço sozinho."},
    {"Nome do Tomador", "nome", false, 35,
     "Obrigatório só para CPF. Para CNPJ deixe vazio — o programa busca a razão social pelo CNPJ."},
    {"CEP", "cep", false, 12,
     "Para CPF. Rua, bairro e cidade são buscados pelo CEP. Para CNPJ deixe vazio (endereço vem do CNPJ)."},
    {"Número", "numero", false, 10, "Número predial. Obrigatório quando informar o CEP."},
    {"Complemento", "complemento", false, 16, "Opcional."},
    {"Cód. Tributação Nacional", "ctribnac", true, 14, "6 dígitos, com ou sem pontos (ex: 17.19.01)."},
    {"NBS", "nbs", true, 13, "9 dígitos, com ou sem pontos (ex: 1.1302.21.00)."},
    {"Descrição do Serviço", "descricao", true, 70,
     "Até 2000 caracteres. Pode usar várias linhas na mesma célula (Alt+Enter)."},
    {"Valor do Serviço", "valor", true, 15, "Ex: 1500,00"},
    {"ISS Retido (S/N)", "iss_retido", true, 11, "S = ISS retido pelo tomador. N = não retido."},
    {"Alíquota ISS (%)", "aliquota", false, 12, "Ex: 2,5. Obrigatória quando o ISS for retido."},
    {"Data de Competência", "competencia", false, 14, "Vazio = data de hoje. Não pode ser data futura."},
    {"E-mail do Tomador", "email", false, 28, "Opcional."},
};

// All six are optional. In the Presumido layout they sit just before the competence date.
const std::vector<ColunaPlanilha> COLUNAS_EXTRAS_PRESUMIDO{
    {"PIS/COFINS/CSLL Retidos (S/N)", "csrf_retido", false, 14,
     "S = o tomador retém PIS 0,65% + COFINS 3% + CSLL 1% (4,65%). Vazio = N."},
    {"IRRF Retido (%)", "irrf", false, 10, "Escolha na lista: N (não retido) / 1,2 / 1,5 / 4,8. Vazio = N."},
    {"INSS Retido 11% (S/N)", "inss", false, 11, "S = o tomador retém 11% de INSS. Vazio = N."},
    {"CST IBS/CBS", "cst_ibscbs", false, 10, "3 dígitos. Vazio = 000 (tributação integral)."},
    {"cClassTrib IBS/CBS", "cclasstrib", false, 12, "6 dígitos. Vazio = 000001 (tributação integral)."},
    {"Indicador da Operação (cIndOp)", "cindop", false, 48,
     "Escolha na lista (código + descrição — tabela do Anexo VII da NFS-e). Vazio = 100301 (demais serviços, oneroso, "
     "adquirente no País), o caso mais comum."},
};

namespace {

// The Simples columns before the competence date, less the ISS rate (outside
// the Simples the national system applies the municipality's rate), then the
// extra columns, then the competence date and the e-mail.
std::vector<ColunaPlanilha> montar_colunas_presumido()
{
    // Walks the Simples columns once. It inserts the extras as soon as "competencia" comes up and
    // skips "aliquota". The result has 14 - 1 + 6 = 19 columns: emite to iss_retido (A to K), the
    // six extras (L to Q), then competencia (R) and email (S).
    std::vector<ColunaPlanilha> resultado;
    for (const auto& coluna : COLUNAS) {
        // The insertion comes before that column's own push_back, which puts the extras in front
        // of it. Without a "competencia" key the extras would never be added.
        if (coluna.chave == "competencia")
            resultado.insert(resultado.end(), COLUNAS_EXTRAS_PRESUMIDO.begin(), COLUNAS_EXTRAS_PRESUMIDO.end());
        if (coluna.chave != "aliquota")
            resultado.push_back(coluna);
    }
    return resultado;
}

// Every code comes from CINDOP itself, so texto_cindop always finds it and gives "{codigo} -
// {descricao}" here, in table order.
std::vector<std::string> montar_textos_cindop()
{
    std::vector<std::string> textos;
    for (const auto& indicador : CINDOP)
        textos.push_back(texto_cindop(indicador.codigo));
    return textos;
}

} // namespace

const std::vector<ColunaPlanilha> COLUNAS_PRESUMIDO = montar_colunas_presumido();

// The size 44 is part of the declared type. More entries than that fail to compile, and fewer
// would leave empty codes at the end. Each code appears once, so texto_cindop's first match is the
// only one.
const std::array<IndicadorOperacao, 44> CINDOP{{
    {"010101", "Bem móvel, presencial, retirada no estabelecimento do fornecedor"},
    {"010102", "Bem móvel, presencial, retirada fora do estabelecimento do fornecedor"},
    {"010103", "Bem móvel, não presencial, entrega no endereço do destinatário"},
    {"010104", "Bem móvel apreendido/abandonado, licitação ou leilão judicial"},
    {"010105", "Bem móvel sem documentação fiscal ou com documento inidôneo"},
    {"010106", "Locação de bem móvel, aquisição centralizada (matriz do adquirente)"},
    {"010201", "Veículo automotor, entrega ao destinatário"},
    {"010202", "Veículo apreendido/abandonado, licitação ou leilão"},
    {"020101", "Operação com bem imóvel ou direito ligado a imóvel"},
    {"020102", "Operação com bem imóvel de características especiais (BICE)"},
    {"020201", "Serviço prestado fisicamente sobre bem imóvel (obra, reforma, manutenção)"},
    {"020202", "Serviço sobre bem imóvel de características especiais (BICE)"},
    {"020301", "Administração e intermediação de bens imóveis"},
    {"020401", "Passagem/uso de infraestrutura (ferrovia, rodovia, postes, cabos, dutos)"},
    {"030101", "Serviço sobre a pessoa (saúde, estética, ensino presencial), no estabelecimento do prestador"},
    {"030102", "Serviço sobre a pessoa, prestado fora do estabelecimento do prestador"},
    {"030103", "Serviço sobre a pessoa, outra hipótese de local (ver Anexo VII)"},
    {"030104", "Serviço sobre a pessoa, outra hipótese de local (ver Anexo VII)"},
    {"040101", "Feiras, exposições, congressos, espetáculos e eventos (local do evento)"},
    {"050101", "Serviço sobre bem móvel (conserto, manutenção), no estabelecimento do prestador"},
    {"050102", "Serviço sobre bem móvel, prestado fora do estabelecimento do prestador"},
    {"050103", "Serviço sobre bem móvel, outra hipótese de local (ver Anexo VII)"},
    {"050104", "Serviço sobre bem móvel, outra hipótese de local (ver Anexo VII)"},
    {"050201", "Serviços portuários"},
    {"060101", "Transporte de passageiros"},
    {"070101", "Transporte de carga, entrega no endereço do destinatário"},
    {"070102", "Transporte de carga, local da retirada"},
    {"080101", "Exploração de via (pedágio)"},
    {"090101", "Telefonia fixa/comunicação por cabo ou fibra, local do terminal"},
    {"090102", "Telefonia fixa/comunicação, aquisição centralizada (matriz do adquirente)"},
    {"100101", "Cessão de espaço publicitário, oneroso, adquirente no País"},
    {"100102", "Cessão de espaço publicitário, oneroso, adquirente no exterior"},
    {"100201", "Cessão de espaço publicitário, não oneroso (gratuito)"},
    {"100301", "Demais serviços, oneroso, adquirente no País (o mais comum: consultoria, contabilidade, TI...)"},
    {"100302", "Demais serviços, oneroso, adquirente no exterior"},
    {"100401", "Demais serviços, não oneroso (gratuito)"},
    {"100501", "Demais bens, oneroso, adquirente no País"},
    {"100502", "Demais bens, oneroso, adquirente no exterior"},
    {"100601", "Demais bens, não oneroso (gratuito)"},
    {"110101", "Água, gás canalizado ou energia elétrica, para consumo"},
    {"110201", "Água, gás canalizado ou energia elétrica, sem consumo efetivo"},
    {"120101", "Energia elétrica em operação multilateral (CCEE)"},
    {"130101", "Transporte dutoviário de gás natural, capacidade de entrada"},
    {"130201", "Transporte dutoviário de gás natural, capacidade de saída"},
}};

// Index i of this list is the text of CINDOP[i].
const std::vector<std::string> TEXTOS_CINDOP = montar_textos_cindop();

// Relies on NOME_REGIME keeping "simples" at index 0 and "presumido" at index 1.
std::string_view nome_regime(std::string_view regime)
{
    return regime == "presumido" ? NOME_REGIME[1].second : NOME_REGIME[0].second;
}

// Returns a reference to a namespace-scope table, which stays valid for the whole run.
const std::vector<ColunaPlanilha>& colunas(std::string_view regime)
{
    return regime == "presumido" ? COLUNAS_PRESUMIDO : COLUNAS;
}

// Exact text match with no normalisation: "100301" is valid, while "10.03.01" and " 100301" are
// not.
bool codigo_cindop_valido(std::string_view codigo)
{
    return std::ranges::any_of(CINDOP, [codigo](const auto& indicador) { return indicador.codigo == codigo; });
}

// An unknown code comes back unchanged rather than failing, so from the result alone a caller
// cannot tell it was unknown.
std::string texto_cindop(std::string_view codigo)
{
    const auto indicador =
        std::ranges::find_if(CINDOP, [codigo](const auto& candidato) { return candidato.codigo == codigo; });
    if (indicador == CINDOP.end())
        return std::string(codigo);
    return std::string(indicador->codigo) + " - " + std::string(indicador->descricao);
}

// Bijective base 26, with no zero digit; subtracting 1 before each step maps 1 to A and 26 to Z.
// For example, 28: (27 % 26) = 1 gives 'B', then 27 / 26 = 1; (0 % 26) = 0 gives 'A', then 0. The
// result is "AB". 26 gives "Z", and 0 gives "".
std::string letra_coluna(std::size_t numero)
{
    std::string letras;
    while (numero > 0) {
        const auto resto = (numero - 1) % 26;
        letras.insert(letras.begin(), static_cast<char>('A' + resto));
        numero = (numero - 1) / 26;
    }
    return letras;
}

// Position plus one, since letra_coluna counts from 1. "valor" in COLUNAS is index 9, which gives
// 10 and "J". "competencia" in COLUNAS_PRESUMIDO gives "R". "aliquota" in the Presumido layout is
// absent and gives "".
std::string _letra(std::string_view chave, const std::vector<ColunaPlanilha>& cols)
{
    const auto coluna = std::ranges::find(cols, chave, &ColunaPlanilha::chave);
    if (coluna == cols.end())
        return {};
    return letra_coluna(static_cast<std::size_t>(coluna - cols.begin()) + 1);
}

} // namespace lumeva::planilha
