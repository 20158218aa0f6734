#include "fakes/sefin_falsa.hpp"

#include "engine/internos.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/utils.hpp"
#include "support/esquema.hpp"
#include "support/pki.hpp"

#include <httplib.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace lumeva::teste {

namespace {

using json = nlohmann::json;
namespace motor = nfse_motor;
using motor::detail::texto_c;
using motor::detail::xml_texto;

constexpr const char* BASE = "/SefinNacional";
constexpr const char* TEXTO_E0014 =
    "Conjunto de Série, Número, Código do Município Emissor e CNPJ/CPF informado nesta DPS já existe em uma NFS-e "
    "gerada a partir de uma DPS enviada anteriormente.";
constexpr const char* TEXTO_E0006 =
    "Ambiente informado diverge do ambiente de recebimento para o qual o emitente enviou a DPS.";
constexpr const char* TEXTO_E0004 =
    "Conteúdo do identificador informado na DPS difere da concatenação dos campos correspondentes.";
constexpr const char* TEXTO_E0718 = "A assinatura deve ser feita com o certificado digital do emitente da DPS.";

RespostaFalsa resposta_json(int status, const json& corpo)
{
    return RespostaFalsa{status, corpo.dump(), "application/json", {}, false, false};
}

json erro(const char* codigo, const std::string& descricao, const std::string& complemento = {})
{
    json item{{"codigo", codigo}, {"descricao", descricao}};
    if (!complemento.empty())
        item["complemento"] = complemento;
    return item;
}

int tipo_ambiente(const std::string& ambiente)
{
    return ambiente == PRODUCAO ? 1 : 2;
}

RespostaFalsa rejeicao(const std::string& ambiente, const json& erros)
{
    return resposta_json(400, {{"tipoAmbiente", tipo_ambiente(ambiente)},
                               {"versaoAplicativo", "SefinFalsa_1.0"},
                               {"dataHoraProcessamento", "2026-10-29T14:05:09-03:00"},
                               {"erros", erros}});
}

std::string nome_comum(const X509* cert)
{
    std::string cn(256, '\0');
    const int tamanho =
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn.data(), static_cast<int>(cn.size()));
    cn.resize(tamanho > 0 ? static_cast<std::size_t>(tamanho) : 0);
    return cn;
}

// ICP-Brasil e-CNPJ: the SAN otherName 2.16.76.1.3.3; older ones only in the CN, "TITULAR:CNPJ".
std::string cnpj_do_certificado(const X509* cert)
{
    const std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> nomes(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)),
        GENERAL_NAMES_free);
    const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid_cnpj(OBJ_txt2obj("2.16.76.1.3.3", 1),
                                                                             ASN1_OBJECT_free);
    for (int i = 0; nomes && i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
        const GENERAL_NAME* nome = sk_GENERAL_NAME_value(nomes.get(), i);
        if (nome->type != GEN_OTHERNAME || OBJ_cmp(nome->d.otherName->type_id, oid_cnpj.get()) != 0)
            continue;
        const ASN1_TYPE* valor = nome->d.otherName->value;
        if (valor->type == V_ASN1_OCTET_STRING || valor->type == V_ASN1_UTF8STRING ||
            valor->type == V_ASN1_PRINTABLESTRING)
            return utils::normalizar_documento(
                std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(valor->value.asn1_string)),
                                 static_cast<std::size_t>(ASN1_STRING_length(valor->value.asn1_string))));
    }
    const std::string cn = nome_comum(cert);
    const std::size_t dois_pontos = cn.rfind(':');
    if (dois_pontos == std::string::npos)
        return {};
    const std::string documento = utils::normalizar_documento(cn.substr(dois_pontos + 1));
    return documento.size() == 14 ? documento : std::string();
}

struct Cliente {
    std::string titular;
    std::string cnpj;
};

Cliente cliente_tls(const httplib::Request& pedido)
{
    if (pedido.ssl == nullptr)
        return {};
    const std::unique_ptr<X509, decltype(&X509_free)> cert(SSL_get1_peer_certificate(pedido.ssl), X509_free);
    if (!cert)
        return {};
    return {nome_comum(cert.get()), cnpj_do_certificado(cert.get())};
}

// The environment a path was sent to, and the path within its base.
std::pair<std::string, std::string> separar_ambiente(const std::string& caminho)
{
    for (const auto& [ambiente, base] : {std::pair{PRODUCAO, BASE_PRODUCAO}, std::pair{HOMOLOGACAO, BASE_HOMOLOGACAO}})
        if (caminho.starts_with(std::string(base) + "/"))
            return {ambiente, caminho.substr(std::string_view(base).size())};
    return {{}, caminho};
}

xmlNode* filho(xmlNode* pai, const char* nome)
{
    for (xmlNode* no = pai == nullptr ? nullptr : pai->children; no != nullptr; no = no->next)
        if (no->type == XML_ELEMENT_NODE && std::string_view(texto_c(no->name)) == nome)
            return no;
    return nullptr;
}

