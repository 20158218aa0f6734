#pragma once

// Test helpers: a temporary folder removed on exit, and environment variables
// set for one scope (PRAVELIN_DADOS and friends).

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/utils.hpp"

namespace lumeva::teste {

class PastaTemporaria {
public:
    PastaTemporaria();
    ~PastaTemporaria();
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;

    const std::filesystem::path& caminho() const { return caminho_; }

private:
    std::filesystem::path caminho_;
};

class VariavelTemporaria {
public:
    VariavelTemporaria(std::string nome, const std::string& valor);
    ~VariavelTemporaria();
    VariavelTemporaria(const VariavelTemporaria&) = delete;
    VariavelTemporaria& operator=(const VariavelTemporaria&) = delete;

private:
    std::string nome_;
    std::optional<std::string> anterior_;
};

// The variable that names the user's home folder: USERPROFILE on Windows,
// HOME elsewhere.
#ifdef _WIN32
inline constexpr const char* VARIAVEL_PASTA_PESSOAL = "USERPROFILE";
#else
inline constexpr const char* VARIAVEL_PASTA_PESSOAL = "HOME";
#endif

// A throw-away data folder and program folder for one test:
// PRAVELIN_DADOS = <tmp>/dados, PRAVELIN_PASTA = <tmp>/programa, and
// XDG_CONFIG_HOME = <tmp>/config (the key of protected passwords lives there),
// the home folder (VARIAVEL_PASTA_PESSOAL) = <tmp>/home (the fallback notes
// folder lives under it).
class AmbienteIsolado {
public:
    AmbienteIsolado();
    std::filesystem::path dados() const { return pasta_.caminho() / "dados"; }
    std::filesystem::path programa() const { return pasta_.caminho() / "programa"; }
    std::filesystem::path configuracao() const { return pasta_.caminho() / "config"; }
    const std::filesystem::path& raiz() const { return pasta_.caminho(); }

private:
    PastaTemporaria pasta_;
    VariavelTemporaria dados_;
    VariavelTemporaria programa_;
    VariavelTemporaria configuracao_;
    VariavelTemporaria pessoal_;
};

// Files written in this scope by this process may grow to `bytes` bytes only: a
// longer write fails (EFBIG), as on a full disk, even for root. Not on Windows
// (no such limit there): tests check `disponivel()` first.
class DiscoCheio {
public:
    static bool disponivel();
    explicit DiscoCheio(unsigned long bytes = 16);
    ~DiscoCheio();
    DiscoCheio(const DiscoCheio&) = delete;
    DiscoCheio& operator=(const DiscoCheio&) = delete;

private:
    unsigned long anterior_atual_;
    unsigned long anterior_maximo_;
    void (*sinal_anterior_)(int);
};

#ifdef _WIN32
// The file held open for one scope the way another program may hold it on
// Windows: sharing nothing, so no one else can open, replace or remove it.
class ArquivoSemPartilha {
public:
    explicit ArquivoSemPartilha(const std::filesystem::path& caminho);
    ~ArquivoSemPartilha();
    ArquivoSemPartilha(const ArquivoSemPartilha&) = delete;
    ArquivoSemPartilha& operator=(const ArquivoSemPartilha&) = delete;

private:
    void* handle_;
};
#endif

// The process locale set to pt_BR.UTF-8 (decimal comma) for one scope, as the
// window sets the user's locale; `ativa()` is false when the machine lacks it.
class LocalidadeBrasileira {
public:
    LocalidadeBrasileira();
    ~LocalidadeBrasileira();
    LocalidadeBrasileira(const LocalidadeBrasileira&) = delete;
    LocalidadeBrasileira& operator=(const LocalidadeBrasileira&) = delete;
    bool ativa() const { return ativa_; }

private:
    std::string anterior_;
    bool ativa_ = false;
};

// True when the Windows build runs under wine (whose stand-ins for some
// Windows services are simpler than the real ones).
bool sob_wine();

// Whether this process may create symbolic links (Windows asks for a privilege
// or developer mode; wine does not make them at all).
bool links_simbolicos_disponiveis();

// True when no file in `pasta` is a temporary file of a save (".tmp" in its name).
bool sem_temporarios(const std::filesystem::path& pasta);

std::string ler_arquivo(const std::filesystem::path& caminho);
void escrever_arquivo(const std::filesystem::path& caminho, const std::string& conteudo);

// Folder of test data files committed with the tests.
std::filesystem::path dados_de_teste();

// Today's date in Brasília (YYYY-MM-DD, UTC−3), as the program dates notes,
// from the C library, not from the program's own clock functions, so a test
// can check them against it. `dias` later.
std::string hoje_iso(int dias = 0);

// The company the active-company file names, taken as a front end takes it.
utils::Empresa empresa_ativa();

// A moment on the local clock, from the C library.
std::tm hora_local_c(std::time_t instante);

// The exit status within what pclose returns (-1 when the command did not
// exit normally); on Windows pclose returns the exit code itself.
int status_de_saida(int retorno_de_pclose);

// What a shell command wrote on its standard output, and its exit status
// (-1 when it did not exit normally); arguments are quoted by the caller.
struct SaidaComando {
    int status = -1;
    std::string texto;
};
SaidaComando executar_comando(const std::string& comando);

// Runs `programa` with `argumentos` through the system's shell (sh, or cmd.exe
// on Windows), each argument quoted for it; its standard error joins its output.
SaidaComando executar_programa(const std::filesystem::path& programa, const std::vector<std::string>& argumentos);

// One run of `programa` as a script runs it: standard input read from `entrada`
// (empty by default), standard output and standard error kept apart.
struct SaidaSeparada {
    int status = -1;
    std::string saida;
    std::string erros;
};
SaidaSeparada executar_separado(const std::filesystem::path& programa, const std::vector<std::string>& argumentos,
                                const std::string& entrada = "");

// A program of this build, beside the running test ("lumeva-cli" is
// "lumeva-cli.exe" on Windows).
std::filesystem::path programa_do_build(const std::string& nome);

// A TCP port on 127.0.0.1 where nobody listens: connecting is refused.
int porta_fechada();

} // namespace lumeva::teste
