// The company registry: listing, creating, deleting and start-up preparation
// with the moves out of two earlier folder layouts. The registry is the data
// folder's, or the office's server when the folder is connected to one.

#include "config_empresa.hpp"
#include "config_empresa_internos.hpp"
#include "trava_arquivo.hpp"

#include "store/armazem.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <system_error>

namespace lumeva::config_empresa {

using detalhe::texto_de;

namespace detalhe {

namespace {

std::vector<std::string> ids_da_pasta()
{
    const auto raiz = utils::pasta_dados() / "empresas";
    std::vector<std::string> ids;
    if (!std::filesystem::is_directory(raiz))
        return ids;
    for (const auto& item : std::filesystem::directory_iterator(raiz)) {
        if (item.is_directory())
            ids.push_back(utils::texto_utf8(item.path().filename()));
    }
    return ids;
}

} // namespace

std::vector<std::string> ids_empresas()
{
    const auto banco = armazem::banco_do_escritorio();
    if (!banco)
        return ids_da_pasta();
    std::vector<std::string> ids;
    for (const auto& guardado : banco->listar_cadastros())
        ids.push_back(guardado.id);
    return ids;
}

} // namespace detalhe

namespace {

constexpr std::string_view PREFIXO_ID = "empresa_";
constexpr std::array ARQUIVOS_SOLTOS{std::string_view("empresa.json"), ARQUIVO_CERT,
                                     std::string_view("historico.json")};

std::filesystem::path pasta_de(std::string_view ident)
{
    detalhe::exigir_id_valido(ident);
    return utils::pasta_dados() / "empresas" / utils::caminho_utf8(ident);
}

// Name, else CNPJ, else "~" (after names), upper-cased; UTF-8 bytes compare in code point order.
std::string chave_de_ordem(const EntradaEmpresa& entrada)
{
    const auto& base = !entrada.razao_social.empty() ? entrada.razao_social
                       : !entrada.cnpj.empty()       ? entrada.cnpj
                                                     : std::string("~");
    return utils::maiusculas(base);
}

EntradaEmpresa entrada_de(const std::string& ident, const CadastroEmpresa& config)
{
    EntradaEmpresa entrada;
    entrada.id = ident;
    entrada.cnpj = texto_de(config, "cnpj");
    entrada.razao_social = texto_de(config, "razao_social");
    entrada.producao = utils::verdadeiro(config, "producao");
    entrada.pasta_arquivos = texto_de(config, "pasta_arquivos");
    if (auto tipo = texto_de(config, "tipo"); !tipo.empty())
        entrada.tipo = std::move(tipo);
    if (auto acesso = texto_de(config, "acesso"); !acesso.empty())
        entrada.acesso = std::move(acesso);
    return entrada;
}

// The number of an id made by this program ("empresa_" and digits only).
std::optional<unsigned long long> numero_do_id(std::string_view ident)
{
    if (!ident.starts_with(PREFIXO_ID))
        return std::nullopt;
    const auto digitos = ident.substr(PREFIXO_ID.size());
    unsigned long long numero = 0;
    const auto [fim, erro] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), numero);
    if (digitos.empty() || erro != std::errc() || fim != digitos.data() + digitos.size())
        return std::nullopt;
    return numero;
}

std::string novo_id()
{
    unsigned long long maior = 0;
    for (const auto& ident : detalhe::ids_da_pasta()) {
        if (const auto numero = numero_do_id(ident))
            maior = std::max(maior, *numero);
    }
    return std::string(PREFIXO_ID) + std::to_string(maior + 1);
}

// Where a files folder lying directly in the program folder moves to, if it does.
std::optional<std::filesystem::path> destino_da_migracao(const std::string& antiga)
{
    if (antiga.empty())
        return std::nullopt;
    std::error_code erro;
    const auto pasta = std::filesystem::absolute(utils::caminho_utf8(detalhe::sem_barra_final(antiga)), erro);
    if (erro || !std::filesystem::is_directory(pasta, erro))
        return std::nullopt;
    const auto programa = std::filesystem::absolute(utils::pasta_programa(), erro);
    if (erro || !detalhe::mesmo_caminho(utils::texto_utf8(pasta.parent_path()),
                                        detalhe::sem_barra_final(utils::texto_utf8(programa))))
        return std::nullopt;
    auto nova = pasta_das_empresas() / pasta.filename();
    if (std::filesystem::exists(std::filesystem::symlink_status(nova, erro))) // not found also sets `erro`
        return std::nullopt;
    return nova;
}

