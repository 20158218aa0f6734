/*
 * Turns raw NFS-e XML values into the DANFSe's display texts. Code tables map schema codes to
 * descriptions, and the formatters mask documents, postal codes, phones, service codes, dates,
 * amounts and percentages. Formatters taking a Texto return "-" when the note lacks the item.
 * Amount and percentage texts go through ler_numero, and dates go through one shared shape check;
 * both throw ErroValidacao with a sentence quoting the offending text. The slicing helper clamps
 * every range, so masks of odd-length input produce short or empty groups instead of throwing.
 */
#include "gerar_pdf_danfse.hpp"

#include "foundation/utils.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lumeva::gerar_pdf_danfse {

// Keys are compared as whole strings, so a code written "01" does not find the entry "1".
const TabelaTextos TEXTO_RETENCAO_ISSQN{{"1", "Não Retido"}, {"2", "Retido pelo Tomador"}};
const TabelaTextos TEXTO_SIMPLES_NACIONAL{{"3", "Optante - Microempresa ou Empresa de ..."}};
const TabelaTextos TEXTO_FINALIDADE{{"0", "NFS-e regular"}};
const TabelaTextos TEXTO_RET_PISCOFINS{
    {"0", "0 - PIS/COFINS/CSLL Não Retidos"},
    {"1", "1 - PIS/COFINS Retidos"},
    {"2", "2 - PIS/COFINS Não Retidos"},
    {"3", "3 - PIS/COFINS/CSLL Retidos"},
    {"4", "4 - PIS/COFINS Retidos, CSLL Não Retido"},
};
// Descriptions that the national schema annotates for each code.
const TabelaTextos TEXTO_AMBIENTE_GERADOR{{"1", "Prefeitura"}, {"2", "Sistema Nacional da NFS-e"}};
const TabelaTextos TEXTO_TIPO_AMBIENTE{{"1", "Produção"}, {"2", "Homologação"}};
const TabelaTextos TEXTO_EMITENTE{{"1", "Prestador"}, {"2", "Tomador"}, {"3", "Intermediário"}};
const TabelaTextos TEXTO_SITUACAO{
    {"100", "NFS-e Gerada"},
    {"101", "NFS-e de Substituição Gerada"},
    {"102", "NFS-e de Decisão Judicial"},
    {"103", "NFS-e Avulsa"},
    {"107", "NFS-e MEI"},
};
const TabelaTextos TEXTO_TRIBUTACAO_ISSQN{
    {"1", "Operação tributável"},
    {"2", "Imunidade"},
    {"3", "Exportação de serviço"},
    {"4", "Não Incidência"},
};

