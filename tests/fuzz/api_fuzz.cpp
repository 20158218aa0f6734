// libFuzzer target for the national API's answers as the client reads them:
// the issuing answer, the DPS query, the NFS-e download (JSON bodies with
// gzip+Base64 payloads and the NFS-e XML inside), the rejection text and the
// payload decoder itself. The first byte picks the reader and the status;
// for the last mode the rest is an NFS-e XML that arrives packed as the
// server packs it. Failures must be one of the program's own errors, with a
// message in valid UTF-8 (it goes into the history).

#include "engine/cliente_https.hpp"
#include "engine/nfse_motor.hpp"

#include "foundation/erros.hpp"
#include "foundation/utils.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace motor = lumeva::nfse_motor;

void texto_valido(std::string_view texto)
{
    if (lumeva::utils::utf8_valido(texto) != texto)
        std::abort();
}

constexpr long STATUS[] = {200, 201, 400, 403, 404, 409, 500, 502};

void ler(unsigned modo, long status, std::string_view corpo)
{
    const motor::detail::RespostaHttp resposta{status, std::string(corpo)};
    switch (modo) {
    case 0: {
        const auto emitida = motor::detail::ler_resposta_envio(resposta);
        if (emitida.chave.empty())
            std::abort();
        break;
    }
    case 1:
        (void)motor::detail::ler_resposta_consulta_dps(resposta, "/dps/X");
        break;
    case 2:
        (void)motor::detail::ler_resposta_nfse(resposta, "/nfse/X");
        break;
    case 3:
        (void)motor::base64_gunzip(corpo, 1u << 20);
        break;
    case 4:
        texto_valido(motor::detail::descrever_erros(nlohmann::json::parse(corpo, nullptr, false), status, corpo));
        break;
    default: {
        const std::string envelope = nlohmann::json{{"nfseXmlGZipB64", motor::gzip_base64(corpo)}}.dump();
        (void)motor::detail::ler_resposta_envio({status, envelope});
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho)
{
    if (tamanho == 0)
        return 0;
    const unsigned modo = (dados[0] & 0x0F) % 6;
    const long status = STATUS[(dados[0] >> 4) % std::size(STATUS)];
    const std::string_view corpo(reinterpret_cast<const char*>(dados + 1), tamanho - 1);
    try {
        ler(modo, status, corpo);
    } catch (const lumeva::ErroValidacao& erro) {
        texto_valido(erro.what());
    } catch (const motor::ErroComunicacao& erro) {
        texto_valido(erro.what());
    } catch (const motor::ErroHttp& erro) {
        texto_valido(erro.what());
    }
    return 0;
}
