// E-mailing notes from a script: the settings, the sending, and the e-mails
// after a batch. Only arguments, calls into the e-mail module and printing.

#include "comandos.hpp"

#include "email/email.hpp"
#include "foundation/plataforma.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <iostream>
#include <optional>

namespace lumeva::cli {

namespace {

using json = nlohmann::ordered_json;

// Prints one JSON object per line and flushes it at once, so a reading script sees each result
// right away. The replace handler substitutes invalid UTF-8 instead of letting dump throw.
void imprimir(const json& linha)
{
    std::cout << linha.dump(-1, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
}

std::optional<int> numero(const std::string& texto)
{
    int valor = 0;
    // Only a whole-text decimal int passes: "25x" or an empty text gives nullopt. from_chars
    // accepts a leading minus, so callers check the sign where it matters.
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (erro != std::errc() || fim != texto.data() + texto.size())
        return std::nullopt;
    return valor;
}

// valor is written only for a recognised word. For anything else it keeps its value and false is
// returned.
bool sim_ou_nao(const std::string& texto, bool& valor)
{
    if (texto == "sim")
        valor = true;
    else if (texto == "nao" || texto == "não")
        valor = false;
    else
        return false;
    return true;
}

// senha_stdin asks for the password to be read from standard input once parsing is done.
struct OpcoesConfigurar {
    std::string empresa;
    bool senha_stdin = false;
};

// Lays the arguments over `c`; false on a usage error.
bool ler_configuracao(Argumentos args, email::ConfiguracaoEmail& c, OpcoesConfigurar& opcoes)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // tem_valor is tested only after the two value-less flags. So a trailing --senha-stdin is
        // fine, but a trailing --servidor is a usage error.
        const bool tem_valor = i + 1 < args.size();
        if (a == "--senha-stdin") {
            opcoes.senha_stdin = true;
        } else if (a == "--usar-escritorio") {
            c.usar_escritorio = true;
        } else if (!tem_valor) {
            return false;
        } else if (a == "--empresa") {
            opcoes.empresa = args[++i];
        } else if (a == "--servidor") {
            c.servidor = args[++i];
        } else if (a == "--porta") {
            // Any int that parses is taken as the port; its range is not checked here.
            const auto porta = numero(args[++i]);
            if (!porta)
                return false;
            c.porta = *porta;
        } else if (a == "--seguranca") {
            c.seguranca = email::seguranca_de_texto(args[++i]);
        } else if (a == "--usuario") {
            c.usuario = args[++i];
        } else if (a == "--remetente") {
            c.remetente = args[++i];
        } else if (a == "--nome") {
            c.nome = args[++i];
        } else if (a == "--ca") {
            c.ca = utils::caminho_utf8(args[++i]);
        } else if (a == "--responder-para") {
            c.responder_para = args[++i];
        } else if (a == "--email-empresa") {
            c.endereco_empresa = args[++i];
        } else if (a == "--copia-empresa") {
            // A word other than sim, nao or não, such as "talvez", makes the whole parse a usage
            // error.
            if (!sim_ou_nao(args[++i], c.copia_para_empresa))
                return false;
        } else if (a == "--apos-lote") {
            if (!sim_ou_nao(args[++i], c.enviar_apos_lote))
                return false;
        } else if (a == "--intervalo") {
            const auto ms = numero(args[++i]);
            // Negative values are refused. "--intervalo 500" becomes 500 milliseconds.
            if (!ms || *ms < 0)
                return false;
            c.intervalo = std::chrono::milliseconds(*ms);
        } else if (a == "--assunto") {
            c.assunto = args[++i];
        } else if (a == "--corpo") {
            c.corpo = args[++i];
        } else {
            return false;
        }
    }
    return true;
}

// Builds one output line per e-mail result, with the same keys for direct sending and for sending
// after a batch.
json linha_do_email(const email::ResultadoEmail& r)
{
    return json{{"numero", r.numero},
                {"situacao", r.situacao},
                {"texto", r.texto},
                {"destinatarios", r.destinatarios},
                {"message_id", r.message_id}};
}

// pendentes, teste and a non-empty notas are three exclusive modes, and para only goes with notas.
struct OpcoesEnviar {
    std::string empresa;
    bool pendentes = false;
    bool teste = false;
    std::vector<std::string> notas;
    std::string para;
};

std::optional<OpcoesEnviar> ler_envio(Argumentos args)
{
    OpcoesEnviar opcoes;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--pendentes") {
            opcoes.pendentes = true;
        } else if (a == "--teste") {
            opcoes.teste = true;
        } else if (a == "--empresa" && i + 1 < args.size()) {
            opcoes.empresa = args[++i];
        } else if (a == "--para" && i + 1 < args.size()) {
            opcoes.para = args[++i];
        } else if (a == "--nota" && i + 1 < args.size()) {
            opcoes.notas.push_back(args[++i]);
            // --nota takes values until the next argument that starts with "--". So "--nota 10 11
            // --para x" gives two notes and then sets para.
            while (i + 1 < args.size() && !args[i + 1].starts_with("--"))
                opcoes.notas.push_back(args[++i]);
        } else {
            return std::nullopt;
        }
    }
    // Exactly one mode must be chosen. --pendentes with --teste sums to 2 and fails. --para
    // without --nota also fails.
    const int escolhas = int(opcoes.pendentes) + int(opcoes.teste) + int(!opcoes.notas.empty());
    if (escolhas != 1 || (!opcoes.para.empty() && opcoes.notas.empty()))
        return std::nullopt;
    return opcoes;
}

