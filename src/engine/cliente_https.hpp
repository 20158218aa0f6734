#pragma once

// The HTTPS client of the national APIs: the company's A1 certificate as TLS
// client identity, the server always verified. A session keeps its connection
// between calls.

#include "foundation/servicos.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumeva::nfse_motor::detail {

struct LiberarCurl {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};

struct Sessao {
    std::unique_ptr<CURL, LiberarCurl> curl;
    std::unique_ptr<std::string> ca_adicional; // read by the TLS set-up callback; empty: none
};

struct RespostaHttp {
    long status = 0;
    std::string corpo;
};

// Fails with ErroValidacao before anything is sent when the PKCS#12 does not
// open or one of its certificates has expired.
Sessao sessao(std::string_view dados_pfx, std::string_view senha, const utils::Servicos& servicos);

// GET, or POST of a JSON body (never sent twice by the client on its own). A
// transport failure is an ErroHttp with status 0 whose message is the
// failure's kind, ": ", a sentence for the user and curl's code in parentheses.
RespostaHttp executar(Sessao& sessao, const std::string& url, std::optional<std::string_view> corpo_json,
                      std::chrono::milliseconds prazo);

} // namespace lumeva::nfse_motor::detail
