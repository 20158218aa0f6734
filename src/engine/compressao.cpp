// gzip + Base64, the wrapping of every document the national APIs exchange.

#include "engine/nfse_motor.hpp"

#include <zlib.h>

#include <array>
#include <limits>
#include <string>

namespace lumeva::nfse_motor {

namespace {

constexpr std::string_view ALFABETO = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view PAYLOAD_INVALIDO = "O conteúdo recebido não está em Base64 com gzip válido.";

std::string base64(std::string_view dados)
{
    std::string saida;
    saida.reserve((dados.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(dados[k])); };
    for (; i + 2 < dados.size(); i += 3) {
        const unsigned bloco = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (const int desloc : {18, 12, 6, 0})
            saida += ALFABETO[bloco >> desloc & 0x3F];
    }
    if (const std::size_t resto = dados.size() - i; resto > 0) {
        const unsigned bloco = byte(i) << 16 | (resto == 2 ? byte(i + 1) << 8 : 0u);
        saida += ALFABETO[bloco >> 18 & 0x3F];
        saida += ALFABETO[bloco >> 12 & 0x3F];
        saida += resto == 2 ? ALFABETO[bloco >> 6 & 0x3F] : '=';
        saida += '=';
    }
    return saida;
}

constexpr std::array<signed char, 256> tabela_decodificacao()
{
    std::array<signed char, 256> tabela{};
    tabela.fill(-1);
    for (std::size_t i = 0; i < ALFABETO.size(); ++i)
        tabela[static_cast<unsigned char>(ALFABETO[i])] = static_cast<signed char>(i);
    return tabela;
}

// Standard alphabet; line breaks are tolerated, anything else is refused.
std::string de_base64(std::string_view texto)
{
    static constexpr auto TABELA = tabela_decodificacao();
    std::string saida;
    saida.reserve(texto.size() / 4 * 3);
    unsigned acumulado = 0;
    int bits = 0;
    std::size_t preenchimento = 0;
    std::size_t simbolos = 0;
    for (const char c : texto) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            ++preenchimento;
            ++simbolos;
            continue;
        }
        const signed char v = TABELA[static_cast<unsigned char>(c)];
        if (v < 0 || preenchimento > 0)
            throw ErroValidacao(std::string(PAYLOAD_INVALIDO));
        ++simbolos;
        acumulado = (acumulado << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            saida += static_cast<char>(acumulado >> bits & 0xFF);
        }
    }
    if (simbolos % 4 != 0 || preenchimento > 2)
        throw ErroValidacao(std::string(PAYLOAD_INVALIDO));
    return saida;
}

class Deflate {
public:
    Deflate()
    {
        // A DPS is a few kB: a 4 kB window and small hash tables compress it as
        // well as the defaults at a fraction of the set-up cost.
        if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 12 + 16, 5, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflate() { deflateEnd(&z_); }
    Deflate(const Deflate&) = delete;
    Deflate& operator=(const Deflate&) = delete;
    z_stream* operator->() { return &z_; }
    z_stream* get() { return &z_; }

private:
    z_stream z_{};
};

class Inflate {
public:
    Inflate()
    {
        if (inflateInit2(&z_, 15 + 16) != Z_OK)
            throw std::bad_alloc();
    }
    ~Inflate() { inflateEnd(&z_); }
    Inflate(const Inflate&) = delete;
    Inflate& operator=(const Inflate&) = delete;
    z_stream* operator->() { return &z_; }
    z_stream* get() { return &z_; }

private:
    z_stream z_{};
};

std::string gzip(std::string_view dados)
{
    if (dados.size() > std::numeric_limits<uInt>::max())
        throw ErroValidacao("Documento grande demais para compactar.");
    Deflate z;
    std::string saida(deflateBound(z.get(), static_cast<uLong>(dados.size())) + 32, '\0');
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z->avail_in = static_cast<uInt>(dados.size());
    z->next_out = reinterpret_cast<Bytef*>(saida.data());
    z->avail_out = static_cast<uInt>(saida.size());
    if (deflate(z.get(), Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("Falha ao compactar o documento.");
    saida.resize(z->total_out);
    return saida;
}

std::string gunzip(std::string_view dados, std::size_t limite)
{
    if (dados.size() > std::numeric_limits<uInt>::max())
        throw ErroValidacao(std::string(PAYLOAD_INVALIDO));
    Inflate z;
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z->avail_in = static_cast<uInt>(dados.size());
    std::string saida;
    std::array<char, 64 * 1024> bloco{};
    int resultado = Z_OK;
    while (resultado != Z_STREAM_END) {
        z->next_out = reinterpret_cast<Bytef*>(bloco.data());
        z->avail_out = static_cast<uInt>(bloco.size());
        resultado = inflate(z.get(), Z_NO_FLUSH);
        if (resultado != Z_OK && resultado != Z_STREAM_END)
            throw ErroValidacao(std::string(PAYLOAD_INVALIDO));
        const std::size_t produzidos = bloco.size() - z->avail_out;
        if (saida.size() + produzidos > limite)
            throw ErroValidacao("O conteúdo recebido passa de " + std::to_string(limite / (1024 * 1024)) +
                                " MiB depois de descompactado e foi recusado.");
        saida.append(bloco.data(), produzidos);
        if (resultado == Z_OK && produzidos == 0 && z->avail_in == 0)
            throw ErroValidacao(std::string(PAYLOAD_INVALIDO)); // truncated stream
    }
    return saida;
}

} // namespace

std::string gzip_base64(std::string_view dados)
{
    return base64(gzip(dados));
}

std::string base64_gunzip(std::string_view texto, std::size_t limite)
{
    return gunzip(de_base64(texto), limite);
}

} // namespace lumeva::nfse_motor
