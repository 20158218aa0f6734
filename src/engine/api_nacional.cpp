// Calls to the national issuing API (Sefin Nacional) and what their answers mean.

#include "engine/cliente_https.hpp"
#include "engine/internos.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/utils.hpp"

#include <libxml/tree.h>

#include <algorithm>
#include <charconv>

namespace lumeva::nfse_motor {

namespace {

using json = nlohmann::json;

// The first 300 characters of a body from the server, cut between characters
// and as valid UTF-8, so the history and the record can store it.
std::string inicio_do_texto(std::string_view texto)
{
    return utils::inicio_texto(texto, 300);
}

// A member as text: strings as they are, numbers in their JSON form, nothing else.
std::string texto_membro(const json& objeto, const char* chave)
{
    const auto it = objeto.find(chave);
    if (it == objeto.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string texto_membro(const json& objeto, const char* chave, const char* alternativa)
{
    std::string texto = texto_membro(objeto, chave);
    return texto.empty() && !objeto.contains(chave) ? texto_membro(objeto, alternativa) : texto;
}

std::optional<json> ler_json(std::string_view corpo)
{
    json lido = json::parse(corpo, nullptr, false);
    if (lido.is_discarded())
        return std::nullopt;
    return lido;
}

// The access key is also in the note itself ("NFS" + key), should the answer lack it.
std::string chave_do_xml(std::string_view xml)
{
    try {
        const DocumentoXml documento = ler_xml_externo(xml);
        for (xmlNode* no = xmlDocGetRootElement(documento.get())->children; no != nullptr; no = no->next) {
            if (no->type != XML_ELEMENT_NODE || std::string_view(detail::texto_c(no->name)) != "infNFSe")
                continue;
            xmlChar* id = xmlGetProp(no, detail::xml_texto("Id"));
            std::string texto = id != nullptr ? detail::texto_c(id) : "";
            xmlFree(id);
            return texto.size() > 3 && texto.starts_with("NFS") ? texto.substr(3) : std::string();
        }
    } catch (const ErroValidacao&) {
    }
    return {};
}

// The API's error body (ResponseErro): "erro" or "erros", in either spelling.
bool resposta_de_erro_da_api(const json& dados)
{
    if (!dados.is_object())
        return false;
    for (const char* chave : {"erro", "erros", "Erro", "Erros"})
        if (dados.contains(chave))
            return true;
    return false;
}

std::string base(const utils::Servicos& servicos, bool producao)
{
    std::string url = servicos.sefin(producao);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

[[noreturn]] void falha_de_status(const detail::RespostaHttp& resposta, const std::string& url)
{
    throw ErroHttp("O sistema nacional da NFS-e não atendeu a consulta agora (respondeu HTTP " +
                       std::to_string(resposta.status) + " a " + url +
                       "); tente de novo em alguns minutos. Resposta: " + inicio_do_texto(resposta.corpo),
                   resposta.status);
}

json corpo_json(const detail::RespostaHttp& resposta, const std::string& url)
{
    auto lido = ler_json(resposta.corpo);
    if (!lido || !lido->is_object())
        throw ErroHttp("Resposta inesperada do servidor da NFS-e em " + url + ": " + inicio_do_texto(resposta.corpo),
                       resposta.status);
    return *std::move(lido);
}

long long numero_inteiro(const CadastroEmpresa& config, const char* chave)
{
    const auto it = config.find(chave);
    if (it == config.end() || it->is_null())
        return 0;
    if (it->is_number_unsigned() && it->get<unsigned long long>() > config_empresa::MAIOR_NDPS)
        return config_empresa::MAIOR_NDPS;
    if (it->is_number_integer())
        return it->get<long long>();
    if (it->is_number_float())
        if (const auto inteiro = utils::parte_inteira(it->get<double>()))
            return *inteiro;
    const std::string texto = utils::aparar(it->is_string() ? it->get<std::string>() : it->dump());
    long long numero = 0;
    if (texto.empty())
        return 0;
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), numero);
    if (erro != std::errc{} || fim != texto.data() + texto.size())
        throw ErroValidacao("Último número de DPS inválido no cadastro da empresa: \"" + texto + "\".");
    return numero;
}

} // namespace

bool numero_nfse_valido(std::string_view numero)
{
    return !numero.empty() && numero.size() <= DIGITOS_NUMERO_NFSE &&
           std::all_of(numero.begin(), numero.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool chave_acesso_valida(std::string_view chave)
{
    return chave.size() == TAMANHO_CHAVE_ACESSO && std::all_of(chave.begin(), chave.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
}

namespace detail {

std::string recusa_sem_motivo(long status, std::string_view resposta_texto)
{
    return "O sistema nacional da NFS-e recusou o envio sem dizer o motivo (respondeu HTTP " + std::to_string(status) +
           "). Confira os dados da nota e o certificado e tente de novo; se a recusa se repetir, mostre esta resposta "
           "ao suporte: " + inicio_do_texto(resposta_texto);
}

std::string descrever_erros(const nlohmann::json& corpo, long status, std::string_view resposta_texto)
{
    const json* lista = nullptr;
    if (corpo.is_object()) {
        for (const char* chave : {"erros", "Erros"}) {
            const auto it = corpo.find(chave);
            if (it != corpo.end() && it->is_array() && !it->empty()) {
                lista = &*it;
                break;
            }
        }
    }
    if (lista == nullptr)
        return recusa_sem_motivo(status, resposta_texto);

    std::string texto;
    for (const json& item : *lista) {
        std::string parte;
        if (item.is_object())
            parte = texto_membro(item, "Codigo", "codigo") + ": " + texto_membro(item, "Descricao", "descricao") + " " +
                    // The issuing API spells it in lower camel case; it carries the validator's
                    // text of a schema rejection, which the user needs to fix the note.
                    texto_membro(item, "Complemento", "complemento");
        else
            parte = item.is_string() ? item.get<std::string>() : item.dump();
        if (!texto.empty())
            texto += "; ";
        texto += utils::aparar(parte);
    }
    return texto;
}

} // namespace detail

namespace {

// What follows every send whose outcome is unknown.
constexpr std::string_view CONFERIDA_ANTES = "a nota fica incerta e o programa a confere no sistema nacional antes de "
                                             "qualquer novo envio.";

// An answer to a send that is not the API's (a proxy's page, an empty acceptance).
std::string sem_resposta_da_api(const detail::RespostaHttp& resposta)
{
    return "O sistema nacional da NFS-e respondeu ao envio sem a resposta esperada (HTTP " +
           std::to_string(resposta.status) + "); " + std::string(CONFERIDA_ANTES) +
           " Resposta: " + inicio_do_texto(resposta.corpo);
}

// The API's JSON answer to a send, or the failure to throw. Only the API's own
// refusal says nothing was registered. An acceptance without the document, or
// a page from something in between (a proxy's 404), may hide one that exists:
// the caller looks it up.
json corpo_do_envio(const detail::RespostaHttp& resposta)
{
    const bool aceito = resposta.status >= 200 && resposta.status < 300;
    const auto lido = ler_json(resposta.corpo);
    if (!lido) {
        if (resposta.status >= 500)
            throw ErroComunicacao("O sistema nacional da NFS-e falhou ao receber o envio (respondeu HTTP " +
                                  std::to_string(resposta.status) + ") sem dizer se a nota foi registrada; " +
                                  std::string(CONFERIDA_ANTES));
        if (aceito || resposta.status == 404)
            throw ErroComunicacao(sem_resposta_da_api(resposta));
        throw ErroValidacao(detail::recusa_sem_motivo(resposta.status, resposta.corpo));
    }
    if (!aceito && resposta.status == 404 && !resposta_de_erro_da_api(*lido))
        throw ErroComunicacao(sem_resposta_da_api(resposta));
    return *lido;
}

bool texto_presente(const json& dados, const char* campo)
{
    return dados.is_object() && dados.contains(campo) && dados[campo].is_string() &&
           !dados[campo].get_ref<const std::string&>().empty();
}

// An answer to a send that did not bring the document: an acceptance without
// it is uncertain; otherwise the API's refusal.
[[noreturn]] void sem_documento(const detail::RespostaHttp& resposta, const json& dados, std::string_view documento)
{
    if (resposta.status >= 200 && resposta.status < 300)
        throw ErroComunicacao("O sistema nacional da NFS-e aceitou o envio (HTTP " + std::to_string(resposta.status) +
                              "), mas a resposta não trouxe " + std::string(documento) + "; " +
                              std::string(CONFERIDA_ANTES) + " Resposta: " + inicio_do_texto(resposta.corpo));
    const std::string texto = detail::descrever_erros(dados, resposta.status, resposta.corpo);
    if (resposta.status >= 500)
        throw ErroComunicacao(texto);
    throw ErroValidacao(texto);
}

} // namespace

namespace detail {

NfseEmitida ler_resposta_envio(const RespostaHttp& resposta)
{
    const bool aceito = resposta.status >= 200 && resposta.status < 300;
    const json dados = corpo_do_envio(resposta);
    if (aceito && texto_presente(dados, "nfseXmlGZipB64")) {
        // The note exists on the national system now; an unreadable copy makes
        // the outcome uncertain, to be settled by a later query, never a rejection.
        NfseEmitida emitida;
        try {
            emitida.xml = base64_gunzip(dados["nfseXmlGZipB64"].get<std::string>());
        } catch (const ErroValidacao& erro) {
            throw ErroComunicacao("NFS-e emitida, mas o XML devolvido não pôde ser lido: " + std::string(erro.what()));
        }
        // The key names files and goes into the next request's path: one that
        // is not a key leaves the outcome to a later query.
        const std::string informada = texto_membro(dados, "chaveAcesso");
        emitida.chave = chave_acesso_valida(informada) ? informada : chave_do_xml(emitida.xml);
        if (!chave_acesso_valida(emitida.chave))
            throw ErroComunicacao(informada.empty() && emitida.chave.empty()
                                      ? "NFS-e emitida, mas a resposta não trouxe a chave de acesso."
                                      : "NFS-e emitida, mas a resposta trouxe uma chave de acesso inválida.");
        return emitida;
    }
    sem_documento(resposta, dados, "a NFS-e");
}

std::string ler_resposta_evento(const RespostaHttp& resposta)
{
    const bool aceito = resposta.status >= 200 && resposta.status < 300;
    const json dados = corpo_do_envio(resposta);
    if (!aceito || !texto_presente(dados, "eventoXmlGZipB64"))
        sem_documento(resposta, dados, "o evento");
    try {
        return base64_gunzip(dados["eventoXmlGZipB64"].get<std::string>());
    } catch (const ErroValidacao& erro) {
        // Registered, but not in hand: the events query fetches it again.
        throw ErroComunicacao("Evento registrado, mas o XML devolvido não pôde ser lido: " + std::string(erro.what()));
    }
}

namespace {

// The body of a query's answer; no value when the API itself says there is
// no such item: a proxy's 404 page says nothing about the note.
std::optional<json> corpo_da_consulta(const RespostaHttp& resposta, const std::string& caminho)
{
    if (resposta.status == 404) {
        const auto lido = ler_json(resposta.corpo);
        if (lido && resposta_de_erro_da_api(*lido))
            return std::nullopt;
        falha_de_status(resposta, caminho);
    }
    if (resposta.status >= 400)
        falha_de_status(resposta, caminho);
    return corpo_json(resposta, caminho);
}

} // namespace

std::optional<std::string> ler_resposta_consulta_evento(const RespostaHttp& resposta, const std::string& caminho)
{
    const auto corpo = corpo_da_consulta(resposta, caminho);
    if (!corpo)
        return std::nullopt;
    const json& dados = *corpo;
    const std::string conteudo = texto_membro(dados, "eventoXmlGZipB64");
    if (conteudo.empty())
        throw ErroHttp("A resposta do servidor da NFS-e a " + caminho + " não trouxe o XML do evento.",
                       resposta.status);
    return base64_gunzip(conteudo);
}

std::optional<std::string> ler_resposta_consulta_dps(const RespostaHttp& resposta, const std::string& caminho)
{
    const auto corpo = corpo_da_consulta(resposta, caminho);
    if (!corpo)
        return std::nullopt;
    const json& dados = *corpo;
    std::string chave = texto_membro(dados, "chaveAcesso");
    if (chave.empty())
        throw ErroHttp("A resposta do servidor da NFS-e a " + caminho + " não trouxe a chave de acesso.",
                       resposta.status);
    if (!chave_acesso_valida(chave))
        throw ErroHttp("A resposta do servidor da NFS-e a " + caminho + " trouxe uma chave de acesso inválida: " +
                           inicio_do_texto(chave),
                       resposta.status);
    return chave;
}

std::string ler_resposta_nfse(const RespostaHttp& resposta, const std::string& caminho)
{
    if (resposta.status >= 400)
        falha_de_status(resposta, caminho);
    const json dados = corpo_json(resposta, caminho);
    const std::string conteudo = texto_membro(dados, "nfseXmlGZipB64");
    if (conteudo.empty())
        throw ErroHttp("A resposta do servidor da NFS-e a " + caminho + " não trouxe o XML da nota.", resposta.status);
    return base64_gunzip(conteudo);
}

} // namespace detail

namespace {

AlcanceDoEnvio alcance(const ErroHttp& erro)
{
    return erro.nao_saiu() ? AlcanceDoEnvio::nao_saiu : AlcanceDoEnvio::sem_resposta;
}

} // namespace

struct ClienteNacional::Estado {
    std::string pfx;
    std::string senha;
    utils::Servicos servicos;
    Prazos prazos;
    detail::Sessao sessao;
    bool renovar = false; // the last call broke off: the next one starts from a fresh session

    detail::RespostaHttp chamar(const std::string& caminho, bool producao, std::optional<std::string_view> corpo,
                                std::chrono::milliseconds prazo)
    {
        // A connection that broke off may leave TLS state the server no longer
        // accepts (a resumed session): the next call starts afresh.
        if (renovar)
            sessao = detail::sessao(pfx, senha, servicos);
        renovar = true;
        detail::RespostaHttp resposta = detail::executar(sessao, base(servicos, producao) + caminho, corpo, prazo);
        renovar = false;
        return resposta;
    }
};

ClienteNacional::ClienteNacional(std::string_view dados_pfx, std::string_view senha, const utils::Servicos& servicos,
                                 const Prazos& prazos)
    : estado_(std::make_unique<Estado>(Estado{std::string(dados_pfx), std::string(senha), servicos, prazos,
                                              detail::sessao(dados_pfx, senha, servicos), false}))
{}

ClienteNacional::~ClienteNacional() = default;
ClienteNacional::ClienteNacional(ClienteNacional&&) noexcept = default;
ClienteNacional& ClienteNacional::operator=(ClienteNacional&&) noexcept = default;

NfseEmitida ClienteNacional::enviar_dps(std::string_view xml_assinado, bool producao)
{
    const std::string corpo = json{{"dpsXmlGZipB64", gzip_base64(xml_assinado)}}.dump();
    detail::RespostaHttp resposta;
    try {
        resposta = estado_->chamar("/nfse", producao, corpo, estado_->prazos.envio);
    } catch (const ErroHttp& erro) {
        throw ErroComunicacao(erro.what(), alcance(erro));
    }
    return detail::ler_resposta_envio(resposta);
}

std::optional<std::string> ClienteNacional::consultar_dps(std::string_view id_dps, bool producao)
{
    const std::string caminho = "/dps/" + std::string(id_dps);
    return detail::ler_resposta_consulta_dps(estado_->chamar(caminho, producao, std::nullopt, estado_->prazos.consulta),
                                             caminho);
}

std::string ClienteNacional::baixar_nfse(std::string_view chave, bool producao)
{
    const std::string caminho = "/nfse/" + std::string(chave);
    return detail::ler_resposta_nfse(estado_->chamar(caminho, producao, std::nullopt, estado_->prazos.consulta),
                                     caminho);
}

std::string ClienteNacional::registrar_evento(std::string_view xml_assinado, std::string_view chave, bool producao)
{
    const std::string corpo = json{{"pedidoRegistroEventoXmlGZipB64", gzip_base64(xml_assinado)}}.dump();
    detail::RespostaHttp resposta;
    try {
        resposta = estado_->chamar("/nfse/" + std::string(chave) + "/eventos", producao, corpo, estado_->prazos.envio);
    } catch (const ErroHttp& erro) {
        throw ErroComunicacao(erro.what(), alcance(erro));
    }
    return detail::ler_resposta_evento(resposta);
}

std::optional<std::string> ClienteNacional::consultar_evento(std::string_view chave, std::string_view tipo,
                                                             int sequencia, bool producao)
{
    // Only the full form (type and sequence) answers on the national API.
    const std::string caminho =
        "/nfse/" + std::string(chave) + "/eventos/" + std::string(tipo) + "/" + std::to_string(sequencia);
    return detail::ler_resposta_consulta_evento(
        estado_->chamar(caminho, producao, std::nullopt, estado_->prazos.consulta), caminho);
}

long long ClienteNacional::ultimo_ndps_no_portal(const CadastroEmpresa& config, bool producao)
{
    const auto existe = [&](long long numero) {
        return consultar_dps(montar_id_dps(config, numero), producao).has_value();
    };

    // No DPS number has more than 15 digits: the search never asks past them.
    constexpr long long MAIOR = config_empresa::MAIOR_NDPS;
    const auto existe_no_limite = [&](long long numero) { return numero <= MAIOR && existe(numero); };

    long long usado = numero_inteiro(config, "ultimo_ndps");
    if (usado >= MAIOR || !existe_no_limite(usado + 1))
        return usado;
    // Doubling steps from the counter until a free number, then bisection.
    long long passo = 1;
    long long livre = usado + 2;
    while (existe_no_limite(livre)) {
        usado = livre;
        passo *= 2;
        livre = std::min(usado + passo, MAIOR + 1);
    }
    while (livre - usado > 1) {
        const long long meio = usado + (livre - usado) / 2;
        if (existe(meio))
            usado = meio;
        else
            livre = meio;
    }
    return usado;
}

NfseEmitida enviar_dps(std::string_view xml_assinado, std::string_view dados_pfx, std::string_view senha, bool producao,
                       const utils::Servicos& servicos, const Prazos& prazos)
{
    return ClienteNacional(dados_pfx, senha, servicos, prazos).enviar_dps(xml_assinado, producao);
}

std::optional<std::string> consultar_dps(std::string_view id_dps, std::string_view dados_pfx, std::string_view senha,
                                         bool producao, const utils::Servicos& servicos, const Prazos& prazos)
{
    return ClienteNacional(dados_pfx, senha, servicos, prazos).consultar_dps(id_dps, producao);
}

std::string baixar_nfse(std::string_view chave, std::string_view dados_pfx, std::string_view senha, bool producao,
                        const utils::Servicos& servicos, const Prazos& prazos)
{
    return ClienteNacional(dados_pfx, senha, servicos, prazos).baixar_nfse(chave, producao);
}

long long ultimo_ndps_no_portal(const CadastroEmpresa& config, std::string_view dados_pfx, std::string_view senha,
                                bool producao, const utils::Servicos& servicos, const Prazos& prazos)
{
    return ClienteNacional(dados_pfx, senha, servicos, prazos).ultimo_ndps_no_portal(config, producao);
}

} // namespace lumeva::nfse_motor