// `pasta_saida` inside the moved folder follows it; a mere name prefix
// ("Empresa2" for "Empresa") is another folder and stays.
void acompanhar_pasta_saida(CadastroEmpresa& config, const std::string& antiga, const std::string& nova)
{
    const auto saida = texto_de(config, "pasta_saida");
    const auto base = detalhe::sem_barra_final(antiga);
    const auto fim = detalhe::fim_do_prefixo(saida, base);
    if (saida.empty() || !fim)
        return;
    const auto resto = std::string_view(saida).substr(*fim);
    if (!resto.empty() && resto.front() != '/' && resto.front() != '\\')
        return;
    config["pasta_saida"] = nova + std::string(resto);
}

void migrar_pasta_de_arquivos(const std::string& ident)
{
    CadastroEmpresa config;
    try {
        config = carregar(utils::empresa_de(ident));
    } catch (const std::exception&) {
        return; // an unreadable record is reported where it is used, not at start-up
    }
    const auto antiga = texto_de(config, "pasta_arquivos");
    const auto destino = destino_da_migracao(antiga);
    if (!destino)
        return;
    std::error_code erro;
    std::filesystem::create_directories(pasta_das_empresas(), erro);
    if (!erro)
        std::filesystem::rename(utils::caminho_utf8(detalhe::sem_barra_final(antiga)), *destino, erro);
    if (erro)
        return; // e.g. a file inside is open elsewhere: the next start tries again
    const auto nova = utils::texto_utf8(*destino);
    auto movida = config;
    movida["pasta_arquivos"] = nova;
    acompanhar_pasta_saida(movida, antiga, nova);
    alterar_cadastro(utils::empresa_de(ident), campos_alterados(config, movida));
}

// The single-company layout kept its files directly in the data folder.
bool migrar_arquivos_soltos()
{
    const auto dados = utils::pasta_dados();
    const auto solto = [&](std::string_view nome) {
        return std::filesystem::exists(dados / utils::caminho_utf8(nome));
    };
    if (std::none_of(ARQUIVOS_SOLTOS.begin(), ARQUIVOS_SOLTOS.end(), solto))
        return false;
    const auto pasta = pasta_de(nova_empresa());
    for (const auto nome : ARQUIVOS_SOLTOS) {
        if (solto(nome))
            std::filesystem::rename(dados / utils::caminho_utf8(nome), pasta / utils::caminho_utf8(nome));
    }
    return true;
}

} // namespace

nlohmann::ordered_json como_json(const EntradaEmpresa& entrada)
{
    return {
        {"id", entrada.id},
        {"cnpj", entrada.cnpj},
        {"razao_social", entrada.razao_social},
        {"producao", entrada.producao},
        {"pasta_arquivos", entrada.pasta_arquivos},
        {"tipo", entrada.tipo},
        {"acesso", entrada.acesso},
    };
}

namespace pasta {

std::vector<CadastroGuardado> listar()
{
    std::vector<CadastroGuardado> guardados;
    for (const auto& ident : detalhe::ids_da_pasta()) {
        try {
            guardados.push_back({ident, ler(utils::empresa_de(ident))});
        } catch (const ErroValidacao& erro) {
            guardados.push_back({ident, nullptr, erro.what()});
        }
    }
    return guardados;
}

std::string criar(const CadastroEmpresa& dados)
{
    const auto ident = novo_id();
    const auto pasta = pasta_de(ident);
    std::filesystem::create_directories(pasta.parent_path());
    if (!std::filesystem::create_directory(pasta))
        throw std::filesystem::filesystem_error("create_directory", pasta,
                                                std::make_error_code(std::errc::file_exists));
    if (dados.is_object() && !dados.empty())
        gravar(sobre_o_padrao(dados), utils::empresa_de(ident));
    return ident;
}

void excluir(std::string_view ident)
{
    const auto pasta = pasta_de(ident);
    const auto trava = pasta / utils::caminho_utf8(ARQUIVO_TRAVA_EMISSAO);
    if (std::filesystem::exists(trava)) {
        try {
            const utils::TravaArquivo livre(trava, utils::SemEspera{});
        } catch (const utils::TravaOcupada&) {
            throw ErroValidacao(std::string(EXCLUSAO_DURANTE_EMISSAO));
        }
    }
    std::filesystem::remove_all(pasta);
}

} // namespace pasta

namespace {

std::vector<CadastroGuardado> cadastros_guardados()
{
    if (const auto banco = armazem::banco_do_escritorio())
        return banco->listar_cadastros();
    return pasta::listar();
}

// Gone from the server, and this computer's folder of it (its certificate) with it.
void excluir_do_banco(armazem::Armazem& banco, std::string_view ident)
{
    const auto empresa = utils::empresa_de(ident);
    std::unique_ptr<armazem::TravaDeEmissao> trava;
    if (const auto guardado = banco.ler_cadastro(ident); guardado && !texto_de(*guardado, "cnpj").empty()) {
        try {
            trava = banco.travar_emissao(empresa); // held until the company is gone
        } catch (const utils::TravaOcupada&) {
            throw ErroValidacao(std::string(EXCLUSAO_DURANTE_EMISSAO));
        }
    }
    // Its history stays on the server, under its CNPJ: a company registered
    // again finds its notes.
    banco.excluir_empresa(ident);
    // The company is gone; a file of its folder held open elsewhere leaves an
    // orphan folder no new company takes (the server never repeats an id).
    std::error_code ignorado;
    std::filesystem::remove_all(empresa.pasta, ignorado);
}

} // namespace