std::string texto(xmlNode* no)
{
    if (no == nullptr)
        return {};
    xmlChar* conteudo = xmlNodeGetContent(no);
    std::string saida = conteudo != nullptr ? texto_c(conteudo) : "";
    xmlFree(conteudo);
    return saida;
}

// Numbers in XML have a point whatever the process locale.
double numero_xml(const std::string& texto)
{
    double numero = 0;
    std::from_chars(texto.data(), texto.data() + texto.size(), numero);
    return numero;
}

long long centavos(const std::string& decimal)
{
    return std::llround(numero_xml(decimal) * 100);
}

std::string decimal(long long centavos)
{
    char saida[32];
    std::snprintf(saida, sizeof saida, "%lld.%02lld", centavos / 100, centavos % 100);
    return saida;
}

// The <valores> of the NFS-e with the taxes worked out from the DPS's values.
std::string valores_apurados(xmlNode* valores_dps, double aliquota_padrao, bool homologacao)
{
    xmlNode* trib = filho(valores_dps, "trib");
    xmlNode* trib_mun = filho(trib, "tribMun");
    xmlNode* trib_fed = filho(trib, "tribFed");
    const long long v_serv = centavos(texto(filho(filho(valores_dps, "vServPrest"), "vServ")));
    const std::string p_aliq = texto(filho(trib_mun, "pAliq"));
    const double aliquota = p_aliq.empty() ? aliquota_padrao : numero_xml(p_aliq);
    const long long v_issqn = std::llround(static_cast<double>(v_serv) * aliquota / 100);
    long long federais = 0;
    for (const char* retencao : {"vRetCP", "vRetIRRF", "vRetCSLL"})
        federais += centavos(texto(filho(trib_fed, retencao)));
    const bool iss_retido = texto(filho(trib_mun, "tpRetISSQN")) == "2";
    const long long total_ret = federais + (iss_retido ? v_issqn : 0);
    const long long v_liq = v_serv - (homologacao ? federais : total_ret);
    return "<valores><vBC>" + decimal(v_serv) + "</vBC><pAliqAplic>" + decimal(std::llround(aliquota * 100)) +
           "</pAliqAplic><vISSQN>" +
           decimal(v_issqn) + "</vISSQN><vTotalRet>" + decimal(total_ret) + "</vTotalRet><vLiq>" + decimal(v_liq) +
           "</vLiq></valores>";
}

std::string atributo(xmlNode* no, const char* nome)
{
    xmlChar* valor = no == nullptr ? nullptr : xmlGetProp(no, xml_texto(nome));
    std::string saida = valor != nullptr ? texto_c(valor) : "";
    xmlFree(valor);
    return saida;
}

struct LiberarGerente {
    void operator()(xmlSecKeysMngr* gerente) const noexcept { xmlSecKeysMngrDestroy(gerente); }
};
struct LiberarContexto {
    void operator()(xmlSecDSigCtx* contexto) const noexcept { xmlSecDSigCtxDestroy(contexto); }
};

// One keys manager per CA for the whole process, used under its lock: making
// one reads the system's CA bundle, far too slow to repeat for every send.
struct GerenteDeChaves {
    std::mutex mutex;
    std::unique_ptr<xmlSecKeysMngr, LiberarGerente> gerente;
};

GerenteDeChaves& gerente_para(const std::string& ca_pem)
{
    static std::mutex guarda;
    static std::map<std::string, std::unique_ptr<GerenteDeChaves>> gerentes;
    const std::lock_guard trava(guarda);
    auto& gerente = gerentes[ca_pem];
    if (!gerente) {
        auto novo = std::make_unique<GerenteDeChaves>();
        novo->gerente.reset(xmlSecKeysMngrCreate());
        if (!novo->gerente || xmlSecCryptoAppDefaultKeysMngrInit(novo->gerente.get()) < 0 ||
            xmlSecCryptoAppKeysMngrCertLoadMemory(
                novo->gerente.get(), reinterpret_cast<const xmlSecByte*>(ca_pem.data()),
                static_cast<xmlSecSize>(ca_pem.size()), xmlSecKeyDataFormatPem, xmlSecKeyDataTypeTrusted) < 0)
            throw std::runtime_error("SefinFalsa: não carregou a CA de teste");
        gerente = std::move(novo);
    }
    return *gerente;
}

