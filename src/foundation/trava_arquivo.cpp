#include "trava_arquivo.hpp"

#include "plataforma.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace lumeva::utils {

namespace {

[[noreturn]] void falhar(const std::filesystem::path& caminho, int codigo)
{
    throw std::system_error(codigo, std::system_category(), "Não foi possível travar o arquivo " + texto_utf8(caminho));
}

} // namespace

#ifdef _WIN32

TravaArquivo::TravaArquivo(const std::filesystem::path& caminho)
    : handle_(CreateFileW(caminho.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
{
    if (handle_ == INVALID_HANDLE_VALUE)
        falhar(caminho, static_cast<int>(GetLastError()));
    OVERLAPPED sobreposto{};
    if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &sobreposto)) {
        const auto codigo = static_cast<int>(GetLastError());
        CloseHandle(handle_);
        falhar(caminho, codigo);
    }
}

TravaArquivo::~TravaArquivo()
{
    OVERLAPPED sobreposto{};
    UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &sobreposto);
    CloseHandle(handle_);
}

#else

TravaArquivo::TravaArquivo(const std::filesystem::path& caminho)
    : fd_(::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
{
    if (fd_ < 0)
        falhar(caminho, errno);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int codigo = errno;
            ::close(fd_);
            falhar(caminho, codigo);
        }
    }
}

TravaArquivo::~TravaArquivo()
{
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

#endif

} // namespace lumeva::utils
