#pragma once

// An exclusive advisory lock on a file, held for one scope: flock on POSIX,
// LockFileEx on Windows. Other processes that take the same lock wait.

#include <filesystem>

namespace lumeva::utils {

class TravaArquivo {
public:
    explicit TravaArquivo(const std::filesystem::path& caminho); // creates the file when absent
    ~TravaArquivo();
    TravaArquivo(const TravaArquivo&) = delete;
    TravaArquivo& operator=(const TravaArquivo&) = delete;

private:
#ifdef _WIN32
    void* handle_;
#else
    int fd_;
#endif
};

} // namespace lumeva::utils
