#pragma once

// E-mailing issued notes to their takers: the company's mail settings (or the
// office's), the message with the note's PDF and XML attached, the SMTP client
// (libcurl, the server always verified) and the e-mail state of each history
// entry, which survives a crash: a message being sent when the program died is
// "talvez enviado" and goes again only when the user asks.

#include "batch/lote.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/erros.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeva::email {

using config_empresa::CadastroEmpresa;
using nfse_motor::RegistroHistorico;

// ---- Settings -------------------------------------------------------------

enum class Seguranca { starttls, ssl, nenhuma };

// "starttls", "ssl", "nenhuma"; ErroValidacao for anything else.
Seguranca seguranca_de_texto(std::string_view texto);
std::string_view texto_da_seguranca(Seguranca seguranca);

inline constexpr std::string_view AVISO_SEM_SEGURANCA =
    "Atenção: sem segurança (\"nenhuma\"), a senha e as notas passam pela rede sem criptografia. Use só com um "
    "servidor dentro da rede do escritório.";

inline constexpr std::string_view ASSUNTO_PADRAO = "NFS-e nº {numero} — {empresa}";
inline constexpr std::string_view CORPO_PADRAO =
    "Prezado(a) {tomador},\n\n"
    "Segue em anexo a Nota Fiscal de Serviço Eletrônica (NFS-e) nº {numero}, competência {competencia}, no valor de "
    "{valor}, emitida por {empresa}.\n\n"
    "Chave de acesso: {chave}\n"
    "Consulte a nota no portal nacional da NFS-e: {link}\n\n"
    "Atenciosamente,\n"
    "{empresa}\n";
// A cancelled or replaced note goes as a notice, with the same fields and {situacao}.
inline constexpr std::string_view ASSUNTO_AVISO = "Aviso: NFS-e nº {numero} {situacao} — {empresa}";
inline constexpr std::string_view CORPO_AVISO =
    "Prezado(a) {tomador},\n\n"
    "Informamos que a NFS-e nº {numero}, competência {competencia}, no valor de {valor}, emitida por {empresa}, foi "
    "{situacao}. Seguem em anexo o PDF da nota com a marca e o XML do evento.\n\n"
    "Chave de acesso: {chave}\n"
    "Consulte a nota no portal nacional da NFS-e: {link}\n\n"
    "Atenciosamente,\n"
    "{empresa}\n";

// The national public consultation of an access key.
std::string link_da_consulta(std::string_view chave);

inline constexpr std::chrono::milliseconds INTERVALO_PADRAO{1000};

