#include "utils.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace lumeva::utils {

// ---------------------------------------------------------------- folders

// Beside the executable in the build tree (and on Windows); installed
// elsewhere, in ../share/lumeva relative to it.
std::filesystem::path pasta_recursos()
{
    const auto executavel = pasta_do_executavel();
    auto ao_lado = executavel / "resources";
#ifndef _WIN32
    std::error_code erro;
    if (!std::filesystem::is_directory(ao_lado, erro))
        return executavel.parent_path() / "share" / "lumeva";
#endif
    return ao_lado;
}

std::filesystem::path recurso(std::string_view nome)
{
    return pasta_recursos() / caminho_utf8(nome);
}

std::filesystem::path pasta_dados()
{
    std::filesystem::path pasta;
    if (auto dados = variavel_ambiente("PRAVELIN_DADOS"); !dados.empty()) {
        pasta = caminho_utf8(dados);
    } else {
        const auto appdata = variavel_ambiente("APPDATA");
        const auto base = appdata.empty() ? pasta_base_dados() : caminho_utf8(appdata);
        pasta = base / caminho_utf8(NOME_APP);
    }
    // Records, certificates and histories live here: no other user reads them.
    criar_pasta_privada(pasta);
    return pasta;
}

std::filesystem::path pasta_programa()
{
    if (auto programa = variavel_ambiente("PRAVELIN_PASTA"); !programa.empty())
        return caminho_utf8(programa);
#ifdef _WIN32
    return std::filesystem::absolute(pasta_do_executavel());
#else
    // An installed executable's folder is no place for a user's files.
    return pasta_documentos() / caminho_utf8(NOME_PASTA_PROGRAMA);
#endif
}

std::string id_empresa_ativa()
{
    try {
        std::ifstream arquivo(pasta_dados() / caminho_utf8(ARQUIVO_EMPRESA_ATIVA), std::ios::binary);
        if (!arquivo)
            return std::string(EMPRESA_PADRAO);
        std::ostringstream conteudo;
        conteudo << arquivo.rdbuf();
        auto ident = aparar(conteudo.str());
        return ident.empty() ? std::string(EMPRESA_PADRAO) : ident;
    } catch (const std::exception&) {
        return std::string(EMPRESA_PADRAO);
    }
}

bool id_empresa_valido(std::string_view id)
{
    // An id names one folder below <data>/empresas: never that folder itself or another.
    return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

Empresa empresa_de(std::string_view id)
{
    if (!id_empresa_valido(id))
        throw std::invalid_argument("Identificador de empresa inválido: \"" + std::string(id) + "\".");
    Empresa empresa{std::string(id), pasta_dados() / "empresas" / caminho_utf8(id)};
    criar_pasta_privada(empresa.pasta.parent_path());
    criar_pasta_privada(empresa.pasta);
    return empresa;
}

// ---------------------------------------------------------------- Brasília time

std::tm hora_em_brasilia(std::chrono::system_clock::time_point instante)
{
    const std::time_t segundos = std::chrono::system_clock::to_time_t(instante - std::chrono::hours(3));
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &segundos);
#else
    gmtime_r(&segundos, &tm);
#endif
    return tm;
}

std::string momento_em_brasilia(std::chrono::system_clock::time_point instante)
{
    return momento_iso(hora_em_brasilia(instante));
}

std::string data_em_brasilia(std::chrono::system_clock::time_point instante)
{
    return momento_em_brasilia(instante).substr(0, 10);
}

std::string hoje_em_brasilia()
{
    return data_em_brasilia(std::chrono::system_clock::now());
}

// ---------------------------------------------------------------- text

namespace {

icu::UnicodeString unicode(std::string_view texto)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(texto.data(), static_cast<int32_t>(texto.size())));
}

std::string utf8(const icu::UnicodeString& texto)
{
    std::string saida;
    texto.toUTF8String(saida);
    return saida;
}

icu::UnicodeString aparar_unicode(const icu::UnicodeString& texto)
{
    int32_t inicio = 0;
    int32_t fim = texto.length();
    while (inicio < fim && u_isUWhiteSpace(texto.char32At(inicio)))
        inicio = texto.moveIndex32(inicio, 1);
    while (fim > inicio) {
        const int32_t anterior = texto.moveIndex32(fim, -1);
        if (!u_isUWhiteSpace(texto.char32At(anterior)))
            break;
        fim = anterior;
    }
    return icu::UnicodeString(texto, inicio, fim - inicio);
}

} // namespace

