#pragma once

// Pieces shared by the batch module's own sources.

#include "batch/lote.hpp"
#include "foundation/trava_arquivo.hpp"
#include "store/armazem.hpp"
#include "foundation/utils.hpp"

#include <libxml/tree.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumeva::gerar_pdf_danfse {
struct ModeloDanfse;
}

namespace lumeva::lote::detail {

using utils::texto_de;

// The company's issuing lock: held for a whole batch, verification or event;
// a second holder gets EmissaoEmAndamento.
class TravaEmissao {
public:
    explicit TravaEmissao(const utils::Empresa& empresa);

private:
    std::unique_ptr<armazem::TravaDeEmissao> trava_;
};

// Reading an NFS-e: the first element `nome` of the national namespace below
// `no` in document order, the child `nome` of `pai` (null when none), an
// element's text, and the access key of infNFSe's Id (empty when none).
const xmlNode* elemento_nfse(const xmlNode* no, std::string_view nome);
const xmlNode* filho_nfse(const xmlNode* pai, std::string_view nome);
std::string texto_do_no(const xmlNode* no);
std::string chave_da_nfse(const xmlDoc& documento);

utils::Servicos servicos_de(const Conexao& conexao);

// The events query for an issued entry: cancelled (files, history, PDF), not
// registered (the uncertain mark goes) or still uncertain.
ResultadoCancelamento consultar_cancelamento(nfse_motor::ClienteNacional& cliente, const utils::Empresa& empresa,
                                             const CadastroEmpresa& config, const RegistroHistorico& entrada);

// _salvar_nota drawing the PDF with `modelo` (read once per batch); without
// one, the PDF reads its own.
NotaArquivada salvar_nota(const std::filesystem::path& pasta, const Nota& nota, std::string_view nfse_xml,
                          const gerar_pdf_danfse::ModeloDanfse* modelo);

// The national client of a command, opened when first asked for.
using AbrirCliente = std::function<nfse_motor::ClienteNacional&()>;

// The files owed by issued notes (arquivos_pendentes), fetched and written;
// one text per note, also for one that still cannot be written.
std::vector<std::string> salvar_arquivos_pendentes(const utils::Empresa& empresa, const CadastroEmpresa& config,
                                                   const AbrirCliente& cliente);

// The entry's PDF drawn again with the watermark of its situation and the
// entry marked; the notice when it could not be (empty when drawn).
std::string redesenhar_marca(const utils::Empresa& empresa, const CadastroEmpresa& config,
                             const RegistroHistorico& entrada, const gerar_pdf_danfse::ModeloDanfse* modelo = nullptr);

} // namespace lumeva::lote::detail
