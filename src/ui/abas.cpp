// The tabs' operations not built yet. Each tab replaces its own here when it is
// built; until then its frame stays empty and its operations do nothing.

#include "app.hpp"

namespace lumeva::app {

void App::_construir_aba_avulsa()
{}
void App::_montar_aba_avulsa()
{}

void App::_construir_aba_lote()
{}
void App::_preencher_tabela()
{}

void App::_construir_aba_empresa()
{}
void App::_montar_aba_empresa()
{}
void App::_mostrar_certificado()
{}
void App::_gerenciar_favoritos()
{}

void App::_verificar_incertas()
{}

} // namespace lumeva::app
