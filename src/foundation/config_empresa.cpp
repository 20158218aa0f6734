#include "config_empresa.hpp"
#include "config_empresa_internos.hpp"
#include "trava_arquivo.hpp"

#include "store/armazem.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>

namespace lumeva::config_empresa {

namespace detalhe {

namespace {

bool separador(UChar32 c)
{
    return c == '/' || c == '\\';
}

// Compares code point by code point: slashes alike, letters case-folded.
UChar32 normalizado(UChar32 c)
{
    return separador(c) ? '/' : u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

UChar32 proximo(std::string_view texto, std::size_t& i)
{
    UChar32 c = 0;
    auto posicao = static_cast<int32_t>(i);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion" // inside ICU's macro
    U8_NEXT(texto.data(), posicao, static_cast<int32_t>(texto.size()), c);
#pragma GCC diagnostic pop
    i = static_cast<std::size_t>(posicao);
    return c;
}

} // namespace

std::optional<std::size_t> fim_do_prefixo(std::string_view texto, std::string_view prefixo)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (j < prefixo.size()) {
        if (i >= texto.size())
            return std::nullopt;
        if (normalizado(proximo(texto, i)) != normalizado(proximo(prefixo, j)))
            return std::nullopt;
    }
    return i;
}

bool mesmo_caminho(std::string_view a, std::string_view b)
{
    const auto fim = fim_do_prefixo(a, b);
    return fim && *fim == a.size();
}

std::string sem_barra_final(std::string_view caminho)
{
    while (caminho.size() > 1 && (caminho.back() == '/' || caminho.back() == '\\')) {
        const auto resto = caminho.substr(0, caminho.size() - 1);
        if (resto.size() == 2 && resto[1] == ':') // "C:\" is a root
            break;
        caminho = resto;
    }
    return std::string(caminho);
}

bool usa_procuracao(const CadastroEmpresa& config)
{
    return texto_de(config, "tipo") != "escritorio" && texto_de(config, "acesso") == "procuracao";
}

void exigir_id_valido(std::string_view ident)
{
    if (!utils::id_empresa_valido(ident))
        throw std::invalid_argument("Identificador de empresa inválido: \"" + std::string(ident) + "\".");
}

} // namespace detalhe

using detalhe::texto_de;

namespace {

std::filesystem::path caminho_do_cadastro(const utils::Empresa& empresa)
{
    return empresa.pasta / utils::caminho_utf8(ARQUIVO_CONFIG);
}

std::string ler_texto(const std::filesystem::path& caminho)
{
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo)
        throw ErroValidacao("Não consegui ler o cadastro da empresa em \"" + utils::texto_utf8(caminho) + "\".");
    std::ostringstream conteudo;
    conteudo << arquivo.rdbuf();
    return conteudo.str();
}

CadastroEmpresa ler_cadastro(const std::filesystem::path& caminho)
{
    const auto conteudo = ler_texto(caminho);
    auto lido = CadastroEmpresa::parse(conteudo, nullptr, false);
    if (lido.is_discarded() || !lido.is_object())
        throw ErroValidacao("O cadastro da empresa em \"" + utils::texto_utf8(caminho) +
                            "\" está danificado e não pôde ser lido. Nada foi alterado. Envie uma cópia desse "
                            "arquivo ao suporte ou restaure-o de um backup e tente de novo." +
                            detalhe_tecnico(lido.is_discarded() ? "JSON inválido" : "não é um objeto JSON"));
    return lido;
}

long long numero_inteiro(const nlohmann::ordered_json& valor)
{
    if (valor.is_null())
        return 0;
    if (valor.is_number_unsigned() && valor.get<unsigned long long>() > MAIOR_NDPS)
        return MAIOR_NDPS + 1; // refused by proximo_ndps, never wrapped into a negative
    if (valor.is_number_integer())
        return valor.get<long long>();
    const auto inteiro = valor.is_number_float() ? utils::parte_inteira(valor.get<double>()) : std::nullopt;
    if (inteiro)
        return *inteiro;
    if (valor.is_string()) {
        const auto aparado = utils::aparar(valor.get<std::string>());
        long long numero = 0;
        const auto [fim, erro] = std::from_chars(aparado.data(), aparado.data() + aparado.size(), numero);
        if (aparado.empty())
            return 0;
        if (erro == std::errc() && fim == aparado.data() + aparado.size())
            return numero;
    }
    throw ErroValidacao("O último número de DPS do cadastro (" + valor.dump() + ") não é um número inteiro.");
}

// The folder name for a company's files: a name that would resolve to the
// parent folder or to nothing falls back to the CNPJ, then to the id.
std::string nome_da_pasta(const CadastroEmpresa& config, const utils::Empresa& empresa)
{
    const auto utilizavel = [](const std::string& nome) { return nome.find_first_not_of('.') != std::string::npos; };
    const auto razao = texto_de(config, "razao_social");
    auto nome = utils::nome_arquivo_seguro(utils::aparar(razao).empty() ? texto_de(config, "cnpj") : razao);
    if (utilizavel(nome))
        return nome;
    nome = utils::normalizar_documento(texto_de(config, "cnpj"));
    if (utilizavel(nome))
        return nome;
    return empresa.id;
}

} // namespace

