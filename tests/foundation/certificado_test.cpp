/*
 * Tests the certificate side of config_empresa. ler_certificado turns a PKCS#12 blob and a
 * password into a holder, CNPJ, person flag, expiry flag, validity, certificate and key.
 * proteger_senha and recuperar_senha wrap a password into base64 tied to the current user.
 * instalar_certificado, carregar_certificado and certificado_para store a company's certificate
 * and fetch it back, also through an office when the company is reached by procuração.
 * Certificates come from the CA of the shared test PKI and are packed by teste::pkcs12 with a
 * chosen password and cipher. Tests that touch disk build an AmbienteIsolado, and failures are
 * checked by their exact user-facing message through mensagem_de.
 */
#include "foundation/config_empresa.hpp"
#include "support/ambiente.hpp"
#include "support/pki.hpp"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <functional>
#include <regex>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace lumeva {
namespace {

using namespace config_empresa;
using teste::AmbienteIsolado;
using teste::CifraPkcs12;
using teste::SENHA_TESTE;

// The single phrase that every failed open produces. The tests below expect it for a wrong
// password, for text that is not PKCS#12 and for empty input alike.
const std::string SENHA_INCORRETA = "Senha do certificado incorreta (ou arquivo não é um certificado A1 .pfx/.p12).";
// What recuperar_senha raises, as std::runtime_error, for each failure to unprotect below: a
// missing key, another user's key, bad base64, a truncated value or an altered value.
const std::string FALHA_PROTECAO = "Não consegui (des)criptografar a senha do certificado neste usuário do Windows.";

// The message of the failure `acao` raises, or "" when it raises none.
template <class Erro = std::exception> std::string mensagem_de(const std::function<void()>& acao)
{
    // Only Erro and its subclasses are caught here. Any other exception propagates out of the
    // helper, and the test reports it as thrown.
    try {
        acao();
    } catch (const Erro& erro) {
        return erro.what();
    }
    // An empty result means acao returned normally, so a test that expects a message fails by
    // comparing it against "".
    return {};
}

// The CA of the shared PKI from pki_compartilhada. Every certificate built in this file, other
// than the ready-made company one, is issued by it.
const teste::AutoridadeTeste& ca()
{
    return teste::pki_compartilhada().ca;
}

// Issues a certificate that has only a CN and, optionally, a raw SAN text. This covers cases the
// ca() shortcuts don't produce, such as a lower-case, punctuated SAN or a SAN with trailing text.
teste::Identidade emitido(std::string cn, std::optional<std::string> cnpj_san = std::nullopt)
{
    teste::DadosCertificado dados;
    dados.cn = std::move(cn);
    dados.cnpj_san = std::move(cnpj_san);
    return ca().emitir(dados);
}

// ------------------------------------------------------------------ reading

TEST(LerCertificado, ExtraiTitularCnpjEValidade)
{
    // Holds the expected holder, the expected CNPJ (empty when none is found), the person flag and
    // the expiry flag for one issued identity.
    struct Caso {
        std::string nome;
        teste::Identidade id;
        std::string titular;
        std::string cnpj;
        bool pessoa_fisica;
        bool vencido;
    };
    // Worked examples: the SAN "12.abc.345/01de-35" must come out as "12ABC34501DE35", with
    // punctuation dropped and letters upper-cased. A SAN with " X" after its CNPJ still yields the
    // 14 characters. A certificate with no CN gives an empty holder and no CNPJ.
    const std::vector<Caso> casos{
        {"CNPJ só no SAN", teste::pki_compartilhada().empresa, "EMPRESA DE TESTE LTDA", "11222333000181", false, false},
        {"CNPJ só no CN", ca().e_cnpj_no_cn("ACME LTDA", "45997418000153"), "ACME LTDA:45997418000153",
         "45997418000153", false, false},
        {"e-CPF", ca().e_cpf(), "FULANO DE TAL:52998224725", "", true, false},
        {"vencido", ca().vencido(), "EMPRESA VENCIDA LTDA:11222333000181", "11222333000181", false, true},
        {"sem CN", ca().emitir({}), "", "", false, false},
        {"CNPJ alfanumérico no SAN", ca().e_cnpj("NOVA LTDA", "12ABC34501DE35"), "NOVA LTDA", "12ABC34501DE35", false,
         false},
        {"SAN em minúsculas e pontuado", emitido("NOVA LTDA", "12.abc.345/01de-35"), "NOVA LTDA", "12ABC34501DE35",
         false, false},
        {"SAN com letra depois do CNPJ", emitido("NOVA LTDA", "11222333000181 X"), "NOVA LTDA", "11222333000181", false,
         false},
        {"CNPJ alfanumérico só no CN", ca().e_cnpj_no_cn("NOVA LTDA", "12ABC34501DE35"), "NOVA LTDA:12ABC34501DE35",
         "12ABC34501DE35", false, false},
        // With letters the CN must end in one valid CNPJ: a long word of the name is no CNPJ.
        {"CN com dígito errado", emitido("NOVA LTDA:12ABC34501DE36"), "NOVA LTDA:12ABC34501DE36", "", false, false},
        {"CN terminado em palavra longa", emitido("SERVICOS DESENVOLVIMENTOS"), "SERVICOS DESENVOLVIMENTOS", "", false,
         false},
    };
    for (const auto& caso : casos) {
        // Each case is packed with the same test password and read back. The returned certificate
        // and key must be the very ones issued: X509_cmp returns 0 and EVP_PKEY_eq returns 1 when
        // they are equal.
        const auto info = ler_certificado(teste::pkcs12(caso.id, SENHA_TESTE), SENHA_TESTE);
        EXPECT_EQ(info.titular, caso.titular) << caso.nome;
        EXPECT_EQ(info.cnpj, caso.cnpj) << caso.nome;
        EXPECT_EQ(info.pessoa_fisica, caso.pessoa_fisica) << caso.nome;
        EXPECT_EQ(info.vencido, caso.vencido) << caso.nome;
        EXPECT_EQ(X509_cmp(info.cert.get(), caso.id.cert.get()), 0) << caso.nome;
        EXPECT_EQ(EVP_PKEY_eq(info.chave.get(), caso.id.chave.get()), 1) << caso.nome;
    }
}

TEST(LerCertificado, ValidadeEOFimDoCertificadoEmUtc)
{
    const auto info = ler_certificado(teste::pki_compartilhada().pfx_empresa, SENHA_TESTE);
    // The shared company certificate must expire about a year from now. The check allows five
    // minutes of slack and casts to whole seconds before subtracting.
    const auto esperado = std::chrono::system_clock::now() + std::chrono::days(365);
    EXPECT_LT(std::chrono::abs(info.validade - std::chrono::time_point_cast<std::chrono::seconds>(esperado)),
              std::chrono::minutes(5));
}

TEST(LerCertificado, CnpjDoSanValeMaisQueOCnDaPessoa)
{
    teste::DadosCertificado dados;
    // The CN ends in an 11-digit number, shaped like the e-CPF case above, but the SAN carries a
    // CNPJ. The SAN wins, so cnpj is the SAN's value and the certificate is not treated as a
    // person's.
    dados.cn = "EMPRESA:52998224725";
    dados.cnpj_san = "45997418000153";
    const auto info = ler_certificado(teste::pkcs12(ca().emitir(dados), "x"), "x");
    EXPECT_EQ(info.cnpj, "45997418000153");
    EXPECT_FALSE(info.pessoa_fisica);

    // A SAN too short to be a CNPJ is ignored. That leaves the CN's trailing number to decide, so
    // the certificate counts as a person's even with spaces after that number.
    dados.cn = "NOME:52998224725  ";
    dados.cnpj_san = "123"; // too few digits: no CNPJ from the SAN
    const auto curto = ler_certificado(teste::pkcs12(ca().emitir(dados), "x"), "x");
    EXPECT_EQ(curto.cnpj, "");
    EXPECT_TRUE(curto.pessoa_fisica) << "whitespace after the CPF is allowed";
}

TEST(LerCertificado, ArquivosLegadosDoWindowsAbrem)
{
    const auto& empresa = teste::pki_compartilhada().empresa;
    // Both older PKCS#12 encryption schemes must still open and give the company's CNPJ. The CA's
    // identity is passed in and packed alongside.
    for (const auto cifra : {CifraPkcs12::legado_rc2_3des, CifraPkcs12::legado_3des}) {
        const auto info = ler_certificado(teste::pkcs12(empresa, SENHA_TESTE, cifra, &ca().identidade()), SENHA_TESTE);
        EXPECT_EQ(info.cnpj, "11222333000181");
    }
}

TEST(LerCertificado, SenhaVaziaEUmaSenhaComoOutra)
{
    // Packed with an empty password. Opening with "" succeeds, and any non-empty password gets the
    // same rejection as a wrong one.
    const auto pfx = teste::pkcs12(teste::pki_compartilhada().empresa, "");
    EXPECT_EQ(ler_certificado(pfx, "").cnpj, "11222333000181");
    EXPECT_EQ(mensagem_de<ErroValidacao>([&] { ler_certificado(pfx, "x"); }), SENHA_INCORRETA);
}

TEST(LerCertificado, FalhasTrazemAFraseDoUsuario)
{
    const auto& pki = teste::pki_compartilhada();
    EXPECT_EQ(mensagem_de<ErroValidacao>([&] { ler_certificado(pki.pfx_empresa, "errada"); }), SENHA_INCORRETA);
    // The same password in another encoding is another password.
    EXPECT_EQ(mensagem_de<ErroValidacao>([&] { ler_certificado(pki.pfx_empresa, "Senha-de-teste-cao"); }),
              SENHA_INCORRETA);
    // Arbitrary text and an empty blob are not told apart from a wrong password: both give the
    // same phrase.
    EXPECT_EQ(mensagem_de<ErroValidacao>([&] { ler_certificado("não é PKCS#12", ""); }), SENHA_INCORRETA);
    EXPECT_EQ(mensagem_de<ErroValidacao>([&] { ler_certificado("", ""); }), SENHA_INCORRETA);
    // A PKCS#12 that has a certificate but no private key is the one open failure here with a
    // message of its own.
    EXPECT_EQ(mensagem_de<ErroValidacao>([&] { ler_certificado(teste::pkcs12_sem_chave(pki.empresa, "x"), "x"); }),
              "O arquivo não contém certificado com chave privada.");
}

// ------------------------------------------------------------------ protected password

TEST(SenhaProtegida, IdaEVoltaEmBase64SemASenhaAClaro)
{
    // On systems other than Windows the key is written under this environment's configuration
    // folder, so each test protects with a key of its own.
    AmbienteIsolado ambiente;
    const std::string senha(SENHA_TESTE);
    const auto protegida = proteger_senha(senha);
    // The output uses the standard base64 alphabet with at most two '=' pads, and the length check
    // confirms it is padded to a multiple of four.
    EXPECT_TRUE(std::regex_match(protegida, std::regex("^[A-Za-z0-9+/]+={0,2}$"))) << protegida;
    EXPECT_EQ(protegida.size() % 4, 0u);
    EXPECT_EQ(protegida.find(senha), std::string::npos);
    // Because output differs on every call, tests check a protected value only by recovering it,
    // never by comparing protected strings.
    EXPECT_NE(proteger_senha(senha), protegida) << "a fresh nonce every time";
    EXPECT_EQ(recuperar_senha(protegida), senha);

#ifndef _WIN32
    // The key lives in the user's configuration folder, private, outside the
    // data folder (Windows keeps DPAPI's keys itself).
    const auto chave = ambiente.configuracao() / "lumeva" / "chave_senha_certificado.bin";
    struct stat estado {};
    // After a single protect call the key file must exist, be readable and writable by its owner
    // only (mode 0600) and hold exactly 32 bytes.
    ASSERT_EQ(::stat(chave.c_str(), &estado), 0);
    EXPECT_EQ(estado.st_mode & 0777, 0600u);
    EXPECT_EQ(std::filesystem::file_size(chave), 32u);
#endif
}

TEST(SenhaProtegida, SenhaVaziaTambemEProtegida)
{
    AmbienteIsolado ambiente;
    // Even the empty password yields a non-empty protected value. That keeps "" free for a record
    // with no password stored.
    const auto protegida = proteger_senha("");
    EXPECT_FALSE(protegida.empty());
    EXPECT_EQ(recuperar_senha(protegida), "");
}

TEST(SenhaProtegida, ValorVazioDaTextoVazioSemCriarChave)
{
    AmbienteIsolado ambiente;
    EXPECT_EQ(recuperar_senha(""), "");
    // Recovering "" must not create a key as a side effect, so not even the configuration folder
    // may appear.
    EXPECT_FALSE(std::filesystem::exists(ambiente.configuracao()));
}

TEST(SenhaProtegida, OutroUsuarioOuValorDanificadoNaoAbre)
{
    AmbienteIsolado ambiente;
    const auto protegida = proteger_senha("segredo");
#ifndef _WIN32 // DPAPI binds to the Windows account, which a test cannot switch
    {
        // Pointing XDG_CONFIG_HOME at an empty temporary folder stands in for another user inside
        // this block. First no key exists there, then a different key is created, and neither
        // opens a value protected with the first key.
        teste::PastaTemporaria outro_usuario;
        teste::VariavelTemporaria xdg("XDG_CONFIG_HOME", outro_usuario.caminho().string());
        EXPECT_EQ(mensagem_de<std::runtime_error>([&] { recuperar_senha(protegida); }), FALHA_PROTECAO)
            << "no key at all";
        proteger_senha("outra"); // now this user has a key of its own
        EXPECT_EQ(mensagem_de<std::runtime_error>([&] { recuperar_senha(protegida); }), FALHA_PROTECAO);
    }
#endif
    // Text that is not base64, a short valid base64 string, and the value with its first four
    // characters cut off all fail the same way.
    for (const auto& valor : {std::string("não é base64"), std::string("QUJD"), protegida.substr(4)})
        EXPECT_EQ(mensagem_de<std::runtime_error>([&] { recuperar_senha(valor); }), FALHA_PROTECAO) << valor;
    // The original value still recovers, so the failed attempts above did not replace or damage
    // the key.
    EXPECT_EQ(recuperar_senha(protegida), "segredo");

    // The tampering check comes last because it is skipped when sob_wine() is true. By then every
    // check above has already run.
    if (teste::sob_wine())
        GTEST_SKIP() << "o DPAPI do wine não confere a integridade do valor protegido; o do Windows confere";
    auto adulterada = protegida;
    // Swaps the middle character between 'A' and 'B'. The value stays decodable base64, so only an
    // integrity check can reject it.
    adulterada[adulterada.size() / 2] = adulterada[adulterada.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(mensagem_de<std::runtime_error>([&] { recuperar_senha(adulterada); }), FALHA_PROTECAO) << adulterada;
}

#ifndef _WIN32 // the key file of the other systems; Windows keeps DPAPI's keys itself
TEST(SenhaProtegida, VariasThreadsCriandoAChaveAoMesmoTempoUsamAMesma)
{
    AmbienteIsolado ambiente;
    // Six threads protect different passwords at once in a fresh environment, so all of them race
    // to create the key. Each value must then recover with the single key left in the folder.
    std::vector<std::string> protegidas(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < protegidas.size(); ++i)
        threads.emplace_back([&, i] { protegidas[i] = proteger_senha("senha " + std::to_string(i)); });
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < protegidas.size(); ++i)
        EXPECT_EQ(recuperar_senha(protegidas[i]), "senha " + std::to_string(i));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ambiente.configuracao() / "lumeva"),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary key file left behind";
}
#endif