namespace {

bool so_digitos(std::string_view texto)
{
    // Empty text counts as not numeric, so callers treat it like text containing letters.
    return !texto.empty() && std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Python-style slice: never out of range.
std::string_view fatia(std::string_view texto, std::size_t inicio, std::size_t fim)
{
    // Clamping inicio first keeps std::clamp's lo <= hi precondition. For example, fatia("12345",
    // 3, 10) gives "45", and fatia("ab", 5, 9) gives "".
    inicio = std::min(inicio, texto.size());
    fim = std::clamp(fim, inicio, texto.size());
    return texto.substr(inicio, fim - inicio);
}

std::string_view aparar_espacos(std::string_view texto)
{
    constexpr std::string_view espacos = " \t\r\n";
    const auto inicio = texto.find_first_not_of(espacos);
    if (inicio == std::string_view::npos)
        return {};
    return texto.substr(inicio, texto.find_last_not_of(espacos) - inicio + 1);
}

[[noreturn]] void data_invalida(std::string_view campo, std::string_view texto)
{
    throw ErroValidacao("A " + std::string(campo) + " \"" + std::string(texto) + "\" do XML da NFS-e não é válida.");
}

// "YYYY-MM-DD" -> "DD/MM/YYYY"
std::string data_iso_para_br(std::string_view data, std::string_view campo, std::string_view original)
{
    // Only the shape is checked: four, two and two digits with dashes at positions 4 and 7.
    // "2024-05-09" becomes "09/05/2024".
    const bool formato = data.size() == 10 && data[4] == '-' && data[7] == '-' && so_digitos(data.substr(0, 4)) &&
                         so_digitos(data.substr(5, 2)) && so_digitos(data.substr(8, 2));
    if (!formato)
        data_invalida(campo, original);
    return std::string(data.substr(8, 2)) + "/" + std::string(data.substr(5, 2)) + "/" + std::string(data.substr(0, 4));
}

} // namespace

double ler_numero(std::string_view texto, std::string_view campo)
{
    const auto limpo = aparar_espacos(texto);
    const auto* inicio = limpo.data();
    const auto* fim = limpo.data() + limpo.size();
    // std::from_chars rejects a leading '+', so a single one is skipped; "++1" still fails.
    if (inicio != fim && *inicio == '+')
        ++inicio;
    double valor = 0;
    // The fixed format stops at an exponent, so "1e3" leaves ptr short of fim and is rejected.
    const auto [ptr, ec] = std::from_chars(inicio, fim, valor, std::chars_format::fixed);
    // from_chars still parses "inf" and "nan"; isfinite turns them away. The message quotes the
    // untrimmed text.
    if (limpo.empty() || ec != std::errc{} || ptr != fim || !std::isfinite(valor))
        throw ErroValidacao("O XML da NFS-e traz \"" + std::string(texto) + "\" em " + std::string(campo) +
                            ", que não é um número.");
    return valor;
}

std::string formatar_doc(std::string_view doc)
{
    // Fourteen digits go to the shared formatter. Other 14-character texts are masked by position,
    // e.g. "12ABC345000199" becomes "12.ABC.345/0001-99".
    if (doc.size() == 14) {
        if (so_digitos(doc))
            return utils::formatar_documento(doc);
        return std::string(fatia(doc, 0, 2)) + "." + std::string(fatia(doc, 2, 5)) + "." +
               std::string(fatia(doc, 5, 8)) + "/" + std::string(fatia(doc, 8, 12)) + "-" +
               std::string(fatia(doc, 12, 14));
    }
    if (doc.size() == 11 && so_digitos(doc))
        return utils::formatar_documento(doc);
    // Any other length gets the 3.3.3-2 mask. Characters past index 11 are dropped, and "123"
    // gives "123..-".
    return std::string(fatia(doc, 0, 3)) + "." + std::string(fatia(doc, 3, 6)) + "." + std::string(fatia(doc, 6, 9)) +
           "-" + std::string(fatia(doc, 9, 11));
}

std::string formatar_cep(std::string_view cep)
{
    // Only exactly eight characters are masked, e.g. "01310100" becomes "01.310-100"; the
    // characters themselves are not checked.
    if (cep.size() != 8)
        return std::string(cep);
    return std::string(cep.substr(0, 2)) + "." + std::string(cep.substr(2, 3)) + "-" + std::string(cep.substr(5));
}

std::string formatar_telefone(const Texto& fone)
{
    if (!fone || fone->empty())
        return "-";
    if (!so_digitos(*fone))
        return *fone;
    const std::string_view numero(*fone);
    const auto ddd = fatia(numero, 0, 2);
    const auto resto = fatia(numero, 2, numero.size());
    // The last four digits follow the hyphen: "11987654321" becomes "(11) 98765-4321". Four or
    // fewer digits after the area code get no hyphen.
    if (resto.size() > 4)
        return "(" + std::string(ddd) + ") " + std::string(resto.substr(0, resto.size() - 4)) + "-" +
               std::string(resto.substr(resto.size() - 4));
    return "(" + std::string(ddd) + ") " + std::string(resto);
}

std::string formatar_ibge(std::string_view codigo)
{
    // "3550308" becomes "35.50308"; empty input gives ".".
    return std::string(fatia(codigo, 0, 2)) + "." + std::string(fatia(codigo, 2, codigo.size()));
}

std::string formatar_ctribnac(const Texto& codigo)
{
    if (!codigo || codigo->empty())
        return "-";
    if (codigo->size() != 6)
        return *codigo;
    // "010701" becomes "01.07.01".
    return codigo->substr(0, 2) + "." + codigo->substr(2, 2) + "." + codigo->substr(4, 2);
}

std::string formatar_nbs(const Texto& codigo)
{
    if (!codigo || codigo->empty())
        return "-";
    if (codigo->size() != 9)
        return *codigo;
    // "123456789" becomes "1.2345.67.89".
    return codigo->substr(0, 1) + "." + codigo->substr(1, 4) + "." + codigo->substr(5, 2) + "." + codigo->substr(7, 2);
}

std::string formatar_data_br(std::string_view data_iso)
{
    return data_iso_para_br(data_iso, "data", data_iso);
}

std::string formatar_dh_br(std::string_view data_hora_iso)
{
    const auto t = data_hora_iso.find('T');
    if (t == std::string_view::npos)
        data_invalida("data e hora", data_hora_iso);
    // The whole date-time text is passed for the message, so errors quote what the XML holds.
    const auto data = data_iso_para_br(data_hora_iso.substr(0, t), "data e hora", data_hora_iso);
    auto hora = data_hora_iso.substr(t + 1);
    // The offset is cut at the first '-' or '+', then fractions at eight characters.
    // "2024-05-09T14:30:00.5-03:00" gives "09/05/2024 14:30:00", and a trailing "Z" is dropped the
    // same way.
    hora = hora.substr(0, hora.find('-'));
    hora = hora.substr(0, hora.find('+'));
    hora = hora.substr(0, 8);
    const bool formato = hora.size() == 8 && hora[2] == ':' && hora[5] == ':' && so_digitos(hora.substr(0, 2)) &&
                         so_digitos(hora.substr(3, 2)) && so_digitos(hora.substr(6, 2));
    if (!formato)
        data_invalida("data e hora", data_hora_iso);
    return data + " " + std::string(hora);
}

std::string formatar_valor(double valor)
{
    const double centavos = utils::arredondar_centavos(valor);
    // Comparing with 0.0 also matches -0.0, so an amount rounding to zero is passed as positive
    // zero.
    return utils::formatar_moeda(centavos == 0.0 ? 0.0 : centavos);
}

std::string formatar_valor(std::optional<double> valor)
{
    return valor ? formatar_valor(*valor) : "-";
}

std::string formatar_valor(const Texto& valor)
{
    return valor ? formatar_valor(ler_numero(*valor, "um campo de valor")) : "-";
}

std::string formatar_percentual(std::optional<double> valor)
{
    if (!valor)
        return "-";
    auto texto = utils::texto_decimal(*valor, 2);
    // A negative value that rounds to zero would print "-0.00"; it is shown as zero instead.
    if (texto == "-0.00")
        texto = "0.00";
    // The decimal point becomes a comma, e.g. "12.50" is shown as "12,50 %".
    std::replace(texto.begin(), texto.end(), '.', ',');
    return texto + " %";
}

std::string formatar_percentual(const Texto& valor)
{
    return valor ? formatar_percentual(ler_numero(*valor, "um campo de percentual")) : "-";
}

} // namespace lumeva::gerar_pdf_danfse
