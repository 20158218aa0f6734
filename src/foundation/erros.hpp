#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumeva {

// A failure whose message is a complete Portuguese sentence for the user: it is
// shown exactly as it stands.
class ErroValidacao : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The short name of a failure's kind: "lumeva::nfse_motor::ErroComunicacao"
// gives "ErroComunicacao", "std::ios_base::failure[abi:cxx11]" gives "failure".
std::string nome_do_tipo(const std::exception& erro);

// What may follow a user's sentence when a library failed: the technical
// detail in parentheses, with a blank before it, on one line and short
// (" (curl 7)"); nothing when there is no detail.
std::string detalhe_tecnico(std::string_view detalhe);

// Where the JSON reader stopped, in the user's words: "JSON inválido na linha 1,
// coluna 40"; for a failure that is not the reader's, "JSON inválido".
std::string onde_o_json_parou(const std::exception& erro);

} // namespace lumeva
