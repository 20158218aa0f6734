/*
 * Checks row validation through tables of cases. Each Caso overwrites a few cells of linha_valida,
 * and validar_caso runs _validar_linha as row 7 with the chosen regime; for "presumido" it then
 * runs _validar_presumido on the same row and note. conferir compares the exact ordered error list
 * plus the keys the case names. ConsultasFalsas replaces the CNPJ and postal-code lookups with
 * lambdas that answer a few fixed inputs and count their calls, so tests can also assert when a
 * lookup happens. Separate tests cover a taker sharing the issuer's CNPJ root, non-validation
 * failures, validar_avulsa and cent rounding.
 */
#include "spreadsheet/colunas.hpp"
#include "spreadsheet/leitura.hpp"

#include "foundation/erros.hpp"
#include "support/ambiente.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace lumeva::planilha {
namespace {

using Json = nlohmann::ordered_json;
using Erros = std::vector<std::string>;

// Registry answers of the fake lookups.
const std::string CNPJ_ATIVO = "11444777000161";
// Answered with a name, a status other than ATIVA and only a number: no postal code, street or
// city.
const std::string CNPJ_BAIXADO_SEM_ENDERECO = "06047972000118";
// Matched by neither branch of the fake, so its lookup throws FALHA_CNPJ.
const std::string CNPJ_SEM_RESPOSTA = "34028316000103";
// Thrown by the fake, and also expected, with a hint appended, as the row error when the lookup
// fails and the row has no name.
const std::string FALHA_CNPJ = "não consegui consultar o CNPJ agora (sem conexão com a internet)";

// Every Consultas built from one object shares these counters, and its lambdas capture this, so
// the object must outlive the lookups; each table case makes a fresh one so its counts start at
// zero.
struct ConsultasFalsas {
    int pedidos_cnpj = 0;
    int pedidos_cep = 0;