// ------------------------------------------------------------------ installed certificates

class CertificadoInstalado : public ::testing::Test {
protected:
    AmbienteIsolado ambiente;

    // Writes pfx under the environment root, outside the data folder, so installing has to copy it
    // in. The default name contains a space and uses the .p12 extension.
    std::filesystem::path gravar_pfx(const std::string& pfx, const std::string& nome = "meu certificado.p12")
    {
        const auto caminho = ambiente.raiz() / nome;
        teste::escrever_arquivo(caminho, pfx);
        return caminho;
    }

    // Installs `pfx` for company `ident`, leaving the active company as it was.
    void instalar_em(const std::string& ident, const std::string& pfx, const std::string& senha)
    {
        // Records the active company first and reactivates it afterwards. This lets a test fill
        // another company's certificate without moving off the company it works with.
        const auto ativa = utils::id_empresa_ativa();
        ativar(ident);
        auto config = carregar(lumeva::teste::empresa_ativa());
        instalar_certificado(gravar_pfx(pfx), senha, config, lumeva::teste::empresa_ativa());
        ativar(ativa);
    }
};

TEST_F(CertificadoInstalado, InstalarCopiaOArquivoEGuardaASenhaProtegida)
{
    const auto& pki = teste::pki_compartilhada();
    auto config = carregar(lumeva::teste::empresa_ativa());
    // razao_social is set only in this in-memory copy. The saved record checked below shows that
    // installing saves nothing but the protected password.
    config["razao_social"] = "EMPRESA";
    const auto info = instalar_certificado(gravar_pfx(pki.pfx_empresa), SENHA_TESTE, config, lumeva::teste::empresa_ativa());
    EXPECT_EQ(info.cnpj, "11222333000181");
    // The file is copied byte for byte to certificado.pfx in the active company's data folder,
    // whatever name the source had.
    EXPECT_EQ(teste::ler_arquivo(caminho_certificado(lumeva::teste::empresa_ativa())), pki.pfx_empresa);
    EXPECT_EQ(caminho_certificado(lumeva::teste::empresa_ativa()), ambiente.dados() / "empresas" / "empresa_1" / "certificado.pfx");
    EXPECT_TRUE(tem_certificado(lumeva::teste::empresa_ativa()));

    const auto gravado = carregar(lumeva::teste::empresa_ativa());
    EXPECT_EQ(gravado["razao_social"], "") << "only the password is stored: the other fields are their owners'";
    // The protected password saved to disk equals the one left in config, so installing also
    // updates the caller's copy.
    EXPECT_EQ(gravado["senha_cert_protegida"], config["senha_cert_protegida"]);
    // The password never appears in clear text in empresa.json.
    EXPECT_EQ(teste::ler_arquivo(ambiente.dados() / "empresas" / "empresa_1" / "empresa.json").find(SENHA_TESTE),
              std::string::npos);

    // carregar_certificado reads the copied file and unprotects the stored password, giving back
    // the blob, the clear password and the parsed info.
    const auto carregado = carregar_certificado(gravado, lumeva::teste::empresa_ativa());
    EXPECT_EQ(carregado.pfx, pki.pfx_empresa);
    EXPECT_EQ(carregado.senha, SENHA_TESTE);
    EXPECT_EQ(carregado.info.titular, "EMPRESA DE TESTE LTDA");
}