// The signature must cover `assinado` (infDPS, infPedReg) by its Id and chain up to the test CA;
// the signer's CNPJ (empty when its certificate has none) when it does.
std::optional<std::string> cnpj_do_signatario(xmlDoc* documento, const std::string& ca_pem,
                                              const char* assinado = "infDPS")
{
    motor::detail::preparar_xmlsec();
    xmlNode* raiz = xmlDocGetRootElement(documento);
    xmlNode* inf = filho(raiz, assinado);
    const std::string id = atributo(inf, "Id");
    xmlNode* assinatura = xmlSecFindNode(raiz, xmlSecNodeSignature, xmlSecDSigNs);
    if (inf == nullptr || id.empty() || assinatura == nullptr || assinatura->parent != raiz)
        return std::nullopt;
    xmlNode* referencia = xmlSecFindNode(assinatura, xmlSecNodeReference, xmlSecDSigNs);
    if (referencia == nullptr || atributo(referencia, "URI") != "#" + id)
        return std::nullopt;
    if (xmlAddID(nullptr, documento, xml_texto(id.c_str()), xmlHasProp(inf, xml_texto("Id"))) == nullptr)
        return std::nullopt;

    GerenteDeChaves& gerente = gerente_para(ca_pem);
    const std::lock_guard trava(gerente.mutex);
    std::unique_ptr<xmlSecDSigCtx, LiberarContexto> contexto(xmlSecDSigCtxCreate(gerente.gerente.get()));
    if (!contexto || xmlSecDSigCtxVerify(contexto.get(), assinatura) < 0 ||
        contexto->status != xmlSecDSigStatusSucceeded)
        return std::nullopt;
    const xmlSecKeyDataPtr dados_x509 = xmlSecKeyGetData(contexto->signKey, xmlSecOpenSSLKeyDataX509Id);
    const X509* signatario = dados_x509 != nullptr ? xmlSecOpenSSLKeyDataX509GetKeyCert(dados_x509) : nullptr;
    return signatario != nullptr ? cnpj_do_certificado(signatario) : std::string();
}

std::string identidade_do_id(const std::string& id_dps)
{
    return id_dps.starts_with("DPS") ? id_dps.substr(3) : id_dps;
}

std::string zeros_a_esquerda(const std::string& texto, std::size_t tamanho)
{
    return texto.size() >= tamanho ? texto : std::string(tamanho - texto.size(), '0') + texto;
}

// What the DPS Id must be, made from the DPS's own fields: municipality,
// inscription type (1 CPF, 2 CNPJ), document (14), series (5), number (15).
// Two DPS are the same DPS when this is the same, whatever their Id says.
std::string identidade_dps(xmlNode* inf)
{
    xmlNode* prest = filho(inf, "prest");
    const std::string cnpj = utils::normalizar_documento(texto(filho(prest, "CNPJ")));
    const std::string documento = cnpj.empty() ? zeros_a_esquerda(texto(filho(prest, "CPF")), 14) : cnpj;
    return texto(filho(inf, "cLocEmi")) + (cnpj.empty() ? "1" : "2") + documento +
           zeros_a_esquerda(texto(filho(inf, "serie")), 5) + zeros_a_esquerda(texto(filho(inf, "nDPS")), 15);
}

std::string sem_declaracao(const std::string& xml)
{
    if (!xml.starts_with("<?xml"))
        return xml;
    return xml.substr(xml.find("?>") + 2);
}

std::string escapar(const std::string& texto)
{
    std::string saida;
    for (const char c : texto) {
        switch (c) {
        case '&':
            saida += "&amp;";
            break;
        case '<':
            saida += "&lt;";
            break;
        case '>':
            saida += "&gt;";
            break;
        default:
            saida += c;
        }
    }
    return saida;
}

} // namespace