const CadastroEmpresa& padrao()
{
    static const CadastroEmpresa PADRAO = {
        {"cnpj", ""},
        {"razao_social", ""},
        {"municipio_codigo", ""},
        {"municipio_texto", ""},
        {"serie_dps", "1"},
        {"ultimo_ndps", 0},
        {"trib_aprox_federal", ""},
        {"trib_aprox_estadual", ""},
        {"trib_aprox_municipal", ""},
        {"trib_aprox_simples", ""},
        {"pasta_saida", ""},
        {"pasta_arquivos", ""},
        {"producao", false},
        {"regime", "simples"},
        {"senha_cert_protegida", ""},
        {"tipo", "empresa"},
        {"acesso", "proprio"},
        {"servicos_favoritos", nlohmann::ordered_json::array()},
    };
    return PADRAO;
}

CadastroEmpresa sobre_o_padrao(const CadastroEmpresa& guardado)
{
    auto config = padrao();
    if (guardado.is_object())
        for (const auto& [chave, valor] : guardado.items())
            config[chave] = valor;
    return config;
}

std::filesystem::path pasta_saida_antiga()
{
    return utils::pasta_pessoal() / "Documents" / "NFS-e Emitidas";
}

namespace {

// The stored record over the defaults, as the file holds it now.
CadastroEmpresa ler_sobre_o_padrao(const utils::Empresa& empresa)
{
    return sobre_o_padrao(pasta::ler(empresa));
}

// The former default output folder means the company's files folder; only in
// memory until a change of that field is saved.
CadastroEmpresa sem_pasta_saida_antiga(CadastroEmpresa config)
{
    const auto saida = texto_de(config, "pasta_saida");
    if (!saida.empty() &&
        detalhe::mesmo_caminho(detalhe::sem_barra_final(saida), utils::texto_utf8(pasta_saida_antiga())))
        config["pasta_saida"] = "";
    return config;
}

void gravar_arquivo(const CadastroEmpresa& config, const utils::Empresa& empresa)
{
    // A stray invalid byte must not cost the whole save.
    utils::gravar_atomico(caminho_do_cadastro(empresa),
                          config.dump(2, ' ', false, CadastroEmpresa::error_handler_t::replace));
}

// The batch worker, the window and lumeva-cli may change the same record at
// once: a lock in the process and one on "empresa.json.lock" beside the record
// (for other processes) let one read-modify-write finish before the next begins.
std::mutex& escritores()
{
    static std::mutex unico;
    return unico;
}

template <typename Mudanca> auto sob_a_trava(const utils::Empresa& empresa, Mudanca&& mudanca)
{
    const std::lock_guard trava_local(escritores());
    auto trava = caminho_do_cadastro(empresa);
    trava += ".lock";
    const utils::TravaArquivo trava_sistema(trava);
    return mudanca();
}

} // namespace

std::string cnpj_do_cadastro(const CadastroEmpresa& cadastro)
{
    return utils::normalizar_documento(texto_de(cadastro, "cnpj"));
}

bool fica_neste_computador(std::string_view chave)
{
    return chave.ends_with(SUFIXO_DESTE_COMPUTADOR);
}

PartesDoCadastro separar(const CadastroEmpresa& campos)
{
    PartesDoCadastro partes;
    for (const auto& [chave, valor] : campos.items())
        (fica_neste_computador(chave) ? partes.deste_computador : partes.do_servidor)[chave] = valor;
    return partes;
}

