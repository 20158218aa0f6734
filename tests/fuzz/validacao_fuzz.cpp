// libFuzzer target for the row checks of both regimes (_validar_linha,
// _validar_presumido, validar_avulsa). The input becomes a structured row:
// any column key (or another), text, number, boolean, date or error cells,
// and CNPJ/postal-code lookups answered by a stub from the same bytes. No
// exception may escape, and every note must be a JSON object whose "erros" is
// a list of texts and that can be written as UTF-8.

#include "spreadsheet/colunas.hpp"
#include "spreadsheet/leitura.hpp"

#include "foundation/erros.hpp"
#include "foundation/utils.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace lumeva::planilha;
using lumeva::ErroValidacao;

// Text as cells and form fields hold it: valid UTF-8 (the reader and the
// window only ever give that), of any content.
std::string texto(FuzzedDataProvider& dados, std::size_t maximo = 64)
{
    return lumeva::utils::utf8_valido(dados.ConsumeRandomLengthString(maximo));
}

std::string chave(FuzzedDataProvider& dados, std::string_view regime)
{
    const auto& cols = colunas(regime);
    const auto escolha = dados.ConsumeIntegralInRange<std::size_t>(0, cols.size());
    return escolha < cols.size() ? std::string(cols[escolha].chave) : texto(dados, 16);
}

// A date as the workbook reader builds one: a serial day from 1900 on.
DataHora data(FuzzedDataProvider& dados)
{
    using namespace std::chrono;
    const sys_days dia = sys_days(1899y / December / 30) + days(dados.ConsumeIntegralInRange<int>(0, 2'958'465));
    const year_month_day ymd(dia);
    return DataHora{static_cast<int>(ymd.year()),
                    static_cast<int>(static_cast<unsigned>(ymd.month())),
                    static_cast<int>(static_cast<unsigned>(ymd.day())),
                    dados.ConsumeIntegralInRange<int>(0, 23),
                    dados.ConsumeIntegralInRange<int>(0, 59),
                    dados.ConsumeIntegralInRange<int>(0, 59)};
}

Celula celula(FuzzedDataProvider& dados)
{
    switch (dados.ConsumeIntegralInRange<int>(0, 6)) {
    case 0:
        return {};
    case 1:
        return dados.ConsumeFloatingPoint<double>();
    case 2:
        return static_cast<double>(dados.ConsumeIntegralInRange<long long>(-1'000'000'000'000LL, 1'000'000'000'000LL)) /
               100.0;
    case 3:
        return dados.ConsumeBool();
    case 4:
        return data(dados);
    case 5:
        return ErroCelula{texto(dados, 8)};
    default:
        return texto(dados);
    }
}

Consultas consultas(FuzzedDataProvider& dados)
{
    return {
        .cnpj =
            [&dados](const std::string&) {
                if (dados.ConsumeBool())
                    throw ErroValidacao(texto(dados));
                return DadosReceita{texto(dados), texto(dados), texto(dados, 10), texto(dados),    texto(dados),
                                    texto(dados), texto(dados), texto(dados),     texto(dados, 4), texto(dados, 9)};
            },
        .cep =
            [&dados](const std::string&) {
                if (dados.ConsumeBool())
                    throw ErroValidacao(texto(dados));
                return EnderecoCep{texto(dados), texto(dados), texto(dados), texto(dados, 4), texto(dados, 9)};
            },
    };
}

void conferir(const Nota& nota)
{
    if (!nota.is_object() || !nota.contains("erros") || !nota["erros"].is_array())
        std::abort();
    for (const auto& erro : nota["erros"])
        if (!erro.is_string())
            std::abort();
    (void)nota.dump(); // throws on text that is not UTF-8
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t tamanho)
{
    FuzzedDataProvider dados(bytes, tamanho);
    const std::string_view regime = dados.ConsumeBool() ? "presumido" : "simples";
    const auto busca = consultas(dados);
    if (dados.ConsumeBool()) {
        LinhaBruta bruta;
        const auto quantas = dados.ConsumeIntegralInRange<int>(0, 30);
        for (int i = 0; i < quantas; ++i) {
            auto nome = chave(dados, regime);
            bruta.insert_or_assign(std::move(nome), celula(dados));
        }
        auto nota = _validar_linha(bruta, dados.ConsumeIntegral<int>(), regime, busca);
        if (regime == "presumido")
            _validar_presumido(bruta, nota);
        conferir(nota);
        (void)_eh_linha_exemplo(bruta);
    } else {
        CamposAvulsa campos;
        const auto quantos = dados.ConsumeIntegralInRange<int>(0, 30);
        for (int i = 0; i < quantos; ++i) {
            auto nome = chave(dados, regime);
            campos.insert_or_assign(std::move(nome), texto(dados));
        }
        conferir(validar_avulsa(campos, regime, busca));
    }
    return 0;
}
