// Sending the notes of a company by e-mail, with the state of each message in
// its history entry: "enviando" is written before the send, so a crash leaves
// a trace that keeps the message from going again on its own.

#include "email/email.hpp"

#include "danfse/gerar_pdf_danfse.hpp"
#include "foundation/plataforma.hpp"
#include "foundation/trava_arquivo.hpp"
#include "foundation/utils.hpp"

#include <libxml/tree.h>

#include <algorithm>
#include <thread>

namespace lumeva::email {

namespace {

using json = nlohmann::ordered_json;
namespace situacao = lote::situacao;

// Lock file name inside the company folder; while one run holds it, any other attempt to send for
// the same company is refused.
constexpr std::string_view ARQUIVO_TRAVA_EMAIL = "email.lock";

// Local time in ISO form, used for the "quando" and "inicio" fields of the e-mail state.
std::string agora()
{
    return utils::momento_iso(utils::agora_local());
}

// Returns the entry's e-mail state, or an empty object when the field is missing or is not an
// object, so callers can read its fields without checking first.
json email_da_entrada(const RegistroHistorico& entrada)
{
    const auto it = entrada.find(CAMPO_EMAIL);
    return it != entrada.end() && it->is_object() ? *it : json::object();
}

// A value that is not an array gives an empty list, and items that are not strings are dropped
// without error.
std::vector<std::string> lista_de_texto(const json& valor)
{
    std::vector<std::string> lista;
    if (valor.is_array())
        for (const auto& item : valor)
            if (item.is_string())
                lista.push_back(item.get<std::string>());
    return lista;
}

// Each call passes the e-mail object for one state under the single key CAMPO_EMAIL, so it carries
// every field that state needs.
void marcar(const utils::Empresa& empresa, const std::string& id_entrada, const json& email)
{
    nfse_motor::atualizar_historico(empresa, id_entrada, json{{CAMPO_EMAIL, email}});
}

// A note counts only with a non-empty key and one of three situations; cancelled and replaced
// notes qualify too, so their holder gets a warning message instead of the normal one.
bool nota_emitida(const RegistroHistorico& entrada)
{
    const std::string s = utils::texto_de(entrada, "situacao");
    return !utils::texto_de(entrada, "chave").empty() &&
           (s == situacao::EMITIDA || s == situacao::CANCELADA || s == situacao::SUBSTITUIDA);
}

// The text of the first element `nome` below `no` whose parent is `pai`
// (any namespace): toma/email, DPS/infDPS/dCompet.
const xmlNode* procurar(const xmlNode* no, std::string_view pai, std::string_view nome)
{
    // Depth-first in document order, so the first match wins; an empty `pai` accepts any parent.
    for (const xmlNode* filho = no->children; filho != nullptr; filho = filho->next) {
        if (filho->type != XML_ELEMENT_NODE)
            continue;
        // libxml2 keeps the prefix out of `name`, so a namespaced "nfse:email" still matches
        // "email".
        if (nome == reinterpret_cast<const char*>(filho->name) &&
            (pai.empty() || pai == reinterpret_cast<const char*>(no->name)))
            return filho;
        if (const xmlNode* achado = procurar(filho, pai, nome))
            return achado;
    }
    return nullptr;
}

std::string texto_do_xml(const xmlDoc& documento, std::string_view pai, std::string_view nome)
{
    const xmlNode* raiz = xmlDocGetRootElement(&documento);
    const xmlNode* no = raiz != nullptr ? procurar(raiz, pai, nome) : nullptr;
    if (no == nullptr)
        return {};
    // xmlNodeGetContent joins the text of all descendants; the copy it returns is freed here, and
    // an element that is absent gives an empty string.
    xmlChar* conteudo = xmlNodeGetContent(no);
    std::string texto = conteudo != nullptr ? reinterpret_cast<const char*>(conteudo) : "";
    xmlFree(conteudo);
    return utils::aparar(texto);
}

// "2026-10-01" gives "10/2026".
std::string competencia_mostrada(const std::string& data)
{
    // Anything shorter than "YYYY-MM" is shown unchanged; "2026-10" alone also gives "10/2026".
    if (data.size() < 7)
        return data;
    return data.substr(5, 2) + "/" + data.substr(0, 4);
}

// Everything one entry's message needs from the files of its note.
struct ArquivosDaNota {
    // Order matters for the message: the PDF comes first, then the note XML, then the optional
    // cancellation event.
    std::vector<Anexo> anexos;
    std::string email_do_tomador;
    std::string competencia;
};

// The whole file is read into memory, and only the file name, not the folder, goes into the
// attachment name.
Anexo anexo_de(const std::filesystem::path& caminho, std::string tipo)
{
    return {utils::texto_utf8(caminho.filename()), std::move(tipo), utils::ler_arquivo(caminho)};
}

ArquivosDaNota arquivos_da_nota(const CadastroEmpresa& config, const RegistroHistorico& entrada)
{
    // A missing XML stops the message before anything else is read; enviar_um records the failure.
    const auto xml = lote::xml_da_nota(config, entrada);
    if (!xml)
        throw ErroEmail("O XML da nota não foi achado na pasta de notas emitidas: o e-mail não foi enviado. Baixe a "
                        "nota de novo (aba \"Baixar XML\") e tente outra vez.");
    ArquivosDaNota arquivos;
    Anexo nota_xml = anexo_de(*xml, "application/xml");
    // The bytes already read for the attachment are parsed here, so the addressee and period come
    // from the same copy that is attached.
    const auto documento = nfse_motor::ler_xml_externo(nota_xml.conteudo);
    arquivos.email_do_tomador = texto_do_xml(*documento, "toma", "email");
    arquivos.competencia = texto_do_xml(*documento, "", "dCompet");

    // The PDF is expected beside the XML; unlike the cancellation event, its absence is an error.
    const auto pdf = gerar_pdf_danfse::caminho_pdf_ao_lado(*xml);
    if (!std::filesystem::is_regular_file(pdf))
        throw ErroEmail("O PDF da nota não foi achado ao lado do XML (" + utils::texto_utf8(pdf) +
                        "): o e-mail não foi enviado. Gere o PDF de novo e tente outra vez.");
    arquivos.anexos.push_back(anexo_de(pdf, "application/pdf"));
    arquivos.anexos.push_back(std::move(nota_xml));
    const auto cancelamento = entrada.find("cancelamento");
    // The cancellation event is attached only when the entry records a file that still exists;
    // otherwise it is skipped without error.
    if (cancelamento != entrada.end() && cancelamento->is_object()) {
        const auto evento = utils::caminho_utf8(utils::texto_de(*cancelamento, "arquivo"));
        if (!evento.empty() && std::filesystem::is_regular_file(evento))
            arquivos.anexos.push_back(anexo_de(evento, "application/xml"));
    }
    return arquivos;
}

std::string tomador_de(const RegistroHistorico& entrada)
{
    // Falls back to the formatted document number when the entry has no name.
    const std::string nome = utils::texto_de(entrada, "nome");
    return nome.empty() ? utils::formatar_documento(utils::texto_de(entrada, "documento")) : nome;
}

double valor_de(const RegistroHistorico& entrada)
{
    const auto it = entrada.find("valor");
    // A missing or non-numeric value becomes 0.0, so the message shows a zero amount rather than
    // failing.
    return it != entrada.end() && it->is_number() ? it->get<double>() : 0.0;
}

// "cancelada", "substituída", or empty for a note in force.
std::string aviso_da_situacao(const RegistroHistorico& entrada)
{
    const std::string s = utils::texto_de(entrada, "situacao");
    if (s == situacao::CANCELADA)
        return "cancelada";
    if (s == situacao::SUBSTITUIDA)
        return "substituída";
    return {};
}

Mensagem montar(const ConfiguracaoEmail& c, const CadastroEmpresa& config, const RegistroHistorico& entrada,
                ArquivosDaNota arquivos, std::vector<std::string> para, std::string message_id)
{
    const std::string chave = utils::texto_de(entrada, "chave");
    const std::string aviso = aviso_da_situacao(entrada);
    // The same fields fill both the configured templates and the warning templates.
    const CamposModelo campos{{"tomador", tomador_de(entrada)},
                              {"numero", utils::texto_de(entrada, "numero")},
                              {"competencia", competencia_mostrada(arquivos.competencia)},
                              {"valor", utils::formatar_moeda(valor_de(entrada))},
                              {"empresa", utils::texto_de(config, "razao_social")},
                              {"chave", chave},
                              {"link", link_da_consulta(chave)},
                              {"situacao", aviso}};
    Mensagem m;
    m.remetente = c.remetente;
    m.nome_remetente = c.nome;
    m.para = std::move(para);
    // Blind copy to the company only when the option is on and an address is set.
    if (c.copia_para_empresa && !c.endereco_empresa.empty())
        m.copia_oculta = {c.endereco_empresa};
    m.responder_para = c.responder_para;
    // A non-empty notice means the note is cancelled or replaced, and the fixed warning subject
    // and body replace the configured ones.
    m.assunto = preencher_modelo(aviso.empty() ? std::string_view(c.assunto) : ASSUNTO_AVISO, campos);
    m.corpo = preencher_modelo(aviso.empty() ? std::string_view(c.corpo) : CORPO_AVISO, campos);
    m.anexos = std::move(arquivos.anexos);
    m.message_id = std::move(message_id);
    // The Date header is stamped when the message is built, just before the send.
    m.data = detail::data_do_cabecalho(std::chrono::system_clock::now());
    return m;
}

// Waits `intervalo`, waking early for a stop.
void esperar(std::chrono::milliseconds intervalo, const std::function<bool()>& deve_parar)
{
    // Uses steady_clock, so a change of the wall clock does not stretch the wait; sleeps in slices
    // of at most 50 ms, so a 1000 ms interval checks the stop about 20 times.
    const auto fim = std::chrono::steady_clock::now() + intervalo;
    while (std::chrono::steady_clock::now() < fim) {
        // An empty `deve_parar` makes this a plain sleep.
        if (deve_parar && deve_parar())
            return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), fim - std::chrono::steady_clock::now()));
    }
}

