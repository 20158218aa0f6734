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

} // namespace lumeva::teste
