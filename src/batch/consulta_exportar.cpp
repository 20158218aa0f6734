// The exports of a history listing: XLSX (totals row, months chart), CSV for
// Excel in Brazil, and one JSON document.

#include "batch/consulta_historico.hpp"

#include "foundation/utils.hpp"
#include "spreadsheet/modelo_escrita.hpp"

#include <map>

namespace lumeva::consulta {

namespace {

namespace escrita = planilha::escrita;
using json = nlohmann::ordered_json;

// The columns every export shares, in order.
enum class Coluna {
    empresa,
    data_hora,
    competencia,
    ambiente,
    tomador,
    documento,
    descricao,
    situacao,
    numero,
    valor,
    iss_proprio,
    iss_retido,
    retencoes_federais,
    liquido,
    chave,
    detalhe
};

struct DefinicaoColuna {
    Coluna coluna;
    const char* titulo;
    double largura;
};

constexpr std::array<DefinicaoColuna, 16> COLUNAS{{
    {Coluna::empresa, "Empresa", 30},
    {Coluna::data_hora, "Data/hora", 17},
    {Coluna::competencia, "Competência", 12},
    {Coluna::ambiente, "Ambiente", 13},
    {Coluna::tomador, "Tomador", 36},
    {Coluna::documento, "CPF/CNPJ do tomador", 20},
    {Coluna::descricao, "Descrição", 40},
    {Coluna::situacao, "Situação", 20},
    {Coluna::numero, "Nº NFS-e", 10},
    {Coluna::valor, "Valor", 14},
    {Coluna::iss_proprio, "ISS próprio", 13},
    {Coluna::iss_retido, "ISS retido", 13},
    {Coluna::retencoes_federais, "Retenções federais", 13},
    {Coluna::liquido, "Líquido", 14},
    {Coluna::chave, "Chave de acesso", 54},
    {Coluna::detalhe, "Detalhe", 60},
}};

std::optional<Centavos> quantia(const Entrada& entrada, Coluna coluna)
{
    switch (coluna) {
    case Coluna::valor: return entrada.valor;
    case Coluna::iss_proprio: return entrada.iss_proprio();
    case Coluna::iss_retido: return entrada.iss_retido_valor();
    case Coluna::retencoes_federais: return entrada.retencoes_federais;
    case Coluna::liquido: return entrada.liquido();
    default: return std::nullopt;
    }
}

std::optional<Centavos> quantia(const Totais& totais, Coluna coluna)
{
    switch (coluna) {
    case Coluna::valor: return totais.valor;
    case Coluna::iss_proprio: return totais.iss_proprio;
    case Coluna::iss_retido: return totais.iss_retido;
    case Coluna::retencoes_federais: return totais.retencoes_federais;
    case Coluna::liquido: return totais.liquido;
    default: return std::nullopt;
    }
}

std::string texto(const Linha& linha, Coluna coluna)
{
    const Entrada& e = *linha.entrada;
    switch (coluna) {
    case Coluna::empresa: return linha.empresa->empresa.razao_social;
    case Coluna::data_hora: return data_hora_exibida(e.quando);
    case Coluna::competencia: return competencia_exibida(e.competencia);
    case Coluna::ambiente: return e.producao ? "Produção" : "Homologação";
    case Coluna::tomador: return e.nome;
    case Coluna::documento: return utils::formatar_documento(e.documento);
    case Coluna::descricao: return e.descricao;
    case Coluna::situacao: return texto_situacao(e);
    case Coluna::numero: return e.numero;
    case Coluna::chave: return e.chave;
    case Coluna::detalhe: return e.detalhe;
    default: return {};
    }
}

std::string texto_dos_totais(const Totais& totais)
{
    return "Total: " + std::to_string(totais.quantidade) + (totais.quantidade == 1 ? " nota listada, " : " notas listadas, ") +
           std::to_string(totais.em_vigor) + (totais.em_vigor == 1 ? " emitida" : " emitidas");
}

// Revenue and ISS of the notes in force, per competence month, oldest first.
std::map<std::string, std::pair<Centavos, Centavos>> por_mes(const Listagem& listagem)
{
    std::map<std::string, std::pair<Centavos, Centavos>> meses;
    for (const auto& linha : listagem.linhas) {
        const Entrada& e = *linha.entrada;
        if (!e.em_vigor() || e.competencia.size() < 7)
            continue;
        auto& [receita, iss] = meses[e.competencia.substr(0, 7)];
        receita += e.valor;
        iss += e.iss;
    }
    return meses;
}

// ---- XLSX ----------------------------------------------------------------------

struct Formatos {
    lxw_format* cabecalho;
    lxw_format* dinheiro;
    lxw_format* total;
    lxw_format* total_dinheiro;
    lxw_format* data_hora;
    lxw_format* mes;
};

Formatos formatos(lxw_workbook* livro)
{
    Formatos f{};
    f.cabecalho = workbook_add_format(livro);
    format_set_bold(f.cabecalho);
    f.dinheiro = workbook_add_format(livro);
    format_set_num_format(f.dinheiro, "#,##0.00");
    f.total = workbook_add_format(livro);
    format_set_bold(f.total);
    format_set_top(f.total, LXW_BORDER_THIN);
    f.total_dinheiro = workbook_add_format(livro);
    format_set_bold(f.total_dinheiro);
    format_set_top(f.total_dinheiro, LXW_BORDER_THIN);
    format_set_num_format(f.total_dinheiro, "#,##0.00");
    f.data_hora = workbook_add_format(livro);
    format_set_num_format(f.data_hora, "dd/mm/yyyy hh:mm");
    f.mes = workbook_add_format(livro);
    format_set_num_format(f.mes, "mm/yyyy");
    return f;
}

int numero_de(std::string_view texto)
{
    int n = 0;
    for (const char c : texto)
        n = n * 10 + (c - '0');
    return n;
}

// A stored moment or competence date as a spreadsheet date; none for other text.
std::optional<lxw_datetime> data_da_planilha(std::string_view iso)
{
    if (iso.size() < 10 || !detail::parece_data(iso.substr(0, 10)))
        return std::nullopt;
    lxw_datetime data{numero_de(iso.substr(0, 4)), numero_de(iso.substr(5, 2)), numero_de(iso.substr(8, 2)), 0, 0, 0};
    if (iso.size() >= 16 && data_hora_exibida(iso) != iso) {
        data.hour = numero_de(iso.substr(11, 2));
        data.min = numero_de(iso.substr(14, 2));
    }
    return data;
}

void escrever_texto(lxw_worksheet* aba, lxw_row_t linha, lxw_col_t coluna, const std::string& valor,
                    lxw_format* formato = nullptr)
{
    if (!valor.empty())
        escrita::conferir(worksheet_write_string(aba, linha, coluna, valor.c_str(), formato));
}

void escrever_quantia(lxw_worksheet* aba, lxw_row_t linha, lxw_col_t coluna, Centavos valor, lxw_format* formato)
{
    escrita::conferir(worksheet_write_number(aba, linha, coluna, valor.reais(), formato));
}

void escrever_linha(lxw_worksheet* aba, lxw_row_t linha, const Linha& item, const Formatos& f)
{
    for (lxw_col_t c = 0; c < COLUNAS.size(); ++c) {
        const Coluna coluna = COLUNAS[c].coluna;
        if (const auto valor = quantia(*item.entrada, coluna)) {
            escrever_quantia(aba, linha, c, *valor, f.dinheiro);
            continue;
        }
        const std::string& iso = coluna == Coluna::data_hora     ? item.entrada->quando
                                 : coluna == Coluna::competencia ? item.entrada->competencia
                                                                 : std::string();
        if (!iso.empty()) {
            if (auto data = data_da_planilha(iso)) {
                escrita::conferir(
                    worksheet_write_datetime(aba, linha, c, &*data, coluna == Coluna::data_hora ? f.data_hora : f.mes));
                continue;
            }
        }
        escrever_texto(aba, linha, c, texto(item, coluna));
    }
}

void escrever_historico(lxw_workbook* livro, const Listagem& listagem, const Formatos& f)
{
    lxw_worksheet* aba = escrita::nova_aba(livro, "Histórico");
    for (lxw_col_t c = 0; c < COLUNAS.size(); ++c) {
        escrita::conferir(worksheet_set_column(aba, c, c, COLUNAS[c].largura, nullptr));
        escrita::conferir(worksheet_write_string(aba, 0, c, COLUNAS[c].titulo, f.cabecalho));
    }
    worksheet_freeze_panes(aba, 1, 0);
    lxw_row_t linha = 1;
    for (const auto& item : listagem.linhas)
        escrever_linha(aba, linha++, item, f);

    escrita::conferir(worksheet_write_string(aba, linha, 0, texto_dos_totais(listagem.totais).c_str(), f.total));
    for (lxw_col_t c = 1; c < COLUNAS.size(); ++c) {
        if (const auto valor = quantia(listagem.totais, COLUNAS[c].coluna))
            escrever_quantia(aba, linha, c, *valor, f.total_dinheiro);
        else
            escrita::conferir(worksheet_write_blank(aba, linha, c, f.total));
    }
    if (!listagem.linhas.empty())
        escrita::conferir(worksheet_autofilter(aba, 0, 0, linha - 1, static_cast<lxw_col_t>(COLUNAS.size() - 1)));
}

void escrever_meses(lxw_workbook* livro, const Listagem& listagem, const Formatos& f)
{
    lxw_worksheet* aba = escrita::nova_aba(livro, "Meses");
    escrita::conferir(worksheet_set_column(aba, 0, 0, 12, nullptr));
    escrita::conferir(worksheet_set_column(aba, 1, 2, 16, nullptr));
    escrita::conferir(worksheet_write_string(aba, 0, 0, "Competência", f.cabecalho));
    escrita::conferir(worksheet_write_string(aba, 0, 1, "Receita", f.cabecalho));
    escrita::conferir(worksheet_write_string(aba, 0, 2, "ISS", f.cabecalho));
    const auto meses = por_mes(listagem);
    lxw_row_t linha = 1;
    for (const auto& [mes, valores] : meses) {
        escrever_texto(aba, linha, 0, competencia_exibida(mes));
        escrever_quantia(aba, linha, 1, valores.first, f.dinheiro);
        escrever_quantia(aba, linha, 2, valores.second, f.dinheiro);
        ++linha;
    }
    if (meses.empty())
        return;

    lxw_chart* grafico = workbook_add_chart(livro, LXW_CHART_COLUMN);
    const auto ultima = static_cast<lxw_row_t>(meses.size());
    for (const lxw_col_t coluna : {lxw_col_t{1}, lxw_col_t{2}}) {
        lxw_chart_series* serie = chart_add_series(grafico, nullptr, nullptr);
        chart_series_set_categories(serie, "Meses", 1, 0, ultima, 0);
        chart_series_set_values(serie, "Meses", 1, coluna, ultima, coluna);
        chart_series_set_name_range(serie, "Meses", 0, coluna);
    }
    chart_title_set_name(grafico, "Receita e ISS por competência");
    chart_axis_set_num_format(grafico->y_axis, "#,##0");
    lxw_chart_options opcoes{};
    opcoes.x_scale = 1.6;
    opcoes.y_scale = 1.3;
    escrita::conferir(worksheet_insert_chart_opt(aba, 0, 4, grafico, &opcoes));
}

// ---- CSV -----------------------------------------------------------------------

// A field as Excel reads it back: quoted when it holds the separator, a quote
// or a line break; a leading = + - @ is kept as text, never a formula.
std::string campo_csv(std::string valor)
{
    if (!valor.empty() && (valor[0] == '=' || valor[0] == '+' || valor[0] == '-' || valor[0] == '@'))
        valor.insert(0, 1, '\'');
    if (valor.find_first_of(";\"\r\n") == std::string::npos)
        return valor;
    std::string citado = "\"";
    for (const char c : valor) {
        if (c == '"')
            citado += '"';
        citado += c;
    }
    return citado + "\"";
}

// 1234.50 as Excel in Brazil reads it: "1234,50" (no thousands mark).
std::string quantia_csv(Centavos valor)
{
    std::string texto = utils::texto_decimal(valor);
    std::replace(texto.begin(), texto.end(), '.', ',');
    return texto;
}

void linha_csv(std::string& saida, const std::vector<std::string>& campos)
{
    for (std::size_t i = 0; i < campos.size(); ++i) {
        if (i > 0)
            saida += ';';
        saida += campos[i];
    }
    saida += "\r\n";
}

} // namespace

void exportar_xlsx(const Listagem& listagem, const std::filesystem::path& destino)
{
    auto em_escrita = escrita::nova_pasta(destino);
    lxw_workbook* livro = em_escrita.pasta.get();
    const Formatos f = formatos(livro);
    escrever_historico(livro, listagem, f);
    escrever_meses(livro, listagem, f);
    escrita::salvar(em_escrita);
}

std::string texto_csv(const Listagem& listagem)
{
    std::string saida = "\xEF\xBB\xBF"; // Excel takes the file as UTF-8 only with the mark
    std::vector<std::string> campos;
    for (const auto& coluna : COLUNAS)
        campos.push_back(campo_csv(coluna.titulo));
    linha_csv(saida, campos);
    for (const auto& item : listagem.linhas) {
        campos.clear();
        for (const auto& definicao : COLUNAS) {
            if (const auto valor = quantia(*item.entrada, definicao.coluna))
                campos.push_back(quantia_csv(*valor));
            else if (definicao.coluna == Coluna::chave && !item.entrada->chave.empty())
                // Fifty digits would become a rounded number in Excel: a text formula keeps them.
                campos.push_back("=\"" + item.entrada->chave + "\"");
            else
                campos.push_back(campo_csv(texto(item, definicao.coluna)));
        }
        linha_csv(saida, campos);
    }
    campos.clear();
    for (const auto& definicao : COLUNAS) {
        if (const auto valor = quantia(listagem.totais, definicao.coluna))
            campos.push_back(quantia_csv(*valor));
        else
            campos.push_back(definicao.coluna == Coluna::empresa ? campo_csv(texto_dos_totais(listagem.totais)) : "");
    }
    linha_csv(saida, campos);
    return saida;
}

void exportar_csv(const Listagem& listagem, const std::filesystem::path& destino)
{
    utils::gravar_atomico(destino, texto_csv(listagem));
}

nlohmann::ordered_json como_json(const Listagem& listagem)
{
    const auto reais = [](Centavos valor) { return json(valor.reais()); };
    json entradas = json::array();
    for (const auto& item : listagem.linhas) {
        const Entrada& e = *item.entrada;
        const auto& empresa = item.empresa->empresa;
        entradas.push_back(json{{"id_entrada", e.id},
                                {"empresa", empresa.id},
                                {"empresa_nome", empresa.razao_social},
                                {"empresa_cnpj", empresa.cnpj},
                                {"quando", e.quando},
                                {"producao", e.producao},
                                {"situacao", e.situacao},
                                {"conferir", e.conferir},
                                {"situacao_texto", texto_situacao(e)},
                                {"nome", e.nome},
                                {"documento", e.documento},
                                {"descricao", e.descricao},
                                {"competencia", e.competencia},
                                {"numero", e.numero},
                                {"chave", e.chave},
                                {"valor", reais(e.valor)},
                                {"iss_proprio", reais(e.iss_proprio())},
                                {"iss_retido", reais(e.iss_retido_valor())},
                                {"retencoes_federais", reais(e.retencoes_federais)},
                                {"liquido", reais(e.liquido())},
                                {"detalhe", e.detalhe}});
    }
    const Totais& t = listagem.totais;
    return json{{"entradas", std::move(entradas)},
                {"totais",
                 {{"quantidade", t.quantidade},
                  {"emitidas", t.em_vigor},
                  {"valor", reais(t.valor)},
                  {"iss_proprio", reais(t.iss_proprio)},
                  {"iss_retido", reais(t.iss_retido)},
                  {"retencoes_federais", reais(t.retencoes_federais)},
                  {"liquido", reais(t.liquido)}}},
                {"erros", listagem.erros}};
}

} // namespace lumeva::consulta
