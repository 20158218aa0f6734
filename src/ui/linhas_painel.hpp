#pragma once

// Reads what the panel shows of every registered company: its record, the
// summary of its history, the state of its sheet and its certificate. Only
// reads; runs on a worker. The histories already read are kept while their
// files stay as they were, so refreshing after one batch reads one history.

#include "modelo_painel.hpp"

#include <memory>
#include <string>
#include <vector>

namespace lumeva::app {

class LeitorPainel {
public:
    LeitorPainel();
    ~LeitorPainel();
    LeitorPainel(const LeitorPainel&) = delete;
    LeitorPainel& operator=(const LeitorPainel&) = delete;

    // One row per company, in the registry's order, for the month `mes`
    // (YYYY-MM). Thread-safe; a company that cannot be read gets a row that
    // says why, and never hides the others.
    std::vector<LinhaPainel> ler(const std::string& mes);

private:
    struct Caches;
    std::unique_ptr<Caches> caches_;
};

// The current month in Brasília, YYYY-MM.
std::string mes_corrente();

} // namespace lumeva::app
