// SMTP over libcurl: STARTTLS or SSL/TLS with the server verified, the MIME
// message built by curl_mime with headers of our own, and the server's
// answers turned into the user's sentences.

#include "email/email.hpp"

#include "foundation/plataforma.hpp"
#include "foundation/utils.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace lumeva::email {

namespace {

// Deleters that let unique_ptr free each libcurl object with its own release call, so a throw at
// any step below leaves no easy handle, MIME tree or header list behind.
struct LiberarCurl {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct LiberarMime {
    void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
};
struct LiberarLista {
    void operator()(curl_slist* lista) const noexcept { curl_slist_free_all(lista); }
};
using Curl = std::unique_ptr<CURL, LiberarCurl>;
using Mime = std::unique_ptr<curl_mime, LiberarMime>;
using Lista = std::unique_ptr<curl_slist, LiberarLista>;

// std::call_once marks the flag done only when the lambda returns normally, so if curl_global_init
// fails and throws, the next client built tries the global setup again.
void iniciar_curl()
{
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("Não foi possível iniciar o cliente de e-mail (libcurl).");
    });
}

// curl_slist_append returns the list's head, or null on failure with the old list left whole and
// still owned by lista.
void acrescentar(Lista& lista, const std::string& linha)
{
    curl_slist* nova = curl_slist_append(lista.get(), linha.c_str());
    if (nova == nullptr)
        throw std::bad_alloc();
    (void)lista.release();
    // The release comes first because reset deletes the old pointer even when it equals the new
    // one, and nova is the same head whenever the list was not empty.
    lista.reset(nova);
}

// Joins with ", " between items, e.g. {"a@x", "b@y"} gives "a@x, b@y"; an empty vector gives "".
std::string juntar(const std::vector<std::string>& enderecos)
{
    std::string texto;
    for (const auto& endereco : enderecos)
        texto += (texto.empty() ? "" : ", ") + endereco;
    return texto;
}

std::string url_do_servidor(const ConfiguracaoEmail& c)
{
    const bool ipv6 = c.servidor.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + c.servidor + "]" : c.servidor;
    return std::string(c.seguranca == Seguranca::ssl ? "smtps://" : "smtp://") + host + ":" + std::to_string(c.porta);
}

// Any option that libcurl refuses while the message is prepared becomes a runtime_error carrying
// curl's own text.
void verificar(CURLcode codigo)
{
    if (codigo != CURLE_OK)
        throw std::runtime_error(std::string("Falha ao preparar o e-mail: ") + curl_easy_strerror(codigo));
}

// The server's answer lines, caught from curl's trace: the only place that
// hands them out. Only what the server sent is kept (never our AUTH line).
int guardar_resposta(CURL*, curl_infotype tipo, char* dados, std::size_t tamanho, void* destino)
{
    // Server replies reach this callback as CURLINFO_HEADER_IN, and our commands and the message
    // data arrive as other kinds, which are skipped. The callback must return 0 in every case.
    if (tipo != CURLINFO_HEADER_IN)
        return 0;
    auto* linhas = static_cast<std::vector<std::string>*>(destino);
    std::string linha(dados, tamanho);
    while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r'))
        linha.pop_back();
    constexpr std::size_t LINHAS_GUARDADAS = 16;
    // Only the newest 16 lines are kept: when a 17th arrives, the oldest is erased first.
    if (linhas->size() >= LINHAS_GUARDADAS)
        linhas->erase(linhas->begin());
    // The line is made valid UTF-8 and stripped of control characters before it can reach a user
    // sentence.
    linhas->push_back(utils::sem_caracteres_de_controle(utils::utf8_valido(linha)));
    return 0;
}

// Gathers what a failed transfer left behind so that erro_do_envio can choose a sentence from it.
struct Falha {
    CURLcode codigo;
    long resposta; // the server's last code (0: none)
    std::string linha; // the server's last answer line
    std::string erro;  // curl's own words
};

