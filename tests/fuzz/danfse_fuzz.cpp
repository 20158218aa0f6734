// libFuzzer target for the DANFSe: the input is an NFS-e XML file (seeded with
// the committed samples) that goes through extrair_dados and gerar_pdf, the
// whole page. The only acceptable failure is ErroValidacao.

#include "danfse/gerar_pdf_danfse.hpp"

#include "foundation/erros.hpp"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// One folder per process, so parallel fuzzing jobs do not share files.
const fs::path& pasta()
{
    static const fs::path caminho = [] {
        auto p = fs::temp_directory_path() / ("lumeva-fuzz-danfse-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return caminho;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho)
{
    const auto xml = pasta() / "nota.xml";
    const auto pdf = pasta() / "nota.pdf";
    {
        std::ofstream saida(xml, std::ios::binary | std::ios::trunc);
        saida.write(reinterpret_cast<const char*>(dados), static_cast<std::streamsize>(tamanho));
    }
    try {
        (void)lumeva::gerar_pdf_danfse::gerar_pdf(xml, pdf);
    } catch (const lumeva::ErroValidacao&) {
    }
    return 0;
}
