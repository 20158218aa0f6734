/*
 * Looks up a company's registry record by CNPJ and an address by postal code through public HTTPS
 * services. A CNPJ lookup first checks a JSON cache file in the data folder, guarded by one
 * process-wide mutex. When there is no fresh entry, it asks the sources in turn for up to two
 * passes, normalises the first record it gets and rewrites the file. Each source has its own
 * reader for its JSON shape, and a shape error in a reader only moves on to the next source.
 * Postal codes are kept in memory only, for the life of the process. consultas_publicas binds the
 * services and one shared cache copy into callables.
 */
#include "consultas.hpp"

#include "foundation/erros.hpp"
#include "foundation/utils.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>
#include <vector>

namespace lumeva::planilha {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- HTTPS GET

// Public registries answer with a few kilobytes; anything far larger is not an answer.
constexpr std::size_t LIMITE_RESPOSTA = 4 * 1024 * 1024;

// status stays 0 unless the transfer completed; obter returns it only after a completed transfer.
struct RespostaHttp {
    long status = 0;
    std::string corpo;
};

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using ListaCabecalhos = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// curl_global_init must run once before any easy handle; call_once keeps concurrent first lookups
// from running it twice.
void iniciar_curl()
{
    static std::once_flag iniciado;
    std::call_once(iniciado, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl write callback. Returning fewer bytes than were handed in makes libcurl abort the
// transfer with an error. Past 4 MiB (4194304 bytes) the body is dropped, and obter gives no
// value, as it does for no network.
std::size_t guardar_corpo(char* dados, std::size_t tamanho, std::size_t quantidade, void* destino)
{
    auto& corpo = *static_cast<std::string*>(destino);
    const std::size_t bytes = tamanho * quantidade;
    if (corpo.size() + bytes > LIMITE_RESPOSTA)
        return 0; // aborts the transfer
    corpo.append(dados, bytes);
    return bytes;
}

// Trusts the extra authority in addition to the system's, never instead of them.
CURLcode acrescentar_autoridade(CURL*, void* contexto_ssl, void* caminho)
{
    // Loads the file into the store the connection already holds, so system roots remain. If the
    // load fails, the handshake setup fails and obter gives no value.
    X509_STORE* repositorio = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(contexto_ssl));
    const auto& arquivo = *static_cast<const std::string*>(caminho);
    return X509_STORE_load_file(repositorio, arquivo.c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// A plain GET with the server's certificate verified. No value: the request
// never got an answer (no network, refused, timed out, TLS failure).
std::optional<RespostaHttp> obter(const std::string& url, std::chrono::seconds limite, std::string_view agente,
                                  const fs::path& ca_adicional)
{
    iniciar_curl();
    Curl curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return std::nullopt;
    RespostaHttp resposta;
    const std::string agente_texto(agente);
    // Must outlive curl_easy_perform, because its address is handed to libcurl as the callback
    // data below.
    const std::string ca = ca_adicional.empty() ? std::string() : utils::texto_utf8(ca_adicional);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The URL can use no scheme other than http and https.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Timeouts then work without signals, which matters when lookups run on worker threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Covers the whole transfer, connection included.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limite.count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The empty string accepts every encoding libcurl supports and decodes it, so guardar_corpo
    // counts decoded bytes.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &guardar_corpo);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &resposta.corpo);
    if (!agente_texto.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, agente_texto.c_str());
    if (!ca.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &acrescentar_autoridade);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &ca);
    }
    // Only transport failures give no value. An HTTP error status such as 500 still comes back as
    // a response carrying that status.
    if (curl_easy_perform(c) != CURLE_OK)
        return std::nullopt;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resposta.status);
    return resposta;
}

// ---------------------------------------------------------------- reading answers

// An answer that is JSON but not shaped as the reader expects.
class RespostaInvalida : public std::runtime_error {
public:
    // perguntar catches this, so a badly shaped answer makes the lookup try the next source
    // instead of failing it.
    RespostaInvalida() : std::runtime_error("resposta inválida") {}
};

// A field as text: absent or null is empty, a number its digits.
std::string campo(const Json& objeto, std::string_view chave)
{
    // Booleans become "true" or "false". Arrays and objects read as empty. A number goes through
    // somente_digitos_valor, so 123 gives "123".
    const auto it = objeto.find(chave);
    if (it == objeto.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number())
        return utils::somente_digitos_valor(*it);
    if (it->is_boolean())
        return it->dump();
    return {};
}

// A nested object; absent reads as empty, anything but an object is invalid.
const Json& subobjeto(const Json& objeto, std::string_view chave)
{
    // The shared static empty object lets callers chain reads through absent parts without checks,
    // and the reference they get stays valid.
    static const Json vazio = Json::object();
    const auto it = objeto.find(chave);
    if (it == objeto.end() || it->is_null())
        return vazio;
    if (!it->is_object())
        throw RespostaInvalida();
    return *it;
}

const Json& raiz(const Json& resposta)
{
    // A top level that is not an object, such as an array, counts as a shape error, and the next
    // source is tried.
    if (!resposta.is_object())
        throw RespostaInvalida();
    return resposta;
}

// A yes/no field ("true", "Sim", "S", 1) as "S" or "N"; empty when unknown.
std::string sim_ou_nao(const Json& objeto, std::string_view chave)
{
    // Text has its accents removed and is upper-cased before comparison, so "Não" matches "NAO".
    // The number 1 reaches here as "1" through campo. Anything else, such as "talvez", gives "".
    const auto it = objeto.find(chave);
    if (it == objeto.end() || it->is_null())
        return {};
    if (it->is_boolean())
        return it->get<bool>() ? "S" : "N";
    const std::string texto = utils::maiusculas(utils::remover_acentos(campo(objeto, chave)));
    if (texto == "S" || texto == "SIM" || texto == "TRUE" || texto == "1")
        return "S";
    if (texto == "N" || texto == "NAO" || texto == "FALSE" || texto == "0")
        return "N";
    return {};
}

// "AAAA-MM-DD" or "DD/MM/AAAA" (time of day ignored) as AAAA-MM-DD; empty otherwise.
std::string data_iso(std::string_view texto)
{
    // "25/01/2021 10:00" gives "2021-01-25", and "2021-01-25T10:00:00" keeps its first ten
    // characters. The size check inside digitos comes before substr, so short text returns false
    // instead of throwing.
    const std::string t = utils::aparar(texto);
    const auto digitos = [&](std::size_t de, std::size_t n) {
        return t.size() >= de + n && utils::somente_digitos(t.substr(de, n)).size() == n;
    };
    if (digitos(0, 4) && t.size() >= 10 && t[4] == '-' && digitos(5, 2) && t[7] == '-' && digitos(8, 2))
        return t.substr(0, 10);
    if (digitos(0, 2) && t.size() >= 10 && t[2] == '/' && digitos(3, 2) && t[5] == '/' && digitos(6, 4))
        return t.substr(6, 4) + "-" + t.substr(3, 2) + "-" + t.substr(0, 2);
    return {};
}

DadosReceita ler_brasilapi(const Json& resposta)
{
    const auto& r = raiz(resposta);
    return {
        .nome = campo(r, "razao_social"),
        .situacao = campo(r, "descricao_situacao_cadastral"),
        .cep = campo(r, "cep"),
        .logradouro = _montar_logradouro(campo(r, "descricao_tipo_de_logradouro"), campo(r, "logradouro")),
        .numero = campo(r, "numero"),
        .complemento = campo(r, "complemento"),
        .bairro = campo(r, "bairro"),
        .cidade = campo(r, "municipio"),
        .uf = campo(r, "uf"),
        .ibge = campo(r, "codigo_municipio_ibge"),
        .simples = sim_ou_nao(r, "opcao_pelo_simples"),
        .mei = sim_ou_nao(r, "opcao_pelo_mei"),
        .abertura = data_iso(campo(r, "data_inicio_atividade")),
    };
}

// This service can answer 200 with status "ERROR" for a CNPJ it does not know. The ErroValidacao
// is not caught by perguntar, so it ends the whole lookup without trying the remaining sources.
DadosReceita ler_receitaws(const Json& resposta)
{
    const auto& r = raiz(resposta);
    if (campo(r, "status") == "ERROR") {
        const auto mensagem = campo(r, "message");
        throw ErroValidacao("CNPJ não encontrado na Receita (" + (mensagem.empty() ? "CNPJ não encontrado" : mensagem) +
                            ")");
    }
    DadosReceita dados{
        .nome = campo(r, "nome"),
        .situacao = campo(r, "situacao"),
        .cep = campo(r, "cep"),
        .logradouro = campo(r, "logradouro"),
        .numero = campo(r, "numero"),
        .complemento = campo(r, "complemento"),
        .bairro = campo(r, "bairro"),
        .cidade = campo(r, "municipio"),
        .uf = campo(r, "uf"),
        .ibge = {},
        .simples = sim_ou_nao(subobjeto(r, "simples"), "optante"),
        .mei = sim_ou_nao(subobjeto(r, "simei"), "optante"),
        .abertura = data_iso(campo(r, "abertura")),
    };
    // This service gives no IBGE code: the municipality table supplies it.
    dados.ibge = utils::codigo_municipio(utils::aparar(dados.cidade), utils::aparar(dados.uf)).value_or("");
    return dados;
}

// Absent nested parts read as empty through subobjeto. A nested part that is present but not an
// object is a shape error.
DadosReceita ler_terceiro(const Json& resposta)
{
    const auto& r = raiz(resposta);
    const auto& estabelecimento = subobjeto(r, "estabelecimento");
    const auto& cidade = subobjeto(estabelecimento, "cidade");
    const auto& estado = subobjeto(estabelecimento, "estado");
    return {
        .nome = campo(r, "razao_social"),
        .situacao = campo(estabelecimento, "situacao_cadastral"),
        .cep = campo(estabelecimento, "cep"),
        .logradouro =
            _montar_logradouro(campo(estabelecimento, "tipo_logradouro"), campo(estabelecimento, "logradouro")),
        .numero = campo(estabelecimento, "numero"),
        .complemento = campo(estabelecimento, "complemento"),
        .bairro = campo(estabelecimento, "bairro"),
        .cidade = campo(cidade, "nome"),
        .uf = campo(estado, "sigla"),
        .ibge = campo(cidade, "ibge_id"),
        .simples = sim_ou_nao(subobjeto(r, "simples"), "simples"),
        .mei = sim_ou_nao(subobjeto(r, "simples"), "mei"),
        .abertura = data_iso(campo(estabelecimento, "data_inicio_atividade")),
    };
}

// Control characters in a registry's text would cut or break the DPS.
std::string limpo(std::string_view texto)
{
    return utils::aparar(utils::sem_caracteres_de_controle(texto));
}

// Runs before the record is cached, so the cache file holds normalised records. Only nome is
// upper-cased. complemento keeps its case but has its blanks collapsed. An empty numero becomes
// "S/N". cep keeps only digits, so "01.310-100" gives "01310100". situacao, simples, mei and
// abertura pass through unchanged.
DadosReceita normalizar(DadosReceita bruto)
{
    auto numero = limpo(bruto.numero);
    return {
        .nome = utils::maiusculas(utils::espacos_simples(utils::sem_caracteres_de_controle(bruto.nome))),
        .situacao = bruto.situacao,
        .cep = utils::somente_digitos(bruto.cep),
        .logradouro = limpo(bruto.logradouro),
        .numero = numero.empty() ? "S/N" : numero,
        .complemento = utils::espacos_simples(utils::sem_caracteres_de_controle(bruto.complemento)),
        .bairro = limpo(bruto.bairro),
        .cidade = limpo(bruto.cidade),
        .uf = limpo(bruto.uf),
        .ibge = utils::somente_digitos(bruto.ibge),
        .simples = bruto.simples,
        .mei = bruto.mei,
        .abertura = bruto.abertura,
    };
}

// ---------------------------------------------------------------- the sources

struct FonteCnpj {
    std::string nome;
    // The request URL is this text followed directly by the 14 characters, with nothing between
    // them.
    std::string endereco; // the CNPJ is appended
    DadosReceita (*ler)(const Json&);
};

// The order of this list is the order in which sources are asked on each pass.
std::vector<FonteCnpj> fontes_cnpj(const utils::Servicos& servicos)
{
    return {
        {"BrasilAPI", servicos.brasilapi, &ler_brasilapi},
        {"ReceitaWS", servicos.receitaws, &ler_receitaws},
        {servicos.terceiro_cnpj_nome, servicos.terceiro_cnpj, &ler_terceiro},
    };
}

// One source asked once: the record, or the note that says why not. A 404 and
// a registry that says the CNPJ does not exist end the whole lookup.
std::variant<DadosReceita, std::string> perguntar(const FonteCnpj& fonte, const std::string& cnpj,
                                                  const utils::Servicos& servicos)
{
    // A 404 means the registry does not know the CNPJ, so no other source is asked. Any other
    // status that is not 200 (429, 500, ...) is only a note, and the next source is tried.
    const auto resposta = obter(fonte.endereco + cnpj, TEMPO_LIMITE_CNPJ, AGENTE_CONSULTA_CNPJ, servicos.ca_adicional);
    if (!resposta)
        return fonte.nome + ": sem conexão";
    if (resposta->status == 404)
        throw ErroValidacao("CNPJ não encontrado na Receita");
    if (resposta->status != 200)
        return fonte.nome + ": HTTP " + std::to_string(resposta->status);
    // Parsing without exceptions: malformed JSON comes back as a discarded value instead of
    // throwing.
    const auto json = Json::parse(resposta->corpo, nullptr, false);
    if (json.is_discarded())
        return fonte.nome + ": resposta inválida";
    try {
        // Only RespostaInvalida is caught. An ErroValidacao from a reader passes through to the
        // caller.
        return fonte.ler(json);
    } catch (const RespostaInvalida&) {
        return fonte.nome + ": resposta inválida";
    }
}

// Up to two passes over every source, with the pause only before the second. The first record
// returned ends the lookup at once.
DadosReceita _consultar_fontes_cnpj(const std::string& cnpj, const utils::Servicos& servicos,
                                    std::chrono::milliseconds pausa)
{
    const auto fontes = fontes_cnpj(servicos);
    std::vector<std::string> notas;
    for (int passada = 0; passada < 2; ++passada) {
        if (passada > 0)
            std::this_thread::sleep_for(pausa);
        // Clearing the notes means only the last pass decides the message. If all three sources
        // say "sem conexão" there, the user is told the machine is offline. A single "HTTP 503"
        // among them gives the services message instead.
        notas.clear();
        for (const auto& fonte : fontes) {
            auto resultado = perguntar(fonte, cnpj, servicos);
            if (auto* dados = std::get_if<DadosReceita>(&resultado))
                return std::move(*dados);
            notas.push_back(std::get<std::string>(std::move(resultado)));
        }
    }
    // The user can do nothing with which service said what: only whether the
    // machine is offline or the services are, and what to do next.
    const bool sem_conexao = std::all_of(notas.begin(), notas.end(),
                                         [](const std::string& nota) { return nota.ends_with(": sem conexão"); });
    throw ErroValidacao(sem_conexao ? "não consegui consultar o CNPJ agora (sem conexão com a internet)"
                                    : "não consegui consultar o CNPJ agora (a consulta pública não respondeu; tente de "
                                      "novo em alguns minutos)");
}

// ---------------------------------------------------------------- the cache file

// Lookups on different threads share the file; one at a time reads or rewrites
// it, so no writer renames another's half-written temporary file.
std::mutex& trava_arquivo_cache()
{
    // One mutex for the whole process. It guards both the read in cnpj_guardado and the
    // read-and-rewrite in buscar_cnpj_com.
    static std::mutex trava;
    return trava;
}

// "YYYY-MM-DDTHH:MM:SS": then comparing the texts compares the moments.
bool momento_bem_formado(std::string_view texto)
{
    // Digits where MOLDE has '0' and the same character everywhere else. Fixed width with zero
    // padding is what makes the text comparison in entrada_fresca follow time order. A malformed
    // moment never counts as fresh.
    constexpr std::string_view MOLDE = "0000-00-00T00:00:00";
    if (texto.size() != MOLDE.size())
        return false;
    for (std::size_t i = 0; i < MOLDE.size(); ++i) {
        const bool digito = texto[i] >= '0' && texto[i] <= '9';
        if (MOLDE[i] == '0' ? !digito : texto[i] != MOLDE[i])
            return false;
    }
    return true;
}

// Fresh while its local moment is later than the present one minus the validity.
bool entrada_fresca(const Json& entrada, const std::string& limite)
{
    // Both sides are local time from momento_local_iso. The comparison is strict, so an entry
    // stamped exactly at the limit is stale.
    if (!entrada.is_object() || !entrada.contains("dados") || !entrada["dados"].is_object())
        return false;
    const auto quando = entrada.find("quando");
    if (quando == entrada.end() || !quando->is_string())
        return false;
    const auto& texto = quando->get_ref<const std::string&>();
    return momento_bem_formado(texto) && texto > limite;
}

Json ler_arquivo_cache(const fs::path& arquivo)
{
    // A missing or unreadable file, invalid JSON, or a top level that is not an object all read as
    // an empty map. The next write then replaces the whole file.
    std::ifstream entrada(arquivo, std::ios::binary);
    if (!entrada)
        return Json::object();
    auto cache = Json::parse(entrada, nullptr, false);
    return cache.is_object() ? cache : Json::object();
}

// Modification time plus size: a file whose stamp is unchanged is taken to be unchanged, and is
// not parsed again.
struct Carimbo {
    fs::file_time_type modificado;
    std::uintmax_t tamanho = 0;
    bool operator==(const Carimbo&) const = default;
};

// Any filesystem error, such as a missing file, gives no stamp.
std::optional<Carimbo> carimbo_de(const fs::path& arquivo)
{
    std::error_code erro;
    const auto modificado = fs::last_write_time(arquivo, erro);
    if (erro)
        return std::nullopt;
    const auto tamanho = fs::file_size(arquivo, erro);
    if (erro)
        return std::nullopt;
    return Carimbo{modificado, tamanho};
}

} // namespace

