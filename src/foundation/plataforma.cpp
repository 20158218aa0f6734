#include "plataforma.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shlobj.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lumeva::utils {

std::filesystem::path caminho_utf8(std::string_view texto)
{
    return std::filesystem::path(std::u8string(texto.begin(), texto.end()));
}

std::string texto_utf8(const std::filesystem::path& caminho)
{
    const auto u8 = caminho.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string variavel_ambiente(const char* nome)
{
#ifdef _WIN32
    const std::wstring largo(nome, nome + std::strlen(nome));
    const wchar_t* valor = _wgetenv(largo.c_str());
    return valor ? texto_utf8(std::filesystem::path(valor)) : std::string();
#else
    const char* valor = std::getenv(nome);
    return valor ? std::string(valor) : std::string();
#endif
}

std::filesystem::path pasta_do_executavel()
{
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

std::filesystem::path pasta_pessoal()
{
#ifdef _WIN32
    if (auto perfil = variavel_ambiente("USERPROFILE"); !perfil.empty())
        return caminho_utf8(perfil);
#else
    if (auto home = variavel_ambiente("HOME"); !home.empty())
        return caminho_utf8(home);
#endif
    return std::filesystem::current_path();
}

std::filesystem::path pasta_configuracao_usuario()
{
#ifdef _WIN32
    if (auto local = variavel_ambiente("LOCALAPPDATA"); !local.empty())
        return caminho_utf8(local) / "lumeva";
    return pasta_pessoal() / "AppData" / "Local" / "lumeva";
#else
    if (auto xdg = variavel_ambiente("XDG_CONFIG_HOME"); !xdg.empty())
        return caminho_utf8(xdg) / "lumeva";
    return pasta_pessoal() / ".config" / "lumeva";
#endif
}

void sincronizar_arquivo(const std::filesystem::path& caminho)
{
#ifdef _WIN32
    const HANDLE h = CreateFileW(caminho.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::filesystem::filesystem_error("sync", caminho,
                                                std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    const BOOL ok = FlushFileBuffers(h);
    CloseHandle(h);
    if (!ok)
        throw std::filesystem::filesystem_error("sync", caminho, std::error_code(EIO, std::generic_category()));
#else
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::filesystem::filesystem_error("sync", caminho, std::error_code(errno, std::generic_category()));
    const int resultado = ::fsync(fd);
    const int erro = errno;
    ::close(fd);
    if (resultado != 0)
        throw std::filesystem::filesystem_error("sync", caminho, std::error_code(erro, std::generic_category()));
#endif
}

void gravar_atomico(const std::filesystem::path& destino, std::string_view conteudo)
{
    auto temporario = destino;
    temporario += ".tmp";
    {
        std::ofstream saida(temporario, std::ios::binary | std::ios::trunc);
        saida.write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
        saida.flush();
        if (!saida)
            throw std::filesystem::filesystem_error("write", temporario,
                                                    std::make_error_code(std::errc::io_error));
    }
    sincronizar_arquivo(temporario);
    std::filesystem::rename(temporario, destino);
}

} // namespace lumeva::utils
