// Issuing the ready rows of the batch tab. Until the batch issuer is in the
// build, the button starts nothing.

#include "app.hpp"

namespace lumeva::app {

void App::_emitir()
{}
void App::_pedir_parada()
{}
void App::_nota_avisada(std::size_t, const std::string&, const std::string&)
{}
void App::_lote_concluido(const std::filesystem::path&, const std::vector<std::string>&)
{}
void App::_falha_do_lote(const QString&)
{}

} // namespace lumeva::app