TEST_F(CertificadoInstalado, SenhaErradaNaoCopiaNemGuardaNada)
{
    const auto& pki = teste::pki_compartilhada();
    // A good certificate is installed first so there is something to lose. A failed install must
    // leave the config copy, the saved record and the installed file exactly as they were.
    instalar_em("empresa_1", pki.pfx_empresa, std::string(SENHA_TESTE));
    auto config = carregar(lumeva::teste::empresa_ativa());
    const auto antes = config;
    const auto outro = teste::pkcs12(ca().e_cpf(), "outra");
    EXPECT_EQ(mensagem_de<ErroValidacao>([&] { instalar_certificado(gravar_pfx(outro), "errada", config, lumeva::teste::empresa_ativa()); }),
              SENHA_INCORRETA);
    EXPECT_EQ(config, antes);
    EXPECT_EQ(teste::ler_arquivo(caminho_certificado(lumeva::teste::empresa_ativa())), pki.pfx_empresa);
    EXPECT_EQ(carregar(lumeva::teste::empresa_ativa()), antes);
}

TEST_F(CertificadoInstalado, VencidoECpfSaoInstaladosMesmoAssim)
{
    auto config = carregar(lumeva::teste::empresa_ativa());
    // Expired and e-CPF certificates are accepted. Installing returns the info with the matching
    // flag set instead of refusing.
    EXPECT_TRUE(instalar_certificado(gravar_pfx(teste::pkcs12(ca().vencido(), "")), "", config, lumeva::teste::empresa_ativa()).vencido);
    EXPECT_TRUE(instalar_certificado(gravar_pfx(teste::pkcs12(ca().e_cpf(), "")), "", config, lumeva::teste::empresa_ativa()).pessoa_fisica);
    // Even with an empty certificate password, the record ends up holding a non-empty protected
    // value.
    EXPECT_FALSE(carregar(lumeva::teste::empresa_ativa())["senha_cert_protegida"].get<std::string>().empty());
}

