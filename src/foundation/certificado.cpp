// A1 certificates: reading PKCS#12 files, installing them for a company, and
// choosing the company's own certificate or the office's (power of attorney).

#include "config_empresa.hpp"
#include "config_empresa_internos.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

namespace lumeva::config_empresa {

using detalhe::texto_de;

namespace {

constexpr const char* SENHA_INCORRETA =
    "Senha do certificado incorreta (ou arquivo não é um certificado A1 .pfx/.p12).";
constexpr const char* SEM_CHAVE = "O arquivo não contém certificado com chave privada.";
constexpr const char* NENHUM_CERTIFICADO =
    "Nenhum certificado instalado. Vá em 'Minha empresa' e selecione o certificado A1.";
constexpr const char* SEM_ESCRITORIO =
    "A empresa está marcada como 'Procuração', mas não há escritório cadastrado. Cadastre o escritório (tipo "
    "'Escritório de contabilidade', com o e-CNPJ dele).";
constexpr const char* ESCRITORIO_SEM_CERTIFICADO =
    "O escritório cadastrado ainda não tem certificado. Selecione o e-CNPJ dele no cadastro do escritório.";

constexpr const char* OID_CNPJ_ICP_BRASIL = "2.16.76.1.3.3";

template <auto liberar> struct Liberador {
    template <class T> void operator()(T* p) const { liberar(p); }
};
using Bio = std::unique_ptr<BIO, Liberador<BIO_free>>;
using Pkcs12 = std::unique_ptr<PKCS12, Liberador<PKCS12_free>>;
using NomesGerais = std::unique_ptr<GENERAL_NAMES, Liberador<GENERAL_NAMES_free>>;
void liberar_memoria_openssl(unsigned char* p)
{
    OPENSSL_free(p);
}
using MemoriaOpenssl = std::unique_ptr<unsigned char, Liberador<liberar_memoria_openssl>>;

struct LiberarCadeia {
    void operator()(STACK_OF(X509) * cadeia) const { sk_X509_pop_free(cadeia, X509_free); }
};
using Cadeia = std::unique_ptr<STACK_OF(X509), LiberarCadeia>;

std::string ler_arquivo_binario(const std::filesystem::path& caminho)
{
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo)
        throw ErroValidacao("Não consegui ler o arquivo \"" + utils::texto_utf8(caminho) + "\".");
    std::ostringstream conteudo;
    conteudo << arquivo.rdbuf();
    return conteudo.str();
}

std::string primeiro_nome_comum(const X509* cert)
{
    const X509_NAME* assunto = X509_get_subject_name(cert);
    const int posicao = X509_NAME_get_index_by_NID(assunto, NID_commonName, -1);
    if (posicao < 0)
        return {};
    const ASN1_STRING* valor = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(assunto, posicao));
    unsigned char* utf8 = nullptr;
    const int tamanho = ASN1_STRING_to_UTF8(&utf8, valor);
    if (tamanho < 0)
        return {};
    const MemoriaOpenssl dono(utf8);
    return {reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(tamanho)};
}

std::chrono::sys_seconds momento(const ASN1_TIME* tempo)
{
    std::tm partes{};
    if (ASN1_TIME_to_tm(tempo, &partes) != 1)
        throw ErroValidacao(SENHA_INCORRETA);
    const std::chrono::year_month_day dia{std::chrono::year{partes.tm_year + 1900},
                                          std::chrono::month{static_cast<unsigned>(partes.tm_mon + 1)},
                                          std::chrono::day{static_cast<unsigned>(partes.tm_mday)}};
    return std::chrono::sys_days{dia} + std::chrono::hours{partes.tm_hour} + std::chrono::minutes{partes.tm_min} +
           std::chrono::seconds{partes.tm_sec};
}

std::string_view sem_espaco_final(std::string_view texto_cn)
{
    while (!texto_cn.empty() && std::isspace(static_cast<unsigned char>(texto_cn.back())))
        texto_cn.remove_suffix(1);
    return texto_cn;
}

// The run of characters that ends the text (whitespace after it allowed).
std::string_view final_com(std::string_view texto_cn, bool (*aceito)(char))
{
    texto_cn = sem_espaco_final(texto_cn);
    std::size_t inicio = texto_cn.size();
    while (inicio > 0 && aceito(texto_cn[inicio - 1]))
        --inicio;
    return texto_cn.substr(inicio);
}

bool eh_digito(char c)
{
    return c >= '0' && c <= '9';
}

bool eh_alfanumerico(char c)
{
    return eh_digito(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string_view digitos_finais(std::string_view texto_cn)
{
    return final_com(texto_cn, eh_digito);
}

// The characters of an otherName value: a string's own bytes; any other type
// its DER bytes, each read as one Latin-1 character.
std::string texto_do_valor(const ASN1_TYPE* valor)
{
    switch (valor->type) {
    case V_ASN1_OCTET_STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_T61STRING: {
        const ASN1_STRING* texto = valor->value.asn1_string;
        return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(texto)),
                static_cast<std::size_t>(ASN1_STRING_length(texto))};
    }
    default:
        break;
    }
    unsigned char* der = nullptr;
    const int tamanho = i2d_ASN1_TYPE(valor, &der);
    if (tamanho <= 0)
        return {};
    const MemoriaOpenssl dono(der);
    return utils::somente_digitos({reinterpret_cast<const char*>(der), static_cast<std::size_t>(tamanho)});
}

