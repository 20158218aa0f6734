#pragma once

// A loopback distribution API over mutual TLS and a throw-away base folder.

#include "download/baixar_xml.hpp"
#include "fakes/adn_falsa.hpp"
#include "support/ambiente.hpp"
#include "support/pki.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumeva::baixar_xml {

inline const std::string CNPJ = std::string(teste::CNPJ_TESTE);
inline const std::string OUTRO_CNPJ = "91712343000134";

// Every file below `pasta`, relative, sorted.
inline std::vector<std::string> arquivos(const std::filesystem::path& pasta)
{
    std::vector<std::string> lista;
    if (!std::filesystem::exists(pasta))
        return lista;
    for (const auto& item : std::filesystem::recursive_directory_iterator(pasta))
        if (item.is_regular_file())
            lista.push_back(item.path().lexically_relative(pasta).generic_string());
    std::sort(lista.begin(), lista.end());
    return lista;
}

class ComAdnFalsa : public ::testing::Test {
protected:
    teste::SefinFalsa servidor;
    teste::AdnFalsa adn{servidor};
    teste::PastaTemporaria pasta;
    std::vector<std::chrono::seconds> esperas;
    std::vector<std::string> avisos;

    Conexao conexao(int max_lotes = MAX_LOTES)
    {
        Conexao c;
        c.servicos = servidor.servicos();
        c.esperar = [this](std::chrono::seconds tempo) { esperas.push_back(tempo); };
        c.prazo = std::chrono::milliseconds(20'000);
        c.max_lotes = max_lotes;
        return c;
    }

    ResumoDownload baixar_periodo(AnoMes inicio, AnoMes fim, const std::optional<std::string>& empresa = std::nullopt,
                                  bool emitidas = true, bool tomadas = true, int max_lotes = MAX_LOTES)
    {
        return baixar(
            CNPJ, servidor.pfx(), servidor.senha(), inicio, fim, pasta.caminho(), emitidas, tomadas, empresa,
            [this](const std::string& texto) { avisos.push_back(texto); }, {}, conexao(max_lotes));
    }

    // A note issued by the company, competence 2026-09.
    static teste::NotaAdn emitida(const std::string& numero, const std::string& d_compet = "2026-09-15")
    {
        teste::NotaAdn nota;
        nota.numero = numero;
        nota.cnpj_emitente = CNPJ;
        nota.doc_tomador = OUTRO_CNPJ;
        nota.d_compet = d_compet;
        return nota;
    }

    // A note received by the company from a supplier.
    static teste::NotaAdn tomada(const std::string& numero, const std::string& d_compet = "2026-09-15")
    {
        teste::NotaAdn nota;
        nota.numero = numero;
        nota.cnpj_emitente = OUTRO_CNPJ;
        nota.emitente = "Fornecedor Ltda";
        nota.doc_tomador = CNPJ;
        nota.tomador = "Empresa de Teste";
        nota.d_compet = d_compet;
        return nota;
    }
};

} // namespace lumeva::baixar_xml