// Ran, but some message did not go or a warning stands.
constexpr int NAO_ENVIADOS = 3;

} // namespace

int configurar_email(Argumentos args)
{
    OpcoesConfigurar opcoes;
    email::ConfiguracaoEmail ajustes;
    std::optional<utils::Empresa> empresa;
    // The company's settings first, so that what is not given stays.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--empresa")
            empresa = empresa_pedida(args[i + 1]);
    // When no --empresa was followed by a value, the company comes from empresa_pedida with an
    // empty name. With several --empresa flags, the last one wins.
    if (!empresa)
        empresa = empresa_pedida("");
    // Starting from the stored settings is what lets flags that are not given keep their saved
    // values.
    ajustes = email::configuracao_da_empresa(config_empresa::carregar(*empresa));
    if (!ler_configuracao(args, ajustes, opcoes)) {
        std::cerr << "Uso: lumeva-cli configurar-email [--empresa ID] --servidor SERVIDOR --porta PORTA --seguranca "
                     "starttls|ssl|nenhuma --usuario USUARIO --remetente E-MAIL [--nome NOME] [--ca ARQUIVO] "
                     "--senha-stdin\n";
        return 2;
    }
    // The password is replaced only with --senha-stdin. The third argument tells configurar
    // whether a new one was given.
    if (opcoes.senha_stdin)
        ajustes.senha = ler_senha();
    email::configurar(*empresa, ajustes, opcoes.senha_stdin);
    // The record is read back instead of printing ajustes, so the output shows what was actually
    // stored. The password is reported only as present or absent.
    const auto gravada = email::configuracao_da_empresa(config_empresa::carregar(*empresa));
    imprimir(json{{"empresa", empresa->id},
                  {"usar_escritorio", gravada.usar_escritorio},
                  {"servidor", gravada.servidor},
                  {"porta", gravada.porta},
                  {"seguranca", email::texto_da_seguranca(gravada.seguranca)},
                  {"usuario", gravada.usuario},
                  {"remetente", gravada.remetente},
                  {"nome", gravada.nome},
                  {"ca", utils::texto_utf8(gravada.ca)},
                  {"senha_guardada", !gravada.senha.empty()}});
    // Without encryption and without the office's server, the settings are still saved, but a
    // warning goes to standard error and the exit is 3.
    if (gravada.seguranca == email::Seguranca::nenhuma && !gravada.usar_escritorio) {
        std::cerr << email::AVISO_SEM_SEGURANCA << "\n";
        return NAO_ENVIADOS;
    }
    return 0;
}