std::string aparar(std::string_view texto)
{
    return utf8(aparar_unicode(unicode(texto)));
}

std::string maiusculas(std::string_view texto)
{
    return utf8(unicode(texto).toUpper(icu::Locale::getRoot()));
}

std::string espacos_simples(std::string_view texto)
{
    const auto origem = unicode(texto);
    icu::UnicodeString saida;
    bool espaco_pendente = false;
    for (int32_t i = 0; i < origem.length(); i = origem.moveIndex32(i, 1)) {
        const UChar32 c = origem.char32At(i);
        if (u_isUWhiteSpace(c)) {
            espaco_pendente = !saida.isEmpty();
            continue;
        }
        if (espaco_pendente)
            saida.append(static_cast<UChar>(' '));
        espaco_pendente = false;
        saida.append(c);
    }
    return utf8(saida);
}

std::string sem_espacos(std::string_view texto)
{
    const auto origem = unicode(texto);
    icu::UnicodeString saida;
    for (int32_t i = 0; i < origem.length(); i = origem.moveIndex32(i, 1)) {
        const UChar32 c = origem.char32At(i);
        if (!u_isUWhiteSpace(c))
            saida.append(c);
    }
    return utf8(saida);
}

bool tem_espaco(std::string_view texto)
{
    const auto origem = unicode(texto);
    for (int32_t i = 0; i < origem.length(); i = origem.moveIndex32(i, 1))
        if (u_isUWhiteSpace(origem.char32At(i)))
            return true;
    return false;
}

std::size_t caracteres(std::string_view texto)
{
    std::size_t quantos = 0;
    for (const char c : texto)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++quantos;
    return quantos;
}

std::string utf8_valido(std::string_view texto)
{
    std::string saida;
    saida.reserve(texto.size());
    const auto tamanho = static_cast<int32_t>(texto.size());
    int32_t i = 0;
    while (i < tamanho) {
        const int32_t inicio = i;
        UChar32 c = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion" // inside ICU's macro
        U8_NEXT(texto.data(), i, tamanho, c);
#pragma GCC diagnostic pop
        if (c >= 0) {
            saida.append(texto.substr(static_cast<std::size_t>(inicio), static_cast<std::size_t>(i - inicio)));
            continue;
        }
        // One byte outside any valid sequence: Latin-1, the usual other
        // encoding of Brazilian servers; C1 controls have no letter to show.
        const auto byte = static_cast<unsigned char>(texto[static_cast<std::size_t>(inicio)]);
        const UChar32 letra = byte >= 0xA0 ? static_cast<UChar32>(byte) : 0xFFFD;
        char bytes[U8_MAX_LENGTH];
        int32_t n = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
        U8_APPEND_UNSAFE(bytes, n, letra);
#pragma GCC diagnostic pop
        saida.append(bytes, static_cast<std::size_t>(n));
        i = inicio + 1;
    }
    return saida;
}

std::string inicio_texto(std::string_view texto, std::size_t maximo)
{
    auto valido = utf8_valido(texto);
    std::size_t vistos = 0;
    for (std::size_t i = 0; i < valido.size(); ++i) {
        if ((static_cast<unsigned char>(valido[i]) & 0xC0) != 0x80 && vistos++ == maximo) {
            valido.resize(i);
            break;
        }
    }
    return valido;
}

std::string somente_digitos(std::string_view texto)
{
    std::string digitos;
    std::copy_if(texto.begin(), texto.end(), std::back_inserter(digitos), [](char c) { return c >= '0' && c <= '9'; });
    return digitos;
}

std::string texto_de(const nlohmann::ordered_json& registro, std::string_view chave)
{
    const auto valor = registro.find(chave);
    if (valor == registro.end() || valor->is_null())
        return {};
    if (valor->is_string())
        return valor->get<std::string>();
    return valor->dump();
}

bool verdadeiro(const nlohmann::ordered_json& registro, std::string_view chave)
{
    const auto valor = registro.find(chave);
    return valor != registro.end() && valor->is_boolean() && valor->get<bool>();
}

