/*
 * Test helpers split by platform: temporary folders and environment variables that are put back
 * when their scope ends, an isolated set of program folders, a file-size limit that stands in for
 * a full disk, a Brazilian locale, and child programs run through the shell. Each scoped class
 * saves the prior state in its constructor and restores it in its destructor, so objects must live
 * across the code that depends on them. `executar_separado` and `executar_programa` build a quoted
 * line with `linha_de_comando`, wrap it for the shell in `executar_linha`, and read its output
 * through `executar_comando`.
 */
#include "ambiente.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include <clocale>
#include <csignal>
#include <ctime>

#ifdef _WIN32
// Before windows.h, which would bring the old winsock.h instead.
#include <winsock2.h>

#include <process.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace lumeva::teste {

namespace {

unsigned long id_do_processo()
{
#ifdef _WIN32
    return static_cast<unsigned long>(::_getpid());
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

// The C runtime's environment, which getenv and the program read.
void definir_variavel(const std::string& nome, const std::optional<std::string>& valor)
{
#ifdef _WIN32
    ::_putenv_s(nome.c_str(), valor ? valor->c_str() : ""); // empty removes it
#else
    // An empty optional removes the variable; the 1 makes `setenv` overwrite an existing value.
    if (valor)
        ::setenv(nome.c_str(), valor->c_str(), 1);
    else
        ::unsetenv(nome.c_str());
#endif
}

// Process id, a per-process counter and a random number together keep folders distinct across
// processes, across calls in one process, and from leftovers of a run that had the same pid.
std::filesystem::path nova_pasta_unica()
{
    static std::atomic<unsigned> contador{0};
    std::random_device aleatorio;
    const auto nome = "lumeva-teste-" + std::to_string(id_do_processo()) + "-" + std::to_string(contador++) + "-" +
                      std::to_string(aleatorio());
    auto caminho = std::filesystem::temp_directory_path() / nome;
    std::filesystem::create_directories(caminho);
    return caminho;
}

} // namespace

PastaTemporaria::PastaTemporaria() : caminho_(nova_pasta_unica())
{}

PastaTemporaria::~PastaTemporaria()
{
    std::error_code ignorado;
    // The error_code overload keeps the destructor from throwing when files are missing or still
    // held.
    std::filesystem::remove_all(caminho_, ignorado);
}

VariavelTemporaria::VariavelTemporaria(std::string nome, const std::string& valor) : nome_(std::move(nome))
{
    // The old value is saved only if the variable was set, so the destructor either restores it or
    // removes the variable.
    if (const char* atual = std::getenv(nome_.c_str()))
        anterior_ = atual;
    definir_variavel(nome_, valor);
}

VariavelTemporaria::~VariavelTemporaria()
{
    definir_variavel(nome_, anterior_);
}

// Points the data, program, config and home variables into one temporary folder, so programs run
// by the tests do not touch the user's own files. Only the program and home folders are created
// here.
AmbienteIsolado::AmbienteIsolado()
    : dados_("PRAVELIN_DADOS", (pasta_.caminho() / "dados").string()),
      programa_("PRAVELIN_PASTA", (pasta_.caminho() / "programa").string()),
      configuracao_("XDG_CONFIG_HOME", (pasta_.caminho() / "config").string()),
      pessoal_(VARIAVEL_PASTA_PESSOAL, (pasta_.caminho() / "home").string())
{
    std::filesystem::create_directories(programa());
    std::filesystem::create_directories(pasta_.caminho() / "home");
}

#ifdef _WIN32
// Windows has no per-process limit on file size: the tests that need one skip.
bool DiscoCheio::disponivel()
{
    return false;
}
// Throws, so a test that skips the `disponivel` check stops here instead of running without a
// limit.
DiscoCheio::DiscoCheio(unsigned long) : anterior_atual_(0), anterior_maximo_(0), sinal_anterior_(nullptr)
{
    throw std::runtime_error("DiscoCheio não existe no Windows");
}
DiscoCheio::~DiscoCheio() = default;
#else
bool DiscoCheio::disponivel()
{
    return true;
}

// Lowers only the soft RLIMIT_FSIZE and keeps the hard one. With SIGXFSZ ignored, a write past
// `bytes` fails with an error instead of killing the process. The old limits and handler are saved
// for the destructor.
DiscoCheio::DiscoCheio(unsigned long bytes)
{
    rlimit limite{};
    ::getrlimit(RLIMIT_FSIZE, &limite);
    anterior_atual_ = limite.rlim_cur;
    anterior_maximo_ = limite.rlim_max;
    sinal_anterior_ = std::signal(SIGXFSZ, SIG_IGN);
    limite.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limite) != 0)
        throw std::runtime_error("setrlimit(RLIMIT_FSIZE) falhou");
}

