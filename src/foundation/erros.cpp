#include "erros.hpp"

#include "plataforma.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <regex>
#include <string_view>
#include <typeinfo>

#ifdef _WIN32
#include <windows.h>
#endif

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

namespace {

enum class Motivo { disco_cheio, nao_existe, sem_permissao, outro };

Motivo motivo_de(const std::error_code& codigo)
{
#ifdef _WIN32
    if (codigo.category() == std::system_category()) {
        switch (codigo.value()) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return Motivo::disco_cheio;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return Motivo::nao_existe;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return Motivo::sem_permissao;
        default:
            break;
        }
    }
#endif
    const auto condicao = codigo.default_error_condition();
    if (condicao == std::errc::no_space_on_device || condicao == std::errc::file_too_large)
        return Motivo::disco_cheio;
    if (condicao == std::errc::no_such_file_or_directory)
        return Motivo::nao_existe;
    if (condicao == std::errc::permission_denied || condicao == std::errc::operation_not_permitted ||
        condicao == std::errc::read_only_file_system)
        return Motivo::sem_permissao;
    return Motivo::outro;
}

// Windows refuses with "access denied" a write onto a name that a folder
// holds; that is no matter of permissions.
Motivo motivo_de(const std::error_code& codigo, const std::filesystem::path& caminho)
{
    const Motivo motivo = motivo_de(codigo);
    std::error_code ignorado;
    return motivo == Motivo::sem_permissao && std::filesystem::is_directory(caminho, ignorado) ? Motivo::outro : motivo;
}

} // namespace

bool disco_cheio(const std::exception& erro)
{
    const auto* sistema = dynamic_cast<const std::filesystem::filesystem_error*>(&erro);
    return sistema != nullptr && motivo_de(sistema->code()) == Motivo::disco_cheio;
}

std::string falha_de_arquivo(const std::filesystem::path& caminho, const std::exception& erro, std::string_view acao)
{
    const std::string onde = "\"" + utils::texto_para_usuario(caminho) + "\"";
    const auto* sistema = dynamic_cast<const std::filesystem::filesystem_error*>(&erro);
    if (sistema != nullptr) {
        switch (motivo_de(sistema->code(), caminho)) {
        case Motivo::disco_cheio:
            return "Disco cheio: não foi possível gravar " + onde + ". Libere espaço no disco e tente de novo.";
        case Motivo::nao_existe:
            if (acao == "gravar")
                return "Pasta não encontrada para gravar " + onde + ".";
            return (caminho.extension() == ".xlsx" ? "Planilha não encontrada: " : "Arquivo ou pasta não encontrado: ") +
                   onde + ".";
        case Motivo::sem_permissao:
            return "Sem permissão para " + std::string(acao == "gravar" ? "gravar em" : acao) + " " + onde +
                   ". Confira as permissões da pasta e se o arquivo não está aberto em outro programa.";
        case Motivo::outro:
            break;
        }
    }
    const std::string motivo = sistema != nullptr ? sistema->code().message() : erro.what();
    return "Não foi possível " + std::string(acao) + " " + onde + " (" + motivo +
           "). Confira se a pasta existe, se há espaço no disco e se o arquivo não está aberto em outro programa.";
}

} // namespace lumeva