std::string somente_digitos_valor(const nlohmann::ordered_json& valor)
{
    if (valor.is_null())
        return {};
    if (valor.is_string())
        return somente_digitos(valor.get_ref<const std::string&>());
    if (valor.is_number_float()) {
        const double numero = valor.get<double>();
        if (std::isfinite(numero) && numero == std::floor(numero) && std::fabs(numero) < 1e15)
            return somente_digitos(std::to_string(static_cast<long long>(numero)));
    }
    return somente_digitos(valor.dump());
}

std::string remover_acentos(std::string_view texto)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status))
        throw std::runtime_error("ICU NFKD indisponível");
    const auto decomposto = nfkd->normalize(unicode(texto), status);
    if (U_FAILURE(status))
        throw std::runtime_error("Falha na normalização Unicode");

    icu::UnicodeString sem_marcas;
    for (int32_t i = 0; i < decomposto.length(); i = decomposto.moveIndex32(i, 1)) {
        const UChar32 c = decomposto.char32At(i);
        if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0)
            sem_marcas.append(c);
    }
    sem_marcas.toUpper(icu::Locale::getRoot());
    return utf8(aparar_unicode(sem_marcas));
}

// ---------------------------------------------------------------- the schema's plain text

namespace {

// The national schema's plain string type takes U+0020 to U+00FF only.
bool no_texto_simples(UChar32 c)
{
    return c >= 0x20 && c <= 0xFF;
}

// Typographic characters an editor or a registry puts where a plain one was meant.
std::optional<std::string_view> troca_tipografica(UChar32 c)
{
    switch (c) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
        return "'";
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
        return "\"";
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2212:
    case 0x2022:
        return "-";
    case 0x2026:
        return "...";
    default:
        return std::nullopt;
    }
}

} // namespace

namespace {

// The length of the UTF-8 sequence at the start of `texto` when it encodes a
// character of the plain range (printable ASCII, or U+0080..U+00FF as C2/C3
// and one continuation byte); 0 otherwise. Rows are checked by the thousand:
// this spares them a trip through ICU.
std::size_t simples_no_inicio(std::string_view texto)
{
    const auto byte = static_cast<unsigned char>(texto[0]);
    if (byte >= 0x20 && byte < 0x7F)
        return 1;
    if ((byte == 0xC2 || byte == 0xC3) && texto.size() > 1 && (static_cast<unsigned char>(texto[1]) & 0xC0) == 0x80)
        return 2;
    return 0;
}

} // namespace

std::optional<std::string> fora_do_texto_simples(std::string_view texto)
{
    for (std::size_t i = 0; i < texto.size();) {
        if (const std::size_t passo = simples_no_inicio(texto.substr(i))) {
            i += passo;
            continue;
        }
        const UChar32 c = unicode(texto.substr(i, 4)).char32At(0);
        if (c == '\n' || c == '\r')
            return "uma quebra de linha";
        if (c == '\t')
            return "uma tabulação";
        if (!no_texto_simples(c))
            return "\"" + utf8(icu::UnicodeString(c)) + "\"";
        ++i; // DEL: a control character, refused by its own check
    }
    return std::nullopt;
}

std::string forma_simples(std::string_view texto)
{
    const bool sem_espaco_a_mais =
        texto.empty() || (texto.front() != ' ' && texto.back() != ' ' && texto.find("  ") == std::string_view::npos);
    if (sem_espaco_a_mais && !fora_do_texto_simples(texto))
        return std::string(texto);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status))
        throw std::runtime_error("ICU NFKD indisponível");
    const auto origem = unicode(texto);
    icu::UnicodeString saida;
    for (int32_t i = 0; i < origem.length(); i = origem.moveIndex32(i, 1)) {
        const UChar32 c = origem.char32At(i);
        if (u_isUWhiteSpace(c) || c == '\t') {
            saida.append(static_cast<UChar>(' '));
        } else if (const auto troca = troca_tipografica(c)) {
            saida.append(unicode(*troca));
        } else if (no_texto_simples(c)) {
            saida.append(c);
        } else {
            // "ﬁ" gives "fi", "ő" gives "o"; what has no plain form is left out.
            const auto decomposto = nfkd->normalize(icu::UnicodeString(c), status);
            if (U_FAILURE(status))
                throw std::runtime_error("Falha na normalização Unicode");
            for (int32_t j = 0; j < decomposto.length(); j = decomposto.moveIndex32(j, 1))
                if (no_texto_simples(decomposto.char32At(j)))
                    saida.append(decomposto.char32At(j));
        }
    }
    return espacos_simples(utf8(saida));
}

