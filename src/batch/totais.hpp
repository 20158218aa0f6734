#pragma once

// What a note and a batch come to in money, as an accountant reads them:
// value, ISS (the company's own and the one withheld by the taker), federal
// withholdings and the net amount. Exact in cents. Part of the batch module
// (its door is lote.hpp, which includes this header).

#include "engine/nota.hpp"
#include "foundation/dinheiro.hpp"

#include <string_view>

namespace lumeva::lote {

struct ValoresNota {
    utils::Centavos valor;
    utils::Centavos iss_proprio;        // ISS the company owes itself; known once the national system computed it
    utils::Centavos iss_retido;         // ISS the taker withholds
    utils::Centavos retencoes_federais; // PIS/COFINS/CSLL, IRRF and INSS withheld
    // ISS withheld whose amount only the national system knows yet (the
    // municipality's rate): it is not in `iss_retido` nor in the net amount.
    bool iss_a_apurar = false;

    utils::Centavos retencoes() const { return iss_retido + retencoes_federais; }
    utils::Centavos liquido() const { return valor - retencoes(); }
};

// The note's amounts: from the row (its value, its federal withholdings, the
// ISS withheld at the row's rate) and, when `nfse_xml` is given, the ISS that
// the national system computed (vISSQN; the row's own rate otherwise). The
// net amount is always the value less every withholding, production's rule:
// homologation's vLiq, which keeps the withheld ISS, is not read.
ValoresNota valores_da_nota(const nfse_motor::Nota& nota, std::string_view nfse_xml = {});

// The sum of some notes' amounts; `iss_a_apurar` counts the notes whose
// withheld ISS is not known yet.
struct TotaisNotas {
    int notas = 0;
    int iss_a_apurar = 0;
    ValoresNota soma{};

    void somar(const ValoresNota& valores);
};

} // namespace lumeva::lote
