#pragma once

// The official XSD sets of the national DPS, loaded once per layout, so that
// tests and the fake national API judge a document as the national validator
// does.

#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <string>
#include <string_view>

namespace lumeva::teste {

// The DPS schema of a layout ("v1.01": the set of 09/02/2026; "NT009": the
// NT 009 set of 24/11/2026). Safe to use from several threads.
class EsquemaDps {
public:
    explicit EsquemaDps(std::string_view leiaute);
    // Another root schema of the layout's set ("pedRegEvento_v1.01.xsd").
    EsquemaDps(std::string_view leiaute, std::string_view arquivo);
    ~EsquemaDps();
    EsquemaDps(const EsquemaDps&) = delete;
    EsquemaDps& operator=(const EsquemaDps&) = delete;

    // Empty when valid, otherwise the validator's messages.
    std::string validar(xmlDoc* documento) const;
    bool carregado() const { return esquema_ != nullptr; }

private:
    xmlSchemaPtr esquema_ = nullptr;
};

const EsquemaDps& esquema_dps(std::string_view leiaute);
// The event request (pedRegEvento) and the registered event (evento) of the NT 009 set.
const EsquemaDps& esquema_pedido_evento();
const EsquemaDps& esquema_evento();

} // namespace lumeva::teste
