/*
 * Starts the tests' Python mail server in a child process and talks to it only through files and
 * one pipe. The constructor writes the PKI files, forks and execs the script, then polls until the
 * script writes its port into a file, failing if the child dies first or 20 seconds pass. The
 * destructor closes the child's stdin and reaps it, killing it after 5 more seconds. `recebidas`
 * and `esperar` poll the message folder the script fills, `ler_mensagem` runs a second script and
 * adds the envelope file beside each message, and `PortaMuda` holds a listening loopback socket
 * that never accepts.
 */
#include "support/smtp_local.hpp"

#include "support/ambiente.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace lumeva::teste {

namespace {

// Scripts live in a "fakes" folder beside the folder `dados_de_teste()` returns.
std::filesystem::path script(std::string_view nome)
{
    return dados_de_teste().parent_path() / "fakes" / nome;
}

// Debian's interpreter, where python3-aiosmtpd lives.
std::string python()
{
    // Without the absolute path, `execvp` and the shell look up "python3" on PATH.
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Single-quotes text for the shell: each quote inside becomes '\'' (close, escaped quote, reopen),
// so a'b turns into 'a'\''b'.
std::string aspas(const std::string& texto)
{
    std::string citado = "'";
    for (const char c : texto)
        citado += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return citado + "'";
}

} // namespace

bool ServidorSmtpLocal::disponivel()
{
#ifdef _WIN32
    return false;
#else
    // Static, so the import check runs once per process; a zero exit status means the import
    // succeeded, and its error text is thrown away.
    static const bool ha = executar_comando(python() + " -c 'import aiosmtpd' 2>/dev/null").status == 0;
    return ha;
#endif
}

#ifdef _WIN32
// Always throws, so callers check `disponivel()`, which is false on Windows, before building one.
ServidorSmtpLocal::ServidorSmtpLocal(const std::filesystem::path&, const OpcoesSmtp&)
{
    throw std::runtime_error("servidor SMTP de teste indisponível no Windows");
}
ServidorSmtpLocal::~ServidorSmtpLocal() = default;
#else
ServidorSmtpLocal::ServidorSmtpLocal(const std::filesystem::path& pasta, const OpcoesSmtp& opcoes)
    : mensagens_(pasta / "recebidas")
{
    // `recebidas()` walks this folder, so it has to exist before any message arrives.
    std::filesystem::create_directories(mensagens_);
    const auto& pki = pki_compartilhada();
    // The CA file is the shared test CA even when `outra_autoridade` is set, so the client then
    // trusts a CA that did not sign the server's certificate.
    const auto pem = gravar_pem(pasta / "pki", pki.ca, pki.servidor);
    ca_ = pem.ca;
    ArquivosPem servidor = pem;
    if (opcoes.outra_autoridade) {
        // Static: this CA and its RSA keys are made once per process and reused by later servers.
        static const AutoridadeTeste outra("Outra AC Qualquer");
        servidor = gravar_pem(pasta / "pki_outra", outra, outra.servidor_local());
    }
    // The script creates this file once it listens; its existence is the readiness signal polled
    // below.
    const auto arquivo_porta = pasta / "porta";
    std::vector<std::string> args{python(),
                                  script("smtp_local.py").string(),
                                  "--pasta",
                                  mensagens_.string(),
                                  "--porta-arquivo",
                                  arquivo_porta.string(),
                                  "--cert",
                                  servidor.cert.string(),
                                  "--chave",
                                  servidor.chave.string(),
                                  "--usuario",
                                  std::string(USUARIO_SMTP),
                                  "--senha",
                                  std::string(SENHA_SMTP),
                                  "--demora-ms",
                                  std::to_string(opcoes.demora.count())}; // an integer: no locale's comma
    if (opcoes.ssl)
        args.push_back("--ssl");

    // The parent keeps only the write end; the child's stdin becomes the read end, so closing
    // `entrada_` gives the server end-of-file.
    int tubo[2];
    if (::pipe(tubo) != 0)
        throw std::runtime_error("pipe");
    processo_ = ::fork();
    if (processo_ == 0) {
        ::dup2(tubo[0], STDIN_FILENO);
        ::close(tubo[0]);
        ::close(tubo[1]);
        // `execvp` needs mutable char pointers ending in a null one; they point into the child's
        // copy of `args`.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(tubo[0]);
    // Kept for the destructor, whose close is what stops the server.
    entrada_ = tubo[1];
    // Up to 20 seconds for the interpreter to start and bind.
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(arquivo_porta)) {
        int status = 0;
        // With WNOHANG the pid comes back only when the child has already exited, such as exec
        // failing with 127 or the script crashing; -1 records that it was reaped.
        if (::waitpid(processo_, &status, WNOHANG) == processo_) {
            processo_ = -1;
            throw std::runtime_error("o servidor SMTP de teste não subiu");
        }
        if (std::chrono::steady_clock::now() > fim)
            throw std::runtime_error("o servidor SMTP de teste não abriu a porta a tempo");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The file holds the port as decimal text; `std::stoi` throws if it does not.
    porta_ = std::stoi(ler_arquivo(arquivo_porta));
}

ServidorSmtpLocal::~ServidorSmtpLocal()
{
    if (entrada_ >= 0)
        ::close(entrada_); // the server stops when its input closes
    if (processo_ > 0) {
        int status = 0;
        // Five seconds of grace after the pipe closes, then SIGKILL and a blocking wait so no
        // zombie remains.
        const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Zero means still running; the loop ends once the child has been reaped or waitpid fails.
        while (::waitpid(processo_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > fim) {
                ::kill(processo_, SIGKILL);
                ::waitpid(processo_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}
#endif

// Only ".eml" files count; the envelope ".json" and ".anexos" files beside them are skipped, and
// sorting by path keeps the server's numbering order while the names have the same width.
std::vector<std::filesystem::path> ServidorSmtpLocal::recebidas() const
{
    std::vector<std::filesystem::path> arquivos;
    for (const auto& item : std::filesystem::directory_iterator(mensagens_))
        if (item.path().extension() == ".eml")
            arquivos.push_back(item.path());
    std::sort(arquivos.begin(), arquivos.end());
    return arquivos;
}

// Lists the folder again every 20 ms; true at once when enough messages are already there, and a
// count above `quantas` also counts as success.
bool ServidorSmtpLocal::esperar(std::size_t quantas, std::chrono::milliseconds prazo) const
{
    const auto fim = std::chrono::steady_clock::now() + prazo;
    while (recebidas().size() < quantas) {
        if (std::chrono::steady_clock::now() > fim)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// For 001.eml the attachments go to 001.anexos and the envelope is read from 001.json; the script
// prints its JSON on stdout.
nlohmann::json ler_mensagem(const std::filesystem::path& eml)
{
    auto saida_anexos = eml;
    saida_anexos.replace_extension(".anexos");
    const auto lida = executar_comando(python() + " " + aspas(script("ler_email.py").string()) + " " +
                                       aspas(eml.string()) + " " + aspas(saida_anexos.string()));
    if (lida.status != 0)
        throw std::runtime_error("ler_email.py falhou: " + lida.texto);
    // Throws if the script printed anything that is not JSON.
    auto dados = nlohmann::json::parse(lida.texto);
    auto envelope = eml;
    envelope.replace_extension(".json");
    dados["envelope"] = nlohmann::json::parse(ler_arquivo(envelope));
    return dados;
}

#ifndef _WIN32
PortaMuda::PortaMuda()
{
    // Port 0 in the zeroed address makes the kernel pick a free port, which `getsockname` reads
    // back.
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    // Any failing step throws, in this order. With a backlog of 16 the kernel completes clients'
    // handshakes and queues them, so they connect, but nothing ever reads or writes.
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 ||
        ::listen(socket_, 16) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
        throw std::runtime_error("porta muda");
    porta_ = ntohs(endereco.sin_port);
}

// Closing the socket frees the port.
PortaMuda::~PortaMuda()
{
    if (socket_ >= 0)
        ::close(socket_);
}

#else
PortaMuda::PortaMuda() { throw std::runtime_error("porta muda indisponível no Windows"); }
PortaMuda::~PortaMuda() = default;
#endif

} // namespace lumeva::teste
