// The pieces of a message a mail filter checks: encoded headers, attachment
// names, the date and the Message-ID; and the message template.

#include "email/email.hpp"

#include "foundation/servicos.hpp"
#include "foundation/utils.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <ctime>

namespace lumeva::email {

namespace {

// Accepts only bytes 0x20 to 0x7e; an empty string passes.
bool ascii_imprimivel(std::string_view texto)
{
    for (const char c : texto)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return false;
    return true;
}

// Line breaks and tabs in a header value would end the header (or start a
// forged one): they become blanks.
std::string numa_linha(std::string_view texto)
{
    // The text goes through utils::utf8_valido first, then the remaining control characters are
    // removed after the blanks replace the breaks.
    std::string linha = utils::utf8_valido(texto);
    for (char& c : linha)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return utils::sem_caracteres_de_controle(linha);
}

// Bytes of the UTF-8 character that starts with `primeiro`.
std::size_t tamanho_utf8(unsigned char primeiro)
{
    // Continuation bytes (0x80 to 0xbf) count as 1, so a stray byte still moves the scan forward.
    if (primeiro >= 0xf0)
        return 4;
    if (primeiro >= 0xe0)
        return 3;
    if (primeiro >= 0xc0)
        return 2;
    return 1;
}

// Each encoded word carries at most this many bytes: "Subject: " plus one
// word stays within 76 characters.
constexpr std::size_t BYTES_POR_PALAVRA = 39;

// "Aa0-._~" and the other attr-chars stay; everything else is %XX.
bool caractere_de_atributo(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Empty language between the quotes; "nota 1.pdf" becomes "UTF-8''nota%201.pdf", and each byte of
// a multi-byte character is escaped on its own.
std::string valor_rfc2231(std::string_view texto)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string valor = "UTF-8''";
    for (const char c : texto) {
        const auto byte = static_cast<unsigned char>(c);
        if (caractere_de_atributo(byte)) {
            valor += c;
        } else {
            valor += '%';
            valor += HEX[byte >> 4];
            valor += HEX[byte & 0x0f];
        }
    }
    return valor;
}

std::string entre_aspas(std::string_view texto)
{
    // Backslash and double quote get a backslash, as in a quoted string.
    std::string citado = "\"";
    for (const char c : texto) {
        if (c == '"' || c == '\\')
            citado += '\\';
        citado += c;
    }
    return citado + "\"";
}

std::string hexadecimal_aleatorio(std::size_t bytes)
{
    std::array<unsigned char, 32> sorteio{};
    // The buffer caps a request at 32 bytes; a larger request or a failure of the random source
    // throws.
    if (bytes > sorteio.size() || RAND_bytes(sorteio.data(), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("Não consegui gerar a identificação (Message-ID) do e-mail.");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string texto;
    for (std::size_t i = 0; i < bytes; ++i) {
        texto += HEX[sorteio[i] >> 4];
        texto += HEX[sorteio[i] & 0x0f];
    }
    return texto;
}

} // namespace

std::string link_da_consulta(std::string_view chave)
{
    // The key is appended without escaping.
    return utils::servicos().consulta_publica + std::string(chave);
}

// "{nome}" is replaced when the field exists; "Nota {numero} {x}" with numero 12 gives "Nota 12
// {x}". An unknown field keeps its '{', and the scan resumes right after it, so "{{numero}" gives
// "{12". Inserted values are never rescanned, and an unclosed '{' copies the rest as is.
std::string preencher_modelo(std::string_view modelo, const CamposModelo& campos)
{
    std::string texto;
    texto.reserve(modelo.size() + 128);
    std::size_t posicao = 0;
    while (posicao < modelo.size()) {
        const auto abre = modelo.find('{', posicao);
        if (abre == std::string_view::npos)
            break;
        const auto fecha = modelo.find('}', abre + 1);
        if (fecha == std::string_view::npos)
            break;
        const auto campo = campos.find(modelo.substr(abre + 1, fecha - abre - 1));
        texto.append(modelo.substr(posicao, abre - posicao));
        if (campo != campos.end()) {
            texto += campo->second;
            posicao = fecha + 1;
        } else {
            texto += '{';
            posicao = abre + 1;
        }
    }
    texto.append(modelo.substr(posicao));
    return texto;
}

bool endereco_valido(std::string_view endereco)
{
    constexpr std::size_t MAIOR_ENDERECO = 254, MAIOR_LOCAL = 64;
    // 254 is the length limit for a whole address; the local part is limited to 64.
    if (endereco.empty() || endereco.size() > MAIOR_ENDERECO || !ascii_imprimivel(endereco))
        return false;
    if (endereco.find_first_of(" <>()[],;:\"\\") != std::string_view::npos)
        return false;
    const auto arroba = endereco.find('@');
    // Exactly one '@', not first, with at most 64 bytes before it.
    if (arroba == 0 || arroba == std::string_view::npos || arroba > MAIOR_LOCAL ||
        endereco.find('@', arroba + 1) != std::string_view::npos)
        return false;
    const auto dominio = endereco.substr(arroba + 1);
    const auto ponto = dominio.find('.');
    // The domain needs a dot that is neither first nor last, and no empty label: "a@b", "a@.b",
    // "a@b." and "a@b..c" all fail.
    return ponto != std::string_view::npos && ponto > 0 && dominio.back() != '.' &&
           dominio.find("..") == std::string_view::npos;
}

std::vector<std::string> separar_enderecos(std::string_view texto)
{
    std::vector<std::string> enderecos;
    std::size_t inicio = 0;
    while (inicio <= texto.size()) {
        auto fim = texto.find_first_of(",;", inicio);
        if (fim == std::string_view::npos)
            fim = texto.size();
        const std::string endereco = utils::aparar(texto.substr(inicio, fim - inicio));
        if (!endereco.empty()) {
            // One bad address rejects the whole list.
            if (!endereco_valido(endereco))
                throw ErroValidacao("\"" + endereco + "\" não é um endereço de e-mail válido.");
            enderecos.push_back(endereco);
        }
        inicio = fim + 1;
    }
    return enderecos;
}

std::string detail::cabecalho_codificado(std::string_view texto)
{
    const std::string linha = numa_linha(texto);
    // Printable ASCII stays raw unless it contains "=?", which a reader would take as the start of
    // an encoded word.
    if (ascii_imprimivel(linha) && linha.find("=?") == std::string::npos)
        return linha;
    std::string codificado;
    std::size_t inicio = 0;
    while (inicio < linha.size()) {
        std::size_t fim = inicio;
        while (fim < linha.size()) {
            // Never splits a UTF-8 character between words; min() clamps a character cut short at
            // the end of the text.
            const std::size_t proximo = fim + tamanho_utf8(static_cast<unsigned char>(linha[fim]));
            if (proximo - inicio > BYTES_POR_PALAVRA)
                break;
            fim = std::min(proximo, linha.size());
        }
        // Words are joined by CRLF plus a space, so each one folds onto its own header line.
        if (!codificado.empty())
            codificado += "\r\n ";
        codificado += "=?UTF-8?B?" + utils::base64(std::string_view(linha).substr(inicio, fim - inicio)) + "?=";
        inicio = fim;
    }
    return codificado;
}

std::string detail::disposicao_do_anexo(std::string_view nome)
{
    const std::string linha = numa_linha(nome);
    // Plain ASCII names are quoted; any other name uses the RFC 2231 form filename*.
    if (ascii_imprimivel(linha))
        return "attachment; filename=" + entre_aspas(linha);
    return "attachment; filename*=" + valor_rfc2231(linha);
}

std::string detail::data_do_cabecalho(std::chrono::system_clock::time_point instante)
{
    // Brasília's fixed offset, as the product dates everything; written by
    // hand so no locale changes a day or month name.
    static constexpr std::array<const char*, 7> DIAS{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> MESES{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm tm = utils::hora_em_brasilia(instante);
    std::array<char, 48> texto{};
    // Names are fixed English abbreviations and the offset is fixed, so the result does not depend
    // on the locale; 48 bytes hold the longest result.
    std::snprintf(texto.data(), texto.size(), "%s, %02d %s %04d %02d:%02d:%02d -0300", DIAS[tm.tm_wday], tm.tm_mday,
                  MESES[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return texto.data();
}

std::string detail::novo_message_id(std::string_view remetente)
{
    const auto arroba = remetente.rfind('@');
    // The domain is taken after the last '@'; an empty or non-ASCII domain falls back to the
    // reserved ".invalid" name.
    std::string dominio = arroba == std::string_view::npos ? std::string() : std::string(remetente.substr(arroba + 1));
    if (dominio.empty() || !ascii_imprimivel(dominio))
        dominio = "lumeva.invalid";
    // 16 random bytes give 32 hex characters before the '@'.
    return "<" + hexadecimal_aleatorio(16) + "@" + dominio + ">";
}

std::string detail::endereco_com_nome(std::string_view nome, std::string_view endereco)
{
    const std::string linha = numa_linha(nome);
    // Without a display name, only the address in angle brackets.
    if (linha.empty())
        return "<" + std::string(endereco) + ">";
    // ASCII names are quoted and any other name becomes encoded words; the address itself is
    // appended unchanged.
    const std::string exibido = ascii_imprimivel(linha) ? entre_aspas(linha) : cabecalho_codificado(linha);
    return exibido + " <" + std::string(endereco) + ">";
}

} // namespace lumeva::email
