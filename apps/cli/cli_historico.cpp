/*
 * Lists the notes issued for one, several or all companies, filtered by month or date range,
 * situation, environment and text. The list is shown as a table, JSON, CSV or XLSX. ler_pedido
 * turns the arguments into a Pedido and throws UsoErrado on misuse, which historico turns into
 * exit 2 with the usage text. empresas_do_pedido picks the registry entries, LeitorHistoricos
 * reads them, and consulta::listar filters and totals them. Unreadable records and listing errors
 * go to standard error and give exit 3, while the listing is still written.
 */
#include "comandos.hpp"

#include "batch/consulta_historico.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/plataforma.hpp"

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>

namespace lumeva::cli {

namespace {

constexpr std::string_view USO_HISTORICO =
    "Uso: lumeva-cli historico [--empresa ID | --todas] [--competencia MM/AAAA | --de DD/MM/AAAA --ate DD/MM/AAAA] "
    "[--situacao S] [--ambiente producao|homologacao] [--busca TEXTO] [--formato tabela|json|csv|xlsx] "
    "[--saida ARQUIVO]\n";

enum class Formato { tabela, json, csv, xlsx };

struct Pedido {
    std::vector<std::string> empresas; // as typed
    bool todas = false;
    consulta::Filtro filtro;
    Formato formato = Formato::tabela;
    std::string saida;
};

// A separate type, so that only usage errors get the usage text. ErroValidacao and other
// exceptions pass by historico's catch.
class UsoErrado : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// MM/AAAA, or AAAA-MM as baixar takes it.
std::string mes_pedido(const std::string& texto)
{
    if (auto mes = consulta::mes_de_texto(texto))
        return *mes;
    // For AAAA-MM text, characters 5-6 are taken as the month and 0-3 as the year, rebuilt as
    // MM/AAAA and parsed again.
    if (texto.size() == 7 && texto[4] == '-')
        if (auto mes = consulta::mes_de_texto(texto.substr(5) + "/" + texto.substr(0, 4)))
            return *mes;
    throw UsoErrado("Competência inválida: \"" + texto + "\" (use MM/AAAA).");
}

std::string data_pedida(const std::string& texto)
{
    if (auto data = consulta::data_de_texto(texto))
        return *data;
    throw UsoErrado("Data inválida: \"" + texto + "\" (use DD/MM/AAAA).");
}

std::string situacao_pedida(const std::string& texto)
{
    // Only an exact code from consulta::SITUACOES is accepted. Otherwise the message lists every
    // valid code, separated by commas.
    for (const auto& opcao : consulta::SITUACOES)
        if (opcao.codigo == texto)
            return texto;
    std::string validas;
    for (const auto& opcao : consulta::SITUACOES)
        validas += (validas.empty() ? "" : ", ") + std::string(opcao.codigo);
    throw UsoErrado("Situação desconhecida: \"" + texto + "\" (use " + validas + ").");
}

Formato formato_pedido(const std::string& texto)
{
    if (texto == "tabela")
        return Formato::tabela;
    if (texto == "json")
        return Formato::json;
    if (texto == "csv")
        return Formato::csv;
    if (texto == "xlsx")
        return Formato::xlsx;
    throw UsoErrado("Formato desconhecido: \"" + texto + "\" (use tabela, json, csv ou xlsx).");
}

Pedido ler_pedido(Argumentos args)
{
    Pedido pedido;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opcao = args[i];
        // --todas is the only option without a value. Each other option takes the next argument,
        // and a missing one is reported by name.
        if (opcao == "--todas") {
            pedido.todas = true;
            continue;
        }
        if (i + 1 >= args.size())
            throw UsoErrado("Falta o valor de " + opcao + ".");
        const std::string& valor = args[++i];
        // --empresa may repeat and accumulates, while the other options overwrite. An --ambiente
        // value other than producao or homologacao falls to the unknown-option error.
        if (opcao == "--empresa")
            pedido.empresas.push_back(valor);
        else if (opcao == "--competencia")
            pedido.filtro.competencia = mes_pedido(valor);
        else if (opcao == "--de")
            pedido.filtro.de = data_pedida(valor);
        else if (opcao == "--ate")
            pedido.filtro.ate = data_pedida(valor);
        else if (opcao == "--situacao")
            pedido.filtro.situacao = situacao_pedida(valor);
        else if (opcao == "--ambiente" && (valor == "producao" || valor == "homologacao"))
            pedido.filtro.producao = valor == "producao";
        else if (opcao == "--busca")
            pedido.filtro.busca = valor;
        else if (opcao == "--formato")
            pedido.formato = formato_pedido(valor);
        else if (opcao == "--saida")
            pedido.saida = valor;
        else
            throw UsoErrado("Opção desconhecida: " + opcao + " " + valor);
    }
    // The cross-option checks run after the loop, so the order of the flags does not matter.
    if (pedido.todas && !pedido.empresas.empty())
        throw UsoErrado("Use --empresa ou --todas, não os dois.");
    if (pedido.filtro.competencia && (pedido.filtro.de || pedido.filtro.ate))
        throw UsoErrado("Use --competencia ou --de/--ate, não os dois.");
    // The texts returned by data_de_texto are compared as strings.
    if (pedido.filtro.de && pedido.filtro.ate && *pedido.filtro.de > *pedido.filtro.ate)
        throw UsoErrado("A data de --de vem depois da de --ate.");
    // xlsx output is written straight to a file, so it cannot go to standard output.
    if (pedido.formato == Formato::xlsx && pedido.saida.empty())
        throw UsoErrado("O formato xlsx precisa de --saida ARQUIVO.xlsx.");
    return pedido;
}

// The companies asked for, in the registry's order; a record that cannot be
// read is said on standard error (`avisos`) and left out.
std::vector<config_empresa::EntradaEmpresa> empresas_do_pedido(const Pedido& pedido, int& avisos)
{
    auto cadastradas = config_empresa::listar_empresas_e_ilegiveis();
    // With --todas, every readable record is returned and each unreadable one is only warned about
    // and counted.
    if (pedido.todas) {
        for (const auto& ilegivel : cadastradas.ilegiveis) {
            std::cerr << ilegivel.erro << "\n";
            ++avisos;
        }
        return std::move(cadastradas.legiveis);
    }
    std::vector<std::string> ids;
    // With no --empresa, the single company is whatever empresa_pedida gives for an empty name.
    if (pedido.empresas.empty())
        ids.push_back(empresa_pedida("").id);
    for (const auto& nome : pedido.empresas)
        ids.push_back(empresa_pedida(nome).id);
    std::vector<config_empresa::EntradaEmpresa> escolhidas;
    // Entries are moved out of cadastradas as they are picked, in registry order rather than the
    // order typed.
    for (auto& entrada : cadastradas.legiveis)
        if (std::find(ids.begin(), ids.end(), entrada.id) != ids.end())
            escolhidas.push_back(std::move(entrada));
    // Fewer matches than ids means an asked-for company is not among the readable records. That is
    // an error here rather than a warning.
    if (escolhidas.size() < ids.size())
        throw ErroValidacao("O cadastro da empresa pedida não pode ser lido: veja lumeva-cli empresas.");
    return escolhidas;
}

// ---- The table -------------------------------------------------------------------

std::string ajustado(const std::string& texto, std::size_t largura, bool a_direita = false)
{
    // Width is counted with utils::caracteres rather than bytes. Text longer than largura is cut
    // to it, and shorter text is padded on the left or right.
    const std::size_t tamanho = utils::caracteres(texto);
    if (tamanho > largura)
        return utils::inicio_texto(texto, largura);
    const std::string espacos(largura - tamanho, ' ');
    return a_direita ? espacos + texto : texto + espacos;
}

std::string texto_tabela(const consulta::Listagem& listagem)
{
    struct Coluna {
        const char* titulo;
        std::size_t largura;
        bool a_direita;
    };
    // The widths and alignment of the nine columns. Their order must match the fields passed to
    // linha, and only Valor is right-aligned.
    static constexpr Coluna COLUNAS[] = {{"Empresa", 24, false},  {"Data/hora", 16, false}, {"Compet.", 7, false},
                                         {"Ambiente", 11, false}, {"Tomador", 28, false},   {"CPF/CNPJ", 18, false},
                                         {"Situação", 20, false}, {"Nº", 6, false},         {"Valor", 15, true}};
    std::ostringstream saida;
    const auto linha = [&](const std::vector<std::string>& campos) {
        std::string texto;
        for (std::size_t i = 0; i < campos.size(); ++i)
            texto += (i > 0 ? "  " : "") + ajustado(campos[i], COLUNAS[i].largura, COLUNAS[i].a_direita);
        // The trailing padding of the last column is trimmed from each line.
        while (!texto.empty() && texto.back() == ' ')
            texto.pop_back();
        saida << texto << "\n";
    };
    std::vector<std::string> titulos;
    for (const auto& coluna : COLUNAS)
        titulos.emplace_back(coluna.titulo);
    linha(titulos);
    for (const auto& item : listagem.linhas) {
        const auto& e = *item.entrada;
        linha({item.empresa->empresa.razao_social, consulta::data_hora_exibida(e.quando),
               consulta::competencia_exibida(e.competencia), e.producao ? "Produção" : "Homologação", e.nome,
               utils::formatar_documento(e.documento), consulta::texto_situacao(e), e.numero,
               utils::formatar_moeda(e.valor)});
    }
    const auto& t = listagem.totais;
    // The totals line picks the singular or plural form: a quantity of 1 prints "1 nota listada",
    // 3 prints "3 notas listadas".
    saida << "\n"
          << t.quantidade << (t.quantidade == 1 ? " nota listada, " : " notas listadas, ") << t.em_vigor
          << (t.em_vigor == 1 ? " emitida" : " emitidas") << ": valor " << utils::formatar_moeda(t.valor)
          << ", ISS próprio " << utils::formatar_moeda(t.iss_proprio) << ", ISS retido "
          << utils::formatar_moeda(t.iss_retido) << ", retenções federais "
          << utils::formatar_moeda(t.retencoes_federais) << ", líquido " << utils::formatar_moeda(t.liquido) << "\n";
    return saida.str();
}

void escrever(const Pedido& pedido, const std::string& texto)
{
    // With --saida the text goes to the file through gravar_atomico; otherwise it goes to standard
    // output.
    if (pedido.saida.empty())
        std::cout << texto;
    else
        utils::gravar_atomico(utils::caminho_utf8(pedido.saida), texto);
}

} // namespace

int historico(Argumentos args)
{
    Pedido pedido;
    try {
        pedido = ler_pedido(args);
    } catch (const UsoErrado& erro) {
        std::cerr << erro.what() << "\n" << USO_HISTORICO;
        return 2;
    }
    int avisos = 0;
    consulta::LeitorHistoricos leitor;
    // empresas_do_pedido adds its warnings to avisos before the histories are read and listed.
    const auto listagem = consulta::listar(leitor.ler(empresas_do_pedido(pedido, avisos)), pedido.filtro);
    for (const auto& erro : listagem.erros) {
        std::cerr << erro << "\n";
        ++avisos;
    }
    switch (pedido.formato) {
    case Formato::tabela: escrever(pedido, texto_tabela(listagem)); break;
    case Formato::json: escrever(pedido, consulta::como_json(listagem).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n"); break;
    case Formato::csv: escrever(pedido, consulta::texto_csv(listagem)); break;
    // xlsx is handed the path directly and does not go through escrever.
    case Formato::xlsx: consulta::exportar_xlsx(listagem, utils::caminho_utf8(pedido.saida)); break;
    }
    // The output is written even when there are warnings; any warning changes the exit to 3.
    return avisos == 0 ? 0 : 3;
}

} // namespace lumeva::cli
