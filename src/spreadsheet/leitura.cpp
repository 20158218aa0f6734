#include "spreadsheet/leitura.hpp"

#include "spreadsheet/colunas.hpp"

#include "foundation/erros.hpp"
#include "foundation/utils.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>

namespace lumeva::planilha {

namespace {

using std::chrono::year_month_day;

// A decimal number filling the whole text (an optional "+" in front).
std::optional<double> decimal(std::string_view texto)
{
    if (texto.starts_with('+')) {
        texto.remove_prefix(1);
        if (texto.starts_with('+') || texto.starts_with('-'))
            return std::nullopt;
    }
    double valor = 0;
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (erro != std::errc{} || fim != texto.data() + texto.size() || !std::isfinite(valor))
        return std::nullopt;
    return valor;
}

std::optional<int> inteiro(std::string_view texto, std::size_t minimo, std::size_t maximo)
{
    if (texto.size() < minimo || texto.size() > maximo)
        return std::nullopt;
    int valor = 0;
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (erro != std::errc{} || fim != texto.data() + texto.size())
        return std::nullopt;
    return valor;
}

enum class Ordem { dia_mes_ano, ano_mes_dia };

// One date pattern: three numbers joined by `separador`; `digitos_ano` is 2 or 4.
std::optional<year_month_day> data_no_padrao(std::string_view texto, char separador, Ordem ordem,
                                             std::size_t digitos_ano)
{
    const auto primeiro = texto.find(separador);
    const auto segundo = primeiro == std::string_view::npos ? primeiro : texto.find(separador, primeiro + 1);
    if (segundo == std::string_view::npos || texto.find(separador, segundo + 1) != std::string_view::npos)
        return std::nullopt;
    std::array partes{texto.substr(0, primeiro), texto.substr(primeiro + 1, segundo - primeiro - 1),
                      texto.substr(segundo + 1)};
    if (ordem == Ordem::ano_mes_dia)
        std::swap(partes[0], partes[2]);
    const auto dia = inteiro(partes[0], 1, 2);
    const auto mes = inteiro(partes[1], 1, 2);
    auto ano = inteiro(partes[2], digitos_ano, digitos_ano);
    if (!dia || !mes || !ano)
        return std::nullopt;
    if (digitos_ano == 2)
        *ano += *ano <= 68 ? 2000 : 1900;
    const year_month_day data{std::chrono::year{*ano}, std::chrono::month{static_cast<unsigned>(*mes)},
                              std::chrono::day{static_cast<unsigned>(*dia)}};
    if (*ano < 1 || !data.ok())
        return std::nullopt;
    return data;
}

// The header cell as compared: "*" and blanks before it removed at the end, upper case.
std::string titulo_normalizado(const Celula& celula)
{
    auto titulo = _texto(celula);
    if (titulo.ends_with('*')) {
        titulo.pop_back();
        titulo = utils::aparar(titulo);
    }
    return utils::maiusculas(titulo);
}

// Whether the header's first cells are exactly these titles (missing cells are empty).
bool cabecalho_comeca_com(const std::vector<std::string>& cabecalho, std::span<const ColunaPlanilha> cols)
{
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const auto& titulo = i < cabecalho.size() ? cabecalho[i] : std::string();
        if (titulo != utils::maiusculas(cols[i].titulo))
            return false;
    }
    return true;
}

void conferir_cabecalho(const LinhaCelulas& primeira_linha, std::string_view regime)
{
    std::vector<std::string> cabecalho;
    std::transform(primeira_linha.begin(), primeira_linha.end(), std::back_inserter(cabecalho), titulo_normalizado);
    const auto& cols = colunas(regime);
    if (cabecalho_comeca_com(cabecalho, cols))
        return;
    const std::string_view outro = regime == "presumido" ? "simples" : "presumido";
    if (cabecalho_comeca_com(cabecalho, colunas(outro)))
        throw ErroValidacao("Essa é a planilha modelo do " + std::string(nome_regime(outro)) +
                            ", mas a empresa está cadastrada no " + std::string(nome_regime(regime)) +
                            ". Abra a planilha certa pelo programa (botão 1) e copie os dados para ela.");
    if (cabecalho_comeca_com(cabecalho, std::span(cols).subspan(1)))
        throw ErroValidacao("Essa planilha é do modelo antigo, sem a coluna EMITE? (S/N) no começo. Abra a planilha "
                            "nova pelo programa (botão 1) e copie os dados para ela, a partir da coluna B.");
    throw ErroValidacao("As colunas não batem com a planilha modelo. Abra a planilha certa pelo programa (botão 1) e "
                        "copie os dados para ela.");
}

LinhaBruta linha_bruta(const LinhaCelulas& celulas, const std::vector<ColunaPlanilha>& cols)
{
    LinhaBruta bruta;
    for (std::size_t i = 0; i < cols.size(); ++i)
        bruta.emplace(cols[i].chave, i < celulas.size() ? celulas[i] : Celula{});
    return bruta;
}

bool so_emite_preenchido(const LinhaBruta& bruta)
{
    return std::all_of(bruta.begin(), bruta.end(),
                       [](const auto& par) { return par.first == "emite" || _texto(par.second).empty(); });
}

Nota validar(const LinhaBruta& bruta, int numero_linha, const Emitente& emitente, const Consultas& consultas)
{
    auto nota = _validar_linha(bruta, numero_linha, emitente, consultas);
    if (emitente.regime == "presumido")
        _validar_presumido(bruta, nota);
    return nota;
}

} // namespace

