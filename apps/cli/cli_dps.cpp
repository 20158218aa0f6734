/*
 * Builds a DPS XML document from a company JSON file and a note JSON file, and writes the
 * serialized XML to standard output. It can sign the document with a PKCS#12 certificate first.
 * ler_opcoes turns the flags into OpcoesDps. dps then reads both JSON objects, calls
 * montar_xml_dps and, only when --pfx is given, opens the certificate with a password from
 * standard input before signing. A usage error returns 2. An unreadable or non-object file raises
 * ErroValidacao.
 */
#include "comandos.hpp"

#include "engine/nfse_motor.hpp"
#include "foundation/erros.hpp"
#include "foundation/plataforma.hpp"

#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

namespace lumeva::cli {

namespace {

namespace motor = nfse_motor;

// Parsed flags. leiaute starts at the newer layout, and pfx stays empty unless --pfx is passed.
struct OpcoesDps {
    std::string empresa;
    std::string nota;
    long long ndps = 0;
    bool producao = false;
    std::string leiaute{motor::LEIAUTE_NOVO};
    std::optional<std::string> pfx;
};

std::string ler_arquivo(const std::string& caminho)
{
    std::ifstream arquivo(utils::caminho_utf8(caminho), std::ios::binary);
    if (!arquivo)
        throw ErroValidacao("Não foi possível abrir o arquivo " + caminho + ".");
    // Reads the whole file in binary mode, so the bytes reach the caller unchanged.
    return {std::istreambuf_iterator<char>(arquivo), std::istreambuf_iterator<char>()};
}

nlohmann::ordered_json ler_objeto_json(const std::string& caminho)
{
    // With exceptions turned off, bad JSON comes back as a discarded value and is turned into
    // ErroValidacao. Valid JSON that is an array or a number is refused too.
    auto lido = nlohmann::ordered_json::parse(ler_arquivo(caminho), nullptr, false);
    if (lido.is_discarded() || !lido.is_object())
        throw ErroValidacao("O arquivo " + caminho + " não contém um objeto JSON válido.");
    return lido;
}

long long numero_positivo(const std::string& texto)
{
    long long numero = 0;
    // The whole text must be the number. "12a" stops early and fails the end check, "0" and "-3"
    // fail the sign check, and a value too large for long long reports an error.
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), numero);
    if (erro != std::errc{} || fim != texto.data() + texto.size() || numero <= 0)
        throw ErroValidacao("O número da DPS deve ser um inteiro positivo: \"" + texto + "\".");
    return numero;
}

std::optional<OpcoesDps> ler_opcoes(Argumentos args)
{
    OpcoesDps opcoes;
    bool tem_ndps = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& nome = args[i];
        if (nome == "--producao") {
            opcoes.producao = true;
            continue;
        }
        // Every flag except --producao takes the next argument as its value, so such a flag as the
        // last argument is a usage error.
        if (i + 1 >= args.size())
            return std::nullopt;
        const std::string& valor = args[++i];
        // An unknown flag falls to the final else and fails. So does --leiaute with a value other
        // than the two layout constants. A repeated flag overwrites the earlier value.
        if (nome == "--empresa")
            opcoes.empresa = valor;
        else if (nome == "--nota")
            opcoes.nota = valor;
        else if (nome == "--ndps") {
            opcoes.ndps = numero_positivo(valor);
            tem_ndps = true;
        } else if (nome == "--leiaute" && (valor == motor::LEIAUTE_NOVO || valor == motor::LEIAUTE_ANTIGO))
            opcoes.leiaute = valor;
        else if (nome == "--pfx")
            opcoes.pfx = valor;
        else
            return std::nullopt;
    }
    // --empresa, --nota and --ndps are required. tem_ndps is needed because ndps has no "unset"
    // value of its own.
    if (opcoes.empresa.empty() || opcoes.nota.empty() || !tem_ndps)
        return std::nullopt;
    return opcoes;
}

} // namespace

int dps(Argumentos args)
{
    const auto opcoes = ler_opcoes(args);
    if (!opcoes) {
        std::cerr << "Uso: lumeva-cli dps --empresa EMPRESA.json --nota NOTA.json --ndps N [--producao] "
                     "[--leiaute NT009|v1.01] [--pfx ARQUIVO]  (senha do certificado pela entrada padrão)\n";
        return 2;
    }
    const auto empresa = ler_objeto_json(opcoes->empresa);
    const auto nota = ler_objeto_json(opcoes->nota);
    // montar_xml_dps returns the document together with the id that signing refers to.
    auto [documento, id] = motor::montar_xml_dps(empresa, nota, opcoes->ndps, opcoes->producao, opcoes->leiaute);
    if (opcoes->pfx) {
        const std::string pfx = ler_arquivo(*opcoes->pfx);
        // ler_senha is reached only here, so standard input is read only when a certificate must
        // be opened.
        const motor::ConteudoPkcs12 certificado = motor::abrir_pkcs12(pfx, ler_senha());
        // The document is moved into assinar_xml and replaced by the signed result.
        documento = motor::assinar_xml(std::move(documento), id, *certificado.chave, *certificado.cert);
    }
    // Exactly the bytes that would be sent: no line break added.
    std::cout << motor::serializar_xml(*documento) << std::flush;
    return 0;
}

} // namespace lumeva::cli