    Consultas consultas()
    {
        return {
            .cnpj =
                [this](const std::string& cnpj) {
                    // Counted before matching, so a failing lookup still counts as one call.
                    ++pedidos_cnpj;
                    if (cnpj == CNPJ_ATIVO)
                        return DadosReceita{.nome = "EMPRESA ATIVA LTDA",
                                            .situacao = "ATIVA",
                                            .cep = "01001000",
                                            .logradouro = "PRACA DA SE",
                                            .numero = "S/N",
                                            .complemento = "LADO B",
                                            .bairro = "",
                                            .cidade = "SAO PAULO",
                                            .uf = "SP",
                                            .ibge = "3550308"};
                    // The designated initializer leaves every other field empty, which is how this
                    // registry answer carries no address.
                    if (cnpj == CNPJ_BAIXADO_SEM_ENDERECO)
                        return DadosReceita{.nome = "EMPRESA BAIXADA", .situacao = "Baixada", .numero = "S/N"};
                    // ErroValidacao is the failure the validator turns into a row message or
                    // passes over (see CnpjTakersTable), unlike the runtime_error in
                    // FailureOtherThanAValidationErrorStopsTheReading, which escapes.
                    throw ErroValidacao(FALHA_CNPJ);
                },
            .cep =
                [this](const std::string& cep) {
                    ++pedidos_cep;
                    if (cep == "85810010")
                        return EnderecoCep{.logradouro = "Rua Paraná",
                                           .bairro = "Centro",
                                           .cidade = "Cascavel",
                                           .uf = "PR",
                                           .ibge = "4104808"};
                    // Has a city but no street or district; the validator fills both with NAO
                    // INFORMADO.
                    if (cep == "85810011")
                        return EnderecoCep{.cidade = "Cascavel", .uf = "PR", .ibge = "4104808"};
                    if (cep == "85810012") // typographic characters and a district beyond the schema's 60
                        return EnderecoCep{.logradouro = "Rua \u201cDom Pedro\u201d \u2013 lado \uFB01m\u2026",
                                           .bairro = std::string(58, 'B') + "\u2019CDE",
                                           .cidade = "Cascavel",
                                           .uf = "PR",
                                           .ibge = "4104808"};
                    // The validator passes digits only: the cell "99999-999" yields the message
                    // for 99999999.
                    throw ErroValidacao("CEP " + cep + " não encontrado");
                },
        };
    }
};

// Today plus `dias` in Brasília, as the spreadsheet writes it.
std::string data_br_daqui_a(int dias)
{
    // hoje_iso gives YYYY-MM-DD, so the characters at 8–9, 5–6 and 0–3 reorder it into DD/MM/YYYY.
    const auto iso = teste::hoje_iso(dias);
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

// A valid Simples row for a CPF taker with postal code; each case changes a few cells.
LinhaBruta linha_valida()
{
    // Validates with no errors under Simples and needs no CNPJ lookup, the taker being a CPF. The
    // padded name with a tab, the punctuated document, postal code and codes, and the CRLF
    // description exercise normalization, whose results the first Simples case lists. aliquota and
    // competencia start as empty cells and email as an empty string.
    return {
        {"emite", std::string("S")},
        {"documento", std::string("111.444.777-35")},
        {"nome", std::string("  fulano   de\ttal ")},
        {"cep", std::string("85810-010")},
        {"numero", std::string("100")},
        {"complemento", std::string("SALA 2")},
        {"ctribnac", std::string("17.19.01")},
        {"nbs", std::string("1.1302.21.00")},
        {"descricao", std::string("SERVIÇOS\r\nPRESTADOS")},
        {"valor", 1500.0},
        {"iss_retido", std::string("N")},
        {"aliquota", Celula{}},
        {"competencia", Celula{}},
        {"email", std::string("")},
    };
}

struct Caso {
    std::string nome;
    // Cells written over the baseline; an empty Celula clears one.
    std::vector<std::pair<std::string, Celula>> celulas;
    // Compared as a whole, so both the order and the count of messages matter.
    Erros erros;
    Json esperado = Json::object(); // keys of the note checked, null meaning "absent or null"
};

// Assignment replaces only the listed cells and keeps the rest of the baseline. The row number 7
// comes back as the note's "linha". Only "presumido" gets the second pass, which reads the same
// raw row and adds to the note in place.
Nota validar_caso(const Caso& caso, std::string_view regime, ConsultasFalsas& falsas)
{
    auto bruta = linha_valida();
    for (const auto& [chave, valor] : caso.celulas)
        bruta[chave] = valor;
    // Each call builds a new Consultas, yet all of them increment the counters of falsas.
    auto nota = _validar_linha(bruta, 7, regime, falsas.consultas());
    if (regime == "presumido")
        _validar_presumido(bruta, nota);
    return nota;
}

void conferir(const Caso& caso, const Nota& nota)
{
    EXPECT_EQ(nota["erros"].get<Erros>(), caso.erros) << caso.nome;
    // Only the named keys are checked. value(chave, Json()) makes a missing key read as null, so a
    // non-null expectation fails on it.
    for (const auto& [chave, valor] : caso.esperado.items()) {
        if (valor.is_null())
            EXPECT_TRUE(!nota.contains(chave) || nota[chave].is_null()) << caso.nome << ": " << chave;
        else
            EXPECT_EQ(nota.value(chave, Json()), valor) << caso.nome << ": " << chave;
    }
}

const std::string ISS_SEM_ENDERECO = "ISS retido exige endereço do tomador: preencha CEP e Número";

// Among the withheld-ISS cases, an invalid CPF still gets the missing-address message, while an
// invalid CNPJ or a malformed postal code gets only its own error. A valid rate without withheld
// ISS is dropped, but an unreadable one is still an error. A future competence date is an error
// yet stays in the note, and a plain number cell is not read as a date, unlike a DataHora cell.
TEST(ValidarLinha, SimplesRowsTable)
{
    // 1999 letters plus "\r\nb" count as 2001 characters: the CRLF becomes a single line break, as
    // the first case's description shows.
    const std::string longa(1999, 'a');
    // As these cases expect, one point followed by one or two digits is a decimal point ("1.5",
    // "1500.00"). A lone point or comma followed by exactly three digits is ambiguous and leaves
    // valor at 0.0. Two points without a comma are invalid, and a number cell is never ambiguous.
    // Halves go to the even cent, so 10.005 gives 10.00 and 10.015 gives 10.02.
    const std::vector<Caso> casos{
        {"valid CPF row with postal code",
         {},
         {},
         {{"linha", 7},
          {"documento", "11144477735"},
          {"nome", "FULANO DE TAL"},
          {"cep", "85810010"},
          {"logradouro", "Rua Paraná"},
          {"bairro", "Centro"},
          {"cidade", "Cascavel"},
          {"uf", "PR"},
          {"cidade_codigo", "4104808"},
          {"ctribnac", "171901"},
          {"nbs", "113022100"},
          {"descricao", "SERVIÇOS\nPRESTADOS"},
          {"valor", 1500.0},
          {"iss_retido", false},
          {"aliquota", nullptr},
          {"competencia", nullptr},
          {"aviso", nullptr}}},
        {"CPF that lost its leading zero as a number",
         {{"documento", 1234567890.0}},
         {},
         {{"documento", "01234567890"}}},
        {"CNPJ that lost its leading zero",
         {{"documento", 1122233000120.0}},
         {"CPF/CNPJ vazio ou com número de dígitos errado (a célula está como número: digite o CPF/CNPJ como "
          "texto; um CNPJ com letras só cabe em texto)"},
         {{"documento", "1122233000120"}}},
        {"numeric CNPJ as a number", {{"documento", 11222333000181.0}}, {}, {{"documento", "11222333000181"}}},
        {"numeric CNPJ with a wrong check digit as a number",
         {{"documento", 11222333000182.0}},
         {"CNPJ inválido (a célula está como número: digite o CPF/CNPJ como texto; um CNPJ com letras só cabe em "
          "texto)"}},
        {"alphanumeric CNPJ with punctuation",
         {{"documento", std::string("12.ABC.345/01DE-35")}},
         {},
         {{"documento", "12ABC34501DE35"}}},
        {"alphanumeric CNPJ in lower case", {{"documento", std::string("12abc34501de35")}}, {}, {{"documento", "12ABC34501DE35"}}},
        {"alphanumeric CNPJ with a wrong check digit",
         {{"documento", std::string("12.ABC.345/01DE-36")}},
         {"CNPJ inválido"},
         {{"documento", "12ABC34501DE36"}}},
        {"letters in a CPF",
         {{"documento", std::string("111.444.77A-35")}},
         {"CPF/CNPJ com letras: só um CNPJ de 14 caracteres pode ter letras"}},
        {"empty document", {{"documento", Celula{}}}, {"CPF/CNPJ vazio ou com número de dígitos errado"}},
        {"twelve digits",
         {{"documento", std::string("123456789012")}},
         {"CPF/CNPJ vazio ou com número de dígitos errado"}},
        {"invalid CPF", {{"documento", std::string("111.444.777-36")}}, {"CPF inválido"}},
        {"CPF without name", {{"nome", std::string("   ")}}, {"Nome é obrigatório para tomador CPF"}},
        {"name over 300 characters", {{"nome", std::string(301, 'x')}}, {"Nome com mais de 300 caracteres"}},
        {"postal code of 7 digits", {{"cep", std::string("8581001")}}, {"CEP deve ter 8 dígitos"}},
        {"postal code without number", {{"numero", Celula{}}}, {"Número predial obrigatório quando informar o CEP"}},
        {"unknown postal code",
         {{"cep", std::string("99999-999")}},
         {"CEP 99999999 não encontrado"},
         {{"cidade_codigo", nullptr}}},
        {"postal code without street and district",
         {{"cep", std::string("85810011")}},
         {},
         {{"logradouro", "NAO INFORMADO"}, {"bairro", "NAO INFORMADO"}, {"cidade_codigo", "4104808"}}},
        {"service codes of wrong length",
         {{"ctribnac", std::string("17.19.0")}, {"nbs", 11302210.0}},
         {"Código de tributação nacional deve ter 6 dígitos", "NBS deve ter 9 dígitos"}},
        {"empty description", {{"descricao", std::string(" \n ")}}, {"Descrição vazia"}},
        {"description of 2001 characters counting the line break",
         {{"descricao", longa + "\r\nb"}},
         {"Descrição com 2001 caracteres (máximo 2000)"}},
        {"description of 2000 accented characters",
         {{"descricao",
           [] {
               // 2000 copies of "ç" take 4000 bytes of UTF-8 yet pass, so the limit counts
               // characters, not bytes.
               std::string texto;
               for (int i = 0; i < 2000; ++i)
                   texto += "ç";
               return texto;
           }()}},
         {}},
        {"value with R$, thousands point and decimal comma",
         {{"valor", std::string("R$ 1.500,50")}},
         {},
         {{"valor", 1500.5}}},
        {"value with a point and no comma", {{"valor", std::string("1.5")}}, {}, {{"valor", 1.5}}},
        {"value 1500.00 with a decimal point", {{"valor", std::string("1500.00")}}, {}, {{"valor", 1500.0}}},
        {"value with one decimal after the point", {{"valor", std::string("1500.5")}}, {}, {{"valor", 1500.5}}},
        {"ambiguous value with a thousands point",
         {{"valor", std::string("1.500")}},
         {"Valor ambíguo: escreva 1500 ou 1.500,00"},
         {{"valor", 0.0}}},
        {"ambiguous value with R$ and blanks",
         {{"valor", std::string("R$ 12.345 ")}},
         {"Valor ambíguo: escreva 1500 ou 1.500,00"}},
        {"number cell 1.5 is not ambiguous", {{"valor", 1.5}}, {}, {{"valor", 1.5}}},
        {"two thousands points without comma", {{"valor", std::string("1.500.000")}}, {"Valor vazio ou inválido"}},
        {"value of 13 digits before the comma, every cent kept",
         {{"valor", std::string("9.999.999.999.999,99")}},
         {},
         {{"valor", 9999999999999.99}}},
        {"value of 14 digits, beyond what the note keeps to the cent",
         {{"valor", std::string("10000000000000,00")}},
         {"Valor acima do máximo que a nota aceita (13 dígitos antes da vírgula)"},
         {{"valor", 0.0}}},
        {"NUL decoded from _x0000_ in the description",
         {{"descricao", std::string("SERVIÇOS\0PRESTADOS", 19)}},
         {"Descrição do Serviço tem um caractere de controle invisível: apague a célula e digite o texto de novo"}},
        {"form feed in the name",
         {{"nome", std::string("JOSÉ\fSILVA")}},
         {"Nome do Tomador tem um caractere de controle invisível: apague a célula e digite o texto de novo"}},
        {"value rounded to the even cent", {{"valor", 10.005}}, {}, {{"valor", 10.0}}},
        {"value rounded half up to the even cent", {{"valor", 10.015}}, {}, {{"valor", 10.02}}},
        {"ambiguous value with a thousands comma",
         {{"valor", std::string("1,500")}},
         {"Valor ambíguo: escreva 1500 ou 1.500,00"},
         {{"valor", 0.0}}},
        {"value with a decimal comma and two decimals", {{"valor", std::string("1,50")}}, {}, {{"valor", 1.5}}},
        {"value with both marks", {{"valor", std::string("1.500,00")}}, {}, {{"valor", 1500.0}}},
        {"value without marks", {{"valor", std::string("1500")}}, {}, {{"valor", 1500.0}}},
        {"negative value", {{"valor", std::string("-10")}}, {"Valor vazio ou inválido"}, {{"valor", 0.0}}},
        {"zero value", {{"valor", 0.0}}, {"Valor vazio ou inválido"}},
        {"text value", {{"valor", std::string("mil reais")}}, {"Valor vazio ou inválido"}, {{"valor", 0.0}}},
        {"empty value", {{"valor", Celula{}}}, {"Valor vazio ou inválido"}},
        {"infinite value", {{"valor", std::string("inf")}}, {"Valor vazio ou inválido"}},
        {"ISS answer not S or N", {{"iss_retido", std::string("talvez")}}, {"ISS Retido deve ser S ou N"}},
        {"ISS SIM with a rate of 2,5",
         {{"iss_retido", std::string("sim")}, {"aliquota", std::string("2,5")}},
         {},
         {{"iss_retido", true}, {"aliquota", 2.5}}},
        {"ISS NÃO", {{"iss_retido", std::string("não")}}, {}, {{"iss_retido", false}}},
        {"withheld ISS without rate", {{"iss_retido", std::string("S")}}, {"ISS retido: informe a alíquota do ISS"}},
        {"rate 0",
         {{"iss_retido", std::string("S")}, {"aliquota", 0.0}},
         {"Alíquota do ISS inválida (deve ser entre 0 e 5%)"},
         {{"aliquota", nullptr}}},
        {"rate 5.01",
         {{"iss_retido", std::string("S")}, {"aliquota", 5.01}},
         {"Alíquota do ISS inválida (deve ser entre 0 e 5%)"}},
        {"rate 5", {{"iss_retido", std::string("S")}, {"aliquota", std::string("5%")}}, {}, {{"aliquota", 5.0}}},
        {"valid rate without withheld ISS is dropped", {{"aliquota", 2.0}}, {}, {{"aliquota", nullptr}}},
        {"invalid rate without withheld ISS",
         {{"aliquota", std::string("x")}},
         {"Alíquota do ISS inválida (deve ser entre 0 e 5%)"}},
        {"CPF with withheld ISS and no postal code",
         {{"cep", Celula{}}, {"iss_retido", std::string("S")}, {"aliquota", 2.0}},
         {ISS_SEM_ENDERECO}},
        {"invalid CPF with withheld ISS",
         {{"documento", std::string("11144477736")},
          {"cep", Celula{}},
          {"iss_retido", std::string("S")},
          {"aliquota", 2.0}},
         {"CPF inválido", ISS_SEM_ENDERECO}},
        {"invalid CNPJ with withheld ISS",
         {{"documento", std::string("11.444.777/0001-62")},
          {"cep", Celula{}},
          {"iss_retido", std::string("S")},
          {"aliquota", 2.0}},
         {"CNPJ inválido"}},
        {"bad postal code with withheld ISS gets no address error",
         {{"cep", std::string("123")}, {"iss_retido", std::string("S")}, {"aliquota", 2.0}},
         {"CEP deve ter 8 dígitos"}},
        {"31 February",
         {{"competencia", std::string("31/02/2026")}},
         {"Data de competência inválida (use DD/MM/AAAA)"},
         {{"competencia", nullptr}}},
        {"day 1 month 2 year 26", {{"competencia", std::string("1/2/26")}}, {}, {{"competencia", "2026-02-01"}}},
        {"date cell", {{"competencia", DataHora{2025, 12, 31, 10, 30, 0}}}, {}, {{"competencia", "2025-12-31"}}},
        {"today", {{"competencia", data_br_daqui_a(0)}}, {}, {{"competencia", teste::hoje_iso(0)}}},
        {"tomorrow stays in the note",
         {{"competencia", data_br_daqui_a(1)}},
         {"Data de competência no futuro"},
         {{"competencia", teste::hoje_iso(1)}}},
        {"serial number without date format",
         {{"competencia", 46000.0}},
         {"Data de competência inválida (use DD/MM/AAAA)"}},
        {"valid e-mail", {{"email", std::string(" a.b@c.com.br ")}}, {}, {{"email", "a.b@c.com.br"}}},
        {"e-mail without point after the at sign", {{"email", std::string("a@bcom")}}, {"E-mail inválido"}},
        {"e-mail with a space", {{"email", std::string("a b@c.com")}}, {"E-mail inválido"}},
        {"e-mail with two at signs", {{"email", std::string("a@b@c.com")}}, {"E-mail inválido"}},
        {"e-mail ending with the point", {{"email", std::string("a@bcom.")}}, {"E-mail inválido"}},
        {"every check runs",
         {{"documento", Celula{}},
          {"cep", Celula{}},
          {"ctribnac", Celula{}},
          {"nbs", Celula{}},
          {"descricao", Celula{}},
          {"valor", Celula{}},
          {"iss_retido", Celula{}},
          {"competencia", std::string("ontem")},
          {"email", std::string("x")}},
         {"CPF/CNPJ vazio ou com número de dígitos errado", "Código de tributação nacional deve ter 6 dígitos",
          "NBS deve ter 9 dígitos", "Descrição vazia", "Valor vazio ou inválido", "ISS Retido deve ser S ou N",
          "Data de competência inválida (use DD/MM/AAAA)", "E-mail inválido"}},
    };
    // Every document here is a CPF, a document rejected on its own, or a CNPJ in a row that keeps
    // the baseline postal code, so no case may call the CNPJ lookup; a fresh fake per case keeps
    // the count per case.
    for (const auto& caso : casos) {
        ConsultasFalsas falsas;
        conferir(caso, validar_caso(caso, "simples", falsas));
        EXPECT_EQ(falsas.pedidos_cnpj, 0) << caso.nome;
    }
}

// What the national system would refuse for certain, found on import.
TEST(ValidarLinha, RegrasDoSistemaNacionalTable)
{
    // Appended to each rule the program cannot send yet, sending the user to the national portal.
    const std::string portal = ", que o programa ainda não envia: por enquanto, emita esta nota no portal nacional da NFS-e";
    // Appended when a field holds a character the note rejects there, such as curly quotes, a long
    // dash, a line break or an emoji.
    const std::string so_letras_comuns = ", que a nota fiscal não aceita nesse campo: use aspas retas, hífen e letras comuns";
    // Messages always write the code as NN.NN.NN, even when the cell held "120101". Postal code
    // 85810-012 shows registry text turned into plain characters and then cut. A district of 58
    // 'B', a curly apostrophe and "CDE" becomes 58 'B', "'" and "C", 60 characters. The name
    // accepts curly quotes while number, complement and e-mail do not, and the 156 accented
    // characters pass, so lengths count characters.
    const std::vector<Caso> casos{
        {"construction work needs the obra group",
         {{"ctribnac", std::string("07.02.01")}},
         {"Código de tributação nacional 07.02.01 exige os dados da obra" + portal}},
        {"item 12 needs the event group",
         {{"ctribnac", std::string("120101")}},
         {"Código de tributação nacional 12.01.01 exige os dados da atividade ou do evento" + portal}},
        {"99.01.01 has no ISS incidence",
         {{"ctribnac", std::string("99.01.01")}},
         {"Código de tributação nacional 99.01.01 (serviço sem incidência de ISSQN e ICMS) exige declarar a não "
          "incidência do ISS" +
          portal}},
        {"code outside the national list",
         {{"ctribnac", std::string("17.19.99")}},
         {"Código de tributação nacional 17.19.99 não existe na lista nacional de serviços"}},
        {"ISS due where the taker is needs his address",
         {{"ctribnac", std::string("17.05.01")}, {"cep", Celula{}}},
         {"Código de tributação nacional 17.05.01 tem o ISS devido onde o tomador está: preencha CEP e Número do "
          "tomador"}},
        {"ISS due where the taker is, with his address", {{"ctribnac", std::string("17.05.01")}}, {}},
        {"withheld ISS and 17.05.01 without address: one sentence",
         {{"ctribnac", std::string("17.05.01")}, {"cep", Celula{}}, {"iss_retido", std::string("S")}, {"aliquota", 2.0}},
         {ISS_SEM_ENDERECO}},
        {"road operation allows no ISS withholding",
         {{"ctribnac", std::string("22.01.01")}, {"iss_retido", std::string("S")}, {"aliquota", 2.0}},
         {"ISS Retido não é permitido com o Código de tributação nacional 22.01.01 (exploração de rodovia): marque N"}},
        {"road operation without withholding", {{"ctribnac", std::string("22.01.01")}}, {}},
        {"number of 61 characters", {{"numero", std::string(61, '1')}}, {"Número com mais de 60 caracteres"}},
        {"complement of 157 characters",
         {{"complemento", std::string(157, 'c')}},
         {"Complemento com mais de 156 caracteres"}},
        {"complement of 156 accented characters",
         {{"complemento",
           [] {
               std::string texto;
               for (int i = 0; i < 156; ++i)
                   texto += "é";
               return texto;
           }()}},
         {}},
        {"e-mail of 81 characters",
         {{"email", std::string(71, 'a') + "@empresa.br"}},
         {"E-mail com mais de 80 caracteres"}},
        {"curly quotes in the complement",
         {{"complemento", std::string("SALA \u201c2\u201d")}},
         {"Complemento tem \"\u201c\"" + so_letras_comuns}},
        {"long dash in the number", {{"numero", std::string("10\u201312")}}, {"Número tem \"\u2013\"" + so_letras_comuns}},
        {"line break in the number",
         {{"numero", std::string("10\n12")}},
         {"Número tem uma quebra de linha" + so_letras_comuns}},
        {"emoji in the e-mail",
         {{"email", std::string("jose\U0001F600@empresa.com.br")}},
         {"E-mail do Tomador tem \"\U0001F600\"" + so_letras_comuns}},
        {"curly quotes in the name are fine (the schema's name type takes any character)",
         {{"nome", std::string("JOS\u00c9 \u201cZ\u00c9\u201d")}},
         {}},
        {"registry values in plain characters, cut to the schema's lengths",
         {{"cep", std::string("85810-012")}},
         {},
         {{"logradouro", "Rua \"Dom Pedro\" - lado fim..."}, {"bairro", std::string(58, 'B') + "'C"}}},
        {"U+FFFE in the description",
         {{"descricao", std::string("SERVI\u00c7O \uFFFE")}},
         {"Descrição do Serviço tem um caractere que a nota fiscal não aceita (U+FFFE): apague a célula e digite o "
          "texto de novo"}},
        {"U+FFFF in the name",
         {{"nome", std::string("FULANO\uFFFF")}},
         {"Nome do Tomador tem um caractere que a nota fiscal não aceita (U+FFFF): apague a célula e digite o texto "
          "de novo"}},
        {"half a surrogate pair written as an escape",
         {{"descricao", std::string("SERVI\u00c7O_xD800_")}},
         {"Descrição do Serviço tem um caractere que a nota fiscal não aceita (_xD800_): apague a célula e digite o "
          "texto de novo"}},
        {"ISS withheld below 2 % is a warning only",
         {{"iss_retido", std::string("S")}, {"aliquota", std::string("1,5")}},
         {},
         {{"aliquota", 1.5}, {"aviso", "Alíquota do ISS de 1,50% (abaixo de 2%): confira a alíquota da faixa do Simples"}}},
        {"ISS withheld at 2 % has no warning",
         {{"iss_retido", std::string("S")}, {"aliquota", std::string("2%")}},
         {},
         {{"aliquota", 2.0}, {"aviso", nullptr}}},
        {"ISS rate rounded once to the hundredth",
         {{"iss_retido", std::string("S")}, {"aliquota", std::string("2,675")}},
         {},
         {{"aliquota", 2.68}}},
    };
    // No lookup counts are checked here. The text rate 2,675 becomes 2.68, one rounding of the
    // decimal. A rate of 1,5 is shown as 1,50% in the warning, while 2 % gives no warning.
    for (const auto& caso : casos) {
        ConsultasFalsas falsas;
        conferir(caso, validar_caso(caso, "simples", falsas));
    }
}

// The taker's CNPJ and the other branch share their first eight digits, the root, so the row is
// refused. A different root passes, and a CPF taker is never compared. The issuer's CNPJ is
// matched whether written with punctuation or as digits.
TEST(ValidarLinha, TomadorComARaizDoCnpjDaPropriaEmpresa)
{
    ConsultasFalsas falsas;
    auto bruta = linha_valida();
    bruta["documento"] = std::string("11.444.777/0001-61");
    // The document is CNPJ_ATIVO with punctuation, so with the postal code cleared the lookup
    // fills the address and no rule other than the root fails.
    bruta["cep"] = Celula{};
    const std::string mesma_raiz = "CPF/CNPJ do Tomador tem a mesma raiz de CNPJ da própria empresa: a empresa não "
                                   "emite nota para si mesma";
    const Emitente outra_filial{.regime = "simples", .cnpj = "11.444.777/0002-42"};
    // This overload takes an Emitente where the table tests pass a regime string.
    EXPECT_EQ(_validar_linha(bruta, 2, outra_filial, falsas.consultas())["erros"].get<Erros>(), Erros{mesma_raiz});
    const Emitente outra_empresa{.regime = "simples", .cnpj = "11222333000181"};
    EXPECT_EQ(_validar_linha(bruta, 2, outra_empresa, falsas.consultas())["erros"].get<Erros>(), Erros{});
    // A CPF taker never shares a CNPJ root.
    EXPECT_EQ(_validar_linha(linha_valida(), 2, outra_filial, falsas.consultas())["erros"].get<Erros>(), Erros{});
    // The single-note form and the record's regime take the same check.
    const auto avulsa = validar_avulsa({{"documento", "11444777000161"},
                                        {"ctribnac", "17.19.01"},
                                        {"nbs", "113022100"},
                                        {"descricao", "X"},
                                        {"valor", "10"},
                                        {"iss_retido", "N"}},
                                       emitente_de({{"cnpj", "11444777000242"}, {"regime", "simples"}}),
                                       falsas.consultas());
    EXPECT_EQ(avulsa["erros"].get<Erros>(), Erros{mesma_raiz});
}

// Each row has a CNPJ and no postal code. The address, cidade_codigo from the registry's ibge
// included, comes from the registry. An empty registry district becomes NAO INFORMADO, and a name
// in the sheet beats the registry's and is upper-cased. A status other than ATIVA gives a warning
// and no address. A failed lookup is an error only when the sheet has no name, and with withheld
// ISS it yields the missing-address error instead.
TEST(ValidarLinha, CnpjTakersTable)
{
    const std::vector<Caso> casos{
        {"lookup fills name and address",
         {{"documento", CNPJ_ATIVO}, {"nome", Celula{}}, {"cep", Celula{}}, {"numero", Celula{}}},
         {},
         {{"nome", "EMPRESA ATIVA LTDA"},
          {"cep", "01001000"},
          {"logradouro", "PRACA DA SE"},
          {"numero", "S/N"},
          {"complemento", "LADO B"},
          {"bairro", "NAO INFORMADO"},
          {"cidade", "SAO PAULO"},
          {"uf", "SP"},
          {"cidade_codigo", "3550308"},
          {"aviso", nullptr}}},
        {"name in the sheet is kept",
         {{"documento", CNPJ_ATIVO}, {"nome", std::string("nome da planilha")}, {"cep", Celula{}}},
         {},
         {{"nome", "NOME DA PLANILHA"}, {"cidade_codigo", "3550308"}}},
        {"inactive registry without address warns and resolves nothing",
         {{"documento", CNPJ_BAIXADO_SEM_ENDERECO}, {"nome", Celula{}}, {"cep", Celula{}}, {"numero", Celula{}}},
         {},
         {{"nome", "EMPRESA BAIXADA"},
          {"aviso", "CNPJ com situação Baixada na Receita"},
          {"cidade_codigo", nullptr},
          {"cep", ""},
          {"numero", ""}}},
        {"failed lookup with a name: no error and no address",
         {{"documento", CNPJ_SEM_RESPOSTA}, {"nome", std::string("CLIENTE")}, {"cep", Celula{}}},
         {},
         {{"cidade_codigo", nullptr}}},
        {"failed lookup with a name and withheld ISS",
         {{"documento", CNPJ_SEM_RESPOSTA},
          {"nome", std::string("CLIENTE")},
          {"cep", Celula{}},
          {"iss_retido", std::string("S")},
          {"aliquota", 2.0}},
         {ISS_SEM_ENDERECO}},
        {"failed lookup without a name",
         {{"documento", CNPJ_SEM_RESPOSTA}, {"nome", Celula{}}, {"cep", Celula{}}},
         {FALHA_CNPJ + " — preencha Nome (e CEP/Número) na planilha"}},
    };
    for (const auto& caso : casos) {
        ConsultasFalsas falsas;
        conferir(caso, validar_caso(caso, "simples", falsas));
        // Exactly one CNPJ call per row. The registry's postal code is never looked up again; the
        // fake would throw on it.
        EXPECT_EQ(falsas.pedidos_cnpj, 1) << caso.nome;
        EXPECT_EQ(falsas.pedidos_cep, 0) << caso.nome;
    }
}

// A CNPJ row that keeps its postal code takes the address from the postal-code lookup and skips
// the registry. A row already failing on its name skips the lookup even without a postal code. The
// counters carry over from the first call, so the CNPJ count staying at 0 covers both.
TEST(ValidarLinha, CnpjWithPostalCodeOrEarlierErrorsIsNotLookedUp)
{
    ConsultasFalsas falsas;
    const auto com_cep = validar_caso({"", {{"documento", CNPJ_ATIVO}}, {}}, "simples", falsas);
    EXPECT_EQ(com_cep["cidade_codigo"], "4104808");
    EXPECT_EQ(falsas.pedidos_cnpj, 0);
    EXPECT_EQ(falsas.pedidos_cep, 1);

    const auto nome_longo = validar_caso(
        {"", {{"documento", CNPJ_ATIVO}, {"nome", std::string(301, 'x')}, {"cep", Celula{}}}, {}}, "simples", falsas);
    EXPECT_EQ(nome_longo["erros"].get<Erros>(), Erros{"Nome com mais de 300 caracteres"});
    EXPECT_EQ(falsas.pedidos_cnpj, 0);
}

// A lookup that throws something other than ErroValidacao makes _validar_linha throw, instead of
// adding a row error as FALHA_CNPJ does; the row has no postal code.
TEST(ValidarLinha, FailureOtherThanAValidationErrorStopsTheReading)
{
    Consultas quebradas{.cnpj = [](const std::string&) -> DadosReceita { throw std::runtime_error("disco cheio"); },
                        .cep = [](const std::string&) -> EnderecoCep { throw std::runtime_error("nunca"); }};
    auto bruta = linha_valida();
    bruta["documento"] = CNPJ_ATIVO;
    bruta["cep"] = Celula{};
    EXPECT_THROW(_validar_linha(bruta, 2, "simples", quebradas), std::runtime_error);
}

TEST(ValidarPresumido, LucroPresumidoTable)
{
    // IRRF accepts only 1,2, 1,5 or 4,8 written in any decimal form, and 0, N or NÃO mean not
    // withheld. The CST is left-padded to three digits and kept as typed when too long. cClassTrib
    // given as a number is padded to six. cIndOp keeps the leading code of the text, empty when
    // that is not six digits, and the code must be on the list.
    const std::vector<Caso> casos{
        {"defaults",
         {},
         {},
         {{"aliquota", nullptr},
          {"csrf_retido", false},
          {"v_pis", 9.75},
          {"v_cofins", 45.0},
          {"v_ret_csll", nullptr},
          {"v_ret_irrf", nullptr},
          {"v_ret_inss", nullptr},
          {"cst_ibscbs", "000"},
          {"cclasstrib", "000001"},
          {"cindop", "100301"}}},
        {"PIS/COFINS/CSLL withheld on 1500",
         {{"csrf_retido", std::string("S")}},
         {},
         {{"csrf_retido", true}, {"v_pis", 9.75}, {"v_cofins", 45.0}, {"v_ret_csll", 69.75}}},
        {"PIS/COFINS/CSLL answer not S or N",
         {{"csrf_retido", std::string("X")}},
         {"PIS/COFINS/CSLL Retidos deve ser S ou N"},
         {{"csrf_retido", false}}},
        {"IRRF 1,5", {{"irrf", std::string("1,5")}}, {}, {{"v_ret_irrf", 22.5}}},
        {"IRRF 1.5", {{"irrf", std::string("1.5")}}, {}, {{"v_ret_irrf", 22.5}}},
        {"IRRF number 1.5", {{"irrf", 1.5}}, {}, {{"v_ret_irrf", 22.5}}},
        {"IRRF 4,8%", {{"irrf", std::string("4,8%")}}, {}, {{"v_ret_irrf", 72.0}}},
        {"IRRF 2",
         {{"irrf", std::string("2")}},
         {"IRRF retido deve ser N (não retido), 1,2 / 1,5 / 4,8"},
         {{"v_ret_irrf", nullptr}}},
        {"IRRF text", {{"irrf", std::string("sim")}}, {"IRRF retido deve ser N (não retido), 1,2 / 1,5 / 4,8"}},
        {"IRRF 0", {{"irrf", 0.0}}, {}, {{"v_ret_irrf", nullptr}}},
        {"IRRF N", {{"irrf", std::string("n")}}, {}, {{"v_ret_irrf", nullptr}}},
        {"IRRF NÃO", {{"irrf", std::string("não")}}, {}, {{"v_ret_irrf", nullptr}}},
        {"INSS withheld", {{"inss", std::string("sim")}}, {}, {{"v_ret_inss", 165.0}}},
        {"INSS answer not S or N",
         {{"inss", std::string("11%")}},
         {"INSS Retido deve ser S ou N"},
         {{"v_ret_inss", nullptr}}},
        {"CST of one digit", {{"cst_ibscbs", std::string("1")}}, {}, {{"cst_ibscbs", "001"}}},
        {"CST of four digits",
         {{"cst_ibscbs", std::string("1234")}},
         {"Situação tributária do IBS/CBS (CST) deve ter 3 dígitos"},
         {{"cst_ibscbs", "1234"}}},
        {"cClassTrib as a number", {{"cclasstrib", 1.0}}, {}, {{"cclasstrib", "000001"}}},
        {"cClassTrib too long", {{"cclasstrib", std::string("0000011")}}, {"Classificação tributária (cClassTrib) deve ter 6 dígitos"}},
        {"indicator display text", {{"cindop", texto_cindop("020101")}}, {}, {{"cindop", "020101"}}},
        {"indicator with blanks in front", {{"cindop", std::string("  100302")}}, {}, {{"cindop", "100302"}}},
        {"seven-digit indicator",
         {{"cindop", std::string("1003011")}},
         {"Indicador da Operação (cIndOp) inválido — escolha um da lista"},
         {{"cindop", ""}}},
        {"unknown indicator",
         {{"cindop", std::string("999999 - outro")}},
         {"Indicador da Operação (cIndOp) inválido — escolha um da lista"},
         {{"cindop", "999999"}}},
        {"indicator text without code",
         {{"cindop", std::string("demais serviços")}},
         {"Indicador da Operação (cIndOp) inválido — escolha um da lista"},
         {{"cindop", ""}}},
        {"ISS withheld needs no rate and the rate column is ignored",
         {{"iss_retido", std::string("S")}, {"aliquota", std::string("x")}},
         {},
         {{"aliquota", nullptr}, {"iss_retido", true}}},
        {"amounts of an invalid value are zero",
         {{"valor", std::string("-1")}, {"csrf_retido", std::string("S")}, {"inss", std::string("S")}},
         {"Valor vazio ou inválido"},
         {{"v_pis", 0.0}, {"v_cofins", 0.0}, {"v_ret_csll", 0.0}, {"v_ret_inss", 0.0}}},
        {"errors in order",
         {{"csrf_retido", std::string("?")},
          {"irrf", std::string("3")},
          {"inss", std::string("?")},
          {"cst_ibscbs", std::string("12345")},
          {"cclasstrib", std::string("1234567")},
          {"cindop", std::string("x")}},
         {"PIS/COFINS/CSLL Retidos deve ser S ou N", "IRRF retido deve ser N (não retido), 1,2 / 1,5 / 4,8",
          "INSS Retido deve ser S ou N", "Situação tributária do IBS/CBS (CST) deve ter 3 dígitos", "Classificação tributária (cClassTrib) deve ter 6 dígitos",
          "Indicador da Operação (cIndOp) inválido — escolha um da lista"}},
    };
    // Unlike Simples, withheld ISS under Lucro Presumido needs no rate and ignores the rate column
    // even when unreadable. An invalid value gives 0.0 amounts, not null. Errors come in the order
    // CSRF, IRRF, INSS, CST, cClassTrib, cIndOp.
    for (const auto& caso : casos) {
        ConsultasFalsas falsas;
        conferir(caso, validar_caso(caso, "presumido", falsas));
    }
}

// A CPF taker without a postal code leaves the note with just enough keys that
// the Lucro Presumido ones make its storage grow while errors are still added.
TEST(ValidarPresumido, ErrorsAfterTheNoteGrowsAreKept)
{
    ConsultasFalsas falsas;
    // Empty strings in postal code, number and complement count as no address, so no postal-code
    // lookup runs. The taker is a CPF, so no registry lookup runs either. All five Lucro Presumido
    // errors must survive.
    const Caso caso{"CPF taker without postal code and typos",
                    {{"cep", std::string("")},
                     {"numero", std::string("")},
                     {"complemento", std::string("")},
                     {"irrf", std::string("1,7")},
                     {"inss", std::string("talvez")},
                     {"cst_ibscbs", std::string("12345")},
                     {"cclasstrib", std::string("1234567")},
                     {"cindop", std::string("x")}},
                    {"IRRF retido deve ser N (não retido), 1,2 / 1,5 / 4,8", "INSS Retido deve ser S ou N",
                     "Situação tributária do IBS/CBS (CST) deve ter 3 dígitos", "Classificação tributária (cClassTrib) deve ter 6 dígitos",
                     "Indicador da Operação (cIndOp) inválido — escolha um da lista"},
                    {{"v_ret_irrf", nullptr}, {"cst_ibscbs", "12345"}}};
    conferir(caso, validar_caso(caso, "presumido", falsas));
    EXPECT_EQ(falsas.pedidos_cep, 0);
}

// validar_avulsa reads every field as text, numbers the note as row 1 and drops keys it does not
// know. Under presumido the indicator defaults to 100301, and the withheld amounts follow the same
// percentages as the sheet.
TEST(ValidarAvulsa, FieldsAreTextAndTheRowIsNumberOne)
{
    ConsultasFalsas falsas;
    const CamposAvulsa campos{{"documento", "111.444.777-35"},
                              {"nome", "Maria"},
                              {"cep", "85810010"},
                              {"numero", "5"},
                              {"ctribnac", "171901"},
                              {"nbs", "113022100"},
                              {"descricao", "Consultoria"},
                              {"valor", "1.500,00"},
                              {"iss_retido", "N"},
                              {"csrf_retido", "S"},
                              {"irrf", "1,5"},
                              {"desconhecida", "x"}};

    const auto nota = validar_avulsa(campos, "presumido", falsas.consultas());

    EXPECT_EQ(nota["linha"], 1);
    EXPECT_TRUE(nota["erros"].empty()) << nota["erros"].dump();
    EXPECT_EQ(nota["valor"], 1500.0);
    EXPECT_EQ(nota["v_ret_csll"], 69.75);
    EXPECT_EQ(nota["v_ret_irrf"], 22.5);
    EXPECT_EQ(nota["cindop"], "100301");
    EXPECT_FALSE(nota.contains("desconhecida"));

    // With only a document under Simples, the errors keep the sheet's order. There is no address
    // message, since no postal code was given, and no Lucro Presumido keys are added.
    const auto simples = validar_avulsa({{"documento", "11144477735"}}, "simples", falsas.consultas());
    EXPECT_EQ(
        simples["erros"].get<Erros>(),
        (Erros{"Nome é obrigatório para tomador CPF", "Código de tributação nacional deve ter 6 dígitos",
               "NBS deve ter 9 dígitos", "Descrição vazia", "Valor vazio ou inválido", "ISS Retido deve ser S ou N"}));
    EXPECT_FALSE(simples.contains("csrf_retido"));
}

TEST(ArredondarCentavos, NearestCentOfTheDecimalWithHalvesToEven)
{
    // aplicar_percentual works on Centavos, here 150000 cents for 1500, and matches the amounts of
    // the presumido table.
    EXPECT_EQ(utils::aplicar_percentual(Centavos(150000), PIS_PRESUMIDO).reais(), 9.75);
    EXPECT_EQ(utils::aplicar_percentual(Centavos(150000), CSRF_RETIDA).reais(), 69.75);
    EXPECT_EQ(arredondar_centavos(0.125), 0.12); // exact half: even cent
    // 0.375 is an exact half, whose even neighbour is 0.38.
    EXPECT_EQ(arredondar_centavos(0.375), 0.38);
    EXPECT_EQ(arredondar_centavos(2.675), 2.68); // the decimal 2.675, though stored just below it
    // 1.005 is treated as the exact decimal half, so it goes to the even cent 1.00.
    EXPECT_EQ(arredondar_centavos(1.005), 1.0);
    // An amount already at the cent comes back unchanged.
    EXPECT_EQ(arredondar_centavos(350.5), 350.5);
}

} // namespace
} // namespace lumeva::planilha
