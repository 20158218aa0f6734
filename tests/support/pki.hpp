#pragma once

// A throw-away public-key infrastructure made at test time with OpenSSL: a test
// CA, ICP-Brasil-like A1 certificates issued by it (e-CNPJ, e-CPF, expired), a
// server certificate for 127.0.0.1/localhost, PKCS#12 exports (modern and the
// legacy ciphers of Windows exports) and PEM files for a TLS server.
//
// Typical use for a mutual-TLS fake server:
//     const auto& pki = teste::pki_compartilhada();
//     const auto pem = teste::gravar_pem(pasta, pki.ca, pki.servidor);
//     httplib::SSLServer servidor(pem.cert.c_str(), pem.chave.c_str(), pem.ca.c_str());
//     // client side: pki.pfx_empresa with teste::SENHA_TESTE, trusting pem.ca

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeva::teste {

inline constexpr std::string_view CNPJ_TESTE = "11222333000181";
inline constexpr std::string_view CPF_TESTE = "52998224725";
inline constexpr std::string_view SENHA_TESTE = "Senha-de-teste-ção"; // non-ASCII on purpose

// A key and its certificate.
struct Identidade {
    std::shared_ptr<EVP_PKEY> chave;
    std::shared_ptr<X509> cert;

    std::string cert_pem() const;
    std::string chave_pem() const; // unencrypted PKCS#8
};

struct DadosCertificado {
    std::string cn;                      // subject CN; none when empty
    std::optional<std::string> cnpj_san; // SAN otherName 2.16.76.1.3.3 (OCTET STRING)
    bool outros_icp = false;             // also otherNames 2.16.76.1.3.4 / 3.2 (responsible person)
    std::vector<std::string> dns;        // SAN dNSName entries
    std::vector<std::string> ips;        // SAN iPAddress entries (IPv4 text)
    long dias_de_validade = 365;         // notAfter = now + days; negative gives an expired certificate
    bool servidor = false;               // extended key usage serverAuth instead of clientAuth
    bool chave_propria = false;          // a fresh RSA key; otherwise the CA's shared leaf key (fast)
};

class AutoridadeTeste {
public:
    explicit AutoridadeTeste(std::string_view nome = "Lumeva AC de Teste");

    const Identidade& identidade() const { return raiz_; }
    std::string cert_pem() const { return raiz_.cert_pem(); }

    Identidade emitir(const DadosCertificado& dados) const;

    // CN is the bare name; the CNPJ only in the SAN otherName (with the responsible
    // person's ICP entries before it, as real e-CNPJs have).
    Identidade e_cnpj(std::string_view titular = "EMPRESA DE TESTE LTDA", std::string_view cnpj = CNPJ_TESTE) const;
    // No SAN: CN "TITULAR:CNPJ".
    Identidade e_cnpj_no_cn(std::string_view titular = "EMPRESA DE TESTE LTDA",
                            std::string_view cnpj = CNPJ_TESTE) const;
    // CN "TITULAR:CPF", no CNPJ anywhere.
    Identidade e_cpf(std::string_view titular = "FULANO DE TAL", std::string_view cpf = CPF_TESTE) const;
    // An e-CNPJ whose notAfter passed yesterday.
    Identidade vencido(std::string_view titular = "EMPRESA VENCIDA LTDA", std::string_view cnpj = CNPJ_TESTE) const;
    // Server certificate for localhost and 127.0.0.1.
    Identidade servidor_local() const;

private:
    Identidade raiz_;
    std::shared_ptr<EVP_PKEY> chave_das_folhas_; // RSA keys take long to make: leaves share one
};

enum class CifraPkcs12 {
    moderna,         // AES-256-CBC with PBKDF2, SHA-256 MAC (OpenSSL 3 default)
    legado_rc2_3des, // certificates RC2-40, key 3DES, SHA-1 MAC (older Windows exports)
    legado_3des,     // certificates and key 3DES, SHA-1 MAC (Windows "TripleDES-SHA1")
};

// PKCS#12 bytes of key + certificate (and the CA certificate as chain when given).
// Legacy ciphers are made in a private OpenSSL context, so they never load the
// legacy provider into the default one the code under test uses.
std::string pkcs12(const Identidade& titular, std::string_view senha, CifraPkcs12 cifra = CifraPkcs12::moderna,
                   const Identidade* cadeia = nullptr);
// PKCS#12 holding only the certificate.
std::string pkcs12_sem_chave(const Identidade& titular, std::string_view senha);

struct ArquivosPem {
    std::filesystem::path ca;
    std::filesystem::path cert;
    std::filesystem::path chave;
};
// Writes <nome>.crt, <nome>.key and ca.crt into `pasta` (created when missing).
ArquivosPem gravar_pem(const std::filesystem::path& pasta, const AutoridadeTeste& ca, const Identidade& id,
                       std::string_view nome = "servidor");

// One CA with its usual certificates, made once per test process (RSA keys are slow).
struct PkiTeste {
    AutoridadeTeste ca;
    Identidade servidor;     // localhost / 127.0.0.1
    Identidade empresa;      // e-CNPJ of CNPJ_TESTE (SAN otherName)
    std::string pfx_empresa; // `empresa` + chain as PKCS#12 (modern) with SENHA_TESTE
};
const PkiTeste& pki_compartilhada();

} // namespace lumeva::teste
