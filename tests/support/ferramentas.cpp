#include "ferramentas.hpp"

#include "foundation/plataforma.hpp"

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>
#else
#include <unistd.h>
#endif

namespace lumeva::teste {

#ifdef _WIN32

namespace {

// wine's own export: the Linux file behind a Windows path (freed with HeapFree).
using NomeUnix = char* (*)(const wchar_t*);

NomeUnix nome_unix_do_wine()
{
    static const auto funcao = reinterpret_cast<NomeUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    return funcao;
}

std::wstring largo(const std::string& texto)
{
    const int tamanho = MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
    std::wstring largo(static_cast<std::size_t>(tamanho), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), largo.data(), tamanho);
    return largo;
}

// One argument quoted as the command-line parser of the started program reads it back.
std::wstring argumento_citado(const std::wstring& argumento)
{
    std::wstring citado = L"\"";
    std::size_t barras = 0;
    for (const wchar_t c : argumento) {
        if (c == L'\\') {
            ++barras;
            continue;
        }
        citado.append(c == L'"' ? barras * 2 + 1 : barras, L'\\');
        citado += c;
        barras = 0;
    }
    citado.append(barras * 2, L'\\');
    return citado + L"\"";
}

// Under wine a started Linux program has no process handle to wait on: the
// shell around it writes the exit status last, by a rename, and the test waits
// for that file.
constexpr const char* ROTEIRO =
    R"(saida=$1 estado=$2; shift 2; "$@" >"$saida" 2>&1; echo $? >"$estado.tmp" && mv "$estado.tmp" "$estado")";

constexpr auto ESPERA_MAXIMA = std::chrono::seconds(120);

} // namespace

bool ferramenta_presente(const std::string& nome)
{
    std::error_code ignorado;
    return nome_unix_do_wine() != nullptr && std::filesystem::exists(L"Z:\\usr\\bin\\" + largo(nome), ignorado);
}

std::string caminho_da_ferramenta(const std::filesystem::path& caminho)
{
    const auto absoluto = std::filesystem::absolute(caminho);
    const NomeUnix funcao = nome_unix_do_wine();
    char* nome = funcao != nullptr ? funcao(absoluto.c_str()) : nullptr;
    if (nome == nullptr)
        return utils::texto_utf8(absoluto);
    std::string unix_(nome);
    HeapFree(GetProcessHeap(), 0, nome);
    return unix_;
}

SaidaComando executar_ferramenta(const std::string& nome, const std::vector<std::string>& argumentos)
{
    if (!ferramenta_presente(nome))
        return {-1, nome + " ausente"};
    const PastaTemporaria pasta;
    const auto saida = pasta.caminho() / "saida.txt";
    const auto estado = pasta.caminho() / "estado.txt";
    std::wstring linha = L"/bin/sh -c " + argumento_citado(largo(ROTEIRO)) + L" sh";
    for (const auto& argumento : {caminho_da_ferramenta(saida), caminho_da_ferramenta(estado), "/usr/bin/" + nome})
        linha += L" " + argumento_citado(largo(argumento));
    for (const auto& argumento : argumentos)
        linha += L" " + argumento_citado(largo(argumento));

    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION processo{};
    if (!CreateProcessW(L"Z:\\bin\\sh", linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &inicio, &processo))
        return {-1, "não iniciou " + nome};
    for (const HANDLE handle : {processo.hProcess, processo.hThread})
        if (handle != nullptr)
            CloseHandle(handle);

    const auto limite = std::chrono::steady_clock::now() + ESPERA_MAXIMA;
    while (!std::filesystem::exists(estado) && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!std::filesystem::exists(estado))
        return {-1, nome + " não terminou"};
    return {std::stoi(ler_arquivo(estado)), ler_arquivo(saida)};
}

#else

bool ferramenta_presente(const std::string& nome)
{
    return ::access(("/usr/bin/" + nome).c_str(), X_OK) == 0;
}

std::string caminho_da_ferramenta(const std::filesystem::path& caminho)
{
    return caminho.string();
}

SaidaComando executar_ferramenta(const std::string& nome, const std::vector<std::string>& argumentos)
{
    return executar_programa("/usr/bin/" + nome, argumentos);
}

#endif

} // namespace lumeva::teste
