#include "erros.hpp"

#include "plataforma.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <regex>
#include <string_view>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace lumeva {

namespace {

std::string nome_completo_do_tipo(const std::type_info& tipo)
{
#if defined(__GNUG__)
    int estado = 0;
    const std::unique_ptr<char, decltype(&std::free)> nome(abi::__cxa_demangle(tipo.name(), nullptr, nullptr, &estado),
                                                           &std::free);
    if (estado == 0 && nome)
        return nome.get();
#endif
    return tipo.name();
}

} // namespace

std::string nome_do_tipo(const std::exception& erro)
{
    std::string nome = nome_completo_do_tipo(typeid(erro));
    if (const auto modelo = nome.find('<'); modelo != std::string::npos)
        nome.erase(modelo);
    if (const auto etiqueta = nome.find('['); etiqueta != std::string::npos)
        nome.erase(etiqueta);
    if (const auto escopo = nome.rfind("::"); escopo != std::string::npos)
        nome.erase(0, escopo + 2);
    if (const auto espaco = nome.rfind(' '); espaco != std::string::npos)
        nome.erase(0, espaco + 1);
    return nome;
}

std::string tipo_e_mensagem(const std::exception& erro)
{
    return nome_do_tipo(erro) + ": " + erro.what();
}

namespace {

// The user's own sentence for a failure that carries one.
std::optional<std::string> sentenca_propria(const std::exception& erro)
{
    if (dynamic_cast<const ErroValidacao*>(&erro) != nullptr)
        return erro.what();
    // A file or folder the system refused is the user's to mend, not a fault of the program.
    if (const auto* sistema = dynamic_cast<const std::filesystem::filesystem_error*>(&erro))
        return falha_de_arquivo(sistema->path1(), *sistema, "usar");
    return std::nullopt;
}

} // namespace

std::string texto_falha(const std::exception& erro)
{
    return sentenca_propria(erro).value_or(tipo_e_mensagem(erro));
}

std::string sentenca_falha(const std::exception& erro)
{
    return sentenca_propria(erro).value_or(erro.what());
}

std::string detalhe_tecnico(std::string_view detalhe)
{
    constexpr std::size_t LIMITE = 120;
    std::string linha;
    for (const char c : detalhe) {
        const bool branco = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (!branco)
            linha += c;
        else if (!linha.empty() && linha.back() != ' ')
            linha += ' ';
    }
    while (!linha.empty() && (linha.back() == ' ' || linha.back() == '.'))
        linha.pop_back();
    if (linha.empty())
        return {};
    if (linha.size() > LIMITE) {
        std::size_t corte = LIMITE;
        while (corte > 0 && (static_cast<unsigned char>(linha[corte]) & 0xC0) == 0x80)
            --corte; // never inside a UTF-8 character
        linha = linha.substr(0, corte) + "\u2026";
    }
    return " (" + linha + ")";
}

namespace {

std::string onde_o_json_parou(const nlohmann::json::parse_error& erro)
{
    static const std::regex posicao(R"(at line (\d+), column (\d+))");
    std::cmatch achado;
    if (std::regex_search(erro.what(), achado, posicao))
        return "JSON inválido na linha " + achado[1].str() + ", coluna " + achado[2].str();
    return "JSON inválido";
}

} // namespace

std::string detalhe_tecnico(const std::exception& erro)
{
    if (const auto* sistema = dynamic_cast<const std::filesystem::filesystem_error*>(&erro))
        return detalhe_tecnico(sistema->code().message());
    if (const auto* leitura = dynamic_cast<const nlohmann::json::parse_error*>(&erro))
        return detalhe_tecnico(onde_o_json_parou(*leitura));
    if (dynamic_cast<const nlohmann::json::exception*>(&erro) != nullptr)
        return detalhe_tecnico("JSON inválido");
    return detalhe_tecnico(erro.what());
}

std::string falha_de_arquivo(const std::filesystem::path& caminho, const std::exception& erro, std::string_view acao)
{
    const auto* sistema = dynamic_cast<const std::filesystem::filesystem_error*>(&erro);
    const std::string motivo = sistema != nullptr ? sistema->code().message() : erro.what();
    return "Não foi possível " + std::string(acao) + " \"" + utils::texto_utf8(caminho) + "\" (" + motivo +
           "). Confira se a pasta existe, se há espaço no disco e se o arquivo não está aberto em outro programa.";
}

} // namespace lumeva
