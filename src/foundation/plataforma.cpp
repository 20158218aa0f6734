/*
 * Hides the operating-system differences behind portable functions: UTF-8 text and paths, the
 * user's home, documents, data and settings folders (environment variables and XDG files outside
 * Windows), local time as ISO text, whole-file reads, writes that survive a crash, and a few
 * console and process settings. A write runs in this order: temporario_aleatorio picks an
 * unpredictable sibling name, ArquivoNovo creates that file exclusively and then writes, syncs and
 * closes it, substituir renames it over the destination, and TemporarioNaoEntregue deletes the
 * temporary file if any of these steps throws. System errors during reads and writes surface as
 * std::filesystem::filesystem_error with the system's code. NumerosComPonto switches only the
 * calling thread's numeric locale to C and restores it in its destructor, so both must run on the
 * same thread.
 */
#include "plataforma.hpp"

#include "numeros_com_ponto.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <openssl/rand.h>

#ifdef _WIN32
// <windows.h> first: the other Windows headers lean on its types.
#include <windows.h>

#include <io.h>
#include <shellapi.h>
#include <shlobj.h>
#else
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif
#endif

namespace lumeva::utils {

std::filesystem::path caminho_utf8(std::string_view texto)
{
    // The bytes are taken as char8_t so the path decodes them as UTF-8 rather than in the narrow
    // code page, which on Windows is the active ANSI one.
    return std::filesystem::path(std::u8string(texto.begin(), texto.end()));
}

std::string texto_utf8(const std::filesystem::path& caminho)
{
    // On Windows this converts from the native wide form; elsewhere the native bytes are copied as
    // they are.
    const auto u8 = caminho.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string texto_para_usuario(const std::filesystem::path& caminho)
{
#ifdef _WIN32
    // Qt's file dialogs give "C:/…"; Windows users read "C:\…".
    const std::string texto = texto_utf8(std::filesystem::path(caminho).make_preferred());
    // The UNC form is checked first because it also starts with "\\?\"; in the other order
    // "\\?\UNC\srv\share\f" would come out as "UNC\srv\share\f" instead of "\\srv\share\f".
    if (texto.starts_with(R"(\\?\UNC\)"))
        return R"(\\)" + texto.substr(8);
    if (texto.starts_with(R"(\\?\)"))
        return texto.substr(4);
    return texto;
#else
    return texto_utf8(caminho);
#endif
}

std::string variavel_ambiente(const char* nome)
{
#ifdef _WIN32
    // Each byte becomes one wide character, so names are expected to be ASCII.
    const std::wstring largo(nome, nome + std::strlen(nome));
    // The wide environment is read so values outside the code page survive, and they are turned
    // into UTF-8 on return.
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
        // When the path does not fit, GetModuleFileNameW returns the full buffer size, so n < size
        // means nothing was cut off; otherwise the buffer doubles (260, 520, 1040…) and the call
        // repeats.
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
#else
    // Linux's link to the running binary; this overload of read_symlink throws filesystem_error
    // when it cannot be read.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

std::filesystem::path pasta_pessoal()
{
#ifdef _WIN32
    // An empty value counts as unset and falls through to the working directory.
    if (auto perfil = variavel_ambiente("USERPROFILE"); !perfil.empty())
        return caminho_utf8(perfil);
#else
    if (auto home = variavel_ambiente("HOME"); !home.empty())
        return caminho_utf8(home);
#endif
    return std::filesystem::current_path();
}

#ifndef _WIN32
namespace {

// An XDG base folder: the variable when it holds an absolute path (relative
// values are invalid and ignored), else `padrao` inside the home folder.
std::filesystem::path base_xdg(const char* variavel, const std::filesystem::path& padrao)
{
    // An unset variable gives an empty path, which is not absolute, so it takes the default as
    // well: XDG_CONFIG_HOME="cfg" gives home/.config.
    const auto valor = caminho_utf8(variavel_ambiente(variavel));
    return valor.is_absolute() ? valor : pasta_pessoal() / padrao;
}

// The quoted value of a user-dirs.dirs line, with its backslash escapes undone;
// none when the quotes are not closed.
std::optional<std::string> valor_entre_aspas(std::string_view texto)
{
    if (texto.empty() || texto.front() != '"')
        return std::nullopt;
    std::string valor;
    for (std::size_t i = 1; i < texto.size(); ++i) {
        if (texto[i] == '"')
            return valor;
        if (texto[i] == '\\' && i + 1 < texto.size())
            ++i;
        valor += texto[i];
    }
    return std::nullopt;
}

// XDG_DOCUMENTS_DIR as the desktop writes it: "$HOME/..." or an absolute path;
// the last valid line wins, as when the shell reads the file.
std::optional<std::filesystem::path> documentos_do_desktop()
{
    constexpr std::string_view CHAVE = "XDG_DOCUMENTS_DIR=";
    // A missing file leaves the stream failed, so the loop never runs and the result is none.
    std::ifstream arquivo(base_xdg("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs", std::ios::binary);
    std::optional<std::filesystem::path> achada;
    std::string linha;
    while (std::getline(arquivo, linha)) {
        // Leading blanks are allowed; blank lines and '#' comments fail the key comparison and are
        // skipped.
        const auto inicio = linha.find_first_not_of(" \t");
        if (inicio == std::string::npos || linha.compare(inicio, CHAVE.size(), CHAVE) != 0)
            continue;
        const auto valor = valor_entre_aspas(std::string_view(linha).substr(inicio + CHAVE.size()));
        if (!valor)
            continue;
        // Other forms, such as relative paths or other variables, are skipped and keep any earlier
        // match; "$HOME/Docs" becomes home/"Docs", with substr(6) dropping "$HOME/".
        if (*valor == "$HOME")
            achada = pasta_pessoal();
        else if (valor->starts_with("$HOME/"))
            achada = pasta_pessoal() / caminho_utf8(std::string_view(*valor).substr(6));
        else if (valor->starts_with('/'))
            achada = caminho_utf8(*valor);
    }
    return achada;
}

} // namespace

std::filesystem::path pasta_documentos()
{
    if (auto desktop = documentos_do_desktop())
        return *desktop;
    const auto pessoal = pasta_pessoal();
    // The Portuguese name is tried before the English one; the error_code turns a folder that
    // cannot be inspected into "absent" instead of a throw.
    for (const char* nome : {"Documentos", "Documents"}) {
        std::error_code erro;
        if (std::filesystem::is_directory(pessoal / nome, erro))
            return pessoal / nome;
    }
    return pessoal;
}
#endif

std::filesystem::path pasta_base_dados()
{
#ifdef _WIN32
    return pasta_pessoal();
#else
    return base_xdg("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
#endif
}

std::filesystem::path pasta_configuracao_usuario()
{
#ifdef _WIN32
    // LOCALAPPDATA when it is set, else its usual place under the profile.
    if (auto local = variavel_ambiente("LOCALAPPDATA"); !local.empty())
        return caminho_utf8(local) / "lumeva";
    return pasta_pessoal() / "AppData" / "Local" / "lumeva";
#else
    return base_xdg("XDG_CONFIG_HOME", ".config") / "lumeva";
#endif
}

std::tm hora_local(std::time_t instante)
{
    // The reentrant forms fill this caller-owned tm instead of std::localtime's shared buffer, so
    // threads can call this at the same time.
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &instante);
#else
    localtime_r(&instante, &tm);
#endif
    return tm;
}

std::tm agora_local()
{
    return hora_local(std::time(nullptr));
}

std::string data_iso(const std::tm& tm)
{
    std::array<char, 32> texto{};
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1; %04d pads a short year
    // to four digits, and 32 bytes hold any int year.
    std::snprintf(texto.data(), texto.size(), "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return texto.data();
}

std::string momento_iso(const std::tm& tm)
{
    std::array<char, 16> hora{};
    // "THH:MM:SS" needs 10 bytes with the terminator; 16 leave room for fields outside their usual
    // range.
    std::snprintf(hora.data(), hora.size(), "T%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return data_iso(tm) + hora.data();
}

std::string momento_local_iso(std::chrono::system_clock::time_point instante)
{
    // Whole seconds only: to_time_t drops the fraction, and the text has none.
    return momento_iso(hora_local(std::chrono::system_clock::to_time_t(instante)));
}

std::string ler_arquivo(const std::filesystem::path& caminho)
{
    const auto falha = [&](std::errc codigo) {
        return std::filesystem::filesystem_error("read", caminho, std::make_error_code(codigo));
    };
    std::ifstream arquivo(caminho, std::ios::binary);
    // ifstream does not say why opening failed, so symlink_status tells an absent name apart from
    // any other failure; a dangling link is present and reports io_error.
    if (!arquivo) {
        std::error_code ignorado;
        if (std::filesystem::symlink_status(caminho, ignorado).type() == std::filesystem::file_type::not_found)
            throw falha(std::errc::no_such_file_or_directory);
        throw falha(std::errc::io_error);
    }
    std::error_code erro_tipo;
    // A directory can get past the open, so this check reports is_a_directory instead of a vague
    // read error.
    if (std::filesystem::is_directory(caminho, erro_tipo))
        throw falha(std::errc::is_a_directory);
    std::string conteudo;
    std::array<char, 1 << 16> bloco{};
    // 64 KiB blocks: the last short read fails the stream, but gcount still holds its bytes, so
    // they are appended before the break. A 70000-byte file reads 65536 and then 4464.
    while (arquivo.read(bloco.data(), static_cast<std::streamsize>(bloco.size())) || arquivo.gcount() > 0) {
        conteudo.append(bloco.data(), static_cast<std::size_t>(arquivo.gcount()));
        if (!arquivo)
            break;
    }
    // Reaching the end sets only eof and fail; bad alone means a real read error.
    if (arquivo.bad())
        throw falha(std::errc::io_error);
    return conteudo;
}

namespace {

// "<destino>.tmp-<16 random hex digits>": a name nobody can predict, so none
// can be planted ahead of the write; creation is exclusive all the same.
std::filesystem::path temporario_aleatorio(const std::filesystem::path& destino)
{
    std::array<unsigned char, 8> bytes{};
    // A failing random source throws runtime_error, not filesystem_error.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("sem números aleatórios para o nome do arquivo temporário");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string sufixo = ".tmp-";
    for (const unsigned char b : bytes) {
        // Each byte gives two hex digits from its high and low four bits: 0xA3 becomes "a3".
        sufixo += HEX[b >> 4];
        sufixo += HEX[b & 0x0F];
    }
    auto temporario = destino;
    // The suffix is appended to the file name itself, so "dados.json" becomes "dados.json.tmp-…"
    // in the same folder and the later rename stays inside one file system.
    temporario += sufixo;
    return temporario;
}

[[noreturn]] void falha_do_sistema(const char* operacao, const std::filesystem::path& caminho, std::error_code codigo)
{
    throw std::filesystem::filesystem_error(operacao, caminho, codigo);
}

#ifdef _WIN32

std::error_code ultimo_erro()
{
    // GetLastError has to be read right after the failing call, before another call resets it.
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

// A file created by this call alone (CREATE_NEW fails on anything already
// there, a link included), written through, closed on every path.
class ArquivoNovo {
public:
    // Share mode 0 keeps any other handle from opening the file while it is being written.
    explicit ArquivoNovo(const std::filesystem::path& caminho)
        : handle_(CreateFileW(caminho.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr))
    {}
    ~ArquivoNovo()
    {
        if (aberto())
            CloseHandle(handle_);
    }
    ArquivoNovo(const ArquivoNovo&) = delete;
    ArquivoNovo& operator=(const ArquivoNovo&) = delete;

    bool aberto() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Either code means the name was already taken, so another name may be tried.
    static bool ja_existe(std::error_code codigo)
    {
        return codigo.value() == ERROR_FILE_EXISTS || codigo.value() == ERROR_ALREADY_EXISTS;
    }

    void gravar(std::string_view conteudo, const std::filesystem::path& destino)
    {
        while (!conteudo.empty()) {
            // WriteFile takes a DWORD length, so data goes in pieces of at most 1 GiB, and a short
            // write leaves the rest for the next pass.
            const DWORD parte = static_cast<DWORD>(std::min<std::size_t>(conteudo.size(), 1u << 30));
            DWORD escritos = 0;
            if (!WriteFile(handle_, conteudo.data(), parte, &escritos, nullptr))
                falha_do_sistema("write", destino, ultimo_erro());
            conteudo.remove_prefix(escritos);
        }
        // The data reaches the disk before the rename, so the final name never points at unwritten
        // contents.
        if (!FlushFileBuffers(handle_))
            falha_do_sistema("sync", destino, ultimo_erro());
    }

    void fechar(const std::filesystem::path& destino)
    {
        const BOOL ok = CloseHandle(handle_);
        // The handle is cleared before the check so the destructor never closes it a second time.
        handle_ = INVALID_HANDLE_VALUE;
        if (!ok)
            falha_do_sistema("close", destino, ultimo_erro());
    }

private:
    HANDLE handle_;
};

void substituir(const std::filesystem::path& temporario, const std::filesystem::path& destino)
{
    // Another window or an antivirus may hold the old file for a moment.
    for (int tentativa = 0;; ++tentativa) {
        if (MoveFileExW(temporario.c_str(), destino.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return;
        const DWORD erro = GetLastError();
        // Only these three errors are retried: up to 21 attempts 50 ms apart, about one second in
        // all; any other error throws at once, naming both paths.
        const bool ocupado =
            erro == ERROR_SHARING_VIOLATION || erro == ERROR_ACCESS_DENIED || erro == ERROR_LOCK_VIOLATION;
        if (!ocupado || tentativa >= 20)
            throw std::filesystem::filesystem_error("rename", temporario, destino,
                                                    std::error_code(static_cast<int>(erro), std::system_category()));
        Sleep(50);
    }
}

#else

std::error_code ultimo_erro()
{
    // errno is read straight after the failing call, before anything else can change it.
    return std::error_code(errno, std::generic_category());
}

std::filesystem::path pasta_de(const std::filesystem::path& caminho)
{
    // A bare file name has no parent, and "." makes stat and open use the working directory.
    return caminho.has_parent_path() ? caminho.parent_path() : std::filesystem::path(".");
}

// A file created by this call alone: O_EXCL refuses anything already there
// and O_NOFOLLOW a link, so nothing planted at the name is ever written
// through. In a private folder it starts private.
class ArquivoNovo {
public:
    explicit ArquivoNovo(const std::filesystem::path& caminho)
    {
        struct stat pasta {};
        // The folder is private when its mode grants nothing to group or others: in a 0700 folder
        // the file starts 0600; in a 0755 folder it asks for 0666, which the umask then narrows.
        const bool privada = ::stat(pasta_de(caminho).c_str(), &pasta) == 0 && (pasta.st_mode & 0077) == 0;
        fd_ = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privada ? 0600 : 0666);
    }
    ~ArquivoNovo()
    {
        if (aberto())
            ::close(fd_);
    }
    ArquivoNovo(const ArquivoNovo&) = delete;
    ArquivoNovo& operator=(const ArquivoNovo&) = delete;

    bool aberto() const { return fd_ >= 0; }
    // ELOOP is what O_NOFOLLOW reports for a link at the name, so a planted link counts as a taken
    // name and another one is tried.
    static bool ja_existe(std::error_code codigo) { return codigo.value() == EEXIST || codigo.value() == ELOOP; }

    void gravar(std::string_view conteudo, const std::filesystem::path& destino)
    {
        while (!conteudo.empty()) {
            // write may take fewer bytes than asked for; the loop sends the rest, and an
            // interrupted call (EINTR) is simply repeated.
            const ssize_t escritos = ::write(fd_, conteudo.data(), conteudo.size());
            if (escritos < 0) {
                if (errno == EINTR)
                    continue;
                falha_do_sistema("write", destino, ultimo_erro());
            }
            conteudo.remove_prefix(static_cast<std::size_t>(escritos));
        }
        if (::fsync(fd_) != 0)
            falha_do_sistema("sync", destino, ultimo_erro());
    }

    // Some file systems report a full disk only when the file is closed.
    void fechar(const std::filesystem::path& destino)
    {
        const int resultado = ::close(fd_);
        // The descriptor is cleared first, so neither a retry nor the destructor closes it again;
        // EINTR is not treated as a failure.
        fd_ = -1;
        if (resultado != 0 && errno != EINTR)
            falha_do_sistema("close", destino, ultimo_erro());
    }

private:
    int fd_ = -1;
};

void substituir(const std::filesystem::path& temporario, const std::filesystem::path& destino)
{
    // The rename replaces the old file in one step; this overload throws filesystem_error when it
    // fails.
    std::filesystem::rename(temporario, destino);
    // The rename lives in the folder: until the folder is synced a crash may undo it.
    const auto pasta = pasta_de(destino);
    const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If the folder cannot be opened, the rename stands unsynced and no error is raised.
    if (fd < 0)
        return;
    const int resultado = ::fsync(fd);
    // errno is saved before close can overwrite it.
    const int erro = errno;
    ::close(fd);
    // Some file systems cannot sync a folder at all; that is no failure of the write.
    if (resultado != 0 && erro != EINVAL && erro != ENOTSUP)
        throw std::filesystem::filesystem_error("sync", pasta, std::error_code(erro, std::generic_category()));
}

#endif

// Removes the temporary file unless the write put it in place.
class TemporarioNaoEntregue {
public:
    explicit TemporarioNaoEntregue(std::filesystem::path caminho) : caminho_(std::move(caminho)) {}
    ~TemporarioNaoEntregue()
    {
        if (!entregue_) {
            std::error_code ignorado;
            // Removal errors are ignored so the destructor never throws while an exception is
            // already unwinding.
            std::filesystem::remove(caminho_, ignorado);
        }
    }
    TemporarioNaoEntregue(const TemporarioNaoEntregue&) = delete;
    TemporarioNaoEntregue& operator=(const TemporarioNaoEntregue&) = delete;
    // Called only after the rename, when the temporary name no longer exists.
    void entregar() { entregue_ = true; }

private:
    std::filesystem::path caminho_;
    bool entregue_ = false;
};

} // namespace

void gravar_atomico(const std::filesystem::path& destino, std::string_view conteudo)
{
    // A name taken meanwhile (or planted) is passed over for another one.
    for (int tentativa = 0;; ++tentativa) {
        // Each attempt draws a new random name.
        const auto temporario = temporario_aleatorio(destino);
        ArquivoNovo arquivo(temporario);
        if (!arquivo.aberto()) {
            const auto codigo = ultimo_erro();
            // A taken name is retried up to 9 attempts in all (tentativa 0 to 8); any other error
            // fails at once, naming the destination.
            if (ArquivoNovo::ja_existe(codigo) && tentativa < 8)
                continue;
            falha_do_sistema("create", destino, codigo);
        }
        // From here on, any throw removes the temporary file.
        TemporarioNaoEntregue pendente(temporario);
        arquivo.gravar(conteudo, destino);
        // Closing comes before the rename, so an error reported only at close, such as a full
        // disk, stops the replacement and the old destination stays as it was.
        arquivo.fechar(destino);
        substituir(temporario, destino);
        pendente.entregar();
        return;
    }
}

std::filesystem::path criar_pasta_temporaria(const std::filesystem::path& destino)
{
    for (int tentativa = 0;; ++tentativa) {
        const auto pasta = temporario_aleatorio(destino);
#ifdef _WIN32
        if (CreateDirectoryW(pasta.c_str(), nullptr))
            return pasta;
        const auto codigo = ultimo_erro();
        const bool existe = codigo.value() == ERROR_ALREADY_EXISTS;
#else
        // S_IRWXU makes the folder 0700 before anything is written in it; on Windows the default
        // security applies.
        if (::mkdir(pasta.c_str(), S_IRWXU) == 0)
            return pasta;
        const auto codigo = ultimo_erro();
        const bool existe = codigo.value() == EEXIST;
#endif
        // The same 9 attempts as gravar_atomico: only a taken name is retried.
        if (!existe || tentativa >= 8)
            falha_do_sistema("create", destino, codigo);
    }
}

void criar_pasta_privada(const std::filesystem::path& pasta)
{
    // An existing folder is no error; other failures throw.
    std::filesystem::create_directories(pasta);
#ifndef _WIN32
    std::error_code ignorado; // a folder of someone else's keeps its rights; the write will tell
    // Only the folder itself becomes 0700 (replace); its parents keep their modes.
    std::filesystem::permissions(pasta, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ignorado);
#endif
}

std::vector<std::string> argumentos_utf8(int argc, char* argv[])
{
#ifdef _WIN32
    int n = 0;
    // The wide command line is split again so arguments outside the console code page survive; the
    // unique_ptr frees the array with LocalFree.
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> largos(CommandLineToArgvW(GetCommandLineW(), &n), &LocalFree);
    if (largos) {
        std::vector<std::string> argumentos;
        for (int i = 0; i < n; ++i)
            argumentos.push_back(texto_utf8(std::filesystem::path(largos.get()[i])));
        return argumentos;
    }
#endif
    // Also the fallback on Windows when the wide command line cannot be split: the bytes in argv
    // as they came.
    return std::vector<std::string>(argv, argv + argc);
}

void console_utf8()
{
#ifdef _WIN32
    // Both the output and the input code page are set, so text shown and text typed are both
    // UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
#endif
}

bool erro_padrao_e_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void devolver_memoria_livre()
{
#ifdef __GLIBC__
    // The argument 0 keeps no extra padding at the top of the heap.
    malloc_trim(0);
#endif
}

// PR_SET_DUMPABLE 0 stops core dumps and keeps other unprivileged processes of the same user from
// attaching to this one; the setting cannot be undone here.
void proteger_memoria_do_processo()
{
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

#ifdef _WIN32

struct NumerosComPonto::Estado {
    // Whatever _configthreadlocale returned, so the destructor restores the thread's earlier mode
    // whether or not it was already per-thread.
    int modo_anterior = 0;
    std::string anterior;
};

NumerosComPonto::NumerosComPonto() : estado_(std::make_unique<Estado>())
{
    // Once the thread is per-thread, setlocale below changes this thread only.
    estado_->modo_anterior = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    if (const char* atual = std::setlocale(LC_NUMERIC, nullptr))
        estado_->anterior = atual;
    std::setlocale(LC_NUMERIC, "C");
}

NumerosComPonto::~NumerosComPonto()
{
    // An empty name means the earlier locale could not be read, so only the per-thread mode is
    // restored.
    if (!estado_->anterior.empty())
        std::setlocale(LC_NUMERIC, estado_->anterior.c_str());
    _configthreadlocale(estado_->modo_anterior);
}

#else

struct NumerosComPonto::Estado {
    locale_t proprio = nullptr;
    locale_t anterior = nullptr;
};

NumerosComPonto::NumerosComPonto() : estado_(std::make_unique<Estado>())
{
    // The thread's own locale with C numbers; other threads are not touched.
    const locale_t copia = duplocale(uselocale(static_cast<locale_t>(nullptr)));
    if (copia == nullptr)
        throw std::bad_alloc();
    estado_->proprio = newlocale(LC_NUMERIC_MASK, "C", copia);
    if (estado_->proprio == nullptr) {
        // A failing newlocale leaves its base untouched, so the copy is freed here.
        freelocale(copia);
        throw std::bad_alloc();
    }
    // Keeps the previous locale, possibly LC_GLOBAL_LOCALE, for the destructor to put back.
    estado_->anterior = uselocale(estado_->proprio);
}

NumerosComPonto::~NumerosComPonto()
{
    uselocale(estado_->anterior);
    // Freed only after the thread has switched away from it.
    freelocale(estado_->proprio);
}

#endif

} // namespace lumeva::utils