SefinFalsa::SefinFalsa()
{
    const PkiTeste& pki = pki_compartilhada();
    const ArquivosPem pem = gravar_pem(pasta_.caminho(), pki.ca, pki.servidor);
    ca_pem_ = pem.ca;
    ca_texto_ = pki.ca.cert_pem();
    servidor_ = std::make_unique<httplib::SSLServer>(pem.cert.string().c_str(), pem.chave.string().c_str(),
                                                     pem.ca.string().c_str());
    if (!servidor_->is_valid())
        throw std::runtime_error("SefinFalsa: o servidor TLS não pôde ser montado");
    // With client certificates requested, OpenSSL refuses resumed sessions
    // (the client reconnects after a closed keep-alive) unless the context is named.
    static constexpr unsigned char CONTEXTO_SESSAO[] = "lumeva-teste";
    SSL_CTX_set_session_id_context(servidor_->ssl_context(), CONTEXTO_SESSAO, sizeof CONTEXTO_SESSAO - 1);
    // Headers and body go out in separate writes: without this, each answer
    // waits for the client's delayed acknowledgement (40 ms on Linux).
    servidor_->set_tcp_nodelay(true);
    // Like a real server (and unlike the library's default of five), many
    // requests share one kept connection.
    servidor_->set_keep_alive_max_count(100);
    const auto atender = [this](const httplib::Request& pedido, httplib::Response& resposta) {
        this->atender(pedido, resposta);
    };
    servidor_->Get(".*", atender);
    servidor_->Post(".*", atender);
    porta_ = servidor_->bind_to_any_port("127.0.0.1");
    if (porta_ <= 0)
        throw std::runtime_error("SefinFalsa: nenhuma porta livre em 127.0.0.1");
    thread_ = std::thread([this] { servidor_->listen_after_bind(); });
    while (!servidor_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SefinFalsa::~SefinFalsa()
{
    {
        const std::lock_guard trava(mutex_);
        parando_ = true;
    }
    parando_cv_.notify_all();
    servidor_->stop();
    thread_.join();
}

std::string SefinFalsa::origem() const
{
    return "https://127.0.0.1:" + std::to_string(porta_);
}

utils::Servicos SefinFalsa::servicos() const
{
    utils::Servicos s = utils::servicos_padrao();
    s.sefin_producao = origem() + BASE_PRODUCAO + BASE;
    s.sefin_homologacao = origem() + BASE_HOMOLOGACAO + BASE;
    s.adn_producao = origem() + BASE_PRODUCAO + "/contribuintes";
    s.adn_homologacao = origem() + BASE_HOMOLOGACAO + "/contribuintes";
    // The municipal parameters live in a stand-in of their own (ParametrosFalsa).
    s.parametros_producao.clear();
    s.parametros_homologacao.clear();
    // The public lookups on a dead loopback port: a test never reaches the Internet.
    s.brasilapi = s.receitaws = s.terceiro_cnpj = "https://127.0.0.1:1/";
    s.viacep = "https://127.0.0.1:1/ws/";
    s.ca_adicional = ca_pem_;
    return s;
}

const std::string& SefinFalsa::pfx() const
{
    return pki_compartilhada().pfx_empresa;
}

std::string SefinFalsa::senha() const
{
    return std::string(SENHA_TESTE);
}

void SefinFalsa::roteirizar(const std::string& metodo, const std::string& prefixo, RespostaFalsa resposta)
{
    const std::lock_guard trava(mutex_);
    roteiro_[{metodo, prefixo}].push_back(std::move(resposta));
}

void SefinFalsa::adicionar_rota(const std::string& metodo, const std::string& padrao, Manipulador manipulador)
{
    const std::lock_guard trava(mutex_);
    rotas_.push_back({metodo, std::regex(padrao), std::move(manipulador)});
}

std::string SefinFalsa::marcar_emitida(const std::string& id_dps, const std::string& ambiente)
{
    const std::lock_guard trava(mutex_);
    const std::string numero = std::to_string(proximo_numero_++);
    NfseFalsa nota{ambiente, id_dps, nova_chave(id_dps, numero), numero, {}, {}};
    emitidas_.push_back(nota);
    return nota.chave;
}

void SefinFalsa::registrar_procuracao(const std::string& outorgante, const std::string& procurador)
{
    const std::lock_guard trava(mutex_);
    procuracoes_.emplace(utils::normalizar_documento(outorgante), utils::normalizar_documento(procurador));
}

bool SefinFalsa::pode_agir_por(const std::string& procurador, const std::string& outorgante) const
{
    const std::string de = utils::normalizar_documento(procurador);
    const std::string por = utils::normalizar_documento(outorgante);
    if (!de.empty() && de == por)
        return true;
    const std::lock_guard trava(mutex_);
    return procuracoes_.contains({por, de});
}

std::vector<RequisicaoRecebida> SefinFalsa::recebidas() const
{
    const std::lock_guard trava(mutex_);
    return recebidas_;
}

std::vector<std::string> SefinFalsa::ids_dps_recebidos() const
{
    std::vector<std::string> ids;
    for (const auto& pedido : recebidas()) {
        if (pedido.metodo != "POST" || pedido.caminho != std::string(BASE) + "/nfse")
            continue;
        const json corpo = json::parse(pedido.corpo, nullptr, false);
        const auto dps = motor::base64_gunzip(corpo.value("dpsXmlGZipB64", ""));
        const auto inicio = dps.find("Id=\"");
        ids.push_back(inicio == std::string::npos ? "" : dps.substr(inicio + 4, dps.find('"', inicio + 4) - inicio - 4));
    }
    return ids;
}

std::vector<std::string> SefinFalsa::dps_consultadas() const
{
    const std::lock_guard trava(mutex_);
    return dps_consultadas_;
}

std::vector<NfseFalsa> SefinFalsa::emitidas() const
{
    const std::lock_guard trava(mutex_);
    return emitidas_;
}

void SefinFalsa::limpar_recebidas()
{
    const std::lock_guard trava(mutex_);
    recebidas_.clear();
    dps_consultadas_.clear();
}

void SefinFalsa::soltar()
{
    {
        const std::lock_guard trava(mutex_);
        solto_ = true;
    }
    parando_cv_.notify_all();
}

int SefinFalsa::seguradas() const
{
    const std::lock_guard trava(mutex_);
    return seguradas_;
}

void SefinFalsa::esperar_soltura()
{
    std::unique_lock trava(mutex_);
    ++seguradas_;
    parando_cv_.wait(trava, [this] { return parando_ || solto_; });
    --seguradas_;
}

void SefinFalsa::esperar(std::chrono::milliseconds atraso)
{
    std::unique_lock trava(mutex_);
    parando_cv_.wait_for(trava, atraso, [this] { return parando_; });
}

void SefinFalsa::atender(const httplib::Request& pedido, httplib::Response& resposta)
{
    struct Cronometro {
        std::atomic<std::int64_t>& total;
        std::chrono::steady_clock::time_point inicio = std::chrono::steady_clock::now();
        ~Cronometro() { total += (std::chrono::steady_clock::now() - inicio).count(); }
    } cronometro{nanos_atendendo_};
    const auto [ambiente, caminho] = separar_ambiente(pedido.path);
    const Cliente cliente = cliente_tls(pedido);
    RequisicaoRecebida recebida{pedido.method, caminho, {}, pedido.body, cliente.titular, ambiente, cliente.cnpj};
    for (const auto& [nome, valor] : pedido.params)
        recebida.consulta += (recebida.consulta.empty() ? "" : "&") + nome + "=" + valor;

    std::optional<RespostaFalsa> roteirizada;
    const Manipulador* manipulador = nullptr;
    std::smatch partes;
    {
        const std::lock_guard trava(mutex_);
        recebidas_.push_back(recebida);
        for (auto& [chave, fila] : roteiro_) {
            if (ambiente.empty())
                break;
            if (chave.first == pedido.method && caminho.starts_with(chave.second) && !fila.empty()) {
                roteirizada = std::move(fila.front());
                fila.pop_front();
                break;
            }
        }
        for (const Rota& rota : rotas_) {
            if (!ambiente.empty() && rota.metodo == pedido.method && std::regex_match(caminho, partes, rota.padrao)) {
                manipulador = &rota.manipulador;
                break;
            }
        }
    }

    RespostaFalsa saida;
    if (roteirizada && !roteirizada->comportamento_padrao) {
        saida = *roteirizada;
        esperar(saida.atraso);
        if (saida.segurar)
            esperar_soltura();
    } else {
        // Processing takes its time first (held, it waits for soltar()); the
        // outcome is decided at its end, whether the client waited or not.
        if (roteirizada) {
            esperar(roteirizada->atraso);
            if (roteirizada->segurar)
                esperar_soltura();
        }
        saida = manipulador != nullptr ? (*manipulador)(recebida, partes) : padrao(recebida);
    }
    if (roteirizada) {
        saida.derrubar = roteirizada->derrubar;
        if (roteirizada->corpo_ilegivel)
            saida.corpo.resize(saida.corpo.size() / 2);
    }

    resposta.status = saida.status;
    for (const auto& [nome, valor] : saida.cabecalhos)
        resposta.set_header(nome, valor);
    if (saida.derrubar) {
        // Headers promise a body that never comes: the client sees the
        // connection drop in the middle of the answer.
        resposta.set_content_provider(saida.corpo.size() + 1, saida.tipo,
                                      [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    resposta.set_content(saida.corpo, saida.tipo.c_str());
}

RespostaFalsa SefinFalsa::padrao(const RequisicaoRecebida& pedido)
{
    static const std::regex DPS(std::string(BASE) + "/dps/([^/]+)");
    static const std::regex NFSE(std::string(BASE) + "/nfse/([^/]+)");
    static const std::regex EVENTOS(std::string(BASE) + "/nfse/([^/]+)/eventos");
    static const std::regex EVENTO(std::string(BASE) + "/nfse/([^/]+)/eventos/([^/]+)/([^/]+)");
    std::smatch partes;
    if (pedido.ambiente.empty())
        return RespostaFalsa{404, "<html><body>Not Found</body></html>", "text/html", {}, false, false};
    if (pedido.metodo == "POST" && std::regex_match(pedido.caminho, partes, EVENTOS))
        return registrar_evento(pedido, partes[1]);
    if (pedido.metodo == "GET" && std::regex_match(pedido.caminho, partes, EVENTO))
        return consultar_evento(pedido.ambiente, partes[1], partes[2], partes[3]);
    if (pedido.metodo == "POST" && pedido.caminho == std::string(BASE) + "/nfse")
        return emitir(pedido);
    if (pedido.metodo == "GET" && std::regex_match(pedido.caminho, partes, DPS))
        return consultar_dps(pedido.ambiente, partes[1]);
    if (pedido.metodo == "GET" && std::regex_match(pedido.caminho, partes, NFSE))
        return consultar_nfse(pedido.ambiente, partes[1]);
    return RespostaFalsa{404, "<html><body>Not Found</body></html>", "text/html", {}, false, false};
}

RespostaFalsa SefinFalsa::emitir(const RequisicaoRecebida& pedido)
{
    const json corpo = json::parse(pedido.corpo, nullptr, false);
    if (!corpo.is_object() || !corpo.contains("dpsXmlGZipB64") || !corpo["dpsXmlGZipB64"].is_string())
        return rejeicao(pedido.ambiente, json::array({erro("E1229", "Requisição sem o campo dpsXmlGZipB64.")}));
    std::string dps_xml;
    motor::DocumentoXml documento;
    try {
        dps_xml = motor::base64_gunzip(corpo["dpsXmlGZipB64"].get<std::string>());
        documento = motor::ler_xml_externo(dps_xml);
    } catch (const std::exception& e) {
        return rejeicao(pedido.ambiente, json::array({erro("E1235", "Falha no esquema XML do DF-e.", e.what())}));
    }
    if (const std::string falhas = esquema_dps(leiaute()).validar(documento.get()); !falhas.empty())
        return rejeicao(pedido.ambiente, json::array({erro("E1235", "Falha no esquema XML do DF-e.", falhas)}));
    const std::optional<std::string> signatario = cnpj_do_signatario(documento.get(), ca_texto_);
    if (!signatario)
        return rejeicao(pedido.ambiente, json::array({erro("E0714", "Arquivo enviado com erro na assinatura.")}));

    xmlNode* inf = filho(xmlDocGetRootElement(documento.get()), "infDPS");
    const std::string id = atributo(inf, "Id");
    xmlNode* valores = filho(inf, "valores");
    const std::string v_serv = texto(filho(filho(valores, "vServPrest"), "vServ"));
    const std::string cnpj = texto(filho(filho(inf, "prest"), "CNPJ"));
    const std::string municipio = texto(filho(inf, "cLocEmi"));
    if (texto(filho(inf, "tpAmb")) != std::to_string(tipo_ambiente(pedido.ambiente)))
        return rejeicao(pedido.ambiente, json::array({erro("E0006", TEXTO_E0006)}));
    const std::string identidade = identidade_dps(inf);
    if (id != "DPS" + identidade)
        return rejeicao(pedido.ambiente, json::array({erro("E0004", TEXTO_E0004)}));
    if (cnpj.empty() || !pode_agir_por(*signatario, cnpj))
        return rejeicao(pedido.ambiente, json::array({erro("E0718", TEXTO_E0718)}));
    const std::string substituida = texto(filho(filho(inf, "subst"), "chSubstda"));
    if (!substituida.empty())
        if (auto recusa = recusar_substituicao(pedido.ambiente, substituida))
            return *recusa;

    // The check and the commit are one step: of two sends of one number that
    // overlap, exactly one is issued.
    const std::unique_lock trava(mutex_);
    for (const NfseFalsa& emitida : emitidas_)
        if (emitida.ambiente == pedido.ambiente && identidade_do_id(emitida.id_dps) == identidade)
            return rejeicao(pedido.ambiente, json::array({erro("E0014", TEXTO_E0014)}));
    NfseFalsa nota;
    nota.numero = std::to_string(proximo_numero_++);
    nota.chave = nova_chave(id, nota.numero);
    nota.ambiente = pedido.ambiente;
    nota.id_dps = id;
    nota.dps_xml = dps_xml;
    nota.nfse_xml = std::string(R"(<?xml version="1.0" encoding="utf-8"?>)") +
                    R"(<NFSe xmlns="http://www.sped.fazenda.gov.br/nfse" versao="1.01"><infNFSe Id="NFS)" + nota.chave +
                    R"("><xLocEmi>Município de teste</xLocEmi><xLocPrestacao>Município de teste)" +
                    "</xLocPrestacao><nNFSe>" + nota.numero + "</nNFSe><cLocIncid>" + municipio +
                    "</cLocIncid><xLocIncid>Município de teste</xLocIncid><xTribNac>Serviço de teste.</xTribNac>"
                    "<verAplic>SefinFalsa_1.0</verAplic><ambGer>2</ambGer><tpEmis>1</tpEmis><procEmi>1</procEmi>"
                    "<cStat>100</cStat><dhProc>2026-10-29T14:05:10-03:00</dhProc><nDFSe>" +
                    nota.numero + "</nDFSe><emit><CNPJ>" + cnpj +
                    "</CNPJ><xNome>EMPRESA DE TESTE LTDA</xNome><enderNac><xLgr>Rua de Teste</xLgr><nro>1</nro>"
                    "<xBairro>Centro</xBairro><cMun>" +
                    escapar(municipio) + "</cMun><UF>SP</UF><CEP>01001000</CEP></enderNac></emit>" +
                    (aliquota_iss_ ? valores_apurados(valores, *aliquota_iss_, pedido.ambiente == HOMOLOGACAO)
                                   : "<valores><vBC>" + v_serv + "</vBC><vLiq>" + v_serv + "</vLiq></valores>") +
                    sem_declaracao(dps_xml) +
                    "</infNFSe></NFSe>";
    emitidas_.push_back(nota);
    if (!substituida.empty())
        substituidas_[substituida] = nota.chave;
    return resposta_json(201, {{"tipoAmbiente", tipo_ambiente(pedido.ambiente)},
                               {"versaoAplicativo", "SefinFalsa_1.0"},
                               {"dataHoraProcessamento", "2026-10-29T14:05:10-03:00"},
                               {"idDps", id},
                               {"chaveAcesso", nota.chave},
                               {"nfseXmlGZipB64", motor::gzip_base64(nota.nfse_xml)}});
}

RespostaFalsa SefinFalsa::consultar_dps(const std::string& ambiente, const std::string& id)
{
    const std::lock_guard trava(mutex_);
    dps_consultadas_.push_back(id);
    for (const NfseFalsa& nota : emitidas_)
        if (nota.ambiente == ambiente && nota.id_dps == id)
            return resposta_json(200, {{"tipoAmbiente", tipo_ambiente(ambiente)},
                                       {"versaoAplicativo", "SefinFalsa_1.0"},
                                       {"dataHoraProcessamento", "2026-10-29T14:05:10-03:00"},
                                       {"idDps", id},
                                       {"chaveAcesso", nota.chave}});
    return resposta_json(404, {{"tipoAmbiente", tipo_ambiente(ambiente)},
                               {"versaoAplicativo", "SefinFalsa_1.0"},
                               {"dataHoraProcessamento", "2026-10-29T14:05:10-03:00"},
                               {"erro", erro("E2220", "Nenhuma NFS-e encontrada para a DPS informada.")}});
}

RespostaFalsa SefinFalsa::consultar_nfse(const std::string& ambiente, const std::string& chave)
{
    const std::lock_guard trava(mutex_);
    for (const NfseFalsa& nota : emitidas_)
        if (nota.ambiente == ambiente && nota.chave == chave && !nota.nfse_xml.empty())
            return resposta_json(200, {{"tipoAmbiente", tipo_ambiente(ambiente)},
                                       {"versaoAplicativo", "SefinFalsa_1.0"},
                                       {"dataHoraProcessamento", "2026-10-29T14:05:10-03:00"},
                                       {"chaveAcesso", chave},
                                       {"nfseXmlGZipB64", motor::gzip_base64(nota.nfse_xml)}});
    return resposta_json(404, {{"erro", erro("E2240", "Chave de acesso não encontrada.")}});
}

void SefinFalsa::apurar_tributos(double aliquota_iss)
{
    const std::lock_guard trava(mutex_);
    aliquota_iss_ = aliquota_iss;
}

void SefinFalsa::definir_leiaute(std::string leiaute)
{
    const std::lock_guard trava(mutex_);
    leiaute_ = std::move(leiaute);
}

std::string SefinFalsa::leiaute() const
{
    const std::lock_guard trava(mutex_);
    return leiaute_;
}

std::string SefinFalsa::nova_chave(const std::string& id_dps, const std::string& numero) const
{
    // municipality (7) + environment (1) + inscription type (1) + CNPJ (14) +
    // number (13) + year-month (4) + code (9) + check digit (1) = 50
    const std::string municipio = id_dps.size() >= 10 ? id_dps.substr(3, 7) : "0000000";
    const std::string cnpj = id_dps.size() >= 25 ? id_dps.substr(11, 14) : std::string(14, '0');
    char numero13[16];
    std::snprintf(numero13, sizeof numero13, "%013lld", std::stoll(numero));
    return municipio + "2" + "2" + cnpj + numero13 + "2610" + "000000001" + "0";
}

// ---- Events (cancellation) and replacement ---------------------------------

namespace {

constexpr const char* TEXTO_E0840 =
    "O sistema não pode processar a validação deste  pedido de registro de Evento de Cancelamento de NFS-e pois o "
    "evento de {evento}, vinculado à NFS-e indicada no pedido, impede seu processamento.";

std::string com_evento(std::string texto, const std::string& evento)
{
    return texto.replace(texto.find("{evento}"), 8, evento);
}

// The registered event as evento_v1.01.xsd shapes it, wrapping the request
// and signed by the national system (here, the fake's server certificate).
std::string evento_registrado(const std::string& chave, const std::string& pedido_xml)
{
    const std::string id = "EVT" + chave + std::string(motor::EVENTO_CANCELAMENTO) + "001";
    const std::string xml = std::string(R"(<?xml version="1.0" encoding="utf-8"?>)") +
                            R"(<evento xmlns="http://www.sped.fazenda.gov.br/nfse" versao="1.01"><infEvento Id=")" +
                            id +
                            R"("><verAplic>SefinFalsa_1.0</verAplic><ambGer>2</ambGer><nSeqEvento>1</nSeqEvento>)" +
                            "<dhProc>2026-10-30T09:12:40-03:00</dhProc><nDFSe>0</nDFSe>" + sem_declaracao(pedido_xml) +
                            "</infEvento></evento>";
    const PkiTeste& pki = pki_compartilhada();
    motor::DocumentoXml documento = motor::ler_xml_externo(xml);
    documento = motor::assinar_xml(std::move(documento), id, *pki.servidor.chave, *pki.servidor.cert);
    return motor::serializar_xml(*documento);
}

} // namespace

void SefinFalsa::expirar_prazo_de_cancelamento(const std::string& chave)
{
    const std::lock_guard trava(mutex_);
    prazo_expirado_.push_back(chave);
}

std::vector<EventoFalso> SefinFalsa::eventos() const
{
    const std::lock_guard trava(mutex_);
    return eventos_;
}

std::map<std::string, std::string> SefinFalsa::substituidas() const
{
    const std::lock_guard trava(mutex_);
    return substituidas_;
}

RespostaFalsa SefinFalsa::registrar_evento(const RequisicaoRecebida& pedido, const std::string& chave)
{
    const json corpo = json::parse(pedido.corpo, nullptr, false);
    if (!corpo.is_object() || !corpo.contains("pedidoRegistroEventoXmlGZipB64") ||
        !corpo["pedidoRegistroEventoXmlGZipB64"].is_string())
        return rejeicao(pedido.ambiente, json::array({erro("E1229", "Requisição sem o campo pedidoRegistroEventoXmlGZipB64.")}));
    std::string pedido_xml;
    motor::DocumentoXml documento;
    try {
        pedido_xml = motor::base64_gunzip(corpo["pedidoRegistroEventoXmlGZipB64"].get<std::string>());
        documento = motor::ler_xml_externo(pedido_xml);
    } catch (const std::exception& e) {
        return rejeicao(pedido.ambiente, json::array({erro("E1235", "Falha no esquema XML do DF-e.", e.what())}));
    }
    if (const std::string falhas = esquema_pedido_evento().validar(documento.get()); !falhas.empty())
        return rejeicao(pedido.ambiente, json::array({erro("E1235", "Falha no esquema XML do DF-e.", falhas)}));
    if (!cnpj_do_signatario(documento.get(), ca_texto_, "infPedReg"))
        return rejeicao(pedido.ambiente, json::array({erro("E0930", "Arquivo enviado com erro na assinatura.")}));

    xmlNode* inf = filho(xmlDocGetRootElement(documento.get()), "infPedReg");
    if (texto(filho(inf, "tpAmb")) != std::to_string(tipo_ambiente(pedido.ambiente)))
        return rejeicao(pedido.ambiente, json::array({erro("E0006", TEXTO_E0006)}));
    if (texto(filho(inf, "chNFSe")) != chave)
        return rejeicao(pedido.ambiente, json::array({erro("E0819", "O pedido de registro de evento não pode ser validado pois a NFS-e "
                                                   "indicada não existe no Sistema Nacional NFS-e.")}));
    const std::lock_guard trava(mutex_);
    const bool existe =
        std::any_of(emitidas_.begin(), emitidas_.end(), [&](const NfseFalsa& nota) { return nota.chave == chave && nota.ambiente == pedido.ambiente; });
    if (!existe)
        return rejeicao(pedido.ambiente, json::array({erro("E0819", "O pedido de registro de evento não pode ser validado pois a NFS-e "
                                                   "indicada não existe no Sistema Nacional NFS-e.")}));
    // The key carries the issuer's inscription from its tenth character on.
    if (texto(filho(inf, "CNPJAutor")) != chave.substr(9, 14))
        return rejeicao(pedido.ambiente, json::array({erro("E0813", "O CNPJ autor informado no pedido de registro de evento não "
                                                   "corresponde ao \"AUTOR DO PEDIDO DE REGISTRO DE EVENTO\".")}));
    if (std::find(prazo_expirado_.begin(), prazo_expirado_.end(), chave) != prazo_expirado_.end())
        return rejeicao(pedido.ambiente, json::array({erro("E0835", "O prazo para o cancelamento expirou. Para mais informações, "
                                                   "consultar a Administração Tributária Municipal do município "
                                                   "emissor da NFS-e.")}));
    if (std::any_of(eventos_.begin(), eventos_.end(), [&](const EventoFalso& e) { return e.chave == chave; }))
        return rejeicao(pedido.ambiente, json::array({erro("E0840", com_evento(TEXTO_E0840, "Cancelamento de NFS-e"))}));
    if (substituidas_.contains(chave))
        return rejeicao(pedido.ambiente, json::array({erro(
                                             "E0840", com_evento(TEXTO_E0840, "Cancelamento de NFS-e por Substituição"))}));

    EventoFalso evento{chave, pedido_xml, evento_registrado(chave, pedido_xml)};
    eventos_.push_back(evento);
    return resposta_json(201, {{"tipoAmbiente", tipo_ambiente(pedido.ambiente)},
                               {"versaoAplicativo", "SefinFalsa_1.0"},
                               {"dataHoraProcessamento", "2026-10-30T09:12:40-03:00"},
                               {"eventoXmlGZipB64", motor::gzip_base64(evento.evento_xml)}});
}

RespostaFalsa SefinFalsa::consultar_evento(const std::string& ambiente, const std::string& chave,
                                           const std::string& tipo, const std::string& sequencia)
{
    const std::lock_guard trava(mutex_);
    if (tipo == motor::EVENTO_CANCELAMENTO && (sequencia == "1" || sequencia == "001"))
        for (const EventoFalso& evento : eventos_)
            if (evento.chave == chave)
                return resposta_json(200, {{"tipoAmbiente", tipo_ambiente(ambiente)},
                                           {"versaoAplicativo", "SefinFalsa_1.0"},
                                           {"dataHoraProcessamento", "2026-10-30T09:12:41-03:00"},
                                           {"eventoXmlGZipB64", motor::gzip_base64(evento.evento_xml)}});
    return resposta_json(404, {{"tipoAmbiente", tipo_ambiente(ambiente)},
                               {"versaoAplicativo", "SefinFalsa_1.0"},
                               {"dataHoraProcessamento", "2026-10-30T09:12:41-03:00"},
                               {"erro", erro("E2240", "Evento não encontrado.")}});
}

std::optional<RespostaFalsa> SefinFalsa::recusar_substituicao(const std::string& ambiente,
                                                               const std::string& chave_substituida)
{
    const std::lock_guard trava(mutex_);
    if (std::any_of(eventos_.begin(), eventos_.end(),
                    [&](const EventoFalso& e) { return e.chave == chave_substituida; }))
        return rejeicao(ambiente, json::array({erro("E0046", "Uma NFS-e cancelada não pode ser substituída. Informe uma chave "
                                                   "de NFS-e não cancelada anteriormente.")}));
    return std::nullopt;
}

} // namespace lumeva::teste