// Adds the server's last line, cut to 200 characters, when there is one. Otherwise the sentence is
// returned as given.
std::string com_resposta(std::string sentenca, const Falha& falha)
{
    if (!falha.linha.empty())
        sentenca += " Resposta do servidor: \"" + utils::inicio_texto(falha.linha, 200) + "\".";
    return sentenca;
}

// Decided only by whether curl's error text mentions the RCPT command.
bool recusa_de_destinatario(const Falha& falha)
{
    return falha.erro.find("RCPT") != std::string::npos;
}

// Chooses the sentence in three passes: first by curl's code, then by the server's last reply
// code, then a generic text with curl's words and its numeric code. For example,
// CURLE_LOGIN_DENIED with no reply code recorded shows 535.
ErroEmail erro_do_envio(const Falha& falha, const ConfiguracaoEmail& c, const Mensagem& m)
{
    constexpr auto SERVIDOR = ErroEmail::Alcance::servidor;
    const std::string servidor = c.servidor + ":" + std::to_string(c.porta);
    switch (falha.codigo) {
    case CURLE_LOGIN_DENIED:
        return ErroEmail(com_resposta("O servidor de e-mail recusou o usuário ou a senha (" +
                                          std::to_string(falha.resposta ? falha.resposta : 535) +
                                          "). Confira o usuário e a senha em \"Configurar e-mail...\"; alguns "
                                          "provedores pedem uma senha de aplicativo.",
                                      falha),
                         SERVIDOR);
    case CURLE_COULDNT_RESOLVE_HOST:
        return ErroEmail("O servidor de e-mail " + c.servidor +
                         " não foi encontrado. Confira o nome do servidor e a conexão com a internet.",
                         SERVIDOR);
    case CURLE_COULDNT_CONNECT:
        return ErroEmail("Não consegui conectar ao servidor de e-mail " + servidor +
                         ". Confira o servidor e a porta, a conexão com a internet e se um firewall não bloqueia o "
                         "programa.",
                         SERVIDOR);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return ErroEmail("A conexão segura foi recusada: o certificado do servidor de e-mail " + c.servidor +
                         " não foi reconhecido. Confira o nome do servidor; se o servidor é do escritório, informe "
                         "o arquivo da autoridade certificadora (CA) dele.",
                         SERVIDOR);
    case CURLE_USE_SSL_FAILED:
        return ErroEmail("O servidor de e-mail " + servidor +
                         " não aceitou a conexão segura (STARTTLS). Confira a porta e a segurança: em geral 587 com "
                         "STARTTLS ou 465 com SSL/TLS.",
                         SERVIDOR);
    case CURLE_SSL_CONNECT_ERROR:
        return ErroEmail("A conexão segura (TLS) com o servidor de e-mail " + servidor +
                         " falhou. Confira a porta e a segurança: em geral 587 com STARTTLS ou 465 com SSL/TLS.",
                         SERVIDOR);
    case CURLE_OPERATION_TIMEDOUT:
        return ErroEmail("O servidor de e-mail " + servidor + " não respondeu dentro do prazo. Tente de novo mais "
                                                              "tarde.",
                         falha.resposta == 354 ? ErroEmail::Alcance::talvez_entregue : SERVIDOR);
    default:
        break;
    }
    switch (falha.resposta) {
    case 530:
    case 534:
    case 535:
        return ErroEmail(com_resposta("O servidor de e-mail recusou o usuário ou a senha (" +
                                          std::to_string(falha.resposta) +
                                          "). Confira o usuário e a senha em \"Configurar e-mail...\".",
                                      falha),
                         SERVIDOR);
    // These cases build ErroEmail without an Alcance argument, so they take the constructor's
    // default.
    case 452:
    case 552:
        return ErroEmail(com_resposta("A caixa postal do destinatário (" + juntar(m.para) +
                                          ") está cheia ou não aceita uma mensagem deste tamanho (" +
                                          std::to_string(falha.resposta) + "). Tente de novo mais tarde.",
                                      falha));
    case 550:
    case 551:
    case 553:
    case 501:
    case 554:
        if (recusa_de_destinatario(falha))
            return ErroEmail(com_resposta("O servidor de e-mail recusou o endereço do destinatário (" +
                                              juntar(m.para) + "): " + std::to_string(falha.resposta) +
                                              ". Confira o e-mail do tomador.",
                                          falha));
        // When curl's text does not mention RCPT but does mention MAIL, the sender was refused.
        if (falha.erro.find("MAIL") != std::string::npos)
            return ErroEmail(com_resposta("O servidor de e-mail recusou o remetente " + m.remetente + " (" +
                                              std::to_string(falha.resposta) +
                                              "). Confira se o remetente é uma conta do próprio servidor.",
                                          falha));
        return ErroEmail(com_resposta("O servidor de e-mail recusou a mensagem (" + std::to_string(falha.resposta) +
                                          ").",
                                      falha));
    default:
        break;
    }
    // Same reasoning as the timeout case: a failure after 354 may have delivered the message.
    const bool depois_dos_dados = falha.resposta == 354;
    return ErroEmail(com_resposta("O envio do e-mail pelo servidor " + servidor + " falhou: " + falha.erro +
                                      detalhe_tecnico("curl " + std::to_string(static_cast<int>(falha.codigo))) + ".",
                                  falha),
                     depois_dos_dados ? ErroEmail::Alcance::talvez_entregue : ErroEmail::Alcance::mensagem);
}

} // namespace

