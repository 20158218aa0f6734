// Building, signing and serialising one DPS; and wrapping it for the API.

#include "engine/nfse_motor.hpp"
#include "support/amostras.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace {

namespace motor = lumeva::nfse_motor;
using json = nlohmann::ordered_json;

// A throw-away RSA-2048 key and self-signed certificate: signing cost is what
// matters here, not the chain.
struct Assinante {
    std::shared_ptr<EVP_PKEY> chave;
    std::shared_ptr<X509> cert;
};

Assinante assinante()
{
    Assinante a;
    a.chave.reset(EVP_RSA_gen(2048), EVP_PKEY_free);
    a.cert.reset(X509_new(), X509_free);
    X509_set_version(a.cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(a.cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(a.cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(a.cert.get()), 86400L * 365);
    X509_set_pubkey(a.cert.get(), a.chave.get());
    X509_NAME* nome = X509_get_subject_name(a.cert.get());
    X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("EMPRESA:11222333000181"), -1, -1, 0);
    X509_set_issuer_name(a.cert.get(), nome);
    X509_sign(a.cert.get(), a.chave.get(), EVP_sha256());
    return a;
}

// A Lucro Presumido note with federal withholdings, the largest DPS the program writes.
const json EMPRESA = lumeva::teste::empresa_presumido();
const json NOTA = [] {
    auto nota = lumeva::teste::nota_presumido();
    nota.update({{"valor", 15000.0},
                 {"csrf_retido", true},
                 {"v_pis", 97.5},
                 {"v_cofins", 450.0},
                 {"v_ret_csll", 697.5},
                 {"v_ret_irrf", 225.0}});
    return nota;
}();

void BM_MontarAssinarSerializar(benchmark::State& estado)
{
    const Assinante a = assinante();
    long long ndps = 1;
    for (auto _ : estado) {
        auto [dps, id] = motor::montar_xml_dps(EMPRESA, NOTA, ndps++, false);
        const motor::DocumentoXml assinado = motor::assinar_xml(std::move(dps), id, *a.chave, *a.cert);
        benchmark::DoNotOptimize(motor::serializar_xml(*assinado));
    }
}
BENCHMARK(BM_MontarAssinarSerializar)->Unit(benchmark::kMicrosecond);

void BM_MontarSemAssinar(benchmark::State& estado)
{
    for (auto _ : estado) {
        auto [dps, id] = motor::montar_xml_dps(EMPRESA, NOTA, 1, false);
        benchmark::DoNotOptimize(motor::serializar_xml(*dps));
    }
}
BENCHMARK(BM_MontarSemAssinar)->Unit(benchmark::kMicrosecond);

void BM_GzipBase64DoCorpo(benchmark::State& estado)
{
    const Assinante a = assinante();
    auto [dps, id] = motor::montar_xml_dps(EMPRESA, NOTA, 1, false);
    const std::string xml = motor::serializar_xml(*motor::assinar_xml(std::move(dps), id, *a.chave, *a.cert));
    for (auto _ : estado)
        benchmark::DoNotOptimize(motor::gzip_base64(xml));
    estado.SetBytesProcessed(static_cast<int64_t>(estado.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_GzipBase64DoCorpo)->Unit(benchmark::kMicrosecond);

} // namespace
