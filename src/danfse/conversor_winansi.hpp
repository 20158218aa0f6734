#pragma once

// UTF-8 to the WinAnsi (Windows-1252) bytes of the standard PDF fonts. One
// converter serves a whole page; it is not shared between threads.

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>

#include <memory>
#include <string>
#include <string_view>

namespace lumeva::gerar_pdf_danfse {

class ConversorWinAnsi {
public:
    ConversorWinAnsi();
    // Composes decomposed accents first; characters outside Windows-1252 become "?".
    std::string converter(std::string_view utf8) const;

private:
    struct Fechar {
        void operator()(UConverter* conversor) const { ucnv_close(conversor); }
    };
    std::unique_ptr<UConverter, Fechar> conversor_;
    const icu::Normalizer2* nfc_ = nullptr;
};

} // namespace lumeva::gerar_pdf_danfse