// ---------------------------------------------------------------- Base64

namespace {

constexpr std::string_view ALFABETO = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> tabela_decodificacao()
{
    std::array<signed char, 256> tabela{};
    tabela.fill(-1);
    for (std::size_t i = 0; i < ALFABETO.size(); ++i)
        tabela[static_cast<unsigned char>(ALFABETO[i])] = static_cast<signed char>(i);
    return tabela;
}

} // namespace

std::string base64(std::string_view dados)
{
    std::string saida;
    saida.reserve((dados.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(dados[k])); };
    for (; i + 2 < dados.size(); i += 3) {
        const unsigned bloco = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (const int desloc : {18, 12, 6, 0})
            saida += ALFABETO[bloco >> desloc & 0x3F];
    }
    if (const std::size_t resto = dados.size() - i; resto > 0) {
        const unsigned bloco = byte(i) << 16 | (resto == 2 ? byte(i + 1) << 8 : 0u);
        saida += ALFABETO[bloco >> 18 & 0x3F];
        saida += ALFABETO[bloco >> 12 & 0x3F];
        saida += resto == 2 ? ALFABETO[bloco >> 6 & 0x3F] : '=';
        saida += '=';
    }
    return saida;
}

std::optional<std::string> de_base64(std::string_view texto)
{
    static constexpr auto TABELA = tabela_decodificacao();
    std::string saida;
    saida.reserve(texto.size() / 4 * 3);
    unsigned acumulado = 0;
    int bits = 0;
    std::size_t preenchimento = 0;
    std::size_t simbolos = 0;
    for (const char c : texto) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            ++preenchimento;
            ++simbolos;
            continue;
        }
        const signed char v = TABELA[static_cast<unsigned char>(c)];
        if (v < 0 || preenchimento > 0)
            return std::nullopt;
        ++simbolos;
        acumulado = (acumulado << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            saida += static_cast<char>(acumulado >> bits & 0xFF);
        }
    }
    if (simbolos % 4 != 0 || preenchimento > 2)
        return std::nullopt;
    return saida;
}

// ---------------------------------------------------------------- municipalities

namespace {

struct TabelaMunicipios {
    std::map<std::string, Municipio, std::less<>> por_codigo;
    std::map<std::pair<std::string, std::string>, std::string> por_nome;
};

std::string dobrar_nome(std::string_view nome)
{
    std::string dobrado;
    for (const char c : remover_acentos(nome)) {
        if (c == '\'')
            continue;
        dobrado.push_back(c == '-' ? ' ' : c);
    }
    return dobrado;
}

std::string juntar_espacos(std::string_view texto)
{
    std::string saida;
    bool espaco = false;
    for (const char c : texto) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            espaco = true;
            continue;
        }
        if (espaco && !saida.empty())
            saida.push_back(' ');
        espaco = false;
        saida.push_back(c);
    }
    return saida;
}

std::shared_ptr<const TabelaMunicipios> ler_tabela_municipios()
{
    const auto caminho = recurso("municipios.json");
    const auto ilegivel = [&caminho](const std::string& detalhe) {
        return ErroValidacao("A tabela de municípios do programa não pôde ser lida: " + texto_utf8(caminho) +
                             ". Instale o programa de novo." + detalhe);
    };
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo)
        throw ilegivel(detalhe_tecnico("o arquivo não existe ou não abre"));
    auto tabela = std::make_shared<TabelaMunicipios>();
    try {
        // Ordered, so that "the later entry wins" follows the file's order.
        const auto dados = nlohmann::ordered_json::parse(arquivo);
        for (const auto& [codigo, par] : dados.items()) {
            Municipio municipio{par.at(0).get<std::string>(), par.at(1).get<std::string>()};
            tabela->por_nome[{dobrar_nome(municipio.nome), municipio.uf}] = codigo;
            tabela->por_codigo.emplace(codigo, std::move(municipio));
        }
    } catch (const nlohmann::json::exception& erro) {
        throw ilegivel(detalhe_tecnico(erro));
    }
    return tabela;
}

// Loaded once; a failed load leaves it empty so the next call tries again.
std::shared_ptr<const TabelaMunicipios> tabela_municipios()
{
    static std::mutex guarda;
    static std::shared_ptr<const TabelaMunicipios> tabela;
    const std::lock_guard trava(guarda);
    if (!tabela)
        tabela = ler_tabela_municipios();
    return tabela;
}

} // namespace