DiscoCheio::~DiscoCheio()
{
    // Both the soft and the hard limit go back, then the saved signal handler.
    const rlimit limite{anterior_atual_, anterior_maximo_};
    ::setrlimit(RLIMIT_FSIZE, &limite);
    std::signal(SIGXFSZ, sinal_anterior_);
}
#endif

#ifdef _WIN32
// A share mode of 0 makes any other open of this file fail while the handle lives.
ArquivoSemPartilha::ArquivoSemPartilha(const std::filesystem::path& caminho)
    : handle_(CreateFileW(caminho.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr))
{
    if (handle_ == INVALID_HANDLE_VALUE)
        throw std::runtime_error("não abriu " + caminho.string());
}

ArquivoSemPartilha::~ArquivoSemPartilha()
{
    CloseHandle(handle_);
}
#endif

LocalidadeBrasileira::LocalidadeBrasileira()
{
    if (const char* atual = std::setlocale(LC_ALL, nullptr))
        anterior_ = atual;
    // Windows names its locales its own way.
    for (const char* nome : {"pt_BR.UTF-8", "Portuguese_Brazil.1252", "pt-BR"}) {
        // Names are tried in order until one is accepted. `ativa_` records whether any was.
        ativa_ = std::setlocale(LC_ALL, nome) != nullptr;
        if (ativa_)
            break;
    }
}

LocalidadeBrasileira::~LocalidadeBrasileira()
{
    // If there was no earlier name, the process returns to the "C" locale.
    std::setlocale(LC_ALL, anterior_.empty() ? "C" : anterior_.c_str());
}

bool sob_wine()
{
#ifdef _WIN32
    // Only Wine's ntdll exports `wine_get_version`, so finding it marks a Wine run.
    return GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

bool links_simbolicos_disponiveis()
{
    // Probed once per process. A link's target need not exist, so any error means links cannot be
    // created here, as on Windows without the privilege.
    static const bool disponiveis = [] {
        const PastaTemporaria pasta;
        std::error_code erro;
        std::filesystem::create_symlink(pasta.caminho() / "alvo", pasta.caminho() / "link", erro);
        return !erro;
    }();
    return disponiveis;
}

bool sem_temporarios(const std::filesystem::path& pasta)
{
    // Looks only at the top level, not recursively. Any name containing ".tmp" counts.
    for (const auto& entrada : std::filesystem::directory_iterator(pasta))
        if (entrada.path().filename().string().find(".tmp") != std::string::npos)
            return false;
    return true;
}

std::tm hora_local_c(std::time_t instante)
{
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &instante);
#else
    // The reentrant forms fill the caller's `tm`, so concurrent calls do not share static storage.
    localtime_r(&instante, &local);
#endif
    return local;
}

int status_de_saida(int retorno_de_pclose)
{
#ifdef _WIN32
    return retorno_de_pclose;
#else
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(retorno_de_pclose) ? WEXITSTATUS(retorno_de_pclose) : -1;
#endif
}

SaidaComando executar_comando(const std::string& comando)
{
    SaidaComando saida;
    // Read mode captures standard output only. If `popen` fails, the default `SaidaComando` is
    // returned.
    std::unique_ptr<FILE, int (*)(FILE*)> processo(::popen(comando.c_str(), "r"), ::pclose);
    if (!processo)
        return saida;
    std::array<char, 4096> bloco{};
    // Reads 4096-byte blocks until `fread` returns 0, at end of output or on error.
    while (const auto lidos = std::fread(bloco.data(), 1, bloco.size(), processo.get()))
        saida.texto.append(bloco.data(), lidos);
    // `release` hands the stream to this explicit `pclose`, so the deleter does not close it a
    // second time.
    saida.status = status_de_saida(::pclose(processo.release()));
    return saida;
}

namespace {

// The command line of `programa` with `argumentos`, each quoted for the system's shell.
std::string linha_de_comando(const std::filesystem::path& programa, const std::vector<std::string>& argumentos)
{
#ifdef _WIN32
    // Windows wraps each argument in double quotes without escaping characters inside it.
    std::string linha = "\"" + utils::texto_utf8(programa) + "\"";
    for (const auto& argumento : argumentos)
        linha += " \"" + argumento + "\"";
    return linha;
#else
    // POSIX single quotes take everything literally, so each quote becomes '\'' and it's turns
    // into 'it'\''s'.
    const auto aspas = [](const std::string& texto) {
        std::string citado = "'";
        for (const char c : texto)
            citado += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return citado + "'";
    };
    std::string linha = aspas(programa.string());
    for (const auto& argumento : argumentos)
        linha += " " + aspas(argumento);
    return linha;
#endif
}

// The whole line run by the shell: cmd.exe drops the first and the last quote
// of its line, so one more pair around it keeps every argument's own.
SaidaComando executar_linha(const std::string& linha)
{
#ifdef _WIN32
    // The extra outer pair is what cmd.exe strips, so the line's own quotes are left intact.
    return executar_comando("\"" + linha + "\"");
#else
    return executar_comando(linha);
#endif
}

std::string entre_aspas(const std::filesystem::path& caminho)
{
#ifdef _WIN32
    return "\"" + utils::texto_utf8(caminho) + "\"";
#else
    return "'" + caminho.string() + "'";
#endif
}

} // namespace

