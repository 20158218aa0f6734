#pragma once

// The national distribution API (ADN, taxpayer interface) on top of a
// SefinFalsa: GET /contribuintes/DFe/{nsu}?cnpjConsulta={cnpj}&lote=true hands
// out, in pages of up to 50, the documents queued for that CNPJ after the NSU
// asked for, gzip+Base64 like the real one; 404 "NENHUM_DOCUMENTO_LOCALIZADO"
// when there is none; 403 to a client certificate that is neither that CNPJ's
// nor its registered attorney's (SefinFalsa::registrar_procuracao). Statuses,
// bodies and dropped connections are scripted through the SefinFalsa (route
// "GET", "/contribuintes/DFe").

#include "fakes/sefin_falsa.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace lumeva::teste {

inline constexpr const char* ROTA_ADN = "/contribuintes/DFe";

struct DocumentoAdn {
    long long nsu = 0;
    std::string tipo; // "NFSE", "EVENTO" or any other type
    std::string chave;
    std::string xml;     // as filed; travels gzip+Base64
    std::string arquivo; // gzip+Base64 of `xml`, made once when queued (empty: made on each page)
};

// A note the DANFSe can draw, issued by `cnpj_emitente` to `doc_tomador`
// (14 digits: CNPJ, 11: CPF) with competence `d_compet` (AAAA-MM-DD).
struct NotaAdn {
    std::string numero = "1";
    std::string cnpj_emitente = "11222333000181";
    std::string emitente = "Prestador Ltda";
    std::string doc_tomador = "91712343000134";
    std::string tomador = "Cliente S.A.";
    std::string d_compet = "2026-09-15";
    std::string v_serv = "1500.00"; // not a number: the DANFSe cannot be drawn
    std::string chave;              // empty: made from the fields

    std::string chave_de_acesso() const;
    std::string xml() const;
};

// A registered event on note `chave`: `codigo` like "e101101", `descricao` its xDesc.
std::string evento_adn(const std::string& chave, const std::string& codigo, const std::string& descricao);

class AdnFalsa {
public:
    explicit AdnFalsa(SefinFalsa& servidor);

    // Queues a document for `cnpj`; the NSU is the next of that CNPJ's sequence.
    long long acrescentar(const std::string& cnpj, const std::string& tipo, const std::string& chave,
                          const std::string& xml);
    long long acrescentar_nota(const std::string& cnpj, const NotaAdn& nota);
    long long acrescentar_evento(const std::string& cnpj, const std::string& chave, const std::string& codigo,
                                 const std::string& descricao);
    // `quantos` notes of no interest to the filter (other competence) to fill pages.
    void acrescentar_enchimento(const std::string& cnpj, int quantos);

    // Answers given, in order, to the page requests for `cnpj` before its documents.
    void roteirizar(const std::string& cnpj, RespostaFalsa resposta);
    void nsu_como_texto(bool sim); // "NSU" as a JSON string instead of a number
    std::vector<DocumentoAdn> documentos(const std::string& cnpj) const;
    // The NSU of every page request received, in order.
    std::vector<long long> nsus_pedidos() const;

    // The page body the fake would answer (also used by benchmarks).
    static std::string corpo_da_pagina(const std::vector<DocumentoAdn>& documentos, bool nsu_texto = false,
                                       const std::string& ambiente = PRODUCAO);

private:
    RespostaFalsa pagina(const RequisicaoRecebida& pedido, const std::string& nsu_texto);

    SefinFalsa& servidor_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<DocumentoAdn>> documentos_;
    std::map<std::string, std::deque<RespostaFalsa>> roteiro_;
    std::vector<long long> nsus_pedidos_;
    bool nsu_texto_ = false;
};

} // namespace lumeva::teste
