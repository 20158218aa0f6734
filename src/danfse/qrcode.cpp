/*
 * Builds a PNG of a QR code for a note's public lookup address. endereco_consulta forms the text.
 * gerar_qrcode_bytes encodes it with libqrencode, paints each dark module as a black square inside
 * a white border, and writes the 8-bit gray image to memory with libpng's simplified API.
 */
#include "gerar_pdf_danfse.hpp"

#include "foundation/servicos.hpp"

#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace lumeva::gerar_pdf_danfse {

namespace {

constexpr int ZONA_DE_SILENCIO = 4; // modules of white around the code
constexpr int PIXELS_POR_MODULO = 2;

struct LiberarQr {
    void operator()(QRcode* codigo) const { QRcode_free(codigo); }
};

} // namespace

std::string endereco_consulta(std::string_view chave)
{
    // The key is appended exactly as given, with no check of its form.
    return utils::servicos().consulta_publica + std::string(chave);
}

std::vector<std::uint8_t> gerar_qrcode_bytes(std::string_view chave)
{
    const auto texto = endereco_consulta(chave);
    // Version 0: the smallest that holds the text; case kept as it is.
    std::unique_ptr<QRcode, LiberarQr> codigo(QRcode_encodeString(texto.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    // A null result means libqrencode could not encode the text at any size.
    if (!codigo)
        throw ErroValidacao("Não foi possível gerar o código QR da NFS-e.");

    // Worked example: a 25-module code plus a 4-module border on each side gives 33 modules, so
    // the image is 33 × 2 = 66 pixels square.
    const int modulos = codigo->width + 2 * ZONA_DE_SILENCIO;
    const int lado = modulos * PIXELS_POR_MODULO;
    // Every pixel starts white (0xFF); only dark modules are painted black below.
    std::vector<png_byte> pixels(static_cast<std::size_t>(lado) * static_cast<std::size_t>(lado), 0xFF);
    for (int y = 0; y < codigo->width; ++y) {
        for (int x = 0; x < codigo->width; ++x) {
            // Only the low bit of each byte marks a dark module; the other bits are ignored here.
            if ((codigo->data[y * codigo->width + x] & 1) == 0)
                continue;
            const int px = (x + ZONA_DE_SILENCIO) * PIXELS_POR_MODULO;
            const int py = (y + ZONA_DE_SILENCIO) * PIXELS_POR_MODULO;
            for (int dy = 0; dy < PIXELS_POR_MODULO; ++dy) {
                // This is the start of pixel row py + dy; rows are packed at exactly lado bytes
                // each.
                auto* linha = pixels.data() + static_cast<std::size_t>(py + dy) * static_cast<std::size_t>(lado);
                std::fill(linha + px, linha + px + PIXELS_POR_MODULO, png_byte{0});
            }
        }
    }

    png_image imagem{};
    imagem.version = PNG_IMAGE_VERSION;
    imagem.width = static_cast<png_uint_32>(lado);
    imagem.height = static_cast<png_uint_32>(lado);
    imagem.format = PNG_FORMAT_GRAY;
    imagem.flags = PNG_IMAGE_FLAG_FAST; // a few hundred bytes either way; speed matters more
    // The buffer starts at libpng's worst-case size, and tamanho is then overwritten with the
    // bytes actually written.
    std::vector<std::uint8_t> png(PNG_IMAGE_PNG_SIZE_MAX(imagem));
    png_alloc_size_t tamanho = png.size();
    // A row stride of 0 tells libpng the rows are packed at the image width.
    if (!png_image_write_to_memory(&imagem, png.data(), &tamanho, 0, pixels.data(), 0, nullptr))
        throw ErroValidacao("Não foi possível gerar a imagem do código QR da NFS-e.");
    png.resize(tamanho);
    return png;
}

} // namespace lumeva::gerar_pdf_danfse
