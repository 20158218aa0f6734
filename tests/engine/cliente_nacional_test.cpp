// The client kept for a batch: one connection for many calls, and a send that
// is never repeated behind the caller's back.

#include "comum.hpp"

#include "support/ambiente.hpp"
#include "support/pki.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumeva::teste {
namespace {

using namespace std::chrono_literals;

struct LiberarSsl {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
struct LiberarContextoSsl {
    void operator()(SSL_CTX* contexto) const noexcept { SSL_CTX_free(contexto); }
};

// A TLS server that answers its first request (404, connection kept) and, at
// every later one, drops the connection without a byte of answer: a server
// that fails while it works on a send. Every request line that arrives is kept,
// after the number of its connection.
class ServidorQueCai {
public:
    ServidorQueCai() : contexto_(SSL_CTX_new(TLS_server_method()))
    {
        const PkiTeste& pki = pki_compartilhada();
        if (!contexto_ || SSL_CTX_use_certificate(contexto_.get(), pki.servidor.cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(contexto_.get(), pki.servidor.chave.get()) != 1)
            throw std::runtime_error("ServidorQueCai: contexto TLS");
        escuta_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t tamanho = sizeof endereco;
        if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&endereco), tamanho) != 0 ||
            ::listen(escuta_, 8) != 0 || ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
            throw std::runtime_error("ServidorQueCai: porta");
        porta_ = ntohs(endereco.sin_port);
        thread_ = std::thread([this] { servir(); });
    }

    ~ServidorQueCai()
    {
        parar_ = true;
        thread_.join();
        ::close(escuta_);
    }

    ServidorQueCai(const ServidorQueCai&) = delete;
    ServidorQueCai& operator=(const ServidorQueCai&) = delete;

    int porta() const { return porta_; }
    std::vector<std::string> pedidos() const
    {
        const std::lock_guard trava(mutex_);
        return pedidos_;
    }

private:
    void servir()
    {
        while (!parar_) {
            pollfd espera{escuta_, POLLIN, 0};
            if (::poll(&espera, 1, 50) <= 0)
                continue;
            const int conexao = ::accept(escuta_, nullptr, nullptr);
            if (conexao < 0)
                continue;
            atender(conexao, ++conexoes_);
            ::close(conexao);
        }
    }

    void atender(int conexao, int numero)
    {
        const std::unique_ptr<SSL, LiberarSsl> ssl(SSL_new(contexto_.get()));
        SSL_set_fd(ssl.get(), conexao);
        if (SSL_accept(ssl.get()) != 1)
            return;
        for (;;) {
            const auto pedido = ler_pedido(ssl.get());
            if (!pedido)
                return;
            {
                const std::lock_guard trava(mutex_);
                pedidos_.push_back(std::to_string(numero) + " " + *pedido);
                if (pedidos_.size() > 1)
                    return; // dropped with no answer
            }
            const std::string corpo = R"({"erro":{"codigo":"E2220"}})";
            const std::string resposta = "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
            SSL_write(ssl.get(), resposta.data(), static_cast<int>(resposta.size()));
        }
    }

    // The request line, once the whole request (headers and body) is in.
    static std::optional<std::string> ler_pedido(SSL* ssl)
    {
        std::string dados;
        const auto ler = [&] {
            std::array<char, 4096> bloco{};
            const int lidos = SSL_read(ssl, bloco.data(), static_cast<int>(bloco.size()));
            if (lidos > 0)
                dados.append(bloco.data(), static_cast<std::size_t>(lidos));
            return lidos > 0;
        };
        std::size_t fim = 0;
        while ((fim = dados.find("\r\n\r\n")) == std::string::npos)
            if (!ler())
                return std::nullopt;
        std::string cabecalhos = dados.substr(0, fim);
        std::transform(cabecalhos.begin(), cabecalhos.end(), cabecalhos.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto campo = cabecalhos.find("content-length:");
        const std::size_t corpo = campo == std::string::npos ? 0 : std::stoul(cabecalhos.substr(campo + 15));
        while (dados.size() < fim + 4 + corpo)
            if (!ler())
                return std::nullopt;
        return dados.substr(0, dados.find("\r\n"));
    }

    std::unique_ptr<SSL_CTX, LiberarContextoSsl> contexto_;
    int escuta_ = -1;
    int porta_ = 0;
    std::atomic<bool> parar_{false};
    int conexoes_ = 0; // the server's thread only
    mutable std::mutex mutex_;
    std::vector<std::string> pedidos_;
    std::thread thread_;
};

// The connection kept from an earlier call drops after the DPS went out: the
// national system may have issued it. The client must report a communication
// failure (the batch then asks for the DPS), never send the DPS again itself:
// a second copy would be refused as a number in use and issued anew under the
// next number.
TEST(ClienteNacional, EnvioPerdidoNaConexaoMantidaNaoEReenviado)
{
    ServidorQueCai servidor;
    const PastaTemporaria pasta;
    const PkiTeste& pki = pki_compartilhada();
    utils::Servicos servicos = utils::servicos_padrao();
    servicos.sefin_homologacao = "https://127.0.0.1:" + std::to_string(servidor.porta()) + "/SefinNacional";
    servicos.ca_adicional = gravar_pem(pasta.caminho(), pki.ca, pki.servidor).ca;
    motor::ClienteNacional cliente(pki.pfx_empresa, SENHA_TESTE, servicos, {5s, 5s});

    EXPECT_EQ(cliente.consultar_dps("DPS_QUALQUER", false), std::nullopt);
    auto [dps, id] = motor::montar_xml_dps(empresa_simples(), nota_simples(), 11, false);
    const std::string xml =
        motor::serializar_xml(*motor::assinar_xml(std::move(dps), id, *pki.empresa.chave, *pki.empresa.cert));
    EXPECT_THROW(cliente.enviar_dps(xml, false), motor::ErroComunicacao);

    const auto pedidos = servidor.pedidos();
    ASSERT_EQ(pedidos.size(), 2u) << "o envio foi repetido pelo cliente";
    EXPECT_TRUE(pedidos[0].starts_with("1 GET /SefinNacional/dps/DPS_QUALQUER ")) << pedidos[0];
    EXPECT_TRUE(pedidos[1].starts_with("1 POST /SefinNacional/nfse "))
        << "a consulta e o envio usam a mesma conexão: " << pedidos[1];
}

} // namespace
} // namespace lumeva::teste

#endif