// Holds the company's send lock for as long as this object exists; SemEspera makes a busy lock
// fail at once, and that is reported as a validation error instead of a wait.
class TravaDoEnvio {
public:
    explicit TravaDoEnvio(const utils::Empresa& empresa)
    {
        try {
            trava_ = std::make_unique<utils::TravaArquivo>(empresa.pasta / ARQUIVO_TRAVA_EMAIL, utils::SemEspera{});
        } catch (const utils::TravaOcupada&) {
            throw ErroValidacao("Os e-mails desta empresa já estão sendo enviados agora (nesta ou em outra janela, ou "
                                "pelo lumeva-cli). Espere terminar e tente de novo.");
        }
    }

private:
    std::unique_ptr<utils::TravaArquivo> trava_;
};

// References to the locals of enviar, bundled so enviar_um needs one argument; it must not outlive
// them.
struct Execucao {
    const utils::Empresa& empresa;
    const CadastroEmpresa& config;
    const ConfiguracaoEmail& configuracao;
    ClienteSmtp& cliente;
};

// One entry's message from "enviando" to its end.
ResultadoEmail enviar_um(const Execucao& x, const RegistroHistorico& entrada, const PedidoEnvio& pedido)
{
    // Situation and text start empty and are filled on each return path.
    ResultadoEmail resultado{pedido.id_entrada, utils::texto_de(entrada, "numero"), "", ""};
    // The previous state comes from the history as loaded at the start of enviar, not from a fresh
    // read.
    const json anterior = email_da_entrada(entrada);
    ArquivosDaNota arquivos;
    try {
        arquivos = arquivos_da_nota(x.config, entrada);
    } catch (const std::exception& erro) {
        const std::string sentenca = sentenca_falha(erro);
        marcar(x.empresa, pedido.id_entrada,
               json{{"situacao", estado::FALHOU}, {"quando", agora()}, {"detalhe", sentenca}});
        throw ErroEmail(sentenca);
    }
    // Recipients in order of preference: the ones given in the request, then the ones recorded
    // earlier (e.g. by enfileirar), then the addressee e-mail in the note XML.
    std::vector<std::string> para = pedido.para;
    if (para.empty())
        para = lista_de_texto(anterior.value("destinatarios", json::array()));
    if (para.empty() && endereco_valido(arquivos.email_do_tomador))
        para = {arquivos.email_do_tomador};
    // With no address, the entry is marked and the function returns without throwing; enviar then
    // skips the pause before the next message.
    if (para.empty()) {
        marcar(x.empresa, pedido.id_entrada, json{{"situacao", estado::SEM_ENDERECO}});
        resultado.situacao = estado::SEM_ENDERECO;
        resultado.texto = "A nota não tem e-mail do tomador: nada foi enviado.";
        return resultado;
    }
    // A message that may have gone keeps its Message-ID: a mail program that
    // got the first copy recognises the second.
    std::string message_id = utils::texto_de(anterior, "message_id");
    // A new Message-ID is drawn unless the previous attempt stayed ENVIANDO with an ID recorded.
    if (utils::texto_de(anterior, "situacao") != estado::ENVIANDO || message_id.empty())
        message_id = detail::novo_message_id(x.configuracao.remetente);
    const Mensagem mensagem = montar(x.configuracao, x.config, entrada, std::move(arquivos), para, message_id);
    resultado.destinatarios = para;
    resultado.message_id = message_id;

    // Recorded before the send: if the process dies during it, the entry stays ENVIANDO, which
    // enfileirar and pendentes both skip.
    marcar(x.empresa, pedido.id_entrada,
           json{{"situacao", estado::ENVIANDO}, {"inicio", agora()}, {"destinatarios", para},
                {"message_id", message_id}});
    try {
        x.cliente.enviar(mensagem);
    } catch (const ErroEmail& erro) {
        // A failure after which the server may have accepted the message stays ENVIANDO, keeping
        // its ID, so it is not sent again on its own.
        const bool talvez = erro.talvez_entregue();
        marcar(x.empresa, pedido.id_entrada,
               json{{"situacao", talvez ? estado::ENVIANDO : estado::FALHOU}, {"quando", agora()},
                    {"destinatarios", para}, {"message_id", message_id}, {"detalhe", erro.what()}});
        resultado.situacao = talvez ? estado::ENVIANDO : estado::FALHOU;
        resultado.texto = erro.what();
        // Rethrown so enviar can see the error's reach and stop the rest of the batch.
        throw;
    }
    marcar(x.empresa, pedido.id_entrada,
           json{{"situacao", estado::ENVIADO}, {"quando", agora()}, {"destinatarios", para},
                {"message_id", message_id}});
    resultado.situacao = estado::ENVIADO;
    // `para` is non-empty here, so front() is valid; every recipient is listed, separated by
    // commas.
    resultado.texto = "Enviado para " + para.front();
    for (std::size_t i = 1; i < para.size(); ++i)
        resultado.texto += ", " + para[i];
    return resultado;
}

} // namespace

