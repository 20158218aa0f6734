// gerar_pdf_danfse: draws the DANFSe of one NFS-e XML beside it.

#include "danfse/gerar_pdf_danfse.hpp"
#include "foundation/plataforma.hpp"

#include <exception>
#include <iostream>

int main(int argc, char* argv[])
{
    namespace danfse = lumeva::gerar_pdf_danfse;
    if (argc != 2) {
        std::cout << "Uso: gerar_pdf_danfse caminho_do_xml.xml\n";
        return 1;
    }
    try {
        const auto xml = lumeva::utils::caminho_utf8(argv[1]);
        const auto pdf = danfse::gerar_pdf(xml, danfse::caminho_pdf_ao_lado(xml));
        std::cout << "PDF salvo em " << lumeva::utils::texto_utf8(pdf) << "\n";
        return 0;
    } catch (const std::exception& erro) {
        std::cerr << erro.what() << "\n";
        return 1;
    }
}
