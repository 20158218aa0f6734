#pragma once

// Small helpers the whole program leans on: its folders, the active company,
// the municipality table, document check digits and display formats.

#include "dinheiro.hpp"
#include "erros.hpp"
#include "plataforma.hpp"
#include "servicos.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumeva::utils {

inline constexpr std::string_view NOME_APP = "Pravelin";
inline constexpr std::string_view NOME_PASTA_PROGRAMA = "Lumeva"; // in the documents folder, outside Windows
inline constexpr std::string_view ARQUIVO_EMPRESA_ATIVA = "empresa_ativa.txt";
inline constexpr std::string_view EMPRESA_PADRAO = "empresa_1";

// Folders
std::filesystem::path pasta_recursos();
std::filesystem::path recurso(std::string_view nome);
std::filesystem::path pasta_dados();    // created when absent
std::filesystem::path pasta_programa(); // not created
// The company named in empresa_ativa.txt. Only the front ends read it: they
// name their company to everything below them.
std::string id_empresa_ativa();

// One company of the registry, as every core function that acts on a company
// takes it: a window or a scheduled run switching the active company
// elsewhere never redirects those reads and writes.
struct Empresa {
    std::string id;
    std::filesystem::path pasta; // its data folder, <data>/empresas/<id>
};
// Company `id` with its data folder, created when absent; std::invalid_argument
// when `id` could not name a folder of its own.
Empresa empresa_de(std::string_view id);
bool id_empresa_valido(std::string_view id);

// Records (ordered_json maps) read leniently. As text: absent or null gives "",
// a string itself, any other value its JSON form (a whole number its digits).
std::string texto_de(const nlohmann::ordered_json& registro, std::string_view chave);
// The key holds the boolean true.
bool verdadeiro(const nlohmann::ordered_json& registro, std::string_view chave);

// Brasília time (UTC−3; Brazil keeps no daylight saving), in which the
// national system dates a DPS, whatever zone the PC is set to.
std::tm hora_em_brasilia(std::chrono::system_clock::time_point instante);
std::string momento_em_brasilia(std::chrono::system_clock::time_point instante); // YYYY-MM-DDTHH:MM:SS
std::string data_em_brasilia(std::chrono::system_clock::time_point instante);    // YYYY-MM-DD
std::string hoje_em_brasilia();

// Text
std::string somente_digitos(std::string_view texto);
std::string somente_digitos_valor(const nlohmann::ordered_json& valor); // null gives "", a number its digits
std::string remover_acentos(std::string_view texto);
std::string aparar(std::string_view texto); // ASCII and Unicode whitespace at both ends
// Upper case by Unicode rules (accented letters too), independent of locale.
std::string maiusculas(std::string_view texto);
// Every run of whitespace (line breaks and Unicode spaces included) becomes one
// space; nothing is left at either end.
std::string espacos_simples(std::string_view texto);
// The text without any whitespace character (Unicode spaces included).
std::string sem_espacos(std::string_view texto);
bool tem_espaco(std::string_view texto);
// Length in characters (code points) of UTF-8 text.
std::size_t caracteres(std::string_view texto);
// Bytes from outside as valid UTF-8: valid sequences stay, any other byte is
// read as Latin-1 (C1 controls become U+FFFD).
std::string utf8_valido(std::string_view texto);
// The first `maximo` characters of `texto`, as valid UTF-8 (see utf8_valido).
std::string inicio_texto(std::string_view texto, std::size_t maximo);

// Base64, standard alphabet, padded, without line breaks; reading skips blanks
// and line breaks and gives nothing for any other malformed text.
std::string base64(std::string_view bytes);
std::optional<std::string> de_base64(std::string_view texto);

// Municipalities (IBGE)
struct Municipio {
    std::string nome;
    std::string uf;
    bool operator==(const Municipio&) const = default;
};
Municipio municipio_por_codigo(std::string_view codigo); // {"?", "?"} when unknown
std::optional<std::string> codigo_municipio(std::string_view nome, std::string_view uf);
std::vector<std::string> lista_municipios_texto();

// Documents, money, file names
// A CPF or CNPJ as typed, as the program keeps it: ASCII letters upper-cased,
// digits and letters kept, everything else (dots, slashes, dashes, blanks)
// dropped. A numeric document gives exactly its digits, as before letters
// were allowed; a CNPJ may carry letters in its first 12 characters.
std::string normalizar_documento(std::string_view documento);
bool cpf_valido(std::string_view cpf);   // 11 digits
bool cnpj_valido(std::string_view cnpj); // 14 of [0-9A-Z], the last two digits
// "AA.AAA.AAA/AAAA-DD" or "000.000.000-00"; any other length as normalised.
std::string formatar_documento(std::string_view doc);
std::string formatar_moeda(double valor); // the amount as centavos_de_numero reads it

// Numbers are written and read the same under any process locale (the window
// sets the user's one): "-1234.50", never "1234,50".
std::string texto_decimal(double valor, int casas); // fixed, `casas` decimals of the exact stored value
// A money amount held as a double, to the cent: the decimal it stands for
// (centavos_de_numero), rounded by arredondar_meio_par. A non-finite value
// comes back unchanged.
double arredondar_centavos(double valor);
// The whole part of a finite value that fits a long long; no value otherwise
// (casting one that does not fit is undefined).
std::optional<long long> parte_inteira(double valor);

// A piece of a file name: bidirectional controls and zero-width characters
// are dropped, the nine characters Windows refuses, control characters and
// DEL become "-", whitespace is trimmed, the text is cut to `limite`
// characters and trimmed again.
std::string parte_nome_arquivo(std::string_view texto, std::size_t limite = 80);
// A whole name (a folder, a file without extension to add): the piece, without
// leading dots (a hidden file) and trailing dots and spaces (Windows drops
// them, "\\?\" paths keep them), and a device name (CON, NUL, COM1..., with or
// without extension) gets "_" after its stem.
std::string nome_arquivo_seguro(std::string_view texto, std::size_t limite = 80);
// The name without the dots and blanks it starts with.
std::string sem_pontos_iniciais(std::string_view nome);

// The national schema's plain string type (street, number, complement,
// district, e-mail) takes the characters U+0020 to U+00FF only. The first
// character outside, described for a sentence ("\"–\"", "uma quebra de
// linha"); no value when the whole text fits.
std::optional<std::string> fora_do_texto_simples(std::string_view texto);
// The text within that range: typographic quotes, dashes and the ellipsis
// become their plain forms, other characters their compatibility
// decomposition, anything left outside is dropped; blanks as espacos_simples.
std::string forma_simples(std::string_view texto);
// U+FFFE, U+FFFF, which no XML 1.0 document may carry; no value when absent.
std::optional<std::string> caractere_proibido_no_xml(std::string_view texto);

// Control characters other than tab and line breaks, which no XML text may
// carry and no user means to type (a NUL cuts a libxml2 string).
bool tem_caractere_de_controle(std::string_view texto);
// The text without them (tab and line breaks stay).
std::string sem_caracteres_de_controle(std::string_view texto);

} // namespace lumeva::utils
