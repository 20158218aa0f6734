#include "support/esquema.hpp"

#include "engine/nfse_motor.hpp"
#include "support/ambiente.hpp"

#include <libxml/xmlschemas.h>

#include <memory>
#include <stdexcept>

namespace lumeva::teste {

namespace {

std::filesystem::path pasta_do_leiaute(std::string_view leiaute)
{
    if (leiaute == nfse_motor::LEIAUTE_NOVO)
        return dados_de_teste() / "schemas" / "nt009";
    if (leiaute == nfse_motor::LEIAUTE_ANTIGO)
        return dados_de_teste() / "schemas" / "v1.01";
    throw std::invalid_argument("leiaute sem esquema: " + std::string(leiaute));
}

void juntar_mensagem(void* destino, xmlError* erro)
{
    auto& mensagens = *static_cast<std::string*>(destino);
    if (!mensagens.empty())
        mensagens += ' ';
    std::string texto = erro->message != nullptr ? erro->message : "";
    while (!texto.empty() && texto.back() == '\n')
        texto.pop_back();
    mensagens += texto;
}

} // namespace

EsquemaDps::EsquemaDps(std::string_view leiaute) : EsquemaDps(leiaute, "DPS_v1.01.xsd")
{}

EsquemaDps::EsquemaDps(std::string_view leiaute, std::string_view arquivo)
{
    const std::string caminho = (pasta_do_leiaute(leiaute) / arquivo).string();
    const std::unique_ptr<xmlSchemaParserCtxt, decltype(&xmlSchemaFreeParserCtxt)> leitor(
        xmlSchemaNewParserCtxt(caminho.c_str()), &xmlSchemaFreeParserCtxt);
    if (leitor)
        esquema_ = xmlSchemaParse(leitor.get());
}

EsquemaDps::~EsquemaDps()
{
    xmlSchemaFree(esquema_);
}

std::string EsquemaDps::validar(xmlDoc* documento) const
{
    if (esquema_ == nullptr)
        return "esquema não carregado";
    std::string mensagens;
    const std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> contexto(
        xmlSchemaNewValidCtxt(esquema_), &xmlSchemaFreeValidCtxt);
    xmlSchemaSetValidStructuredErrors(contexto.get(), juntar_mensagem, &mensagens);
    const int resultado = xmlSchemaValidateDoc(contexto.get(), documento);
    if (resultado != 0 && mensagens.empty())
        mensagens = "inválido (" + std::to_string(resultado) + ")";
    return mensagens;
}

const EsquemaDps& esquema_dps(std::string_view leiaute)
{
    static const EsquemaDps novo(nfse_motor::LEIAUTE_NOVO);
    static const EsquemaDps antigo(nfse_motor::LEIAUTE_ANTIGO);
    return leiaute == nfse_motor::LEIAUTE_NOVO ? novo : antigo;
}

const EsquemaDps& esquema_pedido_evento()
{
    static const EsquemaDps esquema(nfse_motor::LEIAUTE_NOVO, "pedRegEvento_v1.01.xsd");
    return esquema;
}

const EsquemaDps& esquema_evento()
{
    static const EsquemaDps esquema(nfse_motor::LEIAUTE_NOVO, "evento_v1.01.xsd");
    return esquema;
}

} // namespace lumeva::teste