namespace detail {

// A parsed copy of the cache file with the stamp of the file it came from.
struct CopiaCacheCnpj {
    // Resolved on first use in buscar_cnpj_com.
    std::optional<fs::path> arquivo;
    std::optional<Carimbo> carimbo;
    Json mapa = Json::object();
    // false until the first read, so a new copy always parses the file once.
    bool lido = false;
};

} // namespace detail

namespace {

// Must be called with trava_arquivo_cache held. It parses the file again when it was never read,
// has no stamp (e.g. missing) or has a stamp that differs, as after a write by another copy or
// another process.
Json& cache_em_dia(detail::CopiaCacheCnpj& copia, const fs::path& arquivo)
{
    const auto carimbo = carimbo_de(arquivo);
    if (!copia.lido || !carimbo || carimbo != copia.carimbo) {
        copia.mapa = ler_arquivo_cache(arquivo);
        copia.carimbo = carimbo;
        copia.lido = true;
    }
    return copia.mapa;
}

// The network query runs outside the lock, so other lookups are not held up during it. The cache
// is brought up to date again under the lock before writing, so entries other writers added in the
// meantime are kept.
DadosReceita buscar_cnpj_com(std::string_view cnpj_texto, const utils::Servicos& servicos,
                             std::chrono::milliseconds pausa, detail::CopiaCacheCnpj& copia)
{
    const std::string cnpj(cnpj_texto);
    // The CNPJ goes into an address: nothing but its 14 digits and capitals may.
    if (cnpj.size() != 14 || utils::normalizar_documento(cnpj) != cnpj)
        throw ErroValidacao("CNPJ inválido");
    // pasta_dados creates the data folder when it is absent.
    if (!copia.arquivo)
        copia.arquivo = utils::pasta_dados() / ARQUIVO_CACHE_CNPJ;
    const auto& arquivo = *copia.arquivo;
    {
        const std::lock_guard trava(trava_arquivo_cache());
        const auto& cache = cache_em_dia(copia, arquivo);
        const auto limite = utils::momento_local_iso(std::chrono::system_clock::now() - VALIDADE_CACHE_CNPJ);
        if (const auto it = cache.find(cnpj); it != cache.end() && entrada_fresca(*it, limite))
            return dados_receita_de_json((*it)["dados"]);
    }
    const auto dados = normalizar(_consultar_fontes_cnpj(cnpj, servicos, pausa));

    const std::lock_guard trava(trava_arquivo_cache());
    auto& cache = cache_em_dia(copia, arquivo);
    // Replaces any older entry for this CNPJ. "quando" is in local time, like the limit it is
    // later compared with.
    cache[cnpj] =
        Json{{"quando", utils::momento_local_iso(std::chrono::system_clock::now())}, {"dados", para_json(dados)}};
    // With replace, invalid UTF-8 in registry text is written with replacement characters instead
    // of throwing.
    utils::gravar_atomico(arquivo, cache.dump(-1, ' ', false, Json::error_handler_t::replace));
    // Stores the stamp of this copy's own write, so the next call does not parse the file again.
    copia.carimbo = carimbo_de(arquivo);
    return dados;
}

// ---------------------------------------------------------------- postal codes

struct MemoCep {
    std::mutex trava;
    // std::less<> lets find take the string_view directly, without building a string.
    std::map<std::string, EnderecoCep, std::less<>> enderecos;
};

// _CACHE_CEP: successful postal-code lookups for the life of the process.
MemoCep& cache_cep()
{
    // A function-local static, created on first use and shared by every thread.
    static MemoCep memo;
    return memo;
}

bool erro_verdadeiro(const Json& resposta)
{
    // Accepts both the boolean true and the text "true".
    const auto it = resposta.find("erro");
    if (it == resposta.end())
        return false;
    return (it->is_boolean() && it->get<bool>()) || (it->is_string() && it->get<std::string>() == "true");
}

} // namespace