EmpresasCadastradas listar_empresas_e_ilegiveis()
{
    EmpresasCadastradas cadastradas;
    std::vector<std::pair<std::string, EntradaEmpresa>> ordenaveis;
    for (const auto& guardado : cadastros_guardados()) {
        if (!guardado.erro.empty()) {
            cadastradas.ilegiveis.push_back({guardado.id, guardado.erro});
            continue;
        }
        auto entrada = entrada_de(guardado.id, sobre_o_padrao(guardado.cadastro));
        auto chave = chave_de_ordem(entrada);
        ordenaveis.emplace_back(std::move(chave), std::move(entrada));
    }
    std::sort(ordenaveis.begin(), ordenaveis.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second.id) < std::tie(b.first, b.second.id);
    });
    cadastradas.legiveis.reserve(ordenaveis.size());
    for (auto& [chave, entrada] : ordenaveis)
        cadastradas.legiveis.push_back(std::move(entrada));
    return cadastradas;
}

std::vector<EntradaEmpresa> listar_empresas()
{
    EmpresasCadastradas cadastradas = listar_empresas_e_ilegiveis();
    if (!cadastradas.ilegiveis.empty())
        throw ErroValidacao(cadastradas.ilegiveis.front().erro);
    return std::move(cadastradas.legiveis);
}

std::string criar_empresa(const CadastroEmpresa& dados)
{
    const auto banco = armazem::banco_do_escritorio();
    if (!banco)
        return pasta::criar(dados);
    // The server's registry holds every company, the blank ones too.
    const auto partes = separar(sobre_o_padrao(dados));
    const auto ident = banco->criar_empresa(partes.do_servidor, {});
    const auto& locais = partes.deste_computador;
    if (std::any_of(locais.begin(), locais.end(), [](const auto& valor) { return valor != ""; }))
        alterar_cadastro(utils::empresa_de(ident), locais);
    return ident;
}

std::string nova_empresa()
{
    auto ident = criar_empresa();
    ativar(ident);
    return ident;
}

utils::Empresa empresa_cadastrada(std::string_view id)
{
    const auto ids = detalhe::ids_empresas();
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        throw ErroValidacao("A empresa \"" + std::string(id) +
                            "\" não está cadastrada. Veja as cadastradas com lumeva-cli empresas.");
    return utils::empresa_de(id);
}

namespace {

std::string_view sem_brancos_nas_pontas(std::string_view texto)
{
    const auto inicio = texto.find_first_not_of(" \t");
    if (inicio == std::string_view::npos)
        return {};
    return texto.substr(inicio, texto.find_last_not_of(" \t") - inicio + 1);
}

// A document as people type it: 11 or 14 digits (a CNPJ may carry letters)
// with dots, slashes, dashes or blanks between them. A name that looks like
// one and matches no document is still tried as a name.
bool parece_documento(std::string_view texto)
{
    const auto normalizado = utils::normalizar_documento(texto);
    if (normalizado.size() != 11 && normalizado.size() != 14)
        return false;
    return std::all_of(texto.begin(), texto.end(), [](char c) {
        const bool alfanumerico = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        return alfanumerico || c == '.' || c == '/' || c == '-' || c == ' ';
    });
}

std::string descrever(const EntradaEmpresa& entrada)
{
    std::string texto = entrada.razao_social.empty() ? "(sem nome)" : entrada.razao_social;
    if (!entrada.cnpj.empty())
        texto += ", " + utils::formatar_documento(entrada.cnpj);
    return texto + " (id " + entrada.id + ")";
}

utils::Empresa unica(const std::vector<EntradaEmpresa>& achadas, std::string_view pedido)
{
    if (achadas.size() == 1)
        return utils::empresa_de(achadas.front().id);
    std::string lista;
    for (const auto& entrada : achadas)
        lista += (lista.empty() ? "" : "; ") + descrever(entrada);
    throw EmpresaAmbigua("Há " + std::to_string(achadas.size()) + " empresas que respondem por \"" +
                         std::string(pedido) + "\": " + lista + ". Indique a empresa pelo id com --empresa.");
}

} // namespace

