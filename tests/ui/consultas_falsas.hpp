#pragma once

// The public CNPJ and postal-code services faked on 127.0.0.1 beside the fake
// national API, both named in LUMEVA_SERVICOS, for window tests that issue.

#include "apoio_ui.hpp"

#include "fakes/sefin_falsa.hpp"

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace lumeva::teste {

// The public CNPJ and postal-code services on 127.0.0.1 (plain HTTP): each
// path answers its body, any other 503; every request is counted.
class ConsultasFalsas {
public:
    ConsultasFalsas()
    {
        servidor_.Get(".*", [this](const httplib::Request& pedido, httplib::Response& resposta) {
            const std::lock_guard trava(trava_);
            ++pedidos_[pedido.path];
            const auto corpo = corpos_.find(pedido.path);
            resposta.status = corpo == corpos_.end() ? 503 : 200;
            resposta.set_content(corpo == corpos_.end() ? "{}" : corpo->second, "application/json");
        });
        porta_ = servidor_.bind_to_any_port("127.0.0.1");
        linha_ = std::thread([this] { servidor_.listen_after_bind(); });
        while (!servidor_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ConsultasFalsas()
    {
        servidor_.stop();
        linha_.join();
    }
    ConsultasFalsas(const ConsultasFalsas&) = delete;
    ConsultasFalsas& operator=(const ConsultasFalsas&) = delete;

    void responder(const std::string& caminho, const std::string& corpo)
    {
        const std::lock_guard trava(trava_);
        corpos_[caminho] = corpo;
    }
    int pedidos_para(const std::string& caminho) const
    {
        const std::lock_guard trava(trava_);
        const auto contagem = pedidos_.find(caminho);
        return contagem == pedidos_.end() ? 0 : contagem->second;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(porta_); }

private:
    httplib::Server servidor_;
    int porta_ = 0;
    std::thread linha_;
    mutable std::mutex trava_;
    std::map<std::string, std::string> corpos_;
    std::map<std::string, int> pedidos_;
};

// The fake national API and the fake public lookups, both named in LUMEVA_SERVICOS.
struct Servicos {
    Servicos() : apontados(juntar()) {}

    utils::Servicos juntar() const
    {
        auto servicos = sefin.servicos();
        servicos.brasilapi = publicos.base() + "/api/cnpj/v1/";
        servicos.receitaws = publicos.base() + "/v1/cnpj/";
        servicos.terceiro_cnpj_nome = "Terceira";
        servicos.terceiro_cnpj = publicos.base() + "/cnpj/";
        servicos.viacep = publicos.base() + "/ws/";
        return servicos;
    }

    void responder(const std::string& caminho, const std::string& corpo) { publicos.responder(caminho, corpo); }
    int pedidos_para(const std::string& caminho) const { return publicos.pedidos_para(caminho); }

    SefinFalsa sefin;
    ConsultasFalsas publicos;
    ServicosApontados apontados;
};

} // namespace lumeva::teste
