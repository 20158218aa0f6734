// The tabs' operations not built yet. Each tab replaces its own here when it is
// built; until then its frame stays empty and its operations do nothing.

#include "app.hpp"

namespace lumeva::app {

void App::_construir_aba_avulsa()
{}
void App::_montar_aba_avulsa()
{}

// The single-note tab's favourites list, after a change in the favourites window.
void App::_atualizar_favoritos_avulsa()
{}

void App::_verificar_incertas()
{}

} // namespace lumeva::app
