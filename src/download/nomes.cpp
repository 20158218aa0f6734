// File and folder names of the download tree.

#include "download/baixar_xml.hpp"

#include "download/internos.hpp"

#include "foundation/utils.hpp"

#include <array>
#include <cstdio>

namespace lumeva::baixar_xml::detail {

namespace {

constexpr std::size_t LIMITE_NOME = 80;
constexpr std::size_t LIMITE_COM_EMPRESA = 50;

std::string parte(std::string_view texto, std::size_t limite)
{
    return utils::aparar(cortar(utils::nome_arquivo_seguro(texto), limite));
}

} // namespace

std::string cortar(std::string_view texto, std::size_t limite)
{
    std::size_t caracteres = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const auto byte = static_cast<unsigned char>(texto[i]);
        if ((byte & 0xC0) != 0x80 && caracteres++ == limite)
            return std::string(texto.substr(0, i));
    }
    return std::string(texto);
}

std::pair<std::string, std::string> _nomes(const DadosNotaBaixada& dados, std::string_view tipo,
                                           const std::optional<std::string>& empresa_no_nome)
{
    const bool emitida = tipo == EMITIDAS;
    const std::string nome =
        emitida ? "NFSe " + dados.numero + " - " + dados.tomador : dados.emitente + " - NFSe " + dados.numero;
    if (!empresa_no_nome)
        return {parte(nome, LIMITE_NOME), parte(nome, LIMITE_NOME)};
    const std::string empresa = parte(*empresa_no_nome, LIMITE_COM_EMPRESA);
    return {empresa + " - " + utils::nome_arquivo_seguro(dados.chave),
            empresa + " - " + parte(nome, LIMITE_COM_EMPRESA)};
}

std::filesystem::path _longo(const std::filesystem::path& caminho)
{
#ifdef _WIN32
    const std::wstring& texto = caminho.native();
    if (texto.starts_with(L"\\\\?\\"))
        return caminho;
    const std::wstring absoluto = std::filesystem::absolute(caminho).lexically_normal().native();
    if (absoluto.starts_with(L"\\\\"))
        return std::filesystem::path(L"\\\\?\\UNC\\" + absoluto.substr(2));
    return std::filesystem::path(L"\\\\?\\" + absoluto);
#else
    return caminho;
#endif
}

std::string pasta_do_mes(AnoMes competencia)
{
    std::array<char, 16> texto{};
    std::snprintf(texto.data(), texto.size(), "%02d-%04d", competencia.mes, competencia.ano);
    return texto.data();
}

} // namespace lumeva::baixar_xml::detail
