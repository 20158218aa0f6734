// The mail settings kept in the company record, one key each, so that a
// change from the window or lumeva-cli touches only its own keys.

#include "email/email.hpp"

#include "foundation/plataforma.hpp"
#include "foundation/utils.hpp"

#include <algorithm>
#include <charconv>

namespace lumeva::email {

namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view USAR_ESCRITORIO = "email_usar_escritorio";
constexpr std::string_view SERVIDOR = "email_servidor";
constexpr std::string_view PORTA = "email_porta";
constexpr std::string_view SEGURANCA = "email_seguranca";
constexpr std::string_view USUARIO = "email_usuario";
constexpr std::string_view SENHA = "email_senha_protegida";
constexpr std::string_view REMETENTE = "email_remetente";
constexpr std::string_view NOME = "email_nome";
constexpr std::string_view RESPONDER_PARA = "email_responder_para";
constexpr std::string_view COPIA = "email_copia_empresa";
constexpr std::string_view ENDERECO_EMPRESA = "email_empresa";
constexpr std::string_view CA = "email_ca";
constexpr std::string_view ASSUNTO = "email_assunto";
constexpr std::string_view CORPO = "email_corpo";
constexpr std::string_view APOS_LOTE = "email_apos_lote";
constexpr std::string_view INTERVALO = "email_intervalo_ms";

constexpr int MAIOR_PORTA = 65535;

std::optional<long long> inteiro_de(const json& config, std::string_view chave)
{
    const auto it = config.find(chave);
    if (it == config.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<long long>();
    const std::string texto = utils::texto_de(config, chave);
    long long valor = 0;
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (erro != std::errc() || fim != texto.data() + texto.size())
        return std::nullopt;
    return valor;
}

std::string texto_ou(const json& config, std::string_view chave, std::string_view padrao)
{
    return config.contains(chave) ? utils::texto_de(config, chave) : std::string(padrao);
}

void validar(const ConfiguracaoEmail& ajustes)
{
    if (ajustes.usar_escritorio)
        return; // the office's own settings are checked where they are set
    if (utils::aparar(ajustes.servidor).empty())
        throw ErroValidacao("Informe o servidor de e-mail (SMTP), por exemplo smtp.seuprovedor.com.br.");
    if (utils::tem_espaco(ajustes.servidor) || utils::tem_caractere_de_controle(ajustes.servidor) ||
        ajustes.servidor.find_first_of("/?#@") != std::string::npos)
        throw ErroValidacao("O servidor de e-mail \"" + ajustes.servidor +
                            "\" não é um nome válido: informe só o nome, sem \"smtp://\" nem barras.");
    if (ajustes.porta < 1 || ajustes.porta > MAIOR_PORTA)
        throw ErroValidacao("A porta do servidor de e-mail precisa ser um número de 1 a 65535 (em geral 587 com "
                            "STARTTLS ou 465 com SSL/TLS).");
    if (!endereco_valido(ajustes.remetente))
        throw ErroValidacao("O e-mail do remetente \"" + ajustes.remetente + "\" não é um endereço válido.");
    if (!ajustes.ca.empty() && !std::filesystem::is_regular_file(ajustes.ca))
        throw ErroValidacao("O arquivo da autoridade certificadora (CA) não foi encontrado: " +
                            utils::texto_utf8(ajustes.ca));
}

void validar_mensagem(const ConfiguracaoEmail& ajustes)
{
    if (!ajustes.responder_para.empty() && !endereco_valido(ajustes.responder_para))
        throw ErroValidacao("O endereço de resposta \"" + ajustes.responder_para + "\" não é um e-mail válido.");
    if (!ajustes.endereco_empresa.empty() && !endereco_valido(ajustes.endereco_empresa))
        throw ErroValidacao("O e-mail da empresa \"" + ajustes.endereco_empresa + "\" não é um endereço válido.");
    if (ajustes.copia_para_empresa && ajustes.endereco_empresa.empty())
        throw ErroValidacao("Para mandar uma cópia de cada e-mail à empresa, informe o e-mail da empresa.");
    if (ajustes.intervalo.count() < 0)
        throw ErroValidacao("O intervalo entre dois e-mails não pode ser negativo.");
}

// The server and sender part: what "usar as do escritório" takes from the office.
void copiar_servidor(const ConfiguracaoEmail& de, ConfiguracaoEmail& para)
{
    para.servidor = de.servidor;
    para.porta = de.porta;
    para.seguranca = de.seguranca;
    para.usuario = de.usuario;
    para.senha = de.senha;
    para.remetente = de.remetente;
    para.nome = de.nome;
    para.ca = de.ca;
    para.intervalo = de.intervalo;
}

} // namespace

Seguranca seguranca_de_texto(std::string_view texto)
{
    std::string minusculo(utils::aparar(texto));
    std::transform(minusculo.begin(), minusculo.end(), minusculo.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (minusculo == "starttls")
        return Seguranca::starttls;
    if (minusculo == "ssl" || minusculo == "ssl/tls" || minusculo == "tls")
        return Seguranca::ssl;
    if (minusculo == "nenhuma")
        return Seguranca::nenhuma;
    throw ErroValidacao("Segurança do e-mail \"" + std::string(texto) +
                        "\" desconhecida: use starttls, ssl ou nenhuma.");
}

std::string_view texto_da_seguranca(Seguranca seguranca)
{
    switch (seguranca) {
    case Seguranca::ssl:
        return "ssl";
    case Seguranca::nenhuma:
        return "nenhuma";
    case Seguranca::starttls:
        break;
    }
    return "starttls";
}

ConfiguracaoEmail configuracao_da_empresa(const CadastroEmpresa& config)
{
    ConfiguracaoEmail c;
    c.usar_escritorio = utils::verdadeiro(config, USAR_ESCRITORIO);
    c.servidor = utils::texto_de(config, SERVIDOR);
    if (const auto porta = inteiro_de(config, PORTA); porta && *porta > 0 && *porta <= MAIOR_PORTA)
        c.porta = static_cast<int>(*porta);
    try {
        if (config.contains(SEGURANCA))
            c.seguranca = seguranca_de_texto(utils::texto_de(config, SEGURANCA));
    } catch (const ErroValidacao&) {
        c.seguranca = Seguranca::starttls; // a hand-edited value: the safe default
    }
    c.usuario = utils::texto_de(config, USUARIO);
    c.senha = config_empresa::recuperar_senha(utils::texto_de(config, SENHA));
    c.remetente = utils::texto_de(config, REMETENTE);
    c.nome = utils::texto_de(config, NOME);
    c.responder_para = utils::texto_de(config, RESPONDER_PARA);
    c.copia_para_empresa = utils::verdadeiro(config, COPIA);
    c.endereco_empresa = utils::texto_de(config, ENDERECO_EMPRESA);
    c.ca = utils::caminho_utf8(utils::texto_de(config, CA));
    c.assunto = texto_ou(config, ASSUNTO, ASSUNTO_PADRAO);
    c.corpo = texto_ou(config, CORPO, CORPO_PADRAO);
    c.enviar_apos_lote = utils::verdadeiro(config, APOS_LOTE);
    if (const auto intervalo = inteiro_de(config, INTERVALO); intervalo && *intervalo >= 0)
        c.intervalo = std::chrono::milliseconds(*intervalo);
    return c;
}

json campos_da_configuracao(const ConfiguracaoEmail& ajustes, bool trocar_senha)
{
    validar(ajustes);
    validar_mensagem(ajustes);
    json campos{{USAR_ESCRITORIO, ajustes.usar_escritorio},
                {SERVIDOR, utils::aparar(ajustes.servidor)},
                {PORTA, ajustes.porta},
                {SEGURANCA, texto_da_seguranca(ajustes.seguranca)},
                {USUARIO, ajustes.usuario},
                {REMETENTE, utils::aparar(ajustes.remetente)},
                {NOME, ajustes.nome},
                {RESPONDER_PARA, utils::aparar(ajustes.responder_para)},
                {COPIA, ajustes.copia_para_empresa},
                {ENDERECO_EMPRESA, utils::aparar(ajustes.endereco_empresa)},
                {CA, utils::texto_utf8(ajustes.ca)},
                {ASSUNTO, ajustes.assunto},
                {CORPO, ajustes.corpo},
                {APOS_LOTE, ajustes.enviar_apos_lote},
                {INTERVALO, ajustes.intervalo.count()}};
    if (trocar_senha)
        campos[SENHA] = config_empresa::proteger_senha(ajustes.senha);
    return campos;
}

CadastroEmpresa configurar(const utils::Empresa& empresa, const ConfiguracaoEmail& ajustes, bool trocar_senha)
{
    return config_empresa::alterar_cadastro(empresa, campos_da_configuracao(ajustes, trocar_senha));
}

ConfiguracaoEmail configuracao_em_uso(const CadastroEmpresa& config)
{
    ConfiguracaoEmail propria = configuracao_da_empresa(config);
    const bool eh_escritorio = utils::texto_de(config, "tipo") == "escritorio";
    if (propria.usar_escritorio && !eh_escritorio) {
        const auto escritorio = config_empresa::escritorio();
        if (!escritorio)
            throw ErroValidacao("A empresa está marcada para usar o e-mail do escritório, mas não há escritório "
                                "cadastrado. Configure o e-mail na própria empresa ou cadastre o escritório.");
        const auto do_escritorio =
            configuracao_da_empresa(config_empresa::carregar(utils::empresa_de(escritorio->id)));
        if (do_escritorio.servidor.empty())
            throw ErroValidacao("A empresa usa o e-mail do escritório, mas o escritório ainda não tem o e-mail "
                                "configurado. Configure-o no cadastro do escritório, em \"Configurar e-mail...\".");
        copiar_servidor(do_escritorio, propria);
    }
    if (propria.servidor.empty())
        throw ErroValidacao("O envio de e-mail ainda não está configurado para esta empresa. Configure o servidor em "
                            "\"Minha empresa\" > \"Configurar e-mail...\" (ou com lumeva-cli configurar-email).");
    return propria;
}

} // namespace lumeva::email
