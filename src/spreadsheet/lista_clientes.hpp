#pragma once

// The workbook with which an accounting office registers its clients in bulk:
// one CNPJ per row with the client's tax regime.

#include <filesystem>
#include <string>
#include <vector>

namespace lumeva::planilha {

struct EntradaListaClientes {
    int numero_linha;   // the header is row 1
    std::string cnpj;   // digits, left-padded with zeros to 14
    std::string regime; // "simples" or "presumido"
    bool operator==(const EntradaListaClientes&) const = default;
};

// Fails with std::filesystem::filesystem_error when the file can't be written.
void gerar_modelo_lista_clientes(const std::filesystem::path& caminho);

// Entries in sheet order. Fails with ErroValidacao when no CNPJ is found or
// the file is not a readable workbook, and with std::filesystem::filesystem_error
// when it can't be opened.
std::vector<EntradaListaClientes> ler_lista_clientes(const std::filesystem::path& caminho);

} // namespace lumeva::planilha
