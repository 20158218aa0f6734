#pragma once

// Helpers shared by the files of config_empresa; not part of its door.

#include "config_empresa.hpp"
#include "utils.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumeva::config_empresa::detalhe {

using utils::texto_de;

// Windows paths compare without regard to letter case or slash direction.
bool mesmo_caminho(std::string_view a, std::string_view b);
// When `texto` begins with `prefixo` (compared as above), the byte position in
// `texto` where that beginning ends.
std::optional<std::size_t> fim_do_prefixo(std::string_view texto, std::string_view prefixo);
// Drops separators at the end ("C:/x/" gives "C:/x"; a root stays whole).
std::string sem_barra_final(std::string_view caminho);

// The company is served with the office's certificate.
bool usa_procuracao(const CadastroEmpresa& config);

// Ids of the companies: the server's when the data folder is connected to
// one, else the sub-folders of <data>/empresas, in folder order.
std::vector<std::string> ids_empresas();

// Refuses ids that would name something outside <data>/empresas.
void exigir_id_valido(std::string_view ident);

} // namespace lumeva::config_empresa::detalhe
