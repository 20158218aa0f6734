#include "validacao_texto.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace lumeva::planilha::detail {

namespace {

icu::UnicodeString unicode(std::string_view texto)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(texto.data(), static_cast<int32_t>(texto.size())));
}

std::string utf8(const icu::UnicodeString& texto)
{
    std::string saida;
    texto.toUTF8String(saida);
    return saida;
}

} // namespace

std::string maiusculas(std::string_view texto)
{
    auto unicode_texto = unicode(texto);
    return utf8(unicode_texto.toUpper(icu::Locale::getRoot()));
}

std::string espacos_simples(std::string_view texto)
{
    const auto origem = unicode(texto);
    icu::UnicodeString saida;
    bool espaco_pendente = false;
    for (int32_t i = 0; i < origem.length(); i = origem.moveIndex32(i, 1)) {
        const UChar32 c = origem.char32At(i);
        if (u_isUWhiteSpace(c)) {
            espaco_pendente = !saida.isEmpty();
            continue;
        }
        if (espaco_pendente)
            saida.append(static_cast<UChar>(' '));
        espaco_pendente = false;
        saida.append(c);
    }
    return utf8(saida);
}

} // namespace lumeva::planilha::detail

namespace lumeva::planilha::detail {

std::string sem_espacos(std::string_view texto)
{
    const auto origem = unicode(texto);
    icu::UnicodeString saida;
    for (int32_t i = 0; i < origem.length(); i = origem.moveIndex32(i, 1)) {
        const UChar32 c = origem.char32At(i);
        if (!u_isUWhiteSpace(c))
            saida.append(c);
    }
    return utf8(saida);
}

bool tem_espaco(std::string_view texto)
{
    const auto origem = unicode(texto);
    for (int32_t i = 0; i < origem.length(); i = origem.moveIndex32(i, 1))
        if (u_isUWhiteSpace(origem.char32At(i)))
            return true;
    return false;
}

std::size_t caracteres(std::string_view texto)
{
    std::size_t quantos = 0;
    for (const char c : texto)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++quantos;
    return quantos;
}

} // namespace lumeva::planilha::detail
