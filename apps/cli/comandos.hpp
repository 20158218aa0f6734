#pragma once

// Sub-commands of lumeva-cli. Each only parses its arguments, calls the core
// and prints; none holds logic of its own.

#include "foundation/utils.hpp"

#include <exception>
#include <span>
#include <string>

namespace lumeva::cli {

using Argumentos = std::span<const std::string>; // after the sub-command's name

int empresas(Argumentos args);
int certificado(Argumentos args);
int dps(Argumentos args);
int danfse(Argumentos args);
int modelo(Argumentos args);
int validar(Argumentos args);
int modelo_clientes(Argumentos args);
int ler_clientes(Argumentos args);
int baixar(Argumentos args);
int emitir(Argumentos args);
int conferir(Argumentos args);
int cancelar(Argumentos args);
int historico(Argumentos args);
int instalar_certificado(Argumentos args);
int banco(Argumentos args);

// The company named with --empresa (id, CNPJ/CPF or exact name), else the
// active one, said on standard error when others are registered: the only
// place below main() where the command reads the active-company file. Fails
// with the user's sentence when no such company is registered
// (config_empresa::EmpresaAmbigua, exit 2, when several answer).
utils::Empresa empresa_pedida(std::string_view pedido);

// The certificate password: one line of standard input, without its line break.
std::string ler_senha();

// Prints a failure's sentence on standard error and gives the exit status 1.
int falhar(const std::exception& erro);

} // namespace lumeva::cli
