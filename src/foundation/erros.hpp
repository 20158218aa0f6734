#pragma once

#include <exception>
#include <stdexcept>
#include <string>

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

} // namespace lumeva