Municipio municipio_por_codigo(std::string_view codigo)
{
    const auto tabela = tabela_municipios();
    if (const auto it = tabela->por_codigo.find(codigo); !codigo.empty() && it != tabela->por_codigo.end())
        return it->second;
    return {"?", "?"};
}

std::optional<std::string> codigo_municipio(std::string_view nome, std::string_view uf)
{
    const auto tabela = tabela_municipios();
    const auto it = tabela->por_nome.find({juntar_espacos(dobrar_nome(nome)), remover_acentos(uf)});
    if (it == tabela->por_nome.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> lista_municipios_texto()
{
    const auto tabela = tabela_municipios();
    std::vector<std::string> lista;
    lista.reserve(tabela->por_codigo.size());
    for (const auto& [codigo, municipio] : tabela->por_codigo)
        lista.push_back(municipio.nome + "/" + municipio.uf);
    // UTF-8 byte order is code-point order.
    std::sort(lista.begin(), lista.end());
    return lista;
}

// ---------------------------------------------------------------- documents

namespace {

bool todos_iguais(std::string_view digitos)
{
    return std::all_of(digitos.begin(), digitos.end(), [&](char c) { return c == digitos.front(); });
}

bool eh_digito(char c)
{
    return c >= '0' && c <= '9';
}

bool eh_letra_maiuscula(char c)
{
    return c >= 'A' && c <= 'Z';
}

// A CNPJ character's weight value is its code minus '0' ('A' = 17 ... 'Z' = 42),
// so a numeric CNPJ keeps its digits' values.
int digito(char c)
{
    return c - '0';
}

int digito_cnpj(std::string_view caracteres, std::initializer_list<int> pesos)
{
    int soma = 0;
    std::size_t i = 0;
    for (const int peso : pesos)
        soma += digito(caracteres[i++]) * peso;
    const int resto = soma % 11;
    return resto < 2 ? 0 : 11 - resto;
}

bool todos_digitos(std::string_view texto)
{
    return std::all_of(texto.begin(), texto.end(), eh_digito);
}

} // namespace

std::string normalizar_documento(std::string_view documento)
{
    std::string saida;
    for (char c : documento) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (eh_digito(c) || eh_letra_maiuscula(c))
            saida.push_back(c);
    }
    return saida;
}

bool cpf_valido(std::string_view cpf)
{
    const auto d = normalizar_documento(cpf);
    if (d.size() != 11 || !todos_digitos(d) || todos_iguais(d))
        return false;
    for (std::size_t t = 9; t <= 10; ++t) {
        int soma = 0;
        for (std::size_t i = 0; i < t; ++i)
            soma += digito(d[i]) * static_cast<int>(t + 1 - i);
        if ((soma * 10 % 11) % 10 != digito(d[t]))
            return false;
    }
    return true;
}

bool cnpj_valido(std::string_view cnpj)
{
    const auto d = normalizar_documento(cnpj);
    if (d.size() != 14 || !todos_digitos(d.substr(12)) || todos_iguais(d))
        return false;
    return digito_cnpj(d, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}) == digito(d[12]) &&
           digito_cnpj(d, {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}) == digito(d[13]);
}

std::string formatar_documento(std::string_view doc)
{
    const auto d = normalizar_documento(doc);
    if (d.size() == 14)
        return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) + "-" +
               d.substr(12, 2);
    if (d.size() == 11 && todos_digitos(d))
        return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9, 2);
    return d;
}

std::string texto_decimal(double valor, int casas)
{
    // to_chars rounds the exact stored binary value (a true half to even) and
    // never looks at the process locale.
    std::array<char, 400> buffer{};
    const auto [fim, erro] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), valor, std::chars_format::fixed, casas);
    if (erro != std::errc{})
        return std::isnan(valor) ? "nan" : (valor < 0 ? "-inf" : "inf");
    return std::string(buffer.data(), fim);
}

double arredondar_centavos(double valor)
{
    const auto centavos = centavos_de_numero(valor);
    return centavos ? centavos->reais() : valor;
}

std::optional<long long> parte_inteira(double valor)
{
    // 2^63 is exact as a double; every double below it converts.
    constexpr double LIMITE = 9223372036854775808.0;
    if (!std::isfinite(valor) || valor >= LIMITE || valor < -LIMITE)
        return std::nullopt;
    return static_cast<long long>(valor);
}