SaidaComando executar_programa(const std::filesystem::path& programa, const std::vector<std::string>& argumentos)
{
    // Standard error is merged into the captured output.
    return executar_linha(linha_de_comando(programa, argumentos) + " 2>&1");
}

SaidaSeparada executar_separado(const std::filesystem::path& programa, const std::vector<std::string>& argumentos,
                                const std::string& entrada)
{
    // Input is always fed from a file, even when empty, and standard error goes to a file. Both
    // live in a folder removed when the call returns; only standard output comes through the pipe.
    const PastaTemporaria pasta;
    const auto arquivo_entrada = pasta.caminho() / "entrada.txt";
    const auto arquivo_erros = pasta.caminho() / "erros.txt";
    escrever_arquivo(arquivo_entrada, entrada);
    const auto rodada = executar_linha(linha_de_comando(programa, argumentos) + " < " + entre_aspas(arquivo_entrada) +
                                       " 2> " + entre_aspas(arquivo_erros));
    SaidaSeparada execucao{rodada.status, rodada.texto, ""};
    if (std::filesystem::exists(arquivo_erros))
        execucao.erros = ler_arquivo(arquivo_erros);
#ifdef _WIN32
    // The C runtime writes "\r\n" for each line break of a console program;
    // the output through the pipe already reads back as "\n".
    for (auto posicao = execucao.erros.find("\r\n"); posicao != std::string::npos;
         posicao = execucao.erros.find("\r\n", posicao))
        execucao.erros.erase(posicao, 1);
#endif
    return execucao;
}

std::filesystem::path programa_do_build(const std::string& nome)
{
#ifdef _WIN32
    return utils::pasta_do_executavel() / (nome + ".exe");
#else
    return utils::pasta_do_executavel() / nome;
#endif
}

// Binding to port 0 on loopback lets the system pick a free port. The socket is closed before
// returning, so nothing listens on that port.
int porta_fechada()
{
#ifdef _WIN32
    WSADATA dados{};
    ::WSAStartup(MAKEWORD(2, 2), &dados);
    const SOCKET escuta = ::socket(AF_INET, SOCK_STREAM, 0);
    using Tamanho = int;
#else
    const int escuta = ::socket(AF_INET, SOCK_STREAM, 0);
    using Tamanho = socklen_t;
#endif
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Tamanho tamanho = sizeof endereco;
    ::bind(escuta, reinterpret_cast<sockaddr*>(&endereco), tamanho);
    ::getsockname(escuta, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
#ifdef _WIN32
    ::closesocket(escuta);
    ::WSACleanup();
#else
    ::close(escuta);
#endif
    return ntohs(endereco.sin_port);
}

std::string hoje_iso(int dias)
{
    // `dias` shifts the date in 24-hour steps: 1 gives tomorrow in Brasília time, -1 gives
    // yesterday.
    return utils::data_em_brasilia(std::chrono::system_clock::now() + std::chrono::hours(24) * dias);
}

std::string ler_arquivo(const std::filesystem::path& caminho)
{
    // Binary mode, here and in `escrever_arquivo`, keeps line endings byte for byte on Windows.
    std::ifstream entrada(caminho, std::ios::binary);
    if (!entrada)
        throw std::runtime_error("não abriu " + caminho.string());
    std::ostringstream conteudo;
    conteudo << entrada.rdbuf();
    return conteudo.str();
}

void escrever_arquivo(const std::filesystem::path& caminho, const std::string& conteudo)
{
    // Missing parent folders are created, and an existing file is truncated.
    std::filesystem::create_directories(caminho.parent_path());
    std::ofstream saida(caminho, std::ios::binary | std::ios::trunc);
    saida << conteudo;
}

std::filesystem::path dados_de_teste()
{
    return LUMEVA_TEST_DATA;
}

utils::Empresa empresa_ativa()
{
    return utils::empresa_de(utils::id_empresa_ativa());
}

} // namespace lumeva::teste
