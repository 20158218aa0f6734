#pragma once

#include <stdexcept>

namespace lumeva {

// A failure whose message is a complete Portuguese sentence for the user: it is
// shown exactly as it stands.
class ErroValidacao : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace lumeva