EmpresaEscolhida escolher_empresa(std::string_view pedido, std::string_view id_ativa)
{
    const auto ids = detalhe::ids_empresas();
    const std::string_view procurado = sem_brancos_nas_pontas(pedido);
    if (procurado.empty()) {
        EmpresaEscolhida escolhida{empresa_cadastrada(id_ativa)};
        if (ids.size() > 1) {
            const auto legiveis = listar_empresas_e_ilegiveis().legiveis;
            const auto ativa = std::find_if(legiveis.begin(), legiveis.end(),
                                            [&](const EntradaEmpresa& e) { return e.id == id_ativa; });
            escolhida.aviso = "Empresa usada: " +
                              (ativa == legiveis.end() ? "id " + std::string(id_ativa) : descrever(*ativa)) +
                              ", a ativa na janela (há " + std::to_string(ids.size()) +
                              " cadastradas; escolha outra com --empresa).";
        }
        return escolhida;
    }
    if (std::find(ids.begin(), ids.end(), procurado) != ids.end())
        return {utils::empresa_de(procurado)};
    const auto legiveis = listar_empresas_e_ilegiveis().legiveis;
    std::vector<EntradaEmpresa> achadas;
    if (parece_documento(procurado)) {
        const auto documento = utils::normalizar_documento(procurado);
        std::copy_if(legiveis.begin(), legiveis.end(), std::back_inserter(achadas),
                     [&](const EntradaEmpresa& e) { return utils::normalizar_documento(e.cnpj) == documento; });
    }
    if (achadas.empty())
        std::copy_if(legiveis.begin(), legiveis.end(), std::back_inserter(achadas),
                     [&](const EntradaEmpresa& e) { return sem_brancos_nas_pontas(e.razao_social) == procurado; });
    if (achadas.empty())
        return {empresa_cadastrada(procurado)}; // fails with the sentence for an unknown company
    return {unica(achadas, procurado)};
}

std::optional<EntradaEmpresa> escritorio()
{
    EmpresasCadastradas cadastradas = listar_empresas_e_ilegiveis();
    for (auto& entrada : cadastradas.legiveis) {
        if (entrada.tipo == "escritorio")
            return std::move(entrada);
    }
    // The office may be the record that cannot be read.
    if (!cadastradas.ilegiveis.empty())
        throw ErroValidacao(cadastradas.ilegiveis.front().erro);
    return std::nullopt;
}

bool em_branco(const utils::Empresa& empresa)
{
    return texto_de(carregar(empresa), "cnpj").empty() && !tem_certificado(empresa);
}

std::optional<EntradaEmpresa> outra_com_cnpj(std::string_view cnpj, std::string_view exceto)
{
    const auto procurado = utils::normalizar_documento(cnpj);
    if (procurado.empty())
        return std::nullopt; // blank companies share the empty CNPJ; that is no clash
    for (auto& entrada : listar_empresas()) {
        if (entrada.id != exceto && utils::normalizar_documento(entrada.cnpj) == procurado)
            return std::move(entrada);
    }
    return std::nullopt;
}

std::filesystem::path trava_de_emissao(const utils::Empresa& empresa)
{
    return empresa.pasta / utils::caminho_utf8(ARQUIVO_TRAVA_EMISSAO);
}

void excluir_empresa(std::string_view ident)
{
    detalhe::exigir_id_valido(ident);
    const bool era_ativa = ident == utils::id_empresa_ativa();
    if (const auto banco = armazem::banco_do_escritorio())
        excluir_do_banco(*banco, ident);
    else
        pasta::excluir(ident);
    if (!era_ativa)
        return;
    const auto restantes = listar_empresas();
    if (restantes.empty())
        nova_empresa();
    else
        ativar(restantes.front().id);
}

namespace {

void ativa_que_exista()
{
    const auto ids = detalhe::ids_empresas();
    if (std::find(ids.begin(), ids.end(), utils::id_empresa_ativa()) != ids.end())
        return;
    if (ids.empty())
        nova_empresa();
    else
        ativar(*std::min_element(ids.begin(), ids.end()));
}

// A connected data folder: the registry is the server's, and the layouts of
// earlier versions are the data folder's own business. A server out of reach
// or an unreadable connection file does not stop the start: the first real
// call says so.
bool preparar_no_banco()
{
    try {
        if (!armazem::banco_do_escritorio())
            return false;
        ativa_que_exista();
    } catch (const std::exception&) {
    }
    return true;
}

} // namespace

void preparar()
{
    utils::pasta_dados();
    if (preparar_no_banco())
        return;
    if (migrar_arquivos_soltos())
        return; // the files-folder move waits for the next start
    ativa_que_exista();
    mover_para_pasta_empresas();
}

void mover_para_pasta_empresas()
{
    for (const auto& ident : detalhe::ids_empresas())
        migrar_pasta_de_arquivos(ident);
}

} // namespace lumeva::config_empresa