int enviar_email(Argumentos args)
{
    const auto opcoes = ler_envio(args);
    if (!opcoes) {
        std::cerr << "Uso: lumeva-cli enviar-email [--empresa ID] (--pendentes | --nota N... [--para E-MAIL] | "
                     "--teste)\n";
        return 2;
    }
    const auto empresa = empresa_pedida(opcoes->empresa);
    const auto config = config_empresa::carregar(empresa);
    // --teste sends through the settings currently in use and returns before any note or pending
    // request is looked up.
    if (opcoes->teste) {
        const auto c = email::configuracao_em_uso(config);
        imprimir(json{{"situacao", email::estado::ENVIADO},
                      {"texto", email::enviar_teste(c, utils::texto_de(config, "razao_social"))}});
        return 0;
    }
    std::vector<email::PedidoEnvio> pedidos;
    if (opcoes->pendentes) {
        pedidos = email::pendentes(empresa);
    } else {
        // With chosen notes, the addresses from --para replace the recipients of every request
        // alike.
        pedidos = email::pedidos_das_notas(empresa, opcoes->notas, utils::verdadeiro(config, "producao"));
        const auto para = email::separar_enderecos(opcoes->para);
        for (auto& pedido : pedidos)
            pedido.para = para;
    }
    email::OpcoesEnvio como;
    // Each result is printed through the callback as soon as it exists, not after the whole send.
    como.a_cada = [](std::size_t, std::size_t, const email::ResultadoEmail& r) { imprimir(linha_do_email(r)); };
    const auto resultados = email::enviar(empresa, config, pedidos, como);
    // all_of is true on an empty list, so a run with no requests exits 0.
    const bool todos = std::all_of(resultados.begin(), resultados.end(),
                                   [](const auto& r) { return r.situacao == email::estado::ENVIADO; });
    return todos ? 0 : NAO_ENVIADOS;
}

// Queues e-mails for a finished batch's results and sends them. It writes the sent, unsent and
// no-address counts into resumo, and returns true only if every queued e-mail went out.
bool enviar_emails_do_lote(const utils::Empresa& empresa, const config_empresa::CadastroEmpresa& config,
                           const std::vector<lote::ResultadoNota>& resultados, json& resumo)
{
    try {
        const auto fila = email::enfileirar(empresa, resultados, utils::verdadeiro(config, "producao"));
        email::OpcoesEnvio como;
        como.a_cada = [](std::size_t, std::size_t, const email::ResultadoEmail& r) {
            json linha = linha_do_email(r);
            // The "email" key sets these lines apart from the note lines printed on the same
            // stream.
            linha["email"] = true;
            imprimir(linha);
        };
        const auto enviados = email::enviar(empresa, config, fila.pedidos, como);
        const auto quantos = std::count_if(enviados.begin(), enviados.end(),
                                           [](const auto& r) { return r.situacao == email::estado::ENVIADO; });
        resumo["emails_enviados"] = quantos;
        // With 7 e-mails of which 5 were sent, this gives 5 sent and 2 not sent.
        resumo["emails_nao_enviados"] = static_cast<long>(enviados.size()) - quantos;
        resumo["emails_sem_endereco"] = fila.sem_endereco;
        // An empty queue compares 0 with 0 and returns true.
        return quantos == static_cast<long>(enviados.size());
    } catch (const std::exception& erro) {
        // The notes are issued all the same; their e-mails stay pending.
        resumo["aviso_email"] = sentenca_falha(erro);
        return false;
    }
}

} // namespace lumeva::cli
