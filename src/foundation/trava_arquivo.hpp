#pragma once

// An exclusive advisory lock on a file, held for one scope: flock on POSIX,
// LockFileEx on Windows. Other holders (other processes, or another lock object
// of this process) wait, or with SemEspera fail at once with TravaOcupada.

#include <filesystem>

#include <stdexcept>

namespace lumeva::utils {

struct SemEspera {};

class TravaOcupada : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TravaArquivo {
public:
    explicit TravaArquivo(const std::filesystem::path& caminho); // creates the file when absent
    TravaArquivo(const std::filesystem::path& caminho, SemEspera);
    ~TravaArquivo();
    TravaArquivo(const TravaArquivo&) = delete;
    TravaArquivo& operator=(const TravaArquivo&) = delete;

private:
    void travar(const std::filesystem::path& caminho, bool esperar);
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace lumeva::utils