std::string estado_do_email(const RegistroHistorico& entrada)
{
    // Empty when the entry has no e-mail state.
    return utils::texto_de(email_da_entrada(entrada), "situacao");
}

std::string texto_do_email(const RegistroHistorico& entrada)
{
    const json email = email_da_entrada(entrada);
    const std::string s = utils::texto_de(email, "situacao");
    std::string quando = utils::texto_de(email, "quando");
    // The ISO 'T' becomes a blank for display.
    std::replace(quando.begin(), quando.end(), 'T', ' ');
    if (s == estado::ENVIADO)
        return "enviado em " + quando;
    if (s == estado::ENVIANDO)
        return "talvez enviado";
    if (s == estado::FALHOU)
        return "falhou: " + utils::texto_de(email, "detalhe");
    if (s == estado::SEM_ENDERECO)
        return "sem endereço";
    // PENDENTE and any other stored value are shown as stored.
    return s;
}

// Queues only issued or to-check notes that have a key and a history entry; each queued entry is
// marked PENDENTE with the address from the note data, while entries with no valid address are
// marked SEM_ENDERECO and counted.
Fila enfileirar(const utils::Empresa& empresa, const std::vector<lote::ResultadoNota>& resultados, bool producao)
{
    Fila fila;
    for (const auto& resultado : resultados) {
        if (resultado.chave.empty() ||
            (resultado.situacao != situacao::EMITIDA && resultado.situacao != situacao::CONFERIR))
            continue;
        const auto entrada = nfse_motor::entrada_da_nota(empresa, resultado.chave, producao);
        if (!entrada)
            continue;
        const std::string atual = estado_do_email(*entrada);
        // A FALHOU or PENDENTE state is overwritten with a new PENDENTE.
        if (atual == estado::ENVIADO || atual == estado::ENVIANDO)
            continue; // never queued twice
        const std::string endereco = utils::aparar(utils::texto_de(resultado.nota, "email"));
        const std::string id = nfse_motor::id_da_entrada(*entrada);
        if (endereco_valido(endereco)) {
            marcar(empresa, id, json{{"situacao", estado::PENDENTE}, {"destinatarios", json::array({endereco})}});
            fila.pedidos.push_back({id});
        } else {
            marcar(empresa, id, json{{"situacao", estado::SEM_ENDERECO}});
            ++fila.sem_endereco;
        }
    }
    return fila;
}

