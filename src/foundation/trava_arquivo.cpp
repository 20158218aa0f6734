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

void TravaArquivo::travar(const std::filesystem::path& caminho, bool esperar)
{
    handle_ = CreateFileW(caminho.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE)
        falhar(caminho, static_cast<int>(GetLastError()));
    OVERLAPPED sobreposto{};
    const DWORD modo = LOCKFILE_EXCLUSIVE_LOCK | (esperar ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!LockFileEx(handle_, modo, 0, MAXDWORD, MAXDWORD, &sobreposto)) {
        const auto codigo = static_cast<int>(GetLastError());
        CloseHandle(handle_);
        if (codigo == ERROR_LOCK_VIOLATION || codigo == ERROR_IO_PENDING)
            throw TravaOcupada("O arquivo " + utils::texto_utf8(caminho) + " está travado por outro processo.");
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

void TravaArquivo::travar(const std::filesystem::path& caminho, bool esperar)
{
    fd_ = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        falhar(caminho, errno);
    while (::flock(fd_, esperar ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            const int codigo = errno;
            ::close(fd_);
            if (codigo == EWOULDBLOCK)
                throw TravaOcupada("O arquivo " + utils::texto_utf8(caminho) + " está travado por outro processo.");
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

TravaArquivo::TravaArquivo(const std::filesystem::path& caminho)
{
    travar(caminho, true);
}

TravaArquivo::TravaArquivo(const std::filesystem::path& caminho, SemEspera)
{
    travar(caminho, false);
}

} // namespace lumeva::utils
