// Cancelling an issued note (event e101101) and preparing its replacement.
//
// The history entry of the note is marked before the request goes out, so a
// send that breaks off (or a process that dies) leaves an uncertain
// cancellation that only the events query settles: a request is never sent
// again without first asking whether the last one was registered.

#include "batch/lote.hpp"
#include "batch/lote_internos.hpp"
#include "danfse/gerar_pdf_danfse.hpp"
#include "foundation/erros.hpp"
#include "foundation/plataforma.hpp"
#include "foundation/utils.hpp"
#include "store/armazem.hpp"

#include <algorithm>
#include <cmath>

namespace lumeva::lote {

namespace {

using json = nlohmann::ordered_json;
namespace motor = nfse_motor;

// Returned as the REJEITADA result when the events query finds no cancellation event, so the note
// is still issued and may be cancelled again.
constexpr std::string_view TEXTO_NAO_REGISTRADO =
    "O cancelamento NÃO foi registrado no sistema nacional: a nota continua emitida. Se ainda quiser cancelá-la, "
    "peça o cancelamento de novo.";
// Returned when a query error leaves a pending cancellation unresolved; the entry then keeps its
// uncertain cancellation for a later query.
constexpr std::string_view TEXTO_CANCELAMENTO_INCERTO =
    "Falha de comunicação — NÃO sei se o cancelamento foi registrado. Use \"Conferir cancelamento\" (ou peça de "
    "novo: o programa consulta antes de reenviar).";

// Names the environment in the user's messages.
std::string ambiente(bool producao)
{
    return producao ? "produção" : "homologação";
}

// True only when the entry's field `chave`, read through detail::texto_de, equals `valor` exactly.
bool eh_texto(const json& registro, const char* chave, std::string_view valor)
{
    return detail::texto_de(registro, chave) == valor;
}

// The entry a cancellation may act on, or the sentence that says why not.
RegistroHistorico entrada_cancelavel(const utils::Empresa& empresa, std::string_view chave, bool producao)
{
    // The key is checked before the history is searched, so a malformed key gets its own message
    // instead of "not in the history".
    if (!motor::chave_acesso_valida(chave))
        throw ErroValidacao("Chave de acesso inválida: \"" + std::string(chave) +
                            "\". A chave tem 50 caracteres, só números e letras maiúsculas.");
    // Looks only in the environment passed in, so a note issued in the other environment is
    // reported as absent.
    const auto entrada = motor::entrada_da_nota(empresa, chave, producao);
    if (!entrada)
        throw ErroValidacao("A nota de chave " + std::string(chave) + " não está no histórico desta empresa em " +
                            ambiente(producao) +
                            ". Só dá para cancelar por aqui as notas emitidas pelo programa no "
                            "ambiente em uso.");
    // Cancelled and replaced notes get their own messages before the generic check; only EMITIDA
    // reaches the return.
    const std::string situacao_atual = detail::texto_de(*entrada, "situacao");
    if (situacao_atual == situacao::CANCELADA)
        throw ErroValidacao("Esta nota já está cancelada.");
    if (situacao_atual == situacao::SUBSTITUIDA)
        throw ErroValidacao("Esta nota já foi substituída pela nota de chave " +
                            detail::texto_de(*entrada, "substituida_por") +
                            ": o sistema nacional já a cancelou por substituição.");
    if (situacao_atual != situacao::EMITIDA)
        throw ErroValidacao("Só uma nota emitida pode ser cancelada; esta está \"" + situacao_atual + "\".");
    return *entrada;
}

void validar_pedido(const PedidoCancelamento& pedido)
{
    // The motive must equal the code of one entry of MOTIVOS_CANCELAMENTO; the match is exact, so
    // padding such as " 1" fails.
    const bool motivo_valido = std::any_of(MOTIVOS_CANCELAMENTO.begin(), MOTIVOS_CANCELAMENTO.end(),
                                           [&](const MotivoEvento& m) { return m.codigo == pedido.motivo; });
    if (!motivo_valido)
        throw ErroValidacao("Motivo do cancelamento inválido: \"" + pedido.motivo +
                            "\". Use 1 (Erro na emissão), 2 (Serviço não prestado) ou 9 (Outros).");
    // The justification is trimmed before counting, and both bounds are inclusive, so a text
    // exactly MINIMO_TEXTO_CANCELAMENTO long passes.
    const std::size_t tamanho = utils::caracteres(utils::aparar(pedido.texto));
    if (tamanho < MINIMO_TEXTO_CANCELAMENTO || tamanho > MAXIMO_TEXTO_CANCELAMENTO)
        throw ErroValidacao(
            "A justificativa do cancelamento precisa ter de " + std::to_string(MINIMO_TEXTO_CANCELAMENTO) + " a " +
            std::to_string(MAXIMO_TEXTO_CANCELAMENTO) + " caracteres (tem " + std::to_string(tamanho) + ").");
}

// The folder of one environment's notes: month folders below it.
std::filesystem::path pasta_do_ambiente(const CadastroEmpresa& config, bool producao)
{
    // Production notes sit directly under the notes folder; homologação notes sit in a subfolder,
    // each holding month folders.
    auto pasta = config_empresa::pasta_notas_emitidas(config);
    if (!producao)
        pasta /= "HOMOLOGACAO (teste)";
    return pasta;
}

// Any read or parse failure counts as "not this note", so one unreadable file does not stop the
// search in its folder.
bool eh_xml_da_chave(const std::filesystem::path& arquivo, std::string_view chave)
{
    try {
        const auto documento = motor::ler_xml_externo(utils::ler_arquivo(arquivo));
        return detail::chave_da_nfse(*documento) == chave;
    } catch (const std::exception&) {
        return false;
    }
}

// The note's files in one folder: "NFSe {numero} - ....xml", events excepted.
std::optional<std::filesystem::path> procurar_na_pasta(const std::filesystem::path& pasta, const std::string& prefixo,
                                                       std::string_view chave)
{
    // With the error_code overload a missing or unreadable folder yields no items instead of
    // throwing, and the search just finds nothing.
    std::error_code erro;
    for (const auto& item : std::filesystem::directory_iterator(pasta, erro)) {
        const std::string nome = utils::texto_utf8(item.path().filename());
        // The name only narrows the candidates; files ending in " - CANCELAMENTO.xml" are skipped
        // because arquivar_cancelamento files events under that name beside the note.
        if (!nome.starts_with(prefixo) || !nome.ends_with(".xml") || nome.ends_with(" - CANCELAMENTO.xml"))
            continue;
        // The key inside the file decides, so a file whose name matches but holds another note is
        // passed over.
        if (eh_xml_da_chave(item.path(), chave))
            return item.path();
    }
    return std::nullopt;
}

// The local moment in ISO form, stamped on cancellation records.
std::string agora()
{
    return utils::momento_iso(utils::agora_local());
}

// The note's PDF drawn again with `marca`; a notice instead when it cannot be.
std::string redesenhar_pdf(const std::filesystem::path& xml, std::string_view marca, std::filesystem::path& pdf)
{
    // On success returns an empty notice and sets `pdf`; callers test `pdf` for emptiness to know
    // whether the watermark was drawn.
    try {
        pdf = gerar_pdf_danfse::gerar_pdf(xml, gerar_pdf_danfse::caminho_pdf_ao_lado(xml),
                                          gerar_pdf_danfse::carregar_modelo(), std::string(marca));
        return {};
    } catch (const std::exception& erro) {
        // Cleared so a path from an earlier call cannot be mistaken for a redrawn PDF; the
        // returned notice begins with a space because it is appended to the result sentence.
        pdf.clear();
        return " (o PDF não pôde ser redesenhado: " + tipo_e_mensagem(erro) + ")";
    }
}

// No value when `evento_xml` is a registered event document of the note
// `chave` and of the event type `tipo`; otherwise what differs.
std::optional<std::string> evento_diferente(const std::string& evento_xml, std::string_view chave,
                                            std::string_view tipo)
{
    // Three checks in order: the root is an "evento" with infEvento, its chNFSe equals `chave`,
    // and it holds an element named "e" followed by `tipo`; the first that fails is reported.
    try {
        const auto documento = motor::ler_xml_externo(evento_xml);
        const xmlNode* raiz = xmlDocGetRootElement(documento.get());
        if (raiz == nullptr || std::string_view(reinterpret_cast<const char*>(raiz->name)) != "evento" ||
            detail::elemento_nfse(raiz, "infEvento") == nullptr)
            return "a resposta não é um documento de evento da NFS-e";
        // A foreign key is shown cut to 60 characters; an absent one is shown as "sem chave".
        const std::string da_nota = detail::texto_do_no(detail::elemento_nfse(raiz, "chNFSe"));
        if (da_nota != chave)
            return "o evento recebido é de outra nota (" +
                   (da_nota.empty() ? std::string("sem chave") : utils::inicio_texto(da_nota, 60)) + ")";
        if (detail::elemento_nfse(raiz, "e" + std::string(tipo)) == nullptr)
            return "o evento recebido não é do tipo pedido (" + std::string(tipo) + ")";
    } catch (const std::exception& erro) {
        // A parse failure is turned into a difference instead of propagating, so callers treat
        // unreadable answers as uncertain.
        return "o evento recebido não pôde ser lido (" + tipo_e_mensagem(erro) + ")";
    }
    return std::nullopt;
}

// A cancellation made elsewhere (the portal): its motive and text as the event says.
void completar_com_o_evento(json& cancelamento, const std::string& evento_xml)
{
    // Used only when the recorded cancellation has no motive, as happens when the history held no
    // cancellation before the query found one.
    try {
        const auto documento = motor::ler_xml_externo(evento_xml);
        const xmlNode* raiz = xmlDocGetRootElement(documento.get());
        // Both fields are read from the event itself; if parsing throws, neither is set and the
        // record keeps only its moment and file.
        cancelamento["motivo"] = detail::texto_do_no(detail::elemento_nfse(raiz, "cMotivo"));
        cancelamento["texto"] = detail::texto_do_no(detail::elemento_nfse(raiz, "xMotivo"));
    } catch (const std::exception&) {
        // The event is filed all the same; only these two fields stay out.
    }
}

// Files the registered event, records the cancellation and redraws the PDF.
ResultadoCancelamento arquivar_cancelamento(const utils::Empresa& empresa, const CadastroEmpresa& config,
                                            const RegistroHistorico& entrada, const std::string& evento_xml,
                                            const json& cancelamento)
{
    // Environment, key and number come from the entry, not the current configuration, so a note is
    // filed where it was issued.
    const bool producao = utils::verdadeiro(entrada, "producao");
    const std::string chave = detail::texto_de(entrada, "chave");
    const std::string numero = detail::texto_de(entrada, "numero");
    const auto xml = xml_da_nota(config, entrada);

    ResultadoCancelamento resultado{std::string(situacao::CANCELADA), {}};
    if (xml) {
        // With the note's XML found, the event is saved beside it under the name the PDF module
        // derives.
        resultado.evento = gerar_pdf_danfse::caminho_cancelamento_ao_lado(*xml);
    } else {
        // The note's own file is gone: the event goes to this month's folder.
        CadastroEmpresa no_ambiente = config;
        // The copy carries the note's own environment, so pasta_do_lote picks the folder of that
        // environment even when the configuration is now on the other one.
        no_ambiente["producao"] = producao;
        // The file name uses the number, or the key when the entry has no number, plus the taker's
        // name made fit for a file name.
        resultado.evento =
            pasta_do_lote(no_ambiente) /
            utils::caminho_utf8("NFSe " + (numero.empty() ? chave : numero) + " - " +
                                utils::parte_nome_arquivo(detail::texto_de(entrada, "nome")) + " - CANCELAMENTO.xml");
    }
    // The event is on disk before the history is updated, so the "arquivo" recorded next names a
    // file that exists.
    utils::gravar_atomico(resultado.evento, evento_xml);

    // The stored cancellation loses its pending "situacao" and any "detalhe" from failed queries;
    // the entry's own situation now says CANCELADA.
    json registrado = cancelamento;
    registrado.erase("situacao");
    registrado.erase("detalhe");
    if (!registrado.contains("motivo"))
        completar_com_o_evento(registrado, evento_xml);
    // The moment of filing replaces the moment of the request.
    registrado["momento"] = agora();
    registrado["arquivo"] = utils::texto_utf8(resultado.evento);
    // The PDF is not marked yet: a stop before the redraw leaves that recorded.
    motor::atualizar_historico(
        empresa, motor::id_da_entrada(entrada),
        json{{"situacao", situacao::CANCELADA}, {"cancelamento", registrado}, {"marca_no_pdf", false}});

    // Without the XML no PDF is drawn, and the notice explains why; `resultado.pdf` then stays
    // empty.
    const std::string aviso_pdf = xml ? redesenhar_pdf(*xml, gerar_pdf_danfse::MARCA_CANCELADA, resultado.pdf)
                                      : std::string(" (o XML da nota não foi achado na pasta de notas emitidas: "
                                                    "o PDF não foi redesenhado)");
    // marca_no_pdf becomes true only after a successful redraw, so a failed or skipped redraw
    // leaves the entry marked as missing the watermark.
    if (!resultado.pdf.empty())
        motor::atualizar_historico(empresa, motor::id_da_entrada(entrada), json{{"marca_no_pdf", true}});
    // Example: number "123" and a failed redraw give "NFS-e nº 123 cancelada." followed by the
    // notice; with no number the "nº" part is left out.
    resultado.texto = "NFS-e " + (numero.empty() ? "" : "nº " + numero + " ") + "cancelada." + aviso_pdf;
    return resultado;
}

// A stored null or any non-object gives an empty object, which callers read as no cancellation
// pending.
json cancelamento_da_entrada(const RegistroHistorico& entrada)
{
    const auto it = entrada.find("cancelamento");
    return it != entrada.end() && it->is_object() ? *it : json::object();
}

// ---- Reading a filed note back into the single-note form

std::string decimal_com_virgula(double valor)
{
    // Two decimals with the point turned into a comma, as the single-note form takes them; for
    // example "1234.50" becomes "1234,50".
    std::string texto = utils::texto_decimal(valor, 2);
    std::replace(texto.begin(), texto.end(), '.', ',');
    return texto;
}

// An absent or empty element gives no value; otherwise the text is parsed by
// gerar_pdf_danfse::ler_numero, with the element's name passed along.
std::optional<double> numero_em(const xmlNode* raiz, std::string_view nome)
{
    const std::string texto = detail::texto_do_no(detail::elemento_nfse(raiz, nome));
    if (texto.empty())
        return std::nullopt;
    return gerar_pdf_danfse::ler_numero(texto, nome);
}

// "2026-10-05" gives "05/10/2026"; a text shorter than ten characters, including an empty one, is
// returned unchanged.
std::string data_br(std::string_view iso)
{
    if (iso.size() < 10)
        return std::string(iso);
    return std::string(iso.substr(8, 2)) + "/" + std::string(iso.substr(5, 2)) + "/" + std::string(iso.substr(0, 4));
}

// The IRRF rate of the form (one of the batch's rates) from the amount withheld.
std::string taxa_irrf(std::optional<double> retido, double valor)
{
    // "N" when nothing was withheld or the value is not positive, which also avoids dividing by
    // zero.
    if (!retido || *retido <= 0 || valor <= 0)
        return "N";
    // Example: 15.00 withheld on 1000.00 gives 1.5, within 0.01 of a known rate, so the form gets
    // "1,5".
    const double taxa = *retido / valor * 100;
    for (const double conhecida : {1.2, 1.5, 4.8})
        if (std::fabs(taxa - conhecida) < 0.01)
            return utils::texto_decimal(conhecida, 1).replace(1, 1, ",");
    return decimal_com_virgula(taxa);
}

Nota campos_da_nfse(const xmlDoc& documento, bool presumido)
{
    // Every field is read relative to infDPS; without it the note cannot be rebuilt and the caller
    // reports the file as unreadable.
    const xmlNode* raiz = xmlDocGetRootElement(&documento);
    const xmlNode* dps = detail::elemento_nfse(raiz, "infDPS");
    if (dps == nullptr)
        throw ErroValidacao("O XML da nota não tem os dados da DPS.");
    // Walks a slash-separated path one child at a time, for example "toma/end/endNac/CEP" through
    // toma, end, endNac and CEP; a missing step leaves the node null and ends the walk.
    const auto texto = [&](std::string_view caminho) {
        const xmlNode* no = dps;
        for (std::size_t inicio = 0; no != nullptr && inicio < caminho.size();) {
            const auto barra = caminho.find('/', inicio);
            no = detail::filho_nfse(no, caminho.substr(inicio, barra - inicio));
            inicio = barra == std::string_view::npos ? caminho.size() : barra + 1;
        }
        return detail::texto_do_no(no);
    };

    Nota nota = json::object();
    const std::string cnpj = texto("toma/CNPJ");
    // A CNPJ taker gets the CNPJ; otherwise the CPF is read.
    nota["documento"] = cnpj.empty() ? texto("toma/CPF") : cnpj;
    nota["nome"] = texto("toma/xNome");
    // A CNPJ taker's address comes from the registry; a CPF taker's is typed.
    nota["cep"] = cnpj.empty() ? texto("toma/end/endNac/CEP") : "";
    // For a CNPJ taker these address fields are left empty.
    nota["numero"] = cnpj.empty() ? texto("toma/end/nro") : "";
    nota["complemento"] = cnpj.empty() ? texto("toma/end/xCpl") : "";
    nota["ctribnac"] = texto("serv/cServ/cTribNac");
    nota["nbs"] = texto("serv/cServ/cNBS");
    nota["descricao"] = texto("serv/cServ/xDescServ");
    // A missing vServ is taken as zero, and the IRRF rate below is computed against this same
    // value.
    const double valor = numero_em(dps, "vServ").value_or(0.0);
    nota["valor"] = decimal_com_virgula(valor);
    const auto aliquota = numero_em(dps, "pAliq");
    nota["aliquota"] = aliquota ? decimal_com_virgula(*aliquota) : "";
    nota["competencia"] = data_br(texto("dCompet"));
    nota["email"] = texto("toma/email");
    // "S" only for the code "2"; any other code, or none, gives "N".
    nota["iss_retido"] = texto("valores/trib/tribMun/tpRetISSQN") == "2" ? "S" : "N";
    // These fields are read only for the "presumido" regime, as nota_para_substituir decides from
    // the configuration.
    if (presumido) {
        nota["csrf_retido"] = texto("valores/trib/tribFed/piscofins/tpRetPisCofins") == "3" ? "S" : "N";
        nota["inss"] = numero_em(dps, "vRetCP").value_or(0.0) > 0 ? "S" : "N";
        nota["irrf"] = taxa_irrf(numero_em(dps, "vRetIRRF"), valor);
        nota["cst_ibscbs"] = texto("IBSCBS/valores/trib/CST");
        nota["cclasstrib"] = texto("IBSCBS/valores/trib/cClassTrib");
        nota["cindop"] = texto("IBSCBS/cIndOp");
    }
    return nota;
}

} // namespace

// The events query's answer for the entry: cancelled, not registered, or still unknown.
ResultadoCancelamento detail::consultar_cancelamento(motor::ClienteNacional& cliente, const utils::Empresa& empresa,
                                                     const CadastroEmpresa& config, const RegistroHistorico& entrada)
{
    // Asks for the first cancellation event of the key in the entry's own environment.
    const std::string chave = detail::texto_de(entrada, "chave");
    const bool producao = utils::verdadeiro(entrada, "producao");
    std::optional<std::string> evento;
    try {
        evento = cliente.consultar_evento(chave, motor::EVENTO_CANCELAMENTO, 1, producao);
    } catch (const std::exception& erro) {
        // With no cancellation recorded nothing is written and the error is returned; otherwise
        // the failure is kept as the pending cancellation's detail.
        json cancelamento = cancelamento_da_entrada(entrada);
        if (cancelamento.empty())
            return {std::string(situacao::INCERTA),
                    "Não foi possível consultar o cancelamento: " + std::string(erro.what())};
        cancelamento["detalhe"] = "Consulta do cancelamento falhou: " + std::string(erro.what());
        motor::atualizar_historico(empresa, motor::id_da_entrada(entrada), json{{"cancelamento", cancelamento}});
        return {std::string(situacao::INCERTA), std::string(TEXTO_CANCELAMENTO_INCERTO)};
    }
    // No event means the request was not registered: the pending mark is cleared and the result is
    // REJEITADA.
    if (!evento) {
        if (entrada.contains("cancelamento"))
            motor::atualizar_historico(empresa, motor::id_da_entrada(entrada), json{{"cancelamento", nullptr}});
        return {std::string(situacao::REJEITADA), std::string(TEXTO_NAO_REGISTRADO)};
    }
    // A mismatching event leaves the note uncertain; the detail is stored only when a cancellation
    // record exists to hold it.
    if (const auto diferenca = evento_diferente(*evento, chave, motor::EVENTO_CANCELAMENTO)) {
        const std::string texto = "O sistema nacional respondeu com um evento que não confere com este "
                                  "cancelamento: " +
                                  *diferenca + ". O cancelamento continua incerto: confira no portal.";
        json cancelamento = cancelamento_da_entrada(entrada);
        if (!cancelamento.empty()) {
            cancelamento["detalhe"] = texto;
            motor::atualizar_historico(empresa, motor::id_da_entrada(entrada), json{{"cancelamento", cancelamento}});
        }
        return {std::string(situacao::INCERTA), texto};
    }
    // The stored cancellation is passed as it is; when empty, as for a cancellation made
    // elsewhere, arquivar_cancelamento fills its motive and text from the event.
    return arquivar_cancelamento(empresa, config, entrada, *evento, cancelamento_da_entrada(entrada));
}

// True only when the entry holds a cancellation object whose situation is INCERTA.
bool cancelamento_incerto(const RegistroHistorico& entrada)
{
    const auto it = entrada.find("cancelamento");
    return it != entrada.end() && it->is_object() && detail::texto_de(*it, "situacao") == situacao::INCERTA;
}

std::optional<std::filesystem::path> xml_da_nota(const CadastroEmpresa& config, const RegistroHistorico& entrada)
{
    // Without a key no file can be recognised, so none is searched for.
    const std::string chave = detail::texto_de(entrada, "chave");
    if (chave.empty())
        return std::nullopt;
    const std::string numero = detail::texto_de(entrada, "numero");
    // With number 123 the prefix is "NFSe 123 - "; without a number "NFSe " matches every note
    // file and each candidate is opened to compare keys.
    const std::string prefixo = numero.empty() ? "NFSe " : "NFSe " + numero + " - ";
    const auto raiz = pasta_do_ambiente(config, utils::verdadeiro(entrada, "producao"));
    // The month it was issued in first, then every other month.
    const std::string mes = detail::texto_de(entrada, "quando").substr(0, 7);
    if (!mes.empty())
        if (auto achado = procurar_na_pasta(raiz / mes, prefixo, chave))
            return achado;
    std::error_code erro;
    // Every other subfolder is searched, skipping the month already tried; an unreadable root
    // yields no folders.
    for (const auto& item : std::filesystem::directory_iterator(raiz, erro))
        if (item.is_directory(erro) && utils::texto_utf8(item.path().filename()) != mes)
            if (auto achado = procurar_na_pasta(item.path(), prefixo, chave))
                return achado;
    return std::nullopt;
}

ResultadoCancelamento cancelar_nota(const utils::Empresa& empresa, const CadastroEmpresa& config,
                                    const PedidoCancelamento& pedido, const Conexao& conexao)
{
    // The request is validated before the certificate is loaded and the lock is taken, so a bad
    // motive or text fails without touching either.
    validar_pedido(pedido);
    const bool producao = utils::verdadeiro(config, "producao");
    const auto certificado = config_empresa::certificado_para(config, empresa);
    const detail::TravaEmissao trava(empresa);
    // Read under the lock: another window may have just cancelled it.
    RegistroHistorico entrada = entrada_cancelavel(empresa, pedido.chave, producao);
    motor::ClienteNacional cliente(certificado.pfx, certificado.senha, detail::servicos_de(conexao), conexao.prazos);

    // A pending uncertain cancellation is resolved first; only a REJEITADA answer (not registered)
    // lets a new request go out.
    if (cancelamento_incerto(entrada)) {
        // The last request may have been registered: ask before sending again.
        auto consultado = detail::consultar_cancelamento(cliente, empresa, config, entrada);
        if (consultado.situacao != situacao::REJEITADA)
            return consultado;
        // The query already cleared the history's mark; this clears the local copy to match.
        entrada.erase("cancelamento");
    }

    const std::string texto = utils::aparar(pedido.texto);
    auto [documento, id] = motor::montar_pedido_cancelamento(config, pedido.chave, pedido.motivo, texto, producao);
    documento = motor::assinar_xml(std::move(documento), id, *certificado.info.chave, *certificado.info.cert);
    const std::string xml = motor::serializar_xml(*documento);

    const json cancelamento{
        {"situacao", situacao::INCERTA}, {"momento", agora()}, {"motivo", pedido.motivo}, {"texto", texto}};
    // The uncertain mark is stored before the request is sent; an exception not caught below
    // leaves it there.
    motor::atualizar_historico(empresa, motor::id_da_entrada(entrada), json{{"cancelamento", cancelamento}});
    // The local copy must carry the record: consultar_cancelamento reads it to store failure
    // details and to clear the mark when no event is found.
    entrada["cancelamento"] = cancelamento;
    try {
        // The answer is checked against the key and event type before being filed.
        const std::string evento = cliente.registrar_evento(xml, pedido.chave, producao);
        if (const auto diferenca = evento_diferente(evento, pedido.chave, motor::EVENTO_CANCELAMENTO)) {
            // Not this cancellation's event: uncertain until the events query says.
            const std::string aviso = "O sistema nacional respondeu ao cancelamento com um documento que não confere: " +
                                      *diferenca + ". O cancelamento fica incerto: confira no portal ou em \"Verificar "
                                      "incertas\".";
            json incerto = cancelamento;
            incerto["detalhe"] = aviso;
            motor::atualizar_historico(empresa, motor::id_da_entrada(entrada), json{{"cancelamento", incerto}});
            return {std::string(situacao::INCERTA), aviso};
        }
        // The record passed still says INCERTA; arquivar_cancelamento drops that field when
        // filing.
        return arquivar_cancelamento(empresa, config, entrada, evento, cancelamento);
    } catch (const motor::ErroComunicacao& falha) {
        // After a broken send the events query decides; a REJEITADA answer is prefixed with the
        // communication failure.
        auto consultado = detail::consultar_cancelamento(cliente, empresa, config, entrada);
        if (consultado.situacao == situacao::REJEITADA)
            consultado.texto = "Falha de comunicação (" + std::string(falha.what()) + "). " + consultado.texto;
        return consultado;
    } catch (const armazem::ErroDoBanco&) {
        throw; // the event may be registered: the history keeps the cancellation uncertain
    } catch (const ErroValidacao& recusa) {
        // A validation error ends with the request not registered, so the mark is cleared and the
        // refusal returned as REJEITADA through _com_dica.
        motor::atualizar_historico(empresa, motor::id_da_entrada(entrada), json{{"cancelamento", nullptr}});
        return {std::string(situacao::REJEITADA), _com_dica(recusa.what())};
    }
}

ResultadoCancelamento conferir_cancelamento(const utils::Empresa& empresa, const CadastroEmpresa& config,
                                            std::string_view chave, const Conexao& conexao)
{
    const bool producao = utils::verdadeiro(config, "producao");
    const auto certificado = config_empresa::certificado_para(config, empresa);
    const detail::TravaEmissao trava(empresa);
    // Takes the same lock as cancelar_nota, so a check cannot run while a cancellation is being
    // sent.
    const auto entrada = motor::entrada_da_nota(empresa, chave, producao);
    if (!entrada)
        throw ErroValidacao("A nota de chave " + std::string(chave) + " não está no histórico desta empresa em " +
                            ambiente(producao) + ".");
    // An already cancelled note is answered from the history, with the event file it recorded,
    // without a network query.
    if (eh_texto(*entrada, "situacao", situacao::CANCELADA)) {
        const json cancelamento = cancelamento_da_entrada(*entrada);
        return {std::string(situacao::CANCELADA), "Esta nota já está cancelada.",
                utils::caminho_utf8(detail::texto_de(cancelamento, "arquivo"))};
    }
    motor::ClienteNacional cliente(certificado.pfx, certificado.senha, detail::servicos_de(conexao), conexao.prazos);
    // Any other entry is queried, whether or not a cancellation is pending, so a cancellation made
    // elsewhere is found and filed.
    return detail::consultar_cancelamento(cliente, empresa, config, *entrada);
}

std::optional<std::string> erro_substituicao(const Nota& nota)
{
    const std::string chave = detail::texto_de(nota, motor::CAMPO_CHAVE_SUBSTITUIDA);
    // A note with no replaced key is not a replacement and passes.
    if (chave.empty())
        return std::nullopt;
    if (!motor::chave_acesso_valida(chave))
        return "Chave da nota substituída inválida: \"" + chave + "\".";
    const std::string motivo = detail::texto_de(nota, motor::CAMPO_MOTIVO_SUBSTITUICAO);
    // The motive must be one of MOTIVOS_SUBSTITUICAO, matched exactly.
    if (std::none_of(MOTIVOS_SUBSTITUICAO.begin(), MOTIVOS_SUBSTITUICAO.end(),
                     [&](const MotivoEvento& m) { return m.codigo == motivo; }))
        return "Escolha o motivo da substituição (01 a 05 ou 99).";
    const std::string texto = utils::aparar(detail::texto_de(nota, motor::CAMPO_TEXTO_SUBSTITUICAO));
    const std::size_t tamanho = utils::caracteres(texto);
    // The justification may be empty except with MOTIVO_SUBSTITUICAO_OUTROS; when given it must
    // fit the same bounds as a cancellation's.
    if (tamanho == 0 && motivo == MOTIVO_SUBSTITUICAO_OUTROS)
        return "Com o motivo 99 (Outros), escreva a justificativa da substituição, de " +
               std::to_string(MINIMO_TEXTO_CANCELAMENTO) + " a " + std::to_string(MAXIMO_TEXTO_CANCELAMENTO) +
               " caracteres.";
    if (tamanho != 0 && (tamanho < MINIMO_TEXTO_CANCELAMENTO || tamanho > MAXIMO_TEXTO_CANCELAMENTO))
        return "A justificativa da substituição precisa ter de " + std::to_string(MINIMO_TEXTO_CANCELAMENTO) + " a " +
               std::to_string(MAXIMO_TEXTO_CANCELAMENTO) + " caracteres (tem " + std::to_string(tamanho) + ").";
    // Checked even on an empty text, with utils::fora_do_texto_simples naming the characters the
    // note cannot take.
    if (const auto fora = utils::fora_do_texto_simples(texto))
        return "A justificativa da substituição tem " + *fora +
               ", que a nota fiscal não aceita: use aspas retas, hífen e letras comuns.";
    return std::nullopt;
}

Nota nota_para_substituir(const utils::Empresa& empresa, const RegistroHistorico& entrada)
{
    // The configuration is loaded again from the company, so the search uses the folders currently
    // configured.
    const CadastroEmpresa config = config_empresa::carregar(empresa);
    const auto xml = xml_da_nota(config, entrada);
    if (!xml)
        throw ErroValidacao("O XML da NFS-e nº " + detail::texto_de(entrada, "numero") +
                            " não foi achado na pasta de notas emitidas (" +
                            utils::texto_utf8(config_empresa::pasta_notas_emitidas(config)) +
                            "): sem ele não dá para preencher a nota substituta. Baixe o XML da nota e tente de novo.");
    Nota nota;
    try {
        const auto documento = motor::ler_xml_externo(utils::ler_arquivo(*xml));
        // Read and parse errors, and a missing infDPS, become one validation error naming the
        // file.
        nota = campos_da_nfse(*documento, detail::texto_de(config, "regime") == "presumido");
    } catch (const std::exception& erro) {
        throw ErroValidacao("O XML da nota (" + utils::texto_utf8(*xml) + ") não pôde ser lido: " + erro.what());
    }
    // The replaced note's key goes into the new note, which erro_substituicao then checks along
    // with its motive and text.
    nota[motor::CAMPO_CHAVE_SUBSTITUIDA] = detail::texto_de(entrada, "chave");
    return nota;
}

} // namespace lumeva::lote