namespace {

// ---- with the office's server: the record there, this computer's keys here

std::filesystem::path arquivo_deste_computador(const utils::Empresa& empresa)
{
    return empresa.pasta / utils::caminho_utf8(ARQUIVO_DESTE_COMPUTADOR);
}

CadastroEmpresa ler_deste_computador(const utils::Empresa& empresa)
{
    const auto caminho = arquivo_deste_computador(empresa);
    if (!std::filesystem::exists(caminho))
        return CadastroEmpresa::object();
    return ler_cadastro(caminho);
}

void gravar_deste_computador(const CadastroEmpresa& locais, const utils::Empresa& empresa)
{
    utils::gravar_atomico(arquivo_deste_computador(empresa), locais.dump(2, ' ', false));
}

CadastroEmpresa alterar_deste_computador(const utils::Empresa& empresa, const CadastroEmpresa& campos)
{
    return sob_a_trava(empresa, [&] {
        auto atuais = ler_deste_computador(empresa);
        armazem::aplicar_campos(atuais, campos);
        gravar_deste_computador(atuais, empresa);
        return atuais;
    });
}

// The server's record over the defaults, this computer's keys over both.
CadastroEmpresa juntar(const CadastroEmpresa& do_servidor, const CadastroEmpresa& deste_computador)
{
    auto config = sobre_o_padrao(do_servidor);
    for (const auto& [chave, valor] : deste_computador.items())
        config[chave] = valor;
    return config;
}

CadastroEmpresa carregar_do_banco(armazem::Armazem& banco, const utils::Empresa& empresa)
{
    const auto guardado = banco.ler_cadastro(empresa.id);
    return juntar(guardado.value_or(CadastroEmpresa::object()), ler_deste_computador(empresa));
}

CadastroEmpresa alterar_no_banco(armazem::Armazem& banco, const utils::Empresa& empresa,
                                 const nlohmann::ordered_json& campos)
{
    const PartesDoCadastro partes = separar(campos);
    // The server first: a company gone from it gets no local keys.
    const auto guardado = banco.alterar_cadastro(empresa.id, partes.do_servidor);
    const auto locais = partes.deste_computador.empty() ? ler_deste_computador(empresa)
                                                        : alterar_deste_computador(empresa, partes.deste_computador);
    return juntar(guardado, locais);
}

void salvar_no_banco(armazem::Armazem& banco, const CadastroEmpresa& config, const utils::Empresa& empresa)
{
    const PartesDoCadastro partes = separar(config);
    banco.gravar_cadastro(empresa.id, partes.do_servidor);
    sob_a_trava(empresa, [&] { gravar_deste_computador(partes.deste_computador, empresa); });
}

} // namespace

namespace pasta {

CadastroEmpresa ler(const utils::Empresa& empresa)
{
    const auto caminho = caminho_do_cadastro(empresa);
    return std::filesystem::exists(caminho) ? ler_cadastro(caminho) : CadastroEmpresa::object();
}

CadastroEmpresa alterar(const utils::Empresa& empresa, const nlohmann::ordered_json& campos)
{
    return sob_a_trava(empresa, [&] {
        auto atual = ler_sobre_o_padrao(empresa);
        armazem::aplicar_campos(atual, campos);
        gravar_arquivo(atual, empresa);
        return atual;
    });
}

void gravar(const CadastroEmpresa& config, const utils::Empresa& empresa)
{
    sob_a_trava(empresa, [&] { gravar_arquivo(config, empresa); });
}

} // namespace pasta

CadastroEmpresa carregar(const utils::Empresa& empresa)
{
    if (const auto banco = armazem::banco_do_escritorio())
        return sem_pasta_saida_antiga(carregar_do_banco(*banco, empresa));
    return sem_pasta_saida_antiga(ler_sobre_o_padrao(empresa));
}

void salvar(const CadastroEmpresa& config, const utils::Empresa& empresa)
{
    if (const auto banco = armazem::banco_do_escritorio())
        salvar_no_banco(*banco, config, empresa);
    else
        pasta::gravar(config, empresa);
}

CadastroEmpresa alterar_cadastro(const utils::Empresa& empresa, const nlohmann::ordered_json& campos)
{
    if (const auto banco = armazem::banco_do_escritorio())
        return sem_pasta_saida_antiga(alterar_no_banco(*banco, empresa, campos));
    return sem_pasta_saida_antiga(pasta::alterar(empresa, campos));
}

