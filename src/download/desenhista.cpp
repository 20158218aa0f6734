#include "download/desenhista.hpp"

#include "danfse/gerar_pdf_danfse.hpp"

#include <algorithm>

namespace lumeva::baixar_xml::detail {

Desenhista::Desenhista(unsigned trabalhadores)
{
    const unsigned quantos = trabalhadores != 0 ? trabalhadores : std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < quantos; ++i)
        trabalhadores_.emplace_back([this] { trabalhar(); });
}

Desenhista::~Desenhista()
{
    {
        const std::lock_guard trava(mutex_);
        encerrando_ = true;
    }
    tem_pedido_.notify_all();
    for (std::thread& trabalhador : trabalhadores_)
        trabalhador.join();
}

void Desenhista::pedir(const std::filesystem::path& xml, const std::filesystem::path& pdf)
{
    {
        const std::lock_guard trava(mutex_);
        em_uso_.insert(xml);
        em_uso_.insert(pdf);
        fila_.push_back({xml, pdf});
    }
    tem_pedido_.notify_one();
}

void Desenhista::esperar_por(const std::filesystem::path& caminho)
{
    std::unique_lock trava(mutex_);
    terminou_um_.wait(trava, [&] { return !em_uso_.contains(caminho); });
}

int Desenhista::concluir()
{
    std::unique_lock trava(mutex_);
    terminou_um_.wait(trava, [&] { return em_uso_.empty(); });
    return falhas_;
}

void Desenhista::trabalhar()
{
    for (;;) {
        Pedido pedido;
        {
            std::unique_lock trava(mutex_);
            tem_pedido_.wait(trava, [&] { return encerrando_ || !fila_.empty(); });
            if (fila_.empty())
                return; // closing, and nothing left to draw
            pedido = std::move(fila_.front());
            fila_.pop_front();
        }
        bool desenhado = true;
        try {
            gerar_pdf_danfse::gerar_pdf(pedido.xml, pedido.pdf);
        } catch (...) {
            desenhado = false; // only counted: the XML stays saved
        }
        {
            const std::lock_guard trava(mutex_);
            em_uso_.erase(em_uso_.find(pedido.xml));
            em_uso_.erase(em_uso_.find(pedido.pdf));
            if (!desenhado)
                ++falhas_;
        }
        terminou_um_.notify_all();
    }
}

} // namespace lumeva::baixar_xml::detail
