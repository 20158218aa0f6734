// The five tabs' build and refresh operations. Each tab replaces its own pair
// here when it is built; until then its frame stays empty and its refresh does nothing.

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

void App::_construir_aba_historico()
{}
void App::_carregar_historico()
{}

void App::_construir_aba_baixar()
{}
void App::_atualizar_aba_baixar()
{}

} // namespace lumeva::app
