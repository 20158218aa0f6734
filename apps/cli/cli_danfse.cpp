/*
 * Command that writes a note's DANFSe PDF from its XML and prints where it was saved. With only
 * the XML given, caminho_pdf_ao_lado picks the PDF path.
 */
#include "comandos.hpp"

#include "danfse/gerar_pdf_danfse.hpp"
#include "foundation/plataforma.hpp"

#include <iostream>

namespace lumeva::cli {

// danfse XML [PDF]: without PDF the file goes beside the XML.
int danfse(Argumentos args)
{
    // Zero arguments or more than two is a usage error and returns 1.
    if (args.empty() || args.size() > 2) {
        std::cout << "Uso: lumeva-cli danfse caminho_do_xml.xml [caminho_do_pdf.pdf]\n";
        return 1;
    }
    const auto xml = utils::caminho_utf8(args[0]);
    const auto destino = args.size() == 2 ? utils::caminho_utf8(args[1]) : gerar_pdf_danfse::caminho_pdf_ao_lado(xml);
    const auto pdf = gerar_pdf_danfse::gerar_pdf(xml, destino);
    std::cout << "PDF salvo em " << utils::texto_utf8(pdf) << "\n";
    return 0;
}

} // namespace lumeva::cli