nlohmann::ordered_json campos_alterados(const CadastroEmpresa& antes, const CadastroEmpresa& depois)
{
    auto campos = nlohmann::ordered_json::object();
    for (const auto& [chave, valor] : depois.items())
        if (!antes.contains(chave) || antes[chave] != valor)
            campos[chave] = valor;
    for (const auto& [chave, valor] : antes.items())
        if (!depois.contains(chave))
            campos[chave] = nullptr;
    return campos;
}

namespace {

// The counter as the file holds it now, moved by `novo` (from the stored
// value) and saved; no save when it stays.
long long mudar_ultimo_ndps(CadastroEmpresa& config, const utils::Empresa& empresa,
                            const std::function<long long(long long, const nlohmann::ordered_json&)>& novo)
{
    const long long numero = sob_a_trava(empresa, [&] {
        auto atual = ler_sobre_o_padrao(empresa);
        const auto anterior = atual.contains("ultimo_ndps") ? atual["ultimo_ndps"] : nlohmann::ordered_json();
        const long long ultimo = numero_inteiro(anterior);
        const long long escolhido = novo(ultimo, anterior);
        if (escolhido != ultimo) {
            atual["ultimo_ndps"] = escolhido;
            gravar_arquivo(atual, empresa);
        }
        return escolhido;
    });
    config["ultimo_ndps"] = numero;
    return numero;
}

} // namespace

long long proximo_ndps(CadastroEmpresa& config, const utils::Empresa& empresa)
{
    return mudar_ultimo_ndps(config, empresa, [](long long ultimo, const nlohmann::ordered_json& anterior) {
        if (ultimo >= MAIOR_NDPS)
            throw ErroValidacao("O último número de DPS do cadastro (" + anterior.dump() +
                                ") já chegou ao máximo de 15 dígitos que a nota aceita. Confira o número no "
                                "cadastro da empresa.");
        return ultimo + 1;
    });
}

long long elevar_ultimo_ndps(CadastroEmpresa& config, const utils::Empresa& empresa, long long numero)
{
    return mudar_ultimo_ndps(config, empresa,
                             [numero](long long ultimo, const nlohmann::ordered_json&) { return std::max(ultimo, numero); });
}

void ativar(std::string_view ident)
{
    utils::gravar_atomico(utils::pasta_dados() / utils::caminho_utf8(utils::ARQUIVO_EMPRESA_ATIVA), ident);
}

std::filesystem::path pasta_das_empresas()
{
    return utils::pasta_programa() / utils::caminho_utf8(PASTA_EMPRESAS);
}

bool criar_pasta_arquivos(CadastroEmpresa& config, const utils::Empresa& empresa)
{
    const auto atual = texto_de(config, "pasta_arquivos");
    if (!atual.empty() && std::filesystem::is_directory(utils::caminho_utf8(atual)))
        return false;

    const auto cnpj = utils::normalizar_documento(texto_de(config, "cnpj"));
    auto pasta = utils::texto_utf8(std::filesystem::absolute(pasta_das_empresas()) /
                                   utils::caminho_utf8(nome_da_pasta(config, empresa)));
    // An unreadable record of another company does not keep this one without its folder.
    for (const auto& outra : listar_empresas_e_ilegiveis().legiveis) {
        if (utils::normalizar_documento(outra.cnpj) != cnpj && !outra.pasta_arquivos.empty() &&
            detalhe::mesmo_caminho(pasta, detalhe::sem_barra_final(outra.pasta_arquivos))) {
            pasta += " - " + (cnpj.empty() ? empresa.id : cnpj);
            break;
        }
    }
    std::filesystem::create_directories(utils::caminho_utf8(pasta));

    alterar_cadastro(empresa, {{"pasta_arquivos", pasta}});
    config["pasta_arquivos"] = pasta;
    return true;
}

std::filesystem::path pasta_notas_emitidas(const CadastroEmpresa& config)
{
    if (const auto saida = texto_de(config, "pasta_saida"); !saida.empty())
        return utils::caminho_utf8(saida);
    const auto arquivos = texto_de(config, "pasta_arquivos");
    const auto base = arquivos.empty() ? pasta_saida_antiga() : utils::caminho_utf8(arquivos);
    return base / utils::caminho_utf8(PASTA_NOTAS);
}

} // namespace lumeva::config_empresa