TEST_F(CertificadoInstalado, SemCertificadoOuSenhaGuardadaVazia)
{
    // With no certificado.pfx, loading fails with the message that points the user to 'Minha
    // empresa', and pode_emitir_e_baixar reports false.
    EXPECT_EQ(mensagem_de<ErroValidacao>([] { carregar_certificado(carregar(lumeva::teste::empresa_ativa()), lumeva::teste::empresa_ativa()); }),
              "Nenhum certificado instalado. Vá em 'Minha empresa' e selecione o certificado A1.");
    EXPECT_FALSE(pode_emitir_e_baixar(carregar(lumeva::teste::empresa_ativa()), lumeva::teste::empresa_ativa()));

    // An empty stored password opens the file with an empty password.
    teste::escrever_arquivo(caminho_certificado(lumeva::teste::empresa_ativa()), teste::pkcs12(teste::pki_compartilhada().empresa, ""));
    // The file is written directly, without instalar_certificado, so the record keeps the
    // protected-password field that carregar gives.
    EXPECT_EQ(carregar_certificado(carregar(lumeva::teste::empresa_ativa()), lumeva::teste::empresa_ativa()).senha, "");
    EXPECT_TRUE(pode_emitir_e_baixar(carregar(lumeva::teste::empresa_ativa()), lumeva::teste::empresa_ativa()));
}