// Uses the same keys that dados_receita_de_json reads back; the two must be kept in step.
nlohmann::ordered_json para_json(const DadosReceita& dados)
{
    return {
        {"nome", dados.nome},
        {"situacao", dados.situacao},
        {"cep", dados.cep},
        {"logradouro", dados.logradouro},
        {"numero", dados.numero},
        {"complemento", dados.complemento},
        {"bairro", dados.bairro},
        {"cidade", dados.cidade},
        {"uf", dados.uf},
        {"ibge", dados.ibge},
        {"simples", dados.simples},
        {"mei", dados.mei},
        {"abertura", dados.abertura},
    };
}

DadosReceita dados_receita_de_json(const nlohmann::ordered_json& objeto)
{
    // A value that is not an object gives an empty record, and each absent key gives an empty
    // field.
    if (!objeto.is_object())
        return {};
    return {
        .nome = campo(objeto, "nome"),
        .situacao = campo(objeto, "situacao"),
        .cep = campo(objeto, "cep"),
        .logradouro = campo(objeto, "logradouro"),
        .numero = campo(objeto, "numero"),
        .complemento = campo(objeto, "complemento"),
        .bairro = campo(objeto, "bairro"),
        .cidade = campo(objeto, "cidade"),
        .uf = campo(objeto, "uf"),
        .ibge = campo(objeto, "ibge"),
        .simples = campo(objeto, "simples"),
        .mei = campo(objeto, "mei"),
        .abertura = campo(objeto, "abertura"),
    };
}

