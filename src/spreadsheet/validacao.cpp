// Checks of one row: every problem becomes a sentence in "erros", in a fixed
// order, and no check stops the others.

#include "spreadsheet/colunas.hpp"
#include "spreadsheet/leitura.hpp"
#include "spreadsheet/servicos_nacionais.hpp"

#include "foundation/erros.hpp"
#include "foundation/utils.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>
#include <ctime>
#include <optional>

namespace lumeva::planilha {

namespace {

using Json = nlohmann::ordered_json;

const Celula CELULA_VAZIA{};

// The DPS takes 15 digits before the decimal point, but a note keeps its
// value as a double, exact to the cent only below 2^53 cents: 13 digits.
constexpr Centavos VALOR_ACIMA_DO_MAXIMO{1'000'000'000'000'000LL};

// What the national schema's plain string type allows in the taker's address and e-mail.
constexpr std::size_t MAXIMO_LOGRADOURO = 255, MAXIMO_NUMERO = 60, MAXIMO_COMPLEMENTO = 156, MAXIMO_BAIRRO = 60,
                      MAXIMO_EMAIL = 80;

const Celula& celula(const LinhaBruta& bruta, std::string_view chave)
{
    const auto it = bruta.find(chave);
    return it == bruta.end() ? CELULA_VAZIA : it->second;
}

std::string texto(const LinhaBruta& bruta, std::string_view chave)
{
    return _texto(celula(bruta, chave));
}

std::string digitos(const LinhaBruta& bruta, std::string_view chave)
{
    return utils::somente_digitos(texto(bruta, chave));
}

// "S", "N", "SIM", "NAO", "NÃO" (upper-cased already); nullopt for anything else.
std::optional<bool> sim_ou_nao(std::string_view resposta)
{
    if (resposta == "S" || resposta == "SIM")
        return true;
    if (resposta == "N" || resposta == "NAO" || resposta == "NÃO")
        return false;
    return std::nullopt;
}

bool algum_erro_contem(const Json& erros, std::string_view trecho)
{
    return std::any_of(erros.begin(), erros.end(), [&](const Json& erro) {
        return erro.get_ref<const std::string&>().find(trecho) != std::string::npos;
    });
}

std::string ou_nao_informado(const std::string& valor)
{
    return valor.empty() ? "NAO INFORMADO" : valor;
}

// A value from the CNPJ or postal-code registries as the DPS takes it: plain
// characters, cut to the schema's length (the user cannot mend a registry).
std::string do_cadastro(std::string_view valor, std::size_t maximo)
{
    std::string simples = utils::forma_simples(valor);
    if (simples.size() <= maximo) // bytes: never fewer than characters
        return simples;
    return utils::aparar(utils::inicio_texto(simples, maximo));
}

// A warning shown with the row; it never stops the note.
void avisar(Json& nota, const std::string& aviso)
{
    const std::string anterior = utils::texto_de(nota, "aviso");
    nota["aviso"] = anterior.empty() ? aviso : anterior + "; " + aviso;
}

std::string com_virgula(Percentual percentual)
{
    std::string texto = utils::texto_decimal(percentual);
    std::replace(texto.begin(), texto.end(), '.', ',');
    return texto;
}

std::string texto_iso(std::chrono::year_month_day data)
{
    char saida[16];
    std::snprintf(saida, sizeof saida, "%04d-%02u-%02u", static_cast<int>(data.year()),
                  static_cast<unsigned>(data.month()), static_cast<unsigned>(data.day()));
    return saida;
}

bool email_valido(std::string_view email)
{
    // ^[^@\s]+@[^@\s]+\.[^@\s]+$
    if (utils::tem_espaco(email) || std::count(email.begin(), email.end(), '@') != 1)
        return false;
    const auto arroba = email.find('@');
    const auto dominio = email.substr(arroba + 1);
    if (arroba == 0 || dominio.size() < 3)
        return false;
    const auto ponto = dominio.substr(1, dominio.size() - 2).find('.');
    return ponto != std::string_view::npos;
}

// ---------------------------------------------------------------- the taker

void validar_documento(const LinhaBruta& bruta, Json& nota, Json& erros)
{
    auto documento = utils::normalizar_documento(texto(bruta, "documento"));
    const bool so_digitos = utils::somente_digitos(documento) == documento;
    std::string erro;
    if (documento.size() == 14) {
        if (!utils::cnpj_valido(documento))
            erro = "CNPJ inválido";
    } else if (!documento.empty() && documento.size() <= 11 && so_digitos) {
        documento.insert(0, 11 - documento.size(), '0');
        if (!utils::cpf_valido(documento))
            erro = "CPF inválido";
    } else if (!so_digitos) {
        erro = "CPF/CNPJ com letras: só um CNPJ de 14 caracteres pode ter letras";
    } else {
        erro = "CPF/CNPJ vazio ou com número de dígitos errado";
    }
    // A number cell holds digits only, and has lost any leading zero: a CNPJ
    // with letters can only come from a text cell.
    if (!erro.empty() && std::holds_alternative<double>(celula(bruta, "documento")))
        erro += " (a célula está como número: digite o CPF/CNPJ como texto; um CNPJ com letras só cabe em texto)";
    if (!erro.empty())
        erros.push_back(erro);
    nota["documento"] = documento;
}

void validar_nome(const LinhaBruta& bruta, Json& nota, Json& erros)
{
    const auto nome = utils::maiusculas(utils::espacos_simples(texto(bruta, "nome")));
    if (nota["documento"].get_ref<const std::string&>().size() == 11 && nome.empty())
        erros.push_back("Nome é obrigatório para tomador CPF");
    else if (utils::caracteres(nome) > 300)
        erros.push_back("Nome com mais de 300 caracteres");
    nota["nome"] = nome;
}

void completar_pelo_cnpj(Json& nota, Json& erros, const Consultas& consultas)
{
    const auto documento = nota["documento"].get<std::string>();
    if (documento.size() != 14 || !erros.empty() || !nota["cep"].get_ref<const std::string&>().empty())
        return;
    DadosReceita dados;
    try {
        dados = consultas.cnpj(documento);
    } catch (const ErroValidacao& erro) {
        // A taker with a name can go without an address.
        if (nota["nome"].get_ref<const std::string&>().empty())
            erros.push_back(std::string(erro.what()) + " — preencha Nome (e CEP/Número) na planilha");
        return;
    }
    if (nota["nome"].get_ref<const std::string&>().empty())
        nota["nome"] = dados.nome;
    if (!dados.situacao.empty() && utils::maiusculas(dados.situacao) != "ATIVA")
        nota["aviso"] = "CNPJ com situação " + dados.situacao + " na Receita";
    if (!dados.cep.empty() && !dados.ibge.empty() && !dados.logradouro.empty()) {
        nota["cep"] = dados.cep;
        nota["logradouro"] = ou_nao_informado(do_cadastro(dados.logradouro, MAXIMO_LOGRADOURO));
        nota["numero"] = do_cadastro(dados.numero, MAXIMO_NUMERO);
        nota["complemento"] = do_cadastro(dados.complemento, MAXIMO_COMPLEMENTO);
        nota["bairro"] = ou_nao_informado(do_cadastro(dados.bairro, MAXIMO_BAIRRO));
        nota["cidade"] = dados.cidade;
        nota["uf"] = dados.uf;
        nota["cidade_codigo"] = dados.ibge;
    }
}

void completar_pelo_cep(Json& nota, Json& erros, const Consultas& consultas)
{
    const auto cep = nota["cep"].get<std::string>();
    if (cep.empty() || nota.contains("cidade_codigo"))
        return;
    if (cep.size() != 8) {
        erros.push_back("CEP deve ter 8 dígitos");
        return;
    }
    if (nota["numero"].get_ref<const std::string&>().empty()) {
        erros.push_back("Número predial obrigatório quando informar o CEP");
        return;
    }
    try {
        const auto endereco = consultas.cep(cep);
        nota["logradouro"] = ou_nao_informado(do_cadastro(endereco.logradouro, MAXIMO_LOGRADOURO));
        nota["bairro"] = ou_nao_informado(do_cadastro(endereco.bairro, MAXIMO_BAIRRO));
        nota["cidade"] = endereco.cidade;
        nota["uf"] = endereco.uf;
        nota["cidade_codigo"] = endereco.ibge;
    } catch (const ErroValidacao& erro) {
        erros.push_back(erro.what());
    }
}

// ---------------------------------------------------------------- the service

void validar_codigos_servico(const LinhaBruta& bruta, Json& nota, Json& erros)
{
    const std::string ctribnac = digitos(bruta, "ctribnac");
    nota["ctribnac"] = ctribnac;
    if (ctribnac.size() != 6)
        erros.push_back("Código de tributação nacional deve ter 6 dígitos");
    else if (const auto erro = erro_codigo_servico(ctribnac))
        erros.push_back(*erro);
    nota["nbs"] = digitos(bruta, "nbs");
    if (nota["nbs"].get_ref<const std::string&>().size() != 9)
        erros.push_back("NBS deve ter 9 dígitos");
}

void validar_descricao(const LinhaBruta& bruta, Json& nota, Json& erros)
{
    auto descricao = texto(bruta, "descricao");
    for (auto pos = descricao.find("\r\n"); pos != std::string::npos; pos = descricao.find("\r\n", pos))
        descricao.erase(pos, 1);
    const auto tamanho = utils::caracteres(descricao);
    if (descricao.empty())
        erros.push_back("Descrição vazia");
    else if (tamanho > 2000)
        erros.push_back("Descrição com " + std::to_string(tamanho) + " caracteres (máximo 2000)");
    nota["descricao"] = descricao;
}

void validar_valor(const LinhaBruta& bruta, Json& nota, Json& erros)
{
    nota["valor"] = 0.0;
    if (_valor_ambiguo(celula(bruta, "valor"))) {
        erros.push_back("Valor ambíguo: escreva 1500 ou 1.500,00");
        return;
    }
    const auto lido = _ler_valor(celula(bruta, "valor"));
    const auto* valor = std::get_if<Centavos>(&lido);
    if (valor == nullptr || !(*valor > Centavos{})) {
        erros.push_back("Valor vazio ou inválido");
        return;
    }
    if (*valor >= VALOR_ACIMA_DO_MAXIMO) {
        erros.push_back("Valor acima do máximo que a nota aceita (13 dígitos antes da vírgula)");
        return;
    }
    nota["valor"] = valor->reais();
}

bool validar_iss_retido(const LinhaBruta& bruta, Json& nota, Json& erros)
{
    const auto resposta = sim_ou_nao(utils::maiusculas(texto(bruta, "iss_retido")));
    if (!resposta)
        erros.push_back("ISS Retido deve ser S ou N");
    nota["iss_retido"] = resposta.value_or(false);
    return resposta.value_or(false);
}

void validar_aliquota(const LinhaBruta& bruta, std::string_view regime, bool iss_retido, Json& nota, Json& erros)
{
    nota["aliquota"] = nullptr;
    if (regime == "presumido")
        return; // the national system applies the municipality's rate
    const auto lido = _ler_numero(celula(bruta, "aliquota"));
    std::optional<Percentual> aliquota;
    if (const auto* numero = std::get_if<double>(&lido); numero && *numero > 0 && *numero <= 5)
        aliquota = utils::percentual_de_numero(*numero);
    else if (!std::holds_alternative<std::monostate>(lido))
        erros.push_back("Alíquota do ISS inválida (deve ser entre 0 e 5%)");
    if (iss_retido && !aliquota && !algum_erro_contem(erros, "Alíquota"))
        erros.push_back("ISS retido: informe a alíquota do ISS");
    if (iss_retido && aliquota) {
        nota["aliquota"] = aliquota->como_numero();
        if (*aliquota < ALIQUOTA_ISS_MINIMA_COMUM)
            avisar(nota, "Alíquota do ISS de " + com_virgula(*aliquota) +
                             "% (abaixo de 2%): confira a alíquota da faixa do Simples");
    }
}

void validar_competencia(const LinhaBruta& bruta, Json& nota, Json& erros)
{
    const auto lida = _ler_data(celula(bruta, "competencia"));
    nota["competencia"] = nullptr;
    if (std::holds_alternative<Invalido>(lida)) {
        erros.push_back("Data de competência inválida (use DD/MM/AAAA)");
    } else if (const auto* data = std::get_if<std::chrono::year_month_day>(&lida)) {
        // "Today" as the national system dates the issue: Brasília time, whatever the PC's zone.
        const std::string competencia = texto_iso(*data);
        if (competencia > utils::hoje_em_brasilia())
            erros.push_back("Data de competência no futuro");
        nota["competencia"] = competencia;
    }
}

void validar_email(const LinhaBruta& bruta, Json& nota, Json& erros)
{
    const auto email = texto(bruta, "email");
    if (!email.empty() && !email_valido(email))
        erros.push_back("E-mail inválido");
    else if (utils::caracteres(email) > MAXIMO_EMAIL)
        erros.push_back("E-mail com mais de " + std::to_string(MAXIMO_EMAIL) + " caracteres");
    nota["email"] = email;
}

// ---------------------------------------------------------------- rules of the national system

// Where the ISS is due where the taker is established, the DPS must carry his address.
void conferir_endereco_exigido(bool iss_retido, const Json& nota, Json& erros)
{
    if (nota.contains("cidade_codigo") || algum_erro_contem(erros, "CEP") || algum_erro_contem(erros, "CNPJ"))
        return;
    if (iss_retido) {
        erros.push_back("ISS retido exige endereço do tomador: preencha CEP e Número");
        return;
    }
    const std::string ctribnac = nota["ctribnac"].get<std::string>();
    const auto* servico = ctribnac.size() == 6 ? servico_nacional(ctribnac) : nullptr;
    if (servico != nullptr && servico->incidencia == Incidencia::tomador)
        erros.push_back("Código de tributação nacional " + formatar_codigo_servico(ctribnac) +
                        " tem o ISS devido onde o tomador está: preencha CEP e Número do tomador");
}

void conferir_retencao_permitida(bool iss_retido, const Json& nota, Json& erros)
{
    if (iss_retido && nota["ctribnac"] == "220101")
        erros.push_back("ISS Retido não é permitido com o Código de tributação nacional 22.01.01 (exploração de "
                        "rodovia): marque N");
}

// The national system refuses a note whose taker shares the provider's CNPJ root (any branch).
void conferir_tomador_outro(const Emitente& emitente, const Json& nota, Json& erros)
{
    const std::string cnpj_empresa = utils::normalizar_documento(emitente.cnpj);
    const std::string documento = nota["documento"].get<std::string>();
    if (cnpj_empresa.size() == 14 && documento.size() == 14 && documento.compare(0, 8, cnpj_empresa, 0, 8) == 0)
        erros.push_back("CPF/CNPJ do Tomador tem a mesma raiz de CNPJ da própria empresa: a empresa não emite nota "
                        "para si mesma");
}

// Number and complement (typed, or plain already when they came from a
// registry) and the e-mail in the schema's lengths and plain characters.
void conferir_texto_simples(const Json& nota, Json& erros)
{
    const auto valor = [&nota](const char* chave) -> const std::string& { return nota[chave].get_ref<const std::string&>(); };
    for (const auto& [chave, titulo, maximo] :
         {std::tuple{"numero", "Número", MAXIMO_NUMERO}, std::tuple{"complemento", "Complemento", MAXIMO_COMPLEMENTO}})
        if (utils::caracteres(valor(chave)) > maximo)
            erros.push_back(std::string(titulo) + " com mais de " + std::to_string(maximo) + " caracteres");
    for (const auto& [chave, titulo] : {std::pair{"numero", "Número"}, std::pair{"complemento", "Complemento"},
                                        std::pair{"email", "E-mail do Tomador"}})
        if (const auto fora = utils::fora_do_texto_simples(valor(chave)))
            erros.push_back(std::string(titulo) + " tem " + *fora +
                            ", que a nota fiscal não aceita nesse campo: use aspas retas, hífen e letras comuns");
}

// "_xD800_": a writer's escape of half a UTF-16 pair, which no XML text can carry.
std::optional<std::string> substituto_escapado(std::string_view texto)
{
    for (auto pos = texto.find("_x"); pos != std::string_view::npos; pos = texto.find("_x", pos + 1)) {
        const auto escape = texto.substr(pos, 7);
        if (escape.size() == 7 && escape[6] == '_' && (escape[2] == 'D' || escape[2] == 'd') &&
            std::string_view("89ABCDEFabcdef").find(escape[3]) != std::string_view::npos &&
            std::all_of(escape.begin() + 4, escape.begin() + 6, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return std::string(escape);
    }
    return std::nullopt;
}

// A control character (a NUL written as "_x0000_", a form feed pasted from
// another system) would cut or break the note's text in the DPS; a character
// XML 1.0 forbids makes the national system answer with a misleading
// signature error, after a DPS number was spent.
void conferir_caracteres(const LinhaBruta& bruta, std::string_view regime, Json& erros)
{
    for (const auto& coluna : colunas(regime)) {
        const auto* texto_celula = std::get_if<std::string>(&celula(bruta, coluna.chave));
        if (texto_celula == nullptr)
            continue;
        if (utils::tem_caractere_de_controle(*texto_celula)) {
            erros.push_back(std::string(coluna.titulo) +
                            " tem um caractere de controle invisível: apague a célula e digite o texto de novo");
            continue;
        }
        auto proibido = utils::caractere_proibido_no_xml(*texto_celula);
        if (!proibido)
            proibido = substituto_escapado(*texto_celula);
        if (proibido)
            erros.push_back(std::string(coluna.titulo) + " tem um caractere que a nota fiscal não aceita (" + *proibido +
                            "): apague a célula e digite o texto de novo");
    }
}

// ---------------------------------------------------------------- Lucro Presumido

std::optional<bool> ler_opcional_sim_nao(const LinhaBruta& bruta, std::string_view chave)
{
    const auto resposta = utils::maiusculas(texto(bruta, chave));
    if (resposta.empty())
        return false;
    return sim_ou_nao(resposta);
}

Json valor_ou_nulo(bool presente, Centavos valor, Percentual aliquota)
{
    return presente ? Json(utils::aplicar_percentual(valor, aliquota).reais()) : Json(nullptr);
}

// The IRRF rate chosen in the row; none for "N", an empty cell or 0.
std::optional<Percentual> aliquota_irrf(const LinhaBruta& bruta, Json& erros)
{
    const auto resposta = utils::maiusculas(texto(bruta, "irrf"));
    if (resposta == "N" || resposta == "NAO" || resposta == "NÃO")
        return std::nullopt;
    const auto lido = _ler_numero(celula(bruta, "irrf"));
    if (std::holds_alternative<std::monostate>(lido))
        return std::nullopt;
    if (const auto* numero = std::get_if<double>(&lido)) {
        if (*numero == 0)
            return std::nullopt;
        const auto arredondada = utils::percentual_de_numero(*numero);
        for (const Percentual permitida : ALIQUOTAS_IRRF)
            if (arredondada == permitida)
                return permitida;
    }
    erros.push_back("IRRF retido deve ser N (não retido), 1,2 / 1,5 / 4,8");
    return std::nullopt;
}

// The six digits at the start of the cell (after blanks) when no seventh follows.
std::string codigo_no_inicio(std::string_view texto_indicador)
{
    const auto inicio = texto_indicador.find_first_not_of(" \t\r\n\f\v");
    if (inicio == std::string_view::npos)
        return {};
    const auto resto = texto_indicador.substr(inicio);
    const auto eh_digito = [](char c) { return c >= '0' && c <= '9'; };
    if (resto.size() < 6 || !std::all_of(resto.begin(), resto.begin() + 6, eh_digito))
        return {};
    if (resto.size() > 6 && eh_digito(resto[6]))
        return {};
    return std::string(resto.substr(0, 6));
}

} // namespace

Nota _validar_linha(const LinhaBruta& bruta, int numero_linha, std::string_view regime, const Consultas& consultas)
{
    return _validar_linha(bruta, numero_linha, Emitente{.regime = std::string(regime), .cnpj = {}}, consultas);
}

Nota _validar_linha(const LinhaBruta& bruta, int numero_linha, const Emitente& emitente, const Consultas& consultas)
{
    const std::string_view regime = emitente.regime;
    Nota nota = Json::object();
    Json erros = Json::array();
    nota["linha"] = numero_linha;
    validar_documento(bruta, nota, erros);
    validar_nome(bruta, nota, erros);
    nota["cep"] = digitos(bruta, "cep");
    nota["numero"] = texto(bruta, "numero");
    nota["complemento"] = texto(bruta, "complemento");
    completar_pelo_cnpj(nota, erros, consultas);
    completar_pelo_cep(nota, erros, consultas);
    validar_codigos_servico(bruta, nota, erros);
    validar_descricao(bruta, nota, erros);
    validar_valor(bruta, nota, erros);
    const bool iss_retido = validar_iss_retido(bruta, nota, erros);
    conferir_endereco_exigido(iss_retido, nota, erros);
    conferir_retencao_permitida(iss_retido, nota, erros);
    validar_aliquota(bruta, regime, iss_retido, nota, erros);
    validar_competencia(bruta, nota, erros);
    validar_email(bruta, nota, erros);
    conferir_tomador_outro(emitente, nota, erros);
    conferir_texto_simples(nota, erros);
    conferir_caracteres(bruta, regime, erros);
    nota["erros"] = std::move(erros);
    return nota;
}

void _validar_presumido(const LinhaBruta& bruta, Nota& nota)
{
    // A copy: the keys added below may move the note's members.
    Json erros = nota.contains("erros") ? nota["erros"] : Json::array();
    const Centavos valor = utils::centavos_de_numero(nota.value("valor", 0.0)).value_or(Centavos{});

    const auto csrf = ler_opcional_sim_nao(bruta, "csrf_retido");
    if (!csrf)
        erros.push_back("PIS/COFINS/CSLL Retidos deve ser S ou N");
    const bool csrf_retido = csrf.value_or(false);
    nota["csrf_retido"] = csrf_retido;
    nota["v_pis"] = utils::aplicar_percentual(valor, PIS_PRESUMIDO).reais();
    nota["v_cofins"] = utils::aplicar_percentual(valor, COFINS_PRESUMIDO).reais();
    nota["v_ret_csll"] = valor_ou_nulo(csrf_retido, valor, CSRF_RETIDA);

    const auto irrf = aliquota_irrf(bruta, erros);
    nota["v_ret_irrf"] = valor_ou_nulo(irrf.has_value(), valor, irrf.value_or(Percentual{}));

    const auto inss = ler_opcional_sim_nao(bruta, "inss");
    if (!inss)
        erros.push_back("INSS Retido deve ser S ou N");
    nota["v_ret_inss"] = valor_ou_nulo(inss.value_or(false), valor, INSS_RETIDO);

    nota["cst_ibscbs"] = _codigo(bruta, "cst_ibscbs", "Situação tributária do IBS/CBS (CST)", 3, "000", erros);
    nota["cclasstrib"] = _codigo(bruta, "cclasstrib", "Classificação tributária (cClassTrib)", 6, "000001", erros);

    const auto indicador = texto(bruta, "cindop");
    auto codigo = codigo_no_inicio(indicador);
    if (codigo.empty() && indicador.empty())
        codigo = CINDOP_PADRAO;
    if (!codigo_cindop_valido(codigo))
        erros.push_back("Indicador da Operação (cIndOp) inválido — escolha um da lista");
    nota["cindop"] = codigo;
    nota["erros"] = std::move(erros);
}

std::string _codigo(const LinhaBruta& bruta, std::string_view chave, std::string_view nome,
                    std::size_t digitos_exigidos, std::string_view padrao, nlohmann::ordered_json& erros)
{
    auto codigo = digitos(bruta, chave);
    if (codigo.empty())
        codigo = padrao;
    if (codigo.size() < digitos_exigidos)
        codigo.insert(0, digitos_exigidos - codigo.size(), '0');
    if (codigo.size() > digitos_exigidos)
        erros.push_back(std::string(nome) + " deve ter " + std::to_string(digitos_exigidos) + " dígitos");
    return codigo;
}

bool _eh_linha_exemplo(const LinhaBruta& bruta)
{
    const auto documento = digitos(bruta, "documento");
    return std::find(DOCUMENTOS_EXEMPLO.begin(), DOCUMENTOS_EXEMPLO.end(), documento) != DOCUMENTOS_EXEMPLO.end();
}

} // namespace lumeva::planilha
