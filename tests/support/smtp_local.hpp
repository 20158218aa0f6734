#pragma once

// The tests' mail server: Debian's aiosmtpd on 127.0.0.1 (tests/fakes/
// smtp_local.py) with STARTTLS (or TLS from the start) and AUTH, its
// certificate from the tests' CA; each message it takes is kept as a file,
// and read back with Python's own MIME parser. Also a port that takes the
// connection and never answers, and a closed one.

#include "support/pki.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumeva::teste {

inline constexpr std::string_view USUARIO_SMTP = "lumeva";
inline constexpr std::string_view SENHA_SMTP = "senha-smtp-ção";

struct OpcoesSmtp {
    bool ssl = false;          // TLS from the first byte (port 465 style)
    std::chrono::milliseconds demora{0}; // how long the server waits before its 250 to DATA
    bool outra_autoridade = false; // a server certificate the tests' CA did not sign
};

class ServidorSmtpLocal {
public:
    // Python with aiosmtpd is on this machine (not on Windows).
    static bool disponivel();

    explicit ServidorSmtpLocal(const std::filesystem::path& pasta, const OpcoesSmtp& opcoes = {});
    ~ServidorSmtpLocal();
    ServidorSmtpLocal(const ServidorSmtpLocal&) = delete;
    ServidorSmtpLocal& operator=(const ServidorSmtpLocal&) = delete;

    int porta() const { return porta_; }
    // The tests' CA, which the client trusts.
    const std::filesystem::path& ca() const { return ca_; }
    // The messages taken so far, in order (NNN.eml).
    std::vector<std::filesystem::path> recebidas() const;
    // Waits until at least `quantas` messages arrived; false after `prazo`.
    bool esperar(std::size_t quantas, std::chrono::milliseconds prazo) const;

private:
    std::filesystem::path mensagens_;
    std::filesystem::path ca_;
    int porta_ = 0;
    int processo_ = -1;
    int entrada_ = -1;
};

// One received message as Python's email package reads it: "assunto", "de",
// "para", "data", "data_valida", "message_id", "mime_version", "textos" and
// "anexos" (each "nome", "tipo" and "arquivo", its decoded bytes), "defeitos";
// plus "envelope" ("de", "para") as the server saw it.
nlohmann::json ler_mensagem(const std::filesystem::path& eml);

// A port on 127.0.0.1 that accepts connections and never says a word.
class PortaMuda {
public:
    PortaMuda();
    ~PortaMuda();
    PortaMuda(const PortaMuda&) = delete;
    PortaMuda& operator=(const PortaMuda&) = delete;
    int porta() const { return porta_; }

private:
    int socket_ = -1;
    int porta_ = 0;
};


} // namespace lumeva::teste