// Adds the type only when the street does not already start with it, ignoring case. "Rua" with
// "das Flores" gives "Rua das Flores", while "Rua" with "RUA DAS FLORES" stays "RUA DAS FLORES".
std::string _montar_logradouro(std::string_view tipo, std::string_view logradouro)
{
    const auto tipo_limpo = utils::aparar(tipo);
    const auto rua = utils::aparar(logradouro);
    if (!tipo_limpo.empty() && !utils::maiusculas(rua).starts_with(utils::maiusculas(tipo_limpo)))
        return tipo_limpo + " " + rua;
    return rua;
}

DadosReceita buscar_cnpj(std::string_view cnpj, const utils::Servicos& servicos, std::chrono::milliseconds pausa)
{
    // A fresh copy on every call, so the file is always parsed.
    detail::CopiaCacheCnpj copia;
    return buscar_cnpj_com(cnpj, servicos, pausa, copia);
}

DadosReceita buscar_cnpj(std::string_view cnpj)
{
    return buscar_cnpj(cnpj, utils::servicos());
}

// Gives the entry whatever its age, without the freshness test or any CNPJ check, and parses the
// file on every call.
std::optional<DadosReceita> cnpj_guardado(std::string_view cnpj)
{
    const std::lock_guard trava(trava_arquivo_cache());
    const auto cache = ler_arquivo_cache(utils::pasta_dados() / ARQUIVO_CACHE_CNPJ);
    const auto it = cache.find(cnpj);
    if (it == cache.end() || !it->is_object() || !it->contains("dados") || !(*it)["dados"].is_object())
        return std::nullopt;
    return dados_receita_de_json((*it)["dados"]);
}

