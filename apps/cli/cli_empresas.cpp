/*
 * Two commands that print one JSON object per line. empresas lists each readable company record
 * with its certificate's state, then each unreadable record with its error. certificado reads a
 * PKCS#12 file and a password from standard input and prints the holder, CNPJ and validity. Times
 * are printed as UTC ISO 8601 text. Wrong arguments return 2, and any unreadable record makes
 * empresas return 3.
 */
#include "comandos.hpp"

#include "batch/todas.hpp"
#include "foundation/config_empresa.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace lumeva::cli {

namespace {

std::string iso_8601_utc(std::chrono::sys_seconds momento)
{
    // The moment is split into its day and the seconds since midnight: 3723 seconds past midnight
    // prints as T01:02:03Z. setw is repeated for each field because it applies to one output only.
    const auto dia = std::chrono::floor<std::chrono::days>(momento);
    const std::chrono::year_month_day data{dia};
    const std::chrono::hh_mm_ss hora{momento - dia};
    std::ostringstream texto;
    texto << std::setfill('0') << std::setw(4) << static_cast<int>(data.year()) << '-' << std::setw(2)
          << static_cast<unsigned>(data.month()) << '-' << std::setw(2) << static_cast<unsigned>(data.day()) << 'T'
          << std::setw(2) << hora.hours().count() << ':' << std::setw(2) << hora.minutes().count() << ':'
          << std::setw(2) << hora.seconds().count() << 'Z';
    return texto.str();
}

std::string ler_binario(const std::string& caminho)
{
    std::ifstream arquivo(utils::caminho_utf8(caminho), std::ios::binary);
    if (!arquivo)
        throw ErroValidacao("Não consegui abrir o arquivo \"" + caminho + "\".");
    std::ostringstream conteudo;
    conteudo << arquivo.rdbuf();
    return conteudo.str();
}

nlohmann::ordered_json validade_em_json(const todas::ValidadeCertificado& validade)
{
    // validade, dias and via_escritorio are added only for a valid or expired certificate. Other
    // states carry just situacao, plus erro when there is one.
    nlohmann::ordered_json saida{{"situacao", todas::codigo(validade.situacao)}};
    if (validade.situacao == todas::SituacaoCertificado::valido ||
        validade.situacao == todas::SituacaoCertificado::vencido) {
        saida["validade"] = iso_8601_utc(validade.validade);
        saida["dias"] = validade.dias;
        saida["via_escritorio"] = validade.via_escritorio;
    }
    if (!validade.erro.empty())
        saida["erro"] = validade.erro;
    return saida;
}

} // namespace

int empresas(Argumentos args)
{
    if (!args.empty()) {
        std::cerr << "Uso: lumeva-cli empresas\n";
        return 2;
    }
    const config_empresa::EmpresasCadastradas cadastradas = config_empresa::listar_empresas_e_ilegiveis();
    // A single instant is taken before the loop and truncated to whole seconds, so every company
    // is judged against the same time.
    const auto agora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    for (const auto& entrada : cadastradas.legiveis) {
        auto linha = config_empresa::como_json(entrada);
        const auto empresa = utils::empresa_de(entrada.id);
        linha["certificado"] = validade_em_json(todas::validade_do_certificado(config_empresa::carregar(empresa), empresa, agora));
        std::cout << linha.dump() << '\n';
    }
    // An unreadable record is listed with its sentence; the others still are.
    for (const auto& ilegivel : cadastradas.ilegiveis) {
        std::cout << nlohmann::ordered_json{{"id", ilegivel.id}, {"erro", ilegivel.erro}}.dump() << '\n';
        // The error appears both as a JSON line on standard output and as plain text on standard
        // error.
        std::cerr << ilegivel.erro << '\n';
    }
    return cadastradas.ilegiveis.empty() ? 0 : 3;
}

int certificado(Argumentos args)
{
    if (args.size() != 1) {
        std::cerr << "Uso: lumeva-cli certificado ARQUIVO  (senha pela entrada padrão)\n";
        return 2;
    }
    const auto pfx = ler_binario(args[0]);
    const auto info = config_empresa::ler_certificado(pfx, ler_senha());
    const nlohmann::ordered_json saida{
        {"titular", info.titular},
        {"cnpj", info.cnpj},
        {"pessoa_fisica", info.pessoa_fisica},
        {"validade", iso_8601_utc(info.validade)},
        {"vencido", info.vencido},
    };
    std::cout << saida.dump() << '\n';
    return 0;
}

} // namespace lumeva::cli