// Held behind a unique_ptr so that its address never changes. curl keeps raw pointers to erro and
// respostas (the ERRORBUFFER and DEBUGDATA options), and a move of ClienteSmtp moves only the
// pointer, so those targets stay valid.
struct ClienteSmtp::Estado {
    ConfiguracaoEmail configuracao;
    Curl curl;
    std::vector<std::string> respostas;
    std::array<char, CURL_ERROR_SIZE> erro{};
    std::string url;
    std::string ca;
};

ClienteSmtp::ClienteSmtp(const ConfiguracaoEmail& configuracao) : estado_(std::make_unique<Estado>())
{
    iniciar_curl();
    Estado& e = *estado_;
    e.configuracao = configuracao;
    e.curl.reset(curl_easy_init());
    if (!e.curl)
        throw std::bad_alloc();
    e.url = url_do_servidor(configuracao);
    e.ca = utils::texto_utf8(configuracao.ca);
    CURL* c = e.curl.get();
    verificar(curl_easy_setopt(c, CURLOPT_URL, e.url.c_str()));
    verificar(curl_easy_setopt(c, CURLOPT_USE_SSL,
                               configuracao.seguranca == Seguranca::nenhuma ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    verificar(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
    // A value of 2 makes curl check that the certificate's name matches the server, not only its
    // chain.
    verificar(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
    // An empty CA path leaves curl's default certificate bundle in place.
    if (!e.ca.empty())
        verificar(curl_easy_setopt(c, CURLOPT_CAINFO, e.ca.c_str()));
    // With no user set, no credentials are given and no login is attempted.
    if (!configuracao.usuario.empty()) {
        verificar(curl_easy_setopt(c, CURLOPT_USERNAME, e.configuracao.usuario.c_str()));
        verificar(curl_easy_setopt(c, CURLOPT_PASSWORD, e.configuracao.senha.c_str()));
    }
    // The connect limit covers only connection setup. The one after it bounds the whole transfer,
    // both in milliseconds.
    verificar(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(configuracao.prazos.conexao.count())));
    verificar(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(configuracao.prazos.envio.count())));
    // Stops curl from using signals for its timeouts, which matters when the client runs outside
    // the main thread.
    verificar(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    verificar(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, e.erro.data()));
    verificar(curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, guardar_resposta));
    verificar(curl_easy_setopt(c, CURLOPT_DEBUGDATA, &e.respostas));
    // curl calls the debug callback only in verbose mode, so without this guardar_resposta would
    // never run.
    verificar(curl_easy_setopt(c, CURLOPT_VERBOSE, 1L));
}

ClienteSmtp::~ClienteSmtp() = default;
// A moved-from client holds a null estado_.
ClienteSmtp::ClienteSmtp(ClienteSmtp&&) noexcept = default;
ClienteSmtp& ClienteSmtp::operator=(ClienteSmtp&&) noexcept = default;

namespace {

void parte_de_texto(curl_mime* mime, const std::string& corpo)
{
    curl_mimepart* parte = curl_mime_addpart(mime);
    if (parte == nullptr)
        throw std::bad_alloc();
    // The body travels as UTF-8 plain text, encoded as quoted-printable so that long or non-ASCII
    // lines survive transport.
    verificar(curl_mime_data(parte, corpo.data(), corpo.size()));
    verificar(curl_mime_type(parte, "text/plain; charset=UTF-8"));
    verificar(curl_mime_encoder(parte, "quoted-printable"));
}

void parte_de_anexo(curl_mime* mime, const Anexo& anexo)
{
    curl_mimepart* parte = curl_mime_addpart(mime);
    if (parte == nullptr)
        throw std::bad_alloc();
    verificar(curl_mime_data(parte, anexo.conteudo.data(), anexo.conteudo.size()));
    verificar(curl_mime_encoder(parte, "base64"));
    // Headers of our own: curl's would write the name raw, not as RFC 2231 wants.
    Lista cabecalhos;
    // The MIME type is taken from the attachment as given, and the part data is encoded as base64.
    acrescentar(cabecalhos, "Content-Type: " + anexo.tipo);
    acrescentar(cabecalhos, "Content-Disposition: " + detail::disposicao_do_anexo(anexo.nome));
    // The final 1 hands the list to the part, which frees it. If this call fails, verificar throws
    // while cabecalhos still owns the list, so it is freed once.
    verificar(curl_mime_headers(parte, cabecalhos.get(), 1));
    (void)cabecalhos.release(); // the part owns them now
}

Lista cabecalhos_da_mensagem(const Mensagem& m)
{
    Lista cabecalhos;
    acrescentar(cabecalhos, "Date: " + m.data);
    acrescentar(cabecalhos, "From: " + detail::endereco_com_nome(m.nome_remetente, m.remetente));
    // Only the visible recipients appear in the headers. The copia_oculta addresses reach the
    // server only as envelope recipients in enviar.
    acrescentar(cabecalhos, "To: " + juntar(m.para));
    if (!m.responder_para.empty())
        acrescentar(cabecalhos, "Reply-To: " + m.responder_para);
    acrescentar(cabecalhos, "Subject: " + detail::cabecalho_codificado(m.assunto));
    acrescentar(cabecalhos, "Message-ID: " + m.message_id);
    acrescentar(cabecalhos, "MIME-Version: 1.0");
    return cabecalhos;
}

// Checks every address before any curl work starts, so a bad address fails without a connection.
// responder_para is checked only when it is set.
void conferir_enderecos(const Mensagem& m)
{
    if (!endereco_valido(m.remetente))
        throw ErroEmail("O e-mail do remetente \"" + m.remetente + "\" não é um endereço válido.");
    if (m.para.empty())
        throw ErroEmail("A mensagem não tem destinatário.");
    for (const auto* lista : {&m.para, &m.copia_oculta})
        for (const auto& endereco : *lista)
            if (!endereco_valido(endereco))
                throw ErroEmail("\"" + endereco + "\" não é um endereço de e-mail válido.");
    if (!m.responder_para.empty() && !endereco_valido(m.responder_para))
        throw ErroEmail("O endereço de resposta \"" + m.responder_para + "\" não é um e-mail válido.");
}

} // namespace

std::string ClienteSmtp::enviar(const Mensagem& m)
{
    conferir_enderecos(m);
    Estado& e = *estado_;
    CURL* c = e.curl.get();
    // The MIME tree is created for this handle and freed by Mime after the transfer, once the
    // handle no longer points at it.
    Mime mime(curl_mime_init(c));
    if (!mime)
        throw std::bad_alloc();
    parte_de_texto(mime.get(), m.corpo);
    for (const auto& anexo : m.anexos)
        parte_de_anexo(mime.get(), anexo);
    const Lista cabecalhos = cabecalhos_da_mensagem(m);
    Lista destinatarios;
    // Envelope recipients are the visible ones plus copia_oculta, each wrapped in angle brackets
    // for the SMTP commands.
    for (const auto* lista : {&m.para, &m.copia_oculta})
        for (const auto& endereco : *lista)
            acrescentar(destinatarios, "<" + endereco + ">");
    const std::string de = "<" + m.remetente + ">";

    verificar(curl_easy_setopt(c, CURLOPT_MAIL_FROM, de.c_str()));
    verificar(curl_easy_setopt(c, CURLOPT_MAIL_RCPT, destinatarios.get()));
    verificar(curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabecalhos.get()));
    verificar(curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get()));
    // Clears the replies and error text left by an earlier send on this client, so a failure here
    // never reports them.
    e.respostas.clear();
    e.erro[0] = '\0';
    const CURLcode codigo = curl_easy_perform(c);
    // Nothing of this message may outlive it inside the handle.
    curl_easy_setopt(c, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, nullptr);

    // Stays 0 when the server gave no reply code.
    long resposta = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resposta);
    // On success this is usually the server's acceptance line for the message, and it is returned
    // to the caller.
    const std::string ultima = e.respostas.empty() ? std::string() : e.respostas.back();
    if (codigo != CURLE_OK) {
        // Prefers the detail curl wrote into the error buffer, and falls back to the generic text
        // for the code.
        const std::string erro = e.erro[0] != '\0' ? std::string(e.erro.data()) : curl_easy_strerror(codigo);
        throw erro_do_envio({codigo, resposta, ultima, erro}, e.configuracao, m);
    }
    return ultima;
}

