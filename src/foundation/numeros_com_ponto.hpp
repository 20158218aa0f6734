#pragma once

#include <memory>

namespace lumeva::utils {

// For its scope, this thread writes and reads numbers with a decimal point
// whatever locale the process runs in (the window sets the user's one): for C
// libraries that format numbers through printf, such as libxlsxwriter.
class NumerosComPonto {
public:
    NumerosComPonto();
    ~NumerosComPonto();
    NumerosComPonto(const NumerosComPonto&) = delete;
    NumerosComPonto& operator=(const NumerosComPonto&) = delete;

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

} // namespace lumeva::utils
