/*
 * Runs a loopback HTTP server whose catch-all GET handler sends each request through atender.
 * Under a mutex shared with the test thread, atender logs the request and takes the next scripted
 * reply for its exact path, or answers 503 with "{}" when the path has no script. Tests script
 * paths with responder, point the code under test here with servicos(), then read pedidos(). The
 * constructor returns once the listener thread runs, and the destructor stops and joins it.
 */
#pragma once

// Fake CNPJ and postal-code services on 127.0.0.1: each path answers with the
// replies queued for it (the last one repeats), every request is recorded.

#include "foundation/servicos.hpp"

#include <httplib.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumeva::teste {

struct RespostaFalsa {
    int status = 200;
    std::string corpo;
};

struct PedidoRecebido {
    std::string caminho;
    std::string agente; // User-Agent, empty when absent
};

class ServicosFalsos {
public:
    ServicosFalsos()
    {
        // The ".*" pattern matches any path, so every GET ends here, always with the JSON content
        // type, the 503 fallback included.
        servidor_.Get(".*", [this](const httplib::Request& pedido, httplib::Response& resposta) {
            const auto falsa = atender(pedido);
            resposta.status = falsa.status;
            resposta.set_content(falsa.corpo, "application/json");
        });
        porta_ = servidor_.bind_to_any_port("127.0.0.1");
        linha_ = std::thread([this] { servidor_.listen_after_bind(); });
        // Polls every millisecond until the listener thread reports running, so the object is
        // never handed out before the server loop has started.
        while (!servidor_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ServicosFalsos()
    {
        // stop() has to come before join(), because listen_after_bind keeps the thread blocked
        // until the server is stopped.
        servidor_.stop();
        linha_.join();
    }
    ServicosFalsos(const ServicosFalsos&) = delete;
    ServicosFalsos& operator=(const ServicosFalsos&) = delete;

    void responder(const std::string& caminho, std::vector<RespostaFalsa> respostas)
    {
        const std::lock_guard trava(trava_);
        // Replaces the whole queue of the path; an empty vector leaves an empty queue, which
        // atender answers with 503.
        roteiro_[caminho] = std::deque<RespostaFalsa>(respostas.begin(), respostas.end());
    }
    void responder(const std::string& caminho, int status, std::string corpo)
    {
        responder(caminho, {RespostaFalsa{status, std::move(corpo)}});
    }

    std::vector<PedidoRecebido> pedidos() const
    {
        const std::lock_guard trava(trava_);
        return pedidos_;
    }
    std::vector<std::string> caminhos_pedidos() const
    {
        std::vector<std::string> caminhos;
        for (const auto& pedido : pedidos())
            caminhos.push_back(pedido.caminho);
        return caminhos;
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(porta_); }

    // Every CNPJ source and ViaCEP on this server, under their usual paths.
    utils::Servicos servicos() const
    {
        utils::Servicos servicos;
        servicos.brasilapi = base() + "/api/cnpj/v1/";
        servicos.receitaws = base() + "/v1/cnpj/";
        servicos.terceiro_cnpj_nome = "Terceira";
        servicos.terceiro_cnpj = base() + "/cnpj/";
        servicos.viacep = base() + "/ws/";
        return servicos;
    }

private:
    RespostaFalsa atender(const httplib::Request& pedido)
    {
        const std::lock_guard trava(trava_);
        // Logged before the lookup, so requests to unscripted paths also show up in pedidos().
        pedidos_.push_back({pedido.path, pedido.get_header_value("User-Agent")});
        const auto it = roteiro_.find(pedido.path);
        if (it == roteiro_.end() || it->second.empty())
            return {503, "{}"};
        auto resposta = it->second.front();
        // The front is popped only while more replies follow, so the last one repeats: a queue of
        // 500 then 200 answers 500, 200, 200 and so on.
        if (it->second.size() > 1)
            it->second.pop_front();
        return resposta;
    }

    httplib::Server servidor_;
    int porta_ = 0;
    std::thread linha_;
    // mutable so that the const pedidos() can lock it.
    mutable std::mutex trava_;
    std::map<std::string, std::deque<RespostaFalsa>> roteiro_;
    std::vector<PedidoRecebido> pedidos_;
};

// Addresses where nothing listens: every request fails to connect.
inline utils::Servicos servicos_sem_rede()
{
    utils::Servicos servicos;
    servicos.brasilapi = "http://127.0.0.1:1/api/cnpj/v1/";
    servicos.receitaws = "http://127.0.0.1:1/v1/cnpj/";
    servicos.terceiro_cnpj_nome = "Terceira";
    servicos.terceiro_cnpj = "http://127.0.0.1:1/cnpj/";
    servicos.viacep = "http://127.0.0.1:1/ws/";
    return servicos;
}

} // namespace lumeva::teste