EnderecoCep buscar_cep(std::string_view cep, const utils::Servicos& servicos)
{
    // The memo is checked before validation. Only codes that were found are ever stored, so an
    // invalid code never matches.
    auto& memo = cache_cep();
    {
        const std::lock_guard trava(memo.trava);
        if (const auto it = memo.enderecos.find(cep); it != memo.enderecos.end())
            return it->second;
    }
    const std::string cep_texto(cep);
    const std::string nao_encontrado = "CEP " + cep_texto + " não encontrado";
    // The code goes into an address: nothing but its 8 digits may.
    if (cep_texto.size() != 8 || utils::somente_digitos(cep_texto) != cep_texto)
        throw ErroValidacao(nao_encontrado);

    const auto resposta = obter(servicos.viacep + cep_texto + "/json/", TEMPO_LIMITE_CEP, {}, servicos.ca_adicional);
    // The status is not checked: the body decides. No answer and a body that is not JSON both give
    // the connection message.
    const auto json = resposta ? Json::parse(resposta->corpo, nullptr, false) : Json(Json::value_t::discarded);
    if (json.is_discarded())
        throw ErroValidacao("não consegui consultar o CEP (sem internet?)");
    // A record without an IBGE code counts as not found.
    if (!json.is_object() || erro_verdadeiro(json) || campo(json, "ibge").empty())
        throw ErroValidacao(nao_encontrado);

    EnderecoCep endereco{
        .logradouro = campo(json, "logradouro"),
        .bairro = campo(json, "bairro"),
        .cidade = campo(json, "localidade"),
        .uf = campo(json, "uf"),
        .ibge = campo(json, "ibge"),
    };
    // The lock was released during the query, so two threads may fetch the same code.
    // insert_or_assign keeps whichever finishes last.
    const std::lock_guard trava(memo.trava);
    memo.enderecos.insert_or_assign(cep_texto, endereco);
    return endereco;
}

EnderecoCep buscar_cep(std::string_view cep)
{
    return buscar_cep(cep, utils::servicos());
}

Consultas consultas_publicas(const utils::Servicos& servicos, std::chrono::milliseconds pausa)
{
    // Shared by every copy of the cnpj callable, so repeated lookups reuse the parsed file while
    // its stamp stays the same. Its map and stamp are touched only while trava_arquivo_cache is
    // held.
    auto copia = std::make_shared<detail::CopiaCacheCnpj>();
    return {
        .cnpj = [servicos, pausa,
                 copia](const std::string& cnpj) { return buscar_cnpj_com(cnpj, servicos, pausa, *copia); },
        .cep = [servicos](const std::string& cep) { return buscar_cep(cep, servicos); },
    };
}

} // namespace lumeva::planilha