// In history order; ENVIANDO entries are left out, so a message that may have gone out is sent
// again only on an explicit request.
std::vector<PedidoEnvio> pendentes(const utils::Empresa& empresa)
{
    std::vector<PedidoEnvio> pedidos;
    for (const auto& entrada : nfse_motor::carregar_historico(empresa)) {
        const std::string s = estado_do_email(entrada);
        if ((s == estado::PENDENTE || s == estado::FALHOU) && nota_emitida(entrada))
            pedidos.push_back({nfse_motor::id_da_entrada(entrada)});
    }
    return pedidos;
}

std::vector<PedidoEnvio> pedidos_das_notas(const utils::Empresa& empresa, const std::vector<std::string>& numeros,
                                           bool producao)
{
    const auto historico = nfse_motor::carregar_historico(empresa);
    std::vector<PedidoEnvio> pedidos;
    for (const auto& numero : numeros) {
        // Searches from the end, so the most recent entry with that number in the chosen
        // environment wins.
        const auto achada = std::find_if(historico.rbegin(), historico.rend(), [&](const RegistroHistorico& e) {
            return nota_emitida(e) && utils::texto_de(e, "numero") == numero &&
                   utils::verdadeiro(e, "producao") == producao;
        });
        // One unknown number rejects the whole list before any request is returned; a repeated
        // number gives a repeated request.
        if (achada == historico.rend())
            throw ErroValidacao("A NFS-e nº " + numero + " não está no histórico desta empresa no ambiente em uso.");
        pedidos.push_back({nfse_motor::id_da_entrada(*achada)});
    }
    return pedidos;
}