std::string enviar_teste(const ConfiguracaoEmail& configuracao, std::string_view empresa)
{
    // The test goes to the company address when one is set, and otherwise back to the sender
    // itself.
    const std::string destino =
        configuracao.endereco_empresa.empty() ? configuracao.remetente : configuracao.endereco_empresa;
    Mensagem m;
    m.remetente = configuracao.remetente;
    m.nome_remetente = configuracao.nome;
    m.para = {destino};
    m.responder_para = configuracao.responder_para;
    m.assunto = "E-mail de teste do Lumeva — " + std::string(empresa);
    m.corpo = "Este é um e-mail de teste enviado pelo Lumeva para conferir a configuração de e-mail de " +
              std::string(empresa) + ".\n\nSe ele chegou, as notas podem ser enviadas aos tomadores por e-mail.\n";
    m.message_id = detail::novo_message_id(configuracao.remetente);
    m.data = detail::data_do_cabecalho(std::chrono::system_clock::now());
    // Each test builds a new client from the configuration being tried, so nothing from an earlier
    // client is reused.
    ClienteSmtp cliente(configuracao);
    const std::string resposta = cliente.enviar(m);
    std::string texto = "O servidor de e-mail aceitou a mensagem de teste para " + destino + ".";
    if (!resposta.empty())
        texto += " Resposta do servidor: \"" + utils::inicio_texto(resposta, 200) + "\".";
    // A connection with no security still succeeds, but the result text carries the warning.
    if (configuracao.seguranca == Seguranca::nenhuma)
        texto += "\n" + std::string(AVISO_SEM_SEGURANCA);
    return texto;
}

} // namespace lumeva::email