std::string _texto(const Celula& valor)
{
    return texto_da_celula(valor);
}

namespace {

// The cell's text as a number is read: "R$", "%" and every blank dropped.
std::string texto_numerico(const Celula& valor)
{
    std::string texto = utils::sem_espacos(_texto(valor));
    for (const std::string_view retirar : {"R$", "%"})
        for (auto pos = texto.find(retirar); pos != std::string::npos; pos = texto.find(retirar, pos))
            texto.erase(pos, retirar.size());
    return texto;
}

} // namespace

bool _valor_ambiguo(const Celula& valor)
{
    if (!std::holds_alternative<std::string>(valor))
        return false;
    const std::string texto = texto_numerico(valor);
    const bool tem_ponto = texto.find('.') != std::string::npos;
    const bool tem_virgula = texto.find(',') != std::string::npos;
    if (tem_ponto == tem_virgula)
        return false;
    const char marca = tem_ponto ? '.' : ',';
    const auto posicao = texto.find(marca);
    if (texto.find(marca, posicao + 1) != std::string::npos)
        return false;
    const std::string_view depois = std::string_view(texto).substr(posicao + 1);
    return depois.size() == 3 && std::all_of(depois.begin(), depois.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// The text of a number with a point as its only decimal mark: with a comma
// present, points are thousands marks and the comma the decimal one.
std::string texto_com_ponto_decimal(const Celula& valor)
{
    std::string texto = texto_numerico(valor);
    if (texto.find(',') != std::string::npos) {
        std::erase(texto, '.');
        std::replace(texto.begin(), texto.end(), ',', '.');
    }
    return texto;
}

} // namespace

NumeroLido _ler_numero(const Celula& valor)
{
    if (const auto* numero = std::get_if<double>(&valor))
        return *numero;
    const std::string texto = texto_com_ponto_decimal(valor);
    if (texto.empty())
        return std::monostate{};
    if (const auto numero = decimal(texto))
        return *numero;
    return Invalido{};
}

ValorLido _ler_valor(const Celula& valor)
{
    if (const auto* numero = std::get_if<double>(&valor)) {
        const auto centavos = utils::centavos_de_numero(*numero);
        return centavos ? ValorLido(*centavos) : ValorLido(Invalido{});
    }
    const std::string texto = texto_com_ponto_decimal(valor);
    if (texto.empty())
        return std::monostate{};
    if (const auto centavos = utils::centavos_de_texto(texto))
        return *centavos;
    return Invalido{};
}

DataLida _ler_data(const Celula& valor)
{
    if (const auto* data_hora = std::get_if<DataHora>(&valor)) {
        const auto data = data_hora->data();
        return data.ok() ? DataLida(data) : DataLida(Invalido{});
    }
    const auto texto = _texto(valor);
    if (texto.empty())
        return std::monostate{};
    for (const auto& data :
         {data_no_padrao(texto, '/', Ordem::dia_mes_ano, 4), data_no_padrao(texto, '/', Ordem::dia_mes_ano, 2),
          data_no_padrao(texto, '-', Ordem::ano_mes_dia, 4), data_no_padrao(texto, '-', Ordem::dia_mes_ano, 4)})
        if (data)
            return *data;
    return Invalido{};
}

Emitente emitente_de(const nlohmann::ordered_json& cadastro)
{
    Emitente emitente;
    if (const std::string regime = utils::texto_de(cadastro, "regime"); !regime.empty())
        emitente.regime = regime;
    emitente.cnpj = utils::texto_de(cadastro, "cnpj");
    return emitente;
}

ResultadoLeitura ler_planilha(const std::filesystem::path& caminho, const Progresso& progresso, std::string_view regime,
                              const Consultas& consultas)
{
    return ler_planilha(caminho, progresso, Emitente{.regime = std::string(regime), .cnpj = {}}, consultas);
}

ResultadoLeitura ler_planilha(const std::filesystem::path& caminho, const Progresso& progresso, const Emitente& emitente,
                              const Consultas& consultas)
{
    const std::string_view regime = emitente.regime;
    const auto& cols = colunas(regime);
    const auto linhas = ler_aba_ou_primeira(caminho, "Notas");
    if (linhas.empty())
        throw ErroValidacao("Planilha vazia.");
    conferir_cabecalho(linhas.front(), regime);

    ResultadoLeitura resultado;
    const int total = static_cast<int>(linhas.size()) - 1;
    for (int i = 1; i <= total; ++i) {
        const int numero_linha = i + 1;
        if (progresso)
            progresso(numero_linha - 2, total);
        const auto bruta = linha_bruta(linhas[static_cast<std::size_t>(i)], cols);
        if (so_emite_preenchido(bruta) || _eh_linha_exemplo(bruta))
            continue;
        const auto emite = utils::maiusculas(_texto(bruta.at("emite")));
        if (emite == "N") {
            ++resultado.desconsideradas;
            continue;
        }
        auto nota = validar(bruta, numero_linha, emitente, consultas);
        if (emite != "S") {
            auto& erros = nota["erros"];
            erros.insert(erros.begin(), "EMITE? deve ser S ou N");
        }
        resultado.notas.push_back(std::move(nota));
    }

    if (resultado.notas.empty() && resultado.desconsideradas > 0)
        throw PlanilhaSemNotas("Nenhuma nota marcada para emitir: as " + std::to_string(resultado.desconsideradas) +
                            " linha(s) da planilha estão com EMITE? = N. Marque S nas que devem ser emitidas agora.");
    if (resultado.notas.empty())
        throw PlanilhaSemNotas("Nenhuma nota encontrada na planilha (as linhas de exemplo são ignoradas).");
    return resultado;
}

ResultadoLeitura ler_planilha(const std::filesystem::path& caminho, const Progresso& progresso, std::string_view regime)
{
    return ler_planilha(caminho, progresso, regime, consultas_publicas(utils::servicos()));
}

Nota validar_avulsa(const CamposAvulsa& campos, const Emitente& emitente, const Consultas& consultas)
{
    LinhaBruta bruta;
    for (const auto& coluna : colunas(emitente.regime)) {
        const auto it = campos.find(coluna.chave);
        bruta.emplace(coluna.chave, it == campos.end() ? Celula{} : Celula{it->second});
    }
    return validar(bruta, 1, emitente, consultas);
}

Nota validar_avulsa(const CamposAvulsa& campos, const Emitente& emitente)
{
    return validar_avulsa(campos, emitente, consultas_publicas(utils::servicos()));
}

Nota validar_avulsa(const CamposAvulsa& campos, std::string_view regime, const Consultas& consultas)
{
    return validar_avulsa(campos, Emitente{.regime = std::string(regime), .cnpj = {}}, consultas);
}

Nota validar_avulsa(const CamposAvulsa& campos, std::string_view regime)
{
    return validar_avulsa(campos, Emitente{.regime = std::string(regime), .cnpj = {}});
}

} // namespace lumeva::planilha