TEST_F(CertificadoInstalado, ProcuracaoUsaOCertificadoDoEscritorio)
{
    const auto& pki = teste::pki_compartilhada();
    // Company 1 is a client reached by procuração and has no certificate. Until an office is
    // registered, certificado_para fails with the message about the missing office.
    salvar({{"cnpj", "45997418000153"}, {"tipo", "empresa"}, {"acesso", "procuracao"}}, utils::empresa_de("empresa_1"));
    ativar("empresa_1");
    const auto cliente = carregar(utils::empresa_de("empresa_1"));
    EXPECT_FALSE(pode_emitir_e_baixar(cliente, utils::empresa_de("empresa_1")));
    EXPECT_EQ(mensagem_de<ErroValidacao>([&] { certificado_para(cliente, utils::empresa_de("empresa_1")); }),
              "A empresa está marcada como 'Procuração', mas não há escritório cadastrado. Cadastre o escritório "
              "(tipo 'Escritório de contabilidade', com o e-CNPJ dele).");

    // Registering company 2 as an office moves the failure on to the office's missing certificate.
    salvar({{"cnpj", "11222333000181"}, {"tipo", "escritorio"}}, utils::empresa_de("empresa_2"));
    EXPECT_EQ(mensagem_de<ErroValidacao>([&] { certificado_para(cliente, utils::empresa_de("empresa_1")); }),
              "O escritório cadastrado ainda não tem certificado. Selecione o e-CNPJ dele no cadastro do escritório.");

    // Once the office has its certificate, the client can issue. certificado_para returns the
    // office's blob, password and CNPJ, marked via_escritorio.
    instalar_em("empresa_2", pki.pfx_empresa, std::string(SENHA_TESTE));
    EXPECT_TRUE(pode_emitir_e_baixar(cliente, utils::empresa_de("empresa_1"))) << "the client never had a certificate of its own";
    const auto usado = certificado_para(cliente, utils::empresa_de("empresa_1"));
    EXPECT_TRUE(usado.via_escritorio);
    EXPECT_EQ(usado.senha, SENHA_TESTE) << "unprotected from the office's own record";
    EXPECT_EQ(usado.info.cnpj, "11222333000181");
    EXPECT_EQ(usado.pfx, pki.pfx_empresa);
}

TEST_F(CertificadoInstalado, EscritorioMarcadoComoProcuracaoUsaOProprio)
{
    // An office that is itself marked procuracao does not look for another office. It uses its own
    // installed certificate, so via_escritorio stays false.
    const auto proprio = teste::pkcs12(ca().e_cnpj_no_cn("CONTABIL", "45997418000153"), "abc");
    instalar_em("empresa_3", proprio, "abc");
    auto config = carregar(utils::empresa_de("empresa_3"));
    // The type and access mode are set after installing, so the certificate already sits in this
    // company's own folder.
    config["tipo"] = "escritorio";
    config["acesso"] = "procuracao";
    salvar(config, utils::empresa_de("empresa_3"));
    const auto usado = certificado_para(config, utils::empresa_de("empresa_3"));
    EXPECT_FALSE(usado.via_escritorio);
    EXPECT_EQ(usado.info.cnpj, "45997418000153");
    EXPECT_TRUE(pode_emitir_e_baixar(config, utils::empresa_de("empresa_3")));
}

} // namespace
} // namespace lumeva