struct Prazos {
    std::chrono::milliseconds conexao{20'000};
    std::chrono::milliseconds envio{120'000}; // one whole message, attachments included
};

// A company's mail settings; `senha` is in clear only in memory.
struct ConfiguracaoEmail {
    bool usar_escritorio = false; // the office's server and sender, this company's message
    std::string servidor;
    int porta = 587;
    Seguranca seguranca = Seguranca::starttls;
    std::string usuario;
    std::string senha;
    std::string remetente; // the sender's address
    std::string nome;      // the sender's name
    std::string responder_para;
    bool copia_para_empresa = false; // a blind copy of each message to `endereco_empresa`
    std::string endereco_empresa;    // the company's own address: copies and the test e-mail
    std::filesystem::path ca;        // an office's own CA file; empty: the system's
    std::string assunto{ASSUNTO_PADRAO};
    std::string corpo{CORPO_PADRAO};
    bool enviar_apos_lote = false; // the batch tab's check box starts ticked
    std::chrono::milliseconds intervalo = INTERVALO_PADRAO; // between two messages of a run
    Prazos prazos{};
};

// The settings stored in the company's record (the password unprotected).
// A record that never had any gives the defaults.
ConfiguracaoEmail configuracao_da_empresa(const CadastroEmpresa& config);
// Stores `ajustes` in the company's record; the password only when
// `trocar_senha` (protected as the certificate's is). ErroValidacao with the
// user's sentence for a missing server, a bad port or address, a CA file that
// does not exist. Gives the record as saved.
CadastroEmpresa configurar(const utils::Empresa& empresa, const ConfiguracaoEmail& ajustes, bool trocar_senha);
// The record's keys that `configurar` writes, checked the same way: for a
// caller that saves the record itself (the window's session).
nlohmann::ordered_json campos_da_configuracao(const ConfiguracaoEmail& ajustes, bool trocar_senha);
// The settings the company's messages go out with: its own, or the office's
// server and sender with its own message when it uses the office's.
// ErroValidacao when no server is set up.
ConfiguracaoEmail configuracao_em_uso(const CadastroEmpresa& config);

// ---- The message ----------------------------------------------------------

struct Anexo {
    std::string nome; // as the file is named
    std::string tipo; // MIME type
    std::string conteudo;
};

struct Mensagem {
    std::string remetente;
    std::string nome_remetente;
    std::vector<std::string> para;
    std::vector<std::string> copia_oculta;
    std::string responder_para;
    std::string assunto;
    std::string corpo; // plain text, UTF-8
    std::vector<Anexo> anexos;
    std::string message_id; // "<...@domínio do remetente>"
    std::string data;       // RFC 5322 date
};

// {campo} replaced by its value; an unknown field stays as written.
using CamposModelo = std::map<std::string, std::string, std::less<>>;
std::string preencher_modelo(std::string_view modelo, const CamposModelo& campos);

// A plausible single address (local@domain.tld): no blanks, no control or
// angle characters, one "@".
bool endereco_valido(std::string_view endereco);
// Addresses separated by commas or semicolons, blanks trimmed; the first
// invalid one fails (ErroValidacao naming it).
std::vector<std::string> separar_enderecos(std::string_view texto);

namespace detail {
// A header value as RFC 2047 encoded words when it is not plain ASCII,
// folded so that no line passes 76 characters.
std::string cabecalho_codificado(std::string_view texto);
// The Content-Disposition of an attachment named `nome`, RFC 2231 for a
// name that is not plain ASCII.
std::string disposicao_do_anexo(std::string_view nome);
std::string data_do_cabecalho(std::chrono::system_clock::time_point instante);
std::string novo_message_id(std::string_view remetente);
// "Nome" <endereço>, the name encoded when it is not plain ASCII.
std::string endereco_com_nome(std::string_view nome, std::string_view endereco);
} // namespace detail

// ---- Sending --------------------------------------------------------------

// A message the server did not take; the message is the user's sentence.
// `servidor`: every later message would fail the same way (login, connection,
// TLS, time-out); `talvez_entregue`: the connection broke after the whole
// message went out, so it may have been delivered.
class ErroEmail : public ErroValidacao {
public:
    enum class Alcance { mensagem, servidor, talvez_entregue };
    explicit ErroEmail(const std::string& sentenca, Alcance alcance = Alcance::mensagem)
        : ErroValidacao(sentenca), alcance_(alcance)
    {}
    Alcance alcance() const { return alcance_; }
    bool talvez_entregue() const { return alcance_ == Alcance::talvez_entregue; }

private:
    Alcance alcance_;
};

// An SMTP client for a run of messages: one connection, reused while the
// server keeps it. One thread at a time.
class ClienteSmtp {
public:
    explicit ClienteSmtp(const ConfiguracaoEmail& configuracao);
    ~ClienteSmtp();
    ClienteSmtp(ClienteSmtp&&) noexcept;
    ClienteSmtp& operator=(ClienteSmtp&&) noexcept;

    // Sends `mensagem`; the server's last answer line. ErroEmail otherwise.
    std::string enviar(const Mensagem& mensagem);

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

// One message to the company's own address (else the sender's): the user's
// sentence with the server's answer. ErroEmail with the sentence otherwise.
std::string enviar_teste(const ConfiguracaoEmail& configuracao, std::string_view empresa);

// ---- The e-mail of each history entry ---------------------------------------

inline constexpr std::string_view CAMPO_EMAIL = "email";
namespace estado {
inline constexpr std::string_view PENDENTE = "pendente";
inline constexpr std::string_view ENVIANDO = "enviando"; // after a crash: "talvez enviado"
inline constexpr std::string_view ENVIADO = "enviado";
inline constexpr std::string_view FALHOU = "falhou";
inline constexpr std::string_view SEM_ENDERECO = "sem_endereco";
} // namespace estado

// The entry's e-mail state ("" when it never had one).
std::string estado_do_email(const RegistroHistorico& entrada);
// What the history shows for it: "pendente", "talvez enviado", "enviado em …", …
std::string texto_do_email(const RegistroHistorico& entrada);

// One message to send: the entry `id_entrada`, to `para` (empty: the address
// its note carries).
struct PedidoEnvio {
    std::string id_entrada;
    std::vector<std::string> para{};
};

// After a batch: every issued note gets "pendente" with its taker's address,
// or "sem_endereco"; the pending ones, in batch order, and how many had no
// address. A note already sent (or maybe sent) is left alone.
struct Fila {
    std::vector<PedidoEnvio> pedidos;
    std::size_t sem_endereco = 0;
};
Fila enfileirar(const utils::Empresa& empresa, const std::vector<lote::ResultadoNota>& resultados, bool producao);

// Entries "pendente" or "falhou" of the company: what may go without the
// user naming it ("enviando" waits for a request).
std::vector<PedidoEnvio> pendentes(const utils::Empresa& empresa);
// The entries of issued notes `numeros` (NFS-e numbers) in the environment;
// ErroValidacao naming the first number the history does not hold.
std::vector<PedidoEnvio> pedidos_das_notas(const utils::Empresa& empresa, const std::vector<std::string>& numeros,
                                           bool producao);

struct ResultadoEmail {
    std::string id_entrada;
    std::string numero;
    std::string situacao; // estado::ENVIADO, FALHOU, SEM_ENDERECO or ENVIANDO (maybe delivered)
    std::string texto;    // the user's sentence
    std::vector<std::string> destinatarios{};
    std::string message_id{};
};

struct OpcoesEnvio {
    // After each message: its position, how many there are, its result.
    std::function<void(std::size_t, std::size_t, const ResultadoEmail&)> a_cada{};
    std::function<bool()> deve_parar{}; // asked before each message
    std::optional<ConfiguracaoEmail> configuracao{}; // none: configuracao_em_uso(config)
};

// Sends the messages of `pedidos` over one connection, `intervalo` apart,
// each entry marked "enviando" before its send and "enviado" or "falhou"
// after. A failure never touches the note's situation or files. Refused
// (ErroValidacao) while another run of the company sends.
std::vector<ResultadoEmail> enviar(const utils::Empresa& empresa, const CadastroEmpresa& config,
                                   const std::vector<PedidoEnvio>& pedidos, const OpcoesEnvio& opcoes = {});

} // namespace lumeva::email
