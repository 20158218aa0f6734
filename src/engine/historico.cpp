// A company's issue history (historico.json) and the duplicate key.

#include "engine/internos.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/trava_arquivo.hpp"
#include "store/armazem.hpp"
#include "foundation/utils.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace lumeva::nfse_motor {

namespace {

using json = nlohmann::ordered_json;

std::filesystem::path arquivo_historico(const utils::Empresa& empresa)
{
    return empresa.pasta / ARQUIVO_HISTORICO;
}

std::filesystem::path arquivo_trava(const std::filesystem::path& historico)
{
    std::filesystem::path trava = historico;
    trava += ".lock";
    return trava;
}

// Nothing repairs the file: the user learns where it is, that nothing was
// written over it, and how to get the history back.
std::string historico_danificado(const std::filesystem::path& caminho, const std::string& detalhe)
{
    return "O histórico de emissões está danificado e não pôde ser lido: " + utils::texto_utf8(caminho) +
           "\n\nNada foi alterado. Envie uma cópia desse arquivo ao suporte ou restaure-o de um backup e tente de "
           "novo." +
           detalhe;
}

// Only an absent file is an empty history: one that cannot be read stops
// the caller before anything is written over it.
json ler_lista(const std::filesystem::path& caminho)
{
    std::string conteudo;
    try {
        conteudo = utils::ler_arquivo(caminho);
    } catch (const std::filesystem::filesystem_error& erro) {
        if (erro.code() == std::errc::no_such_file_or_directory)
            return json::array();
        throw ErroValidacao("Não foi possível ler o histórico de emissões (" + utils::texto_utf8(caminho) +
                            "). Nada foi alterado; verifique se o arquivo pode ser aberto e tente de novo.");
    }
    json lista;
    try {
        lista = json::parse(conteudo);
    } catch (const json::parse_error& erro) {
        throw ErroValidacao(historico_danificado(caminho, detalhe_tecnico(erro)));
    }
    if (!lista.is_array())
        throw ErroValidacao(historico_danificado(caminho, detalhe_tecnico("o arquivo não contém uma lista")));
    return lista;
}

// What tells one version of the file from another: every writer replaces the
// file through a rename, so a write by anybody changes the file id, and an edit
// in place changes the size or the times.
struct Identidade {
    std::uint64_t dispositivo = 0;
    std::uint64_t arquivo = 0;
    std::uint64_t tamanho = 0;
    std::int64_t modificado = 0;
    std::int64_t alterado = 0;
    bool operator==(const Identidade&) const = default;
};

// No value when the file is absent or cannot be examined: the caller reads it.
std::optional<Identidade> identidade(const std::filesystem::path& caminho)
{
#ifdef _WIN32
    const HANDLE h =
        CreateFileW(caminho.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    const auto junto = [](DWORD alto, DWORD baixo) { return (std::uint64_t{alto} << 32) | baixo; };
    return Identidade{
        info.dwVolumeSerialNumber, junto(info.nFileIndexHigh, info.nFileIndexLow),
        junto(info.nFileSizeHigh, info.nFileSizeLow),
        static_cast<std::int64_t>(junto(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
        static_cast<std::int64_t>(junto(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime))};
#else
    struct stat dados {};
    if (::stat(caminho.c_str(), &dados) != 0 || !S_ISREG(dados.st_mode))
        return std::nullopt;
    const auto nanos = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
    };
    return Identidade{static_cast<std::uint64_t>(dados.st_dev), static_cast<std::uint64_t>(dados.st_ino),
                      static_cast<std::uint64_t>(dados.st_size), nanos(dados.st_mtim), nanos(dados.st_ctim)};
#endif
}

// One entry as it stands inside the file's array: the file is the array
// dumped with an indent of one, so an entry is its own dump one level deeper.
std::string texto_da_entrada(const json& entrada)
{
    const std::string proprio = entrada.dump(1, ' ', false, json::error_handler_t::replace);
    std::string texto;
    texto.reserve(proprio.size() + proprio.size() / 16 + 2);
    texto += ' ';
    for (const char c : proprio) {
        texto += c;
        if (c == '\n')
            texto += ' '; // a raw line break only ever ends a line: strings keep theirs escaped
    }
    return texto;
}

// Byte for byte what lista.dump(1, ' ') gives, from the entries' own texts,
// into `texto` (its memory is reused from one write to the next).
void texto_da_lista(const std::vector<std::string>& entradas, std::string& texto)
{
    texto.clear();
    if (entradas.empty()) {
        texto = "[]";
        return;
    }
    std::size_t total = 4;
    for (const auto& entrada : entradas)
        total += entrada.size() + 2;
    texto.reserve(total);
    texto += "[\n";
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        if (i > 0)
            texto += ",\n";
        texto += entradas[i];
    }
    texto += "\n]";
}

constexpr std::size_t BYTES_DA_IDENTIDADE = 16;

std::string hexadecimal(const unsigned char* bytes, std::size_t tamanho)
{
    static constexpr char DIGITOS[] = "0123456789abcdef";
    std::string texto;
    texto.reserve(tamanho * 2);
    for (std::size_t i = 0; i < tamanho; ++i) {
        texto += DIGITOS[bytes[i] >> 4];
        texto += DIGITOS[bytes[i] & 0x0f];
    }
    return texto;
}

std::string identidade_nova()
{
    std::array<unsigned char, BYTES_DA_IDENTIDADE> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("Não consegui gerar a identidade da entrada do histórico.");
    return hexadecimal(bytes.data(), bytes.size());
}

// An older entry's identity comes from its place in the file and its content:
// two readers of the same file give it the same one, whoever writes it first.
std::string identidade_derivada(std::size_t posicao, const json& entrada)
{
    const std::string base = std::to_string(posicao) + "\n" + entrada.dump(-1, ' ', false, json::error_handler_t::replace);
    std::array<unsigned char, EVP_MAX_MD_SIZE> resumo{};
    unsigned int tamanho = 0;
    if (EVP_Digest(base.data(), base.size(), resumo.data(), &tamanho, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("Não consegui gerar a identidade da entrada do histórico.");
    return hexadecimal(resumo.data(), BYTES_DA_IDENTIDADE);
}

bool tem_identidade(const json& entrada)
{
    const auto it = entrada.find(CAMPO_ID_ENTRADA);
    return it != entrada.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Gives every entry without an identity its derived one; the positions changed.
std::vector<std::size_t> dar_identidades(json& lista)
{
    std::vector<std::size_t> mudadas;
    for (std::size_t i = 0; i < lista.size(); ++i) {
        json& entrada = lista[i];
        if (!entrada.is_object() || tem_identidade(entrada))
            continue;
        entrada[CAMPO_ID_ENTRADA] = identidade_derivada(i, entrada);
        mudadas.push_back(i);
    }
    return mudadas;
}

bool faltam_identidades(const json& lista)
{
    return std::any_of(lista.begin(), lista.end(),
                       [](const json& entrada) { return entrada.is_object() && !tem_identidade(entrada); });
}

// The history as this process last read or wrote it, trusted only while the
// file is still that version: a big history is then neither parsed nor
// dumped again for every entry a batch writes. Another process's write (or
// any doubt) means reading the file again.
struct Memoria {
    std::filesystem::path caminho;
    Identidade versao;
    json lista;
    std::vector<std::string> textos; // one per entry of `lista`; empty until the first write
    std::string arquivo;             // the last text written
};

class MemoriaDoHistorico {
public:
    // The list as the file holds it now.
    json lista(const std::filesystem::path& caminho)
    {
        {
            const std::lock_guard guarda(mutex_);
            const auto versao = identidade(caminho);
            if (versao && valida(caminho, *versao))
                return memoria_->lista;
        }
        const auto antes = identidade(caminho);
        json lida = ler_lista(caminho);
        const auto depois = identidade(caminho);
        const std::lock_guard guarda(mutex_);
        if (antes && antes == depois)
            memoria_ = Memoria{caminho, *antes, lida, {}, {}};
        return lida;
    }

    // Under the writers' locks: `alterar` changes the list and gives the
    // positions it changed or added; the whole file is written again, with
    // the identities older entries lacked.
    template <typename Alteracao> void alterar(const std::filesystem::path& caminho, Alteracao&& alterar)
    {
        const std::lock_guard guarda(mutex_);
        try {
            const auto versao = identidade(caminho);
            if (!versao || !valida(caminho, *versao))
                memoria_ = Memoria{caminho, {}, ler_lista(caminho), {}, {}};
            Memoria& m = *memoria_;
            if (m.textos.size() != m.lista.size()) {
                m.textos.clear();
                m.textos.reserve(m.lista.size() + 1);
                for (const auto& entrada : m.lista)
                    m.textos.push_back(texto_da_entrada(entrada));
            }
            std::vector<std::size_t> mudadas = dar_identidades(m.lista);
            for (const std::size_t i : alterar(m.lista))
                mudadas.push_back(i);
            if (mudadas.empty())
                return; // nothing to write: the file stays as it is
            m.textos.resize(m.lista.size());
            for (const std::size_t i : mudadas)
                m.textos[i] = texto_da_entrada(m.lista[i]);
            texto_da_lista(m.textos, m.arquivo);
            utils::gravar_atomico(caminho, m.arquivo);
            const auto escrita = identidade(caminho);
            if (!escrita)
                throw std::filesystem::filesystem_error("stat", caminho, std::make_error_code(std::errc::io_error));
            m.versao = *escrita;
        } catch (...) {
            memoria_.reset(); // the memory may hold what the file does not
            throw;
        }
    }

private:
    bool valida(const std::filesystem::path& caminho, const Identidade& versao) const
    {
        return memoria_ && memoria_->caminho == caminho && memoria_->versao == versao;
    }

    std::mutex mutex_;
    std::optional<Memoria> memoria_;
};

MemoriaDoHistorico& memoria()
{
    static MemoriaDoHistorico unica;
    return unica;
}

// Writers take a lock inside the process and one on a file beside the
// history, so a batch, a verification and a second copy of the program never
// lose each other's entries.
template <typename Alteracao> void alterar_historico(const utils::Empresa& empresa, Alteracao&& alterar)
{
    static std::mutex escritores;
    const std::filesystem::path caminho = arquivo_historico(empresa);
    const std::lock_guard trava_local(escritores);
    const utils::TravaArquivo trava_sistema(arquivo_trava(caminho));
    memoria().alterar(caminho, std::forward<Alteracao>(alterar));
}

bool texto_igual(const json& registro, const char* chave, std::string_view esperado)
{
    const auto it = registro.find(chave);
    return it != registro.end() && it->is_string() && it->get_ref<const std::string&>() == esperado;
}

bool no_ambiente(const json& registro, bool producao)
{
    const auto ambiente = registro.find("producao");
    return ambiente != registro.end() && ambiente->is_boolean() && ambiente->get<bool>() == producao;
}


} // namespace

std::string assinatura_nota(const Nota& nota, bool producao)
{
    std::string competencia = detail::texto_de(nota, "competencia").substr(0, 10);
    if (competencia.empty())
        competencia = detail::hoje_em_brasilia();
    const json valor = nota.contains("valor") ? nota["valor"] : json(0);
    return std::string(producao ? "P" : "H") + "|" + detail::texto_de(nota, "documento") + "|" + detail::valor(valor) +
           "|" + utils::maiusculas(utils::aparar(detail::texto_de(nota, "descricao"))) + "|" + competencia;
}

std::string id_da_entrada(const RegistroHistorico& registro)
{
    return detail::texto_de(registro, CAMPO_ID_ENTRADA);
}

namespace {

// The issuing lock of the data folder: a file lock beside the company's files.
class TravaDaPasta final : public armazem::TravaDeEmissao {
public:
    explicit TravaDaPasta(const utils::Empresa& empresa)
        : trava_(config_empresa::trava_de_emissao(empresa), utils::SemEspera{})
    {
    }

private:
    utils::TravaArquivo trava_;
};

// The data folder as the store: historico.json, the record's counter and a
// lock file per company. Duplicates are held apart by the issuing lock, under
// which the batch reads the history again.
class ArmazemPasta final : public armazem::Armazem {
public:
    std::vector<RegistroHistorico> carregar_historico(const utils::Empresa& empresa) override
    {
        const auto caminho = arquivo_historico(empresa);
        json lista = memoria().lista(caminho);
        if (faltam_identidades(lista)) {
            try {
                alterar_historico(empresa, [](json&) { return std::vector<std::size_t>{}; });
                lista = memoria().lista(caminho);
            } catch (const std::exception&) {
                // Not written now (a read-only folder, a busy disk): every reader
                // derives the same identities, and the next write stores them.
            }
            dar_identidades(lista);
        }
        std::vector<RegistroHistorico> registros;
        registros.reserve(lista.size());
        for (auto& registro : lista)
            registros.push_back(std::move(registro));
        return registros;
    }

    std::vector<RegistroHistorico> historico_do_periodo(const utils::Empresa& empresa, std::string_view de,
                                                        std::string_view ate) override
    {
        std::vector<RegistroHistorico> escolhidos;
        for (auto& registro : carregar_historico(empresa)) {
            const std::string quando = detail::texto_de(registro, "quando");
            if (quando >= de && quando.substr(0, ate.size()) <= ate)
                escolhidos.push_back(std::move(registro));
        }
        return escolhidos;
    }

    std::vector<RegistroHistorico> historico_das_notas(const utils::Empresa& empresa, bool producao,
                                                       const std::vector<std::string>& assinaturas) override
    {
        const std::set<std::string_view> procuradas(assinaturas.begin(), assinaturas.end());
        std::vector<RegistroHistorico> escolhidos;
        for (auto& registro : carregar_historico(empresa))
            if (registro.is_object() && utils::verdadeiro(registro, "producao") == producao &&
                procuradas.contains(detail::texto_de(registro, "assinatura")))
                escolhidos.push_back(std::move(registro));
        return escolhidos;
    }

    void registrar_historico(const utils::Empresa& empresa, const RegistroHistorico& registro) override
    {
        alterar_historico(empresa, [&](json& lista) {
            lista.push_back(registro);
            return std::vector<std::size_t>{lista.size() - 1};
        });
    }

    void atualizar_historico(const utils::Empresa& empresa, std::string_view id_entrada,
                             const nlohmann::ordered_json& campos) override
    {
        alterar_historico(empresa, [&](json& lista) {
            for (std::size_t i = lista.size(); i-- > 0;) {
                json& registro = lista[i];
                if (!registro.is_object() || !texto_igual(registro, CAMPO_ID_ENTRADA.data(), id_entrada))
                    continue;
                armazem::aplicar_campos(registro, campos);
                return std::vector<std::size_t>{i};
            }
            throw ErroValidacao("O histórico de emissões (" + utils::texto_utf8(arquivo_historico(empresa)) +
                                ") não tem mais a entrada " + std::string(id_entrada) +
                                ": o arquivo foi trocado ou editado fora do programa. Confira a nota no portal.");
        });
    }

    long long proximo_ndps(config_empresa::CadastroEmpresa& config, const utils::Empresa& empresa) override
    {
        return config_empresa::proximo_ndps(config, empresa);
    }

    long long elevar_ultimo_ndps(config_empresa::CadastroEmpresa& config, const utils::Empresa& empresa,
                                 long long numero) override
    {
        return config_empresa::elevar_ultimo_ndps(config, empresa, numero);
    }

    std::unique_ptr<armazem::TravaDeEmissao> travar_emissao(const utils::Empresa& empresa) override
    {
        return std::make_unique<TravaDaPasta>(empresa);
    }

    std::vector<config_empresa::CadastroGuardado> listar_cadastros() override
    {
        return config_empresa::pasta::listar();
    }

    std::optional<armazem::Registro> ler_cadastro(std::string_view id) override
    {
        return config_empresa::pasta::ler(utils::empresa_de(id));
    }

    armazem::Registro alterar_cadastro(std::string_view id, const armazem::Registro& campos) override
    {
        return config_empresa::pasta::alterar(utils::empresa_de(id), campos);
    }

    void gravar_cadastro(std::string_view id, const armazem::Registro& cadastro) override
    {
        config_empresa::pasta::gravar(cadastro, utils::empresa_de(id));
    }

    // The data folder numbers its own companies.
    std::string criar_empresa(const armazem::Registro& cadastro, std::string_view) override
    {
        return config_empresa::pasta::criar(cadastro);
    }

    void excluir_empresa(std::string_view id) override
    {
        config_empresa::pasta::excluir(id);
    }

    std::size_t importar_historico(const utils::Empresa&, const std::vector<RegistroHistorico>&, bool) override
    {
        throw ErroValidacao("O histórico é copiado da pasta de dados para o banco de dados do escritório, não o "
                            "contrário.");
    }
};

} // namespace

std::shared_ptr<armazem::Armazem> armazem_da_pasta()
{
    static const auto unico = std::make_shared<ArmazemPasta>();
    return unico;
}

std::shared_ptr<armazem::Armazem> armazem_de(const utils::Empresa& /*empresa*/)
{
    if (auto banco = armazem::banco_do_escritorio())
        return banco;
    return armazem_da_pasta();
}

std::vector<RegistroHistorico> carregar_historico(const utils::Empresa& empresa)
{
    return armazem_de(empresa)->carregar_historico(empresa);
}

std::string registrar_historico(const utils::Empresa& empresa, const RegistroHistorico& registro)
{
    json nova = registro;
    if (!tem_identidade(nova))
        nova[CAMPO_ID_ENTRADA] = identidade_nova();
    armazem_de(empresa)->registrar_historico(empresa, nova);
    return id_da_entrada(nova);
}

void atualizar_historico(const utils::Empresa& empresa, std::string_view id_entrada,
                         const nlohmann::ordered_json& campos)
{
    armazem_de(empresa)->atualizar_historico(empresa, id_entrada, campos);
}

std::optional<RegistroHistorico> entrada_da_nota(const utils::Empresa& empresa, std::string_view chave,
                                                 bool producao)
{
    auto historico = carregar_historico(empresa);
    for (auto it = historico.rbegin(); it != historico.rend(); ++it)
        if (it->is_object() && texto_igual(*it, "chave", chave) && no_ambiente(*it, producao))
            return std::move(*it);
    return std::nullopt;
}

namespace {

std::map<std::string, RegistroHistorico> bloqueios_em(std::vector<RegistroHistorico> registros, bool producao)
{
    std::map<std::string, RegistroHistorico> bloqueios;
    for (auto& registro : registros) {
        if (!registro.is_object() || !no_ambiente(registro, producao))
            continue;
        if (!texto_igual(registro, "situacao", "emitida") && !texto_igual(registro, "situacao", "incerta"))
            continue;
        const std::string chave = detail::texto_de(registro, "assinatura");
        bloqueios.insert_or_assign(chave, std::move(registro)); // later entries win
    }
    return bloqueios;
}

} // namespace

std::map<std::string, RegistroHistorico> ja_emitidas(const utils::Empresa& empresa, bool producao)
{
    return bloqueios_em(carregar_historico(empresa), producao);
}

std::vector<RegistroHistorico> historico_das_notas(const utils::Empresa& empresa, bool producao,
                                                   const std::vector<Nota>& notas)
{
    std::vector<std::string> assinaturas;
    assinaturas.reserve(notas.size());
    for (const auto& nota : notas)
        assinaturas.push_back(assinatura_nota(nota, producao));
    return armazem_de(empresa)->historico_das_notas(empresa, producao, assinaturas);
}

std::map<std::string, RegistroHistorico> ja_emitidas(const utils::Empresa& empresa, bool producao,
                                                     const std::vector<Nota>& notas)
{
    return bloqueios_em(historico_das_notas(empresa, producao, notas), producao);
}

} // namespace lumeva::nfse_motor
