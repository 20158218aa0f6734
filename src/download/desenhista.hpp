#pragma once

// Draws the DANFSe of saved notes on worker threads. The drawings are
// independent of each other; a path still being drawn (or read) is waited for
// before the filing touches it again, so the files end as a one-by-one run
// would leave them.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace lumeva::baixar_xml::detail {

class Desenhista {
public:
    // `trabalhadores` 0: as many as the machine has cores.
    explicit Desenhista(unsigned trabalhadores = 0);
    // Finishes every drawing asked for, then stops the workers.
    ~Desenhista();
    Desenhista(const Desenhista&) = delete;
    Desenhista& operator=(const Desenhista&) = delete;

    // Draws `pdf` from `xml` (already on disk) some time later.
    void pedir(const std::filesystem::path& xml, const std::filesystem::path& pdf);
    // Returns once no pending drawing reads or writes `caminho`.
    void esperar_por(const std::filesystem::path& caminho);
    // Waits for every drawing; the number of PDFs that could not be drawn.
    int concluir();

private:
    struct Pedido {
        std::filesystem::path xml;
        std::filesystem::path pdf;
    };
    void trabalhar();

    std::mutex mutex_;
    std::condition_variable tem_pedido_;
    std::condition_variable terminou_um_;
    std::deque<Pedido> fila_;
    std::multiset<std::filesystem::path> em_uso_;
    int falhas_ = 0;
    bool encerrando_ = false;
    std::vector<std::thread> trabalhadores_;
};

} // namespace lumeva::baixar_xml::detail