std::vector<ResultadoEmail> enviar(const utils::Empresa& empresa, const CadastroEmpresa& config,
                                   const std::vector<PedidoEnvio>& pedidos, const OpcoesEnvio& opcoes)
{
    // An empty list returns before the lock is taken or an SMTP client is made.
    if (pedidos.empty())
        return {};
    const ConfiguracaoEmail configuracao = opcoes.configuracao ? *opcoes.configuracao : configuracao_em_uso(config);
    // The lock is taken before the client exists; a busy lock throws and nothing is sent.
    const TravaDoEnvio trava(empresa);
    ClienteSmtp cliente(configuracao);
    const Execucao execucao{empresa, config, configuracao, cliente};

    // Indexed by entry id; with repeated ids, the later entry replaces the earlier one.
    // std::less<> allows lookup by any string type.
    std::map<std::string, RegistroHistorico, std::less<>> por_id;
    for (auto& entrada : nfse_motor::carregar_historico(empresa))
        por_id.insert_or_assign(nfse_motor::id_da_entrada(entrada), std::move(entrada));

    std::vector<ResultadoEmail> resultados;
    // Once set, every remaining request is reported as PENDENTE without touching its history
    // entry.
    std::string parada; // why the rest did not go
    for (std::size_t i = 0; i < pedidos.size(); ++i) {
        const PedidoEnvio& pedido = pedidos[i];
        const auto entrada = por_id.find(pedido.id_entrada);
        // Starts as FALHOU, which the branch for an unusable entry keeps.
        ResultadoEmail resultado{pedido.id_entrada, "", std::string(estado::FALHOU), ""};
        // The stop is checked once per request, before the pause.
        if (parada.empty() && opcoes.deve_parar && opcoes.deve_parar())
            parada = "Envio interrompido pelo usuário.";
        if (!parada.empty()) {
            resultado.situacao = estado::PENDENTE;
            resultado.texto = "Não enviado: " + parada;
        } else if (entrada == por_id.end() || !nota_emitida(entrada->second)) {
            resultado.texto = "Esta entrada do histórico não é de uma nota emitida: não há o que enviar.";
        } else {
            // Pauses only between attempts: never before the first, nor right after a result with
            // no address.
            if (!resultados.empty() && resultados.back().situacao != estado::SEM_ENDERECO)
                esperar(configuracao.intervalo, opcoes.deve_parar);
            resultado.numero = utils::texto_de(entrada->second, "numero");
            try {
                resultado = enviar_um(execucao, entrada->second, pedido);
            } catch (const ErroEmail& erro) {
                resultado.situacao = erro.talvez_entregue() ? estado::ENVIANDO : estado::FALHOU;
                resultado.texto = erro.what();
                // Only a server-wide error stops the batch; other errors affect just this entry.
                if (erro.alcance() == ErroEmail::Alcance::servidor)
                    parada = erro.what();
            }
        }
        resultados.push_back(resultado);
        // Called after every request, skipped ones included, with its index, the total and its
        // result.
        if (opcoes.a_cada)
            opcoes.a_cada(i, pedidos.size(), resultados.back());
    }
    return resultados;
}

} // namespace lumeva::email