// The last 14 characters of the value normalised, when they end in two digits
// as a CNPJ does (letters upper-cased, punctuation and blanks dropped);
// otherwise its last 14 digits, as for any value before CNPJs had letters.
std::string cnpj_do_valor(std::string_view valor)
{
    const auto documento = utils::normalizar_documento(valor);
    if (documento.size() >= 14 && eh_digito(documento[documento.size() - 2]) && eh_digito(documento.back()))
        return documento.substr(documento.size() - 14);
    const auto digitos = utils::somente_digitos(valor);
    return digitos.size() >= 14 ? digitos.substr(digitos.size() - 14) : std::string();
}

std::string cnpj_do_nome_alternativo(const X509* cert)
{
    const NomesGerais nomes(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (!nomes)
        return {};
    for (int i = 0; i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
        const GENERAL_NAME* nome = sk_GENERAL_NAME_value(nomes.get(), i);
        if (nome->type != GEN_OTHERNAME)
            continue;
        std::string oid(80, '\0');
        const int tamanho_oid = OBJ_obj2txt(oid.data(), static_cast<int>(oid.size()), nome->d.otherName->type_id, 1);
        if (tamanho_oid <= 0 || oid.substr(0, static_cast<std::size_t>(tamanho_oid)) != OID_CNPJ_ICP_BRASIL)
            continue;
        if (auto cnpj = cnpj_do_valor(texto_do_valor(nome->d.otherName->value)); !cnpj.empty())
            return cnpj;
    }
    return {};
}

// A name ending in 14 digits; or, with letters, in exactly one valid CNPJ, so
// that a long last word of the name is never taken for one.
std::string cnpj_do_nome_comum(std::string_view titular)
{
    const auto digitos = digitos_finais(titular);
    if (digitos.size() >= 14)
        return std::string(digitos.substr(digitos.size() - 14));
    auto ultima_palavra = utils::normalizar_documento(final_com(titular, eh_alfanumerico));
    return ultima_palavra.size() == 14 && utils::cnpj_valido(ultima_palavra) ? ultima_palavra : std::string();
}

std::string cnpj_do_certificado(const X509* cert, std::string_view titular)
{
    if (auto cnpj = cnpj_do_nome_alternativo(cert); !cnpj.empty())
        return cnpj;
    return cnpj_do_nome_comum(titular);
}

bool titular_e_cpf(std::string_view titular)
{
    const auto digitos = digitos_finais(titular);
    const auto antes = sem_espaco_final(titular).substr(0, sem_espaco_final(titular).size() - digitos.size());
    return digitos.size() == 11 && antes.ends_with(':');
}

} // namespace

namespace {

// On Windows OpenSSL's modules (the legacy provider) ship beside the program,
// in "ossl-modules", not in the folder OpenSSL was built for. Elsewhere the
// system's OpenSSL knows its own.
OSSL_LIB_CTX* contexto_padrao()
{
#ifdef _WIN32
    const auto pasta = utils::texto_utf8(utils::pasta_do_executavel() / "ossl-modules");
    OSSL_PROVIDER_set_default_search_path(nullptr, pasta.c_str());
#endif
    return nullptr;
}

// Both providers stay for the life of the process. They are unloaded
// explicitly at exit: the legacy provider's own library context is only
// released by an unload, not by OpenSSL's final clean-up.
class ProvedoresOpenssl {
public:
    ProvedoresOpenssl()
        // Loading any provider explicitly stops the implicit "default", so both go in.
        : legado_(OSSL_PROVIDER_load(contexto_padrao(), "legacy")), padrao_(OSSL_PROVIDER_load(nullptr, "default"))
    {
        ERR_clear_error(); // a missing legacy module only matters for legacy files
    }
    ~ProvedoresOpenssl()
    {
        if (legado_)
            OSSL_PROVIDER_unload(legado_);
        if (padrao_)
            OSSL_PROVIDER_unload(padrao_);
    }
    ProvedoresOpenssl(const ProvedoresOpenssl&) = delete;
    ProvedoresOpenssl& operator=(const ProvedoresOpenssl&) = delete;

private:
    OSSL_PROVIDER* legado_;
    OSSL_PROVIDER* padrao_;
};

} // namespace

void garantir_provedores_openssl()
{
    static const ProvedoresOpenssl provedores;
}

std::filesystem::path caminho_certificado(const utils::Empresa& empresa)
{
    return empresa.pasta / utils::caminho_utf8(ARQUIVO_CERT);
}

bool tem_certificado(const utils::Empresa& empresa)
{
    return std::filesystem::exists(caminho_certificado(empresa));
}