std::string formatar_moeda(double valor)
{
    if (const auto centavos = centavos_de_numero(valor))
        return formatar_moeda(*centavos);
    return "R$ " + texto_decimal(valor, 2);
}

namespace {

bool controle(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
}

bool proibido_em_nome(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
}

// Characters that draw nothing but change how a name reads: the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which
// let "fdp.exe" show as "exe.pdf", and the zero-width ones (U+180E, U+200B to
// U+200D, U+2060 to U+2064, U+FEFF), which make two equal-looking names differ.
// Their UTF-8 length, or 0 at any other character.
std::size_t invisivel_em(std::string_view texto)
{
    const auto byte = [&](std::size_t i) { return i < texto.size() ? static_cast<unsigned char>(texto[i]) : 0u; };
    if (byte(0) == 0xD8 && byte(1) == 0x9C)
        return 2;
    const unsigned b1 = byte(1);
    const unsigned b2 = byte(2);
    const bool invisivel =
        (byte(0) == 0xE1 && b1 == 0xA0 && b2 == 0x8E) ||
        (byte(0) == 0xE2 && b1 == 0x80 && ((b2 >= 0x8B && b2 <= 0x8F) || (b2 >= 0xAA && b2 <= 0xAE))) ||
        (byte(0) == 0xE2 && b1 == 0x81 && b2 >= 0xA0 && b2 <= 0xA9 && b2 != 0xA5) ||
        (byte(0) == 0xEF && b1 == 0xBB && b2 == 0xBF);
    return invisivel ? 3 : 0;
}

std::string sem_invisiveis(std::string_view texto)
{
    std::string saida;
    saida.reserve(texto.size());
    while (!texto.empty()) {
        const std::size_t invisivel = invisivel_em(texto);
        if (invisivel == 0)
            saida.push_back(texto.front());
        texto.remove_prefix(std::max<std::size_t>(invisivel, 1));
    }
    return saida;
}

// Windows opens these as devices whatever the extension ("nul.txt" too).
bool nome_de_dispositivo(std::string_view radical)
{
    const std::string nome = maiusculas(radical);
    if (nome == "CON" || nome == "PRN" || nome == "AUX" || nome == "NUL")
        return true;
    return nome.size() == 4 && (nome.starts_with("COM") || nome.starts_with("LPT")) && nome[3] >= '1' && nome[3] <= '9';
}

} // namespace

std::optional<std::string> caractere_proibido_no_xml(std::string_view texto)
{
    for (auto pos = texto.find('\xEF'); pos != std::string_view::npos; pos = texto.find('\xEF', pos + 1)) {
        if (texto.substr(pos, 3) == "\xEF\xBF\xBE")
            return "U+FFFE";
        if (texto.substr(pos, 3) == "\xEF\xBF\xBF")
            return "U+FFFF";
    }
    return std::nullopt;
}

bool tem_caractere_de_controle(std::string_view texto)
{
    return std::any_of(texto.begin(), texto.end(), controle);
}

std::string sem_caracteres_de_controle(std::string_view texto)
{
    std::string saida;
    std::copy_if(texto.begin(), texto.end(), std::back_inserter(saida), [](char c) { return !controle(c); });
    return saida;
}

std::string parte_nome_arquivo(std::string_view texto, std::size_t limite)
{
    std::string trocado = sem_invisiveis(texto);
    std::replace_if(trocado.begin(), trocado.end(), proibido_em_nome, '-');
    return aparar(inicio_texto(aparar(trocado), limite));
}

std::string sem_pontos_iniciais(std::string_view nome)
{
    while (!nome.empty() && (nome.front() == '.' || nome.front() == ' '))
        nome.remove_prefix(1);
    return std::string(nome);
}

std::string nome_arquivo_seguro(std::string_view texto, std::size_t limite)
{
    std::string nome = sem_pontos_iniciais(parte_nome_arquivo(texto, limite));
    while (!nome.empty() && nome.back() == '.')
        nome = aparar(std::string_view(nome).substr(0, nome.size() - 1));
    const std::size_t fim_radical = std::min(nome.find('.'), nome.size());
    if (nome_de_dispositivo(std::string_view(nome).substr(0, fim_radical)))
        nome.insert(fim_radical, "_");
    return nome;
}

} // namespace lumeva::utils
