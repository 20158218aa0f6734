// The certificate password is never stored in the clear: it is bound to the
// user account. On Windows through DPAPI; elsewhere through AES-256-GCM under a
// random key kept in a file only this user can read, outside the data folder,
// so a record copied to another user or machine cannot be opened.

#include "config_empresa.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>

#ifdef _WIN32
// <wincrypt.h> needs the types of <windows.h> first.
#include <windows.h>

#include <wincrypt.h>
#else
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lumeva::config_empresa {

namespace {

constexpr const char* FALHA_PROTECAO =
    "Não consegui (des)criptografar a senha do certificado neste usuário do Windows.";

// Every failure in the exported functions, whatever its cause, ends as this one runtime_error, so
// callers always see the same message.
[[noreturn]] void falhar()
{
    throw std::runtime_error(FALHA_PROTECAO);
}

// Plain text copies of the password are wiped before their memory is released.
struct TextoSensivel {
    std::string valor;
    // The whole capacity is wiped, not just the size, so bytes left from earlier, longer contents
    // go too.
    ~TextoSensivel() { OPENSSL_cleanse(valor.data(), valor.capacity()); }
};

#ifdef _WIN32

// Copies DPAPI's output and always releases it.
std::string copiar_e_liberar(DATA_BLOB& saida)
{
    struct Liberar {
        BYTE* dados;
        ~Liberar() { LocalFree(dados); }
    } liberar{saida.pbData};
    return std::string(reinterpret_cast<const char*>(saida.pbData), saida.cbData);
}

DATA_BLOB blob_de(std::string_view bytes)
{
    // DATA_BLOB holds a non-const pointer; the input bytes are only read.
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::string proteger(std::string_view senha)
{
    DATA_BLOB entrada = blob_de(senha);
    DATA_BLOB saida{};
    // No extra entropy, no prompt and flags 0: the result can be opened only under the same
    // Windows user.
    if (!CryptProtectData(&entrada, nullptr, nullptr, nullptr, nullptr, 0, &saida))
        falhar();
    return copiar_e_liberar(saida);
}

std::string desproteger(std::string_view protegido)
{
    DATA_BLOB entrada = blob_de(protegido);
    DATA_BLOB saida{};
    if (!CryptUnprotectData(&entrada, nullptr, nullptr, nullptr, nullptr, 0, &saida))
        falhar();
    return copiar_e_liberar(saida);
}

#else

constexpr std::string_view ARQUIVO_CHAVE = "chave_senha_certificado.bin";
constexpr unsigned char VERSAO = 1;
constexpr std::size_t TAMANHO_CHAVE = 32;
constexpr std::size_t TAMANHO_NONCE = 12;
constexpr std::size_t TAMANHO_TAG = 16;
// Together with the version byte this is the authenticated data of every blob, so a blob with
// another version or context fails the tag check.
constexpr std::string_view CONTEXTO = "lumeva senha do certificado"; // authenticated, not stored

struct Chave {
    std::array<unsigned char, TAMANHO_CHAVE> bytes{};
    Chave() = default;
    Chave(const Chave&) = delete;
    Chave& operator=(const Chave&) = delete;
    // The move copies and then wipes the source, and copying is deleted, so key bytes are never
    // left behind in a second object.
    Chave(Chave&& outra) noexcept : bytes(outra.bytes) { OPENSSL_cleanse(outra.bytes.data(), outra.bytes.size()); }
    ~Chave() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

class Descritor {
public:
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::filesystem::path caminho_da_chave()
{
    return utils::pasta_configuracao_usuario() / ARQUIVO_CHAVE;
}

// The key file of this user, or nothing when it was never made.
std::optional<Chave> ler_chave(const std::filesystem::path& caminho)
{
    // O_NOFOLLOW turns a link at the key's name into a failure; only ENOENT means the key was
    // never made.
    const Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        falhar();
    }
    struct stat estado {};
    // Checked on the opened descriptor itself: a regular file owned by this user, exactly 32 bytes
    // long.
    if (::fstat(fd.get(), &estado) != 0 || !S_ISREG(estado.st_mode) || estado.st_uid != ::geteuid() ||
        estado.st_size != static_cast<off_t>(TAMANHO_CHAVE))
        falhar();
    if ((estado.st_mode & 077) != 0)
        (void)::fchmod(fd.get(), S_IRUSR | S_IWUSR);
    Chave chave;
    // A short read fails, so a key is always all 32 bytes.
    if (::read(fd.get(), chave.bytes.data(), chave.bytes.size()) != static_cast<ssize_t>(chave.bytes.size()))
        falhar();
    return chave;
}

void gravar_tudo(int fd, const unsigned char* dados, std::size_t tamanho)
{
    while (tamanho > 0) {
        const auto escritos = ::write(fd, dados, tamanho);
        if (escritos < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin forever.
        if (escritos <= 0)
            falhar();
        dados += escritos;
        tamanho -= static_cast<std::size_t>(escritos);
    }
}

// Made complete under a private name and then linked into place, so a second
// creator (thread or process) never reads half a key: it keeps the first one.
Chave criar_chave(const std::filesystem::path& caminho)
{
    const auto pasta = caminho.parent_path();
    std::filesystem::create_directories(pasta.parent_path());
    // Parents are made normally; the settings folder itself is created 0700, and an existing one
    // is left as it is.
    if (::mkdir(pasta.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        falhar();

    Chave chave;
    if (RAND_bytes(chave.bytes.data(), static_cast<int>(chave.bytes.size())) != 1)
        falhar();
    std::array<unsigned char, 3> sufixo{};
    if (RAND_bytes(sufixo.data(), static_cast<int>(sufixo.size())) != 1)
        falhar();
    auto temporario = caminho;
    temporario +=
        ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(sufixo[0] | (sufixo[1] << 8) | (sufixo[2] << 16));
    {
        const Descritor fd(::open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0)
            falhar();
        gravar_tudo(fd.get(), chave.bytes.data(), chave.bytes.size());
        // The key is on disk before its name appears.
        if (::fsync(fd.get()) != 0)
            falhar();
    }
    // Unlike rename, link fails with EEXIST when a key is already in place, so a first key is
    // never replaced; the temporary name is removed either way.
    const int ligado = ::link(temporario.c_str(), caminho.c_str());
    const int erro = errno;
    ::unlink(temporario.c_str());
    if (ligado == 0)
        return chave;
    if (erro != EEXIST)
        falhar();
    // The other creator's key is read back and used, and this one is dropped.
    auto existente = ler_chave(caminho);
    if (!existente)
        falhar();
    return std::move(*existente);
}

using ContextoCifra = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

ContextoCifra novo_contexto()
{
    ContextoCifra ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        falhar();
    return ctx;
}

std::string dados_autenticados()
{
    return std::string(1, static_cast<char>(VERSAO)) + std::string(CONTEXTO);
}

const unsigned char* u8(std::string_view texto)
{
    return reinterpret_cast<const unsigned char*>(texto.data());
}

unsigned char* u8(std::string& texto)
{
    return reinterpret_cast<unsigned char*>(texto.data());
}

// Blob: version (1 byte) | nonce (12) | ciphertext | tag (16).
std::string proteger(std::string_view senha)
{
    const auto caminho = caminho_da_chave();
    auto existente = ler_chave(caminho);
    const Chave chave = existente ? std::move(*existente) : criar_chave(caminho);

    // 1 + 12 + password + 16 bytes: a 10-byte password gives a 39-byte blob.
    std::string blob(1 + TAMANHO_NONCE + senha.size() + TAMANHO_TAG, '\0');
    blob[0] = static_cast<char>(VERSAO);
    unsigned char* nonce = u8(blob) + 1;
    unsigned char* cifrado = nonce + TAMANHO_NONCE;
    unsigned char* tag = cifrado + senha.size();
    if (RAND_bytes(nonce, static_cast<int>(TAMANHO_NONCE)) != 1)
        falhar();

    const auto ctx = novo_contexto();
    const auto aad = dados_autenticados();
    int n = 0;
    // The first update with a null output feeds only the authenticated data; GCM adds no padding,
    // and Final writes past the n bytes the update produced.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, chave.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, u8(aad), static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cifrado, &n, u8(senha), static_cast<int>(senha.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cifrado + n, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAMANHO_TAG), tag) != 1)
        falhar();
    return blob;
}

std::string desproteger(std::string_view blob)
{
    // Anything shorter than 29 bytes or with another version byte fails before the key is read.
    if (blob.size() < 1 + TAMANHO_NONCE + TAMANHO_TAG || static_cast<unsigned char>(blob[0]) != VERSAO)
        falhar();
    // Decryption never creates a key: without the file no blob can be opened.
    auto chave = ler_chave(caminho_da_chave());
    if (!chave)
        falhar();

    const unsigned char* nonce = u8(blob) + 1;
    const unsigned char* cifrado = nonce + TAMANHO_NONCE;
    const auto tamanho = blob.size() - 1 - TAMANHO_NONCE - TAMANHO_TAG;
    // Copied because setting the tag takes a non-const pointer.
    std::string tag(blob.substr(blob.size() - TAMANHO_TAG));
    TextoSensivel senha{std::string(tamanho, '\0')};

    const auto ctx = novo_contexto();
    const auto aad = dados_autenticados();
    int n = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, chave->bytes.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, u8(aad), static_cast<int>(aad.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), u8(senha.valor), &n, cifrado, static_cast<int>(tamanho)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAMANHO_TAG), u8(tag)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), u8(senha.valor) + n, &n) != 1)
        falhar();
    return std::move(senha.valor);
}

#endif

} // namespace

std::string proteger_senha(std::string_view senha)
{
    try {
        // The raw bytes become base64 so they can be stored as text.
        return utils::base64(proteger(senha));
    } catch (const std::exception&) {
        // Any exception, filesystem errors and bad_alloc included, becomes the one message.
        falhar();
    }
}

std::string recuperar_senha(std::string_view protegida)
{
    // Empty means no password was stored; the result is empty and no key is read.
    if (protegida.empty())
        return {};
    // Protected before the plaintext ever exists in memory.
    utils::proteger_memoria_do_processo();
    try {
        const auto bytes = utils::de_base64(protegida);
        // Invalid base64 fails the same way as a wrong key.
        if (!bytes)
            falhar();
        return desproteger(*bytes);
    } catch (const std::exception&) {
        falhar();
    }
}

} // namespace lumeva::config_empresa