ConteudoPkcs12 abrir_pkcs12(std::string_view dados_pfx, std::string_view senha)
{
    garantir_provedores_openssl();
    // OpenSSL takes the length as an int.
    if (dados_pfx.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw ErroValidacao(SENHA_INCORRETA);
    const Bio entrada(BIO_new_mem_buf(dados_pfx.data(), static_cast<int>(dados_pfx.size())));
    const Pkcs12 p12(entrada ? d2i_PKCS12_bio(entrada.get(), nullptr) : nullptr);
    EVP_PKEY* chave = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* cadeia = nullptr;
    const std::string senha_texto(senha);
    const bool aberto = p12 && PKCS12_parse(p12.get(), senha_texto.c_str(), &chave, &cert, &cadeia) == 1;
    ERR_clear_error();
    ConteudoPkcs12 conteudo{ChavePrivada(chave, EVP_PKEY_free), CertificadoX509(cert, X509_free), {}};
    const Cadeia dona_da_cadeia(cadeia);
    while (cadeia != nullptr && sk_X509_num(cadeia) > 0) {
        X509* primeiro = sk_X509_shift(cadeia);
        conteudo.cadeia.emplace_back(primeiro, X509_free);
    }
    if (!aberto)
        throw ErroValidacao(SENHA_INCORRETA);
    if (!conteudo.chave || !conteudo.cert)
        throw ErroValidacao(SEM_CHAVE);
    return conteudo;
}

std::string data_da_validade(std::chrono::sys_seconds validade)
{
    const std::chrono::year_month_day dia{std::chrono::floor<std::chrono::days>(validade)};
    char texto[16];
    std::snprintf(texto, sizeof texto, "%02u/%02u/%04d", static_cast<unsigned>(dia.day()),
                  static_cast<unsigned>(dia.month()), static_cast<int>(dia.year()));
    return texto;
}

InfoCertificado ler_certificado(std::string_view dados_pfx, std::string_view senha)
{
    auto conteudo = abrir_pkcs12(dados_pfx, senha);
    InfoCertificado info;
    info.chave = std::move(conteudo.chave);
    info.cert = std::move(conteudo.cert); // the chain is not used
    info.titular = primeiro_nome_comum(info.cert.get());
    info.cnpj = cnpj_do_certificado(info.cert.get(), info.titular);
    info.pessoa_fisica = info.cnpj.empty() && titular_e_cpf(info.titular);
    info.validade = momento(X509_get0_notAfter(info.cert.get()));
    info.vencido = info.validade < std::chrono::system_clock::now();
    return info;
}

InfoCertificado instalar_certificado(const std::filesystem::path& caminho_origem, std::string_view senha,
                                     CadastroEmpresa& config, const utils::Empresa& empresa)
{
    const auto dados = ler_arquivo_binario(caminho_origem);
    auto info = ler_certificado(dados, senha);
    utils::gravar_atomico(caminho_certificado(empresa), dados);
    const auto protegida = proteger_senha(senha);
    alterar_cadastro(empresa, {{"senha_cert_protegida", protegida}});
    config["senha_cert_protegida"] = protegida;
    return info;
}

CertificadoCarregado carregar_certificado(const CadastroEmpresa& config, const utils::Empresa& empresa)
{
    const auto caminho = caminho_certificado(empresa);
    if (!std::filesystem::exists(caminho))
        throw ErroValidacao(NENHUM_CERTIFICADO);
    CertificadoCarregado carregado;
    carregado.pfx = ler_arquivo_binario(caminho);
    carregado.senha = recuperar_senha(texto_de(config, "senha_cert_protegida"));
    carregado.info = ler_certificado(carregado.pfx, carregado.senha);
    return carregado;
}

CertificadoEmUso certificado_para(const CadastroEmpresa& config, const utils::Empresa& empresa)
{
    if (!detalhe::usa_procuracao(config)) {
        // The password as the record holds it now: a certificate renewed by
        // another window or lumeva-cli is used with its own password.
        auto proprio = carregar_certificado(carregar(empresa), empresa);
        return {std::move(proprio.pfx), std::move(proprio.senha), std::move(proprio.info), false};
    }
    const auto office = escritorio();
    if (!office)
        throw ErroValidacao(SEM_ESCRITORIO);
    const auto do_office = utils::empresa_de(office->id);
    if (!tem_certificado(do_office))
        throw ErroValidacao(ESCRITORIO_SEM_CERTIFICADO);
    auto do_escritorio = carregar_certificado(carregar(do_office), do_office);
    return {std::move(do_escritorio.pfx), std::move(do_escritorio.senha), std::move(do_escritorio.info), true};
}

bool pode_emitir_e_baixar(const CadastroEmpresa& config, const utils::Empresa& empresa)
{
    if (!detalhe::usa_procuracao(config))
        return tem_certificado(empresa);
    const auto office = escritorio();
    return office && tem_certificado(utils::empresa_de(office->id));
}

} // namespace lumeva::config_empresa
