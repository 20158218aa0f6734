// Headless batch issuing: what an office schedules. Only arguments, calls into
// the batch module and printing live here.

#include "comandos.hpp"

#include "batch/lote.hpp"
#include "batch/todas.hpp"
#include "foundation/plataforma.hpp"
#include "spreadsheet/planilha.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <optional>

namespace lumeva::cli {

namespace {

using json = nlohmann::ordered_json;

// Set by the signal handler and polled through each deve_parar callback, so SIGINT or SIGTERM asks
// the run to stop instead of ending the process outright.
std::atomic<bool> parar_pedido{false};

extern "C" void ao_sinal(int)
{
    parar_pedido.store(true);
}

struct OpcoesEmitir {
    std::string empresa;
    std::string planilha;
    bool permitir_repetidas = false;
    bool todas = false;
    bool enviar_email = false;
};

// With aceita_planilha false (conferir), --planilha, --permitir-repetidas and --enviar-email are
// refused, leaving only --empresa and --todas.
std::optional<OpcoesEmitir> ler_opcoes(Argumentos args, bool aceita_planilha)
{
    OpcoesEmitir opcoes;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--empresa" && i + 1 < args.size())
            opcoes.empresa = args[++i];
        else if (args[i] == "--todas")
            opcoes.todas = true;
        else if (aceita_planilha && args[i] == "--planilha" && i + 1 < args.size())
            opcoes.planilha = args[++i];
        else if (aceita_planilha && args[i] == "--permitir-repetidas")
            opcoes.permitir_repetidas = true;
        else if (aceita_planilha && args[i] == "--enviar-email")
            opcoes.enviar_email = true;
        else
            return std::nullopt;
    }
    // Every company's own sheet: neither one company nor another sheet (nor, yet, its e-mails).
    if (opcoes.todas && (!opcoes.empresa.empty() || !opcoes.planilha.empty() || opcoes.enviar_email))
        return std::nullopt;
    return opcoes;
}

// Called only after the sheets are read, so a signal before that still ends the process in the
// default way.
void parar_nos_sinais()
{
    std::signal(SIGINT, ao_sinal);
    std::signal(SIGTERM, ao_sinal);
}

void imprimir(const json& linha)
{
    std::cout << linha.dump(-1, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
}

json linha_da_nota(const lote::ResultadoNota& resultado)
{
    // linha is null when the note has no "linha" key. An aviso key is added only when some of the
    // note's files were not saved.
    json linha{{"linha", resultado.nota.contains("linha") ? resultado.nota["linha"] : json()},
               {"situacao", resultado.situacao},
               {"texto", resultado.texto},
               {"numero", resultado.numero},
               {"chave", resultado.chave}};
    if (!resultado.arquivos_nao_salvos.empty())
        linha["aviso"] = resultado.arquivos_nao_salvos;
    return linha;
}

// These keys are shared by the single-company summary, each company line and the overall summary
// of a run over every company.
json contagens(const lote::ContagemLote& contagem)
{
    return {{"emitidas", contagem.emitidas},     {"conferir", contagem.conferir},
            {"duplicadas", contagem.duplicadas}, {"invalidas", contagem.invalidas},
            {"rejeitadas", contagem.rejeitadas}, {"incertas", contagem.incertas},
            {"puladas", contagem.puladas}};
}

// The batch's progress on one line of the terminal, rewritten in place; only
// when standard error is a terminal, so logs and scripts get none of it.
class LinhaDeProgresso {
public:
    // Active only when standard error is a terminal. andamento_ counts finished notes toward
    // total.
    explicit LinhaDeProgresso(std::size_t total) : andamento_(total), ativa_(utils::erro_padrao_e_terminal()) {}
    ~LinhaDeProgresso() { terminar(); }
    LinhaDeProgresso(const LinhaDeProgresso&) = delete;
    LinhaDeProgresso& operator=(const LinhaDeProgresso&) = delete;

    void aviso(const std::string& situacao)
    {
        // ENVIANDO updates are not a finished note, so each note moves the count on only once.
        if (!ativa_ || situacao == lote::situacao::ENVIANDO)
            return;
        andamento_.concluida();
        mostrar(andamento_.texto());
    }

    void mostrar(const std::string& texto)
    {
        if (!ativa_)
            return;
        // Blanks over what a longer earlier text left; no terminal codes (old Windows consoles show them).
        const std::size_t largura = utils::caracteres(texto);
        // After a 30-character text, a 25-character one is followed by 5 blanks. The carriage
        // return puts the new text back at the start of the line.
        std::cerr << "\r" << texto << std::string(escrita_ > largura ? escrita_ - largura : 0, ' ') << std::flush;
        escrita_ = largura;
    }

    // What follows on standard error starts on a line of its own.
    void terminar()
    {
        // A newline is written only if something was shown, and escrita_ is reset. So the
        // destructor after an explicit terminar prints nothing more.
        if (escrita_ > 0)
            std::cerr << "\n" << std::flush;
        escrita_ = 0;
    }

private:
    lote::AndamentoDoLote andamento_;
    bool ativa_;
    // Character width of the last text shown; 0 when nothing is on the line.
    std::size_t escrita_ = 0;
};

// Ran, but some rows were not issued or a warning stands.
constexpr int LINHAS_NAO_EMITIDAS = 3;

// A note line of a run over every company: the company first.
json linha_da_nota(const utils::Empresa& empresa, const lote::ResultadoNota& resultado)
{
    // update adds the note keys after "empresa", and ordered_json keeps that order.
    json linha{{"empresa", empresa.id}};
    linha.update(linha_da_nota(resultado));
    return linha;
}

// The rows the batch is not handed (in error, issued before), as the
// single-company run prints them first.
void imprimir_nao_prontas(const todas::PlanilhaEmpresa& folha)
{
    // The loop is bounded by both sizes. Each row that is not OK is printed with an empty number
    // and key.
    for (std::size_t i = 0; i < folha.notas.size() && i < folha.situacoes.size(); ++i)
        if (folha.situacoes[i].situacao != lote::situacao::OK)
            imprimir(linha_da_nota(folha.empresa, {folha.notas[i], folha.situacoes[i].situacao,
                                                   folha.situacoes[i].texto, "", ""}));
}

json linha_da_empresa(const todas::ResumoEmpresa& resumo)
{
    json linha{{"empresa", resumo.empresa.id},
               {"razao_social", resumo.razao_social},
               {"cnpj", resumo.cnpj},
               {"estado", todas::codigo(resumo.estado)},
               {"planilha", utils::texto_utf8(resumo.planilha)},
               {"pasta", utils::texto_utf8(resumo.lote.pasta)},
               {"relatorio", utils::texto_utf8(resumo.lote.relatorio)}};
    linha.update(contagens(resumo.contagem));
    // parada, aviso and erro appear only when they are non-empty.
    if (!resumo.lote.parada.empty())
        linha["parada"] = resumo.lote.parada;
    if (!resumo.lote.aviso.empty())
        linha["aviso"] = resumo.lote.aviso;
    if (!resumo.erro.empty())
        linha["erro"] = resumo.erro;
    return linha;
}

// Reads every registered company's sheet, then issues them all. The progress line is built with
// total 0 and driven only through mostrar with texto_andamento, never through aviso.
int emitir_todas(const OpcoesEmitir& opcoes)
{
    const auto folhas = todas::ler_planilhas(todas::empresas_cadastradas(),
                                             planilha::consultas_publicas(utils::servicos()), opcoes.permitir_repetidas);
    parar_nos_sinais();
    todas::OpcoesTodas como;
    LinhaDeProgresso progresso(0);
    como.avisar = [&progresso](const todas::Andamento& onde) {
        if (onde.situacao != lote::situacao::ENVIANDO)
            progresso.mostrar(todas::texto_andamento(onde));
    };
    // Each company's rows that are left out of the batch are printed before its issued notes.
    como.ao_comecar_empresa = imprimir_nao_prontas;
    como.ao_concluir = [](const utils::Empresa& empresa, const lote::ResultadoNota& resultado) {
        imprimir(linha_da_nota(empresa, resultado));
    };
    como.ao_terminar_empresa = [&progresso](const todas::ResumoEmpresa& resumo) {
        const std::string nome = resumo.razao_social.empty() ? resumo.empresa.id : resumo.razao_social;
        // The progress line is ended before pendencias or the error go to standard error, so they
        // start on a line of their own.
        if (!resumo.lote.pendencias.empty() || !resumo.erro.empty())
            progresso.terminar();
        for (const auto& texto : resumo.lote.pendencias)
            std::cerr << nome << ": " << texto << "\n";
        if (!resumo.erro.empty())
            std::cerr << nome << ": " << resumo.erro << "\n";
        imprimir(linha_da_empresa(resumo));
    };
    como.deve_parar = [] { return parar_pedido.load(); };
    como.permitir_repetidas = opcoes.permitir_repetidas;
    const auto execucao = todas::emitir_todas(folhas, como);

    // The final summary gives the number of companies and the summed counts; parado appears only
    // when a stop was asked for.
    json resumo{{"empresas", execucao.empresas.size()}};
    resumo.update(contagens(execucao.total));
    if (execucao.parado)
        resumo["parado"] = true;
    imprimir(resumo);
    // The exit is 0 only when every company reports tudo_emitido. With no companies at all, all_of
    // is true.
    const bool tudo = std::all_of(execucao.empresas.begin(), execucao.empresas.end(),
                                  [](const todas::ResumoEmpresa& empresa) { return empresa.tudo_emitido(); });
    return tudo ? 0 : LINHAS_NAO_EMITIDAS;
}

std::string nome_de(const todas::ConferenciaEmpresa& conferencia)
{
    return conferencia.razao_social.empty() ? conferencia.empresa.id : conferencia.razao_social;
}

// Checks every registered company, printing each message as it comes with the company name in
// front. Errors go to standard error, and any error or stop request gives exit 3.
int conferir_todas()
{
    parar_nos_sinais();
    const auto conferidas = todas::conferir_todas(
        todas::empresas_cadastradas(), {},
        [](const todas::ConferenciaEmpresa& conferencia, const std::string& texto) {
            std::cout << nome_de(conferencia) << ": " << texto << "\n" << std::flush;
        },
        [] { return parar_pedido.load(); });
    bool falhou = false;
    for (const auto& conferencia : conferidas) {
        if (!conferencia.erro.empty()) {
            std::cerr << nome_de(conferencia) << ": " << conferencia.erro << "\n";
            falhou = true;
        }
    }
    // A stop request alone gives exit 3 even when no company failed.
    return falhou || parar_pedido.load() ? LINHAS_NAO_EMITIDAS : 0;
}

} // namespace

int emitir(Argumentos args)
{
    const auto opcoes = ler_opcoes(args, true);
    if (!opcoes) {
        std::cerr << "Uso: lumeva-cli emitir [--empresa ID] [--planilha ARQUIVO] [--permitir-repetidas] "
                     "[--enviar-email]\n"
                     "     lumeva-cli emitir --todas [--permitir-repetidas]\n";
        return 2;
    }
    // --todas takes its own path before any single company is loaded.
    if (opcoes->todas)
        return emitir_todas(*opcoes);
    const auto empresa = empresa_pedida(opcoes->empresa);
    auto config = config_empresa::carregar(empresa);
    const bool producao = utils::verdadeiro(config, "producao");
    // Without --planilha, the company's own configured sheet is used.
    const auto caminho =
        opcoes->planilha.empty() ? lote::planilha_da_empresa(config) : utils::caminho_utf8(opcoes->planilha);
    // impressao is taken before the batch. It is registered after the batch only when the file is
    // the company's own sheet.
    const auto impressao = todas::impressao_da_planilha(caminho);
    const auto leitura = planilha::ler_planilha(caminho, {}, planilha::emitente_de(config),
                                                planilha::consultas_publicas(utils::servicos()));

    // Each row read gets its initial situation, checked against the notes already issued in this
    // environment. Only OK rows go to the batch; the others are printed at once.
    const auto situacoes = lote::situacoes_iniciais(
        leitura.notas, producao, nfse_motor::ja_emitidas(empresa, producao, leitura.notas), opcoes->permitir_repetidas);
    std::vector<lote::Nota> prontas;
    for (std::size_t i = 0; i < leitura.notas.size(); ++i) {
        const auto& nota = leitura.notas[i];
        if (situacoes[i].situacao == lote::situacao::OK)
            prontas.push_back(nota);
        else
            imprimir(linha_da_nota({nota, situacoes[i].situacao, situacoes[i].texto, "", ""}));
    }

    parar_nos_sinais();
    // Each line goes out as soon as its note is final: a run that is killed
    // later has already told its script what was issued.
    lote::OpcoesLote como;
    // The progress total counts only the ready notes, matching the notes whose aviso calls count
    // as finished.
    LinhaDeProgresso progresso(prontas.size());
    como.avisar = [&progresso](std::size_t, const std::string& situacao, const std::string&) {
        progresso.aviso(situacao);
    };
    como.ao_concluir = [](std::size_t, const lote::ResultadoNota& resultado) { imprimir(linha_da_nota(resultado)); };
    como.deve_parar = [] { return parar_pedido.load(); };
    como.permitir_repetidas = opcoes->permitir_repetidas;
    const auto lote_emitido = lote::emitir_lote(empresa, prontas, config, como);
    // Ended explicitly so that the pendencias printed next start on a new line.
    progresso.terminar();
    if (impressao && todas::e_a_planilha_da_empresa(caminho, config))
        todas::registrar_lote_da_planilha(empresa, *impressao);
    for (const auto& texto : lote_emitido.pendencias)
        std::cerr << texto << "\n";

    // contar combines the initial situations with the batch results, so rows left out are counted
    // too.
    const lote::ContagemLote contagem = lote::contar(situacoes, lote_emitido.resultados);
    json resumo{{"pasta", utils::texto_utf8(lote_emitido.pasta)},
                {"relatorio", utils::texto_utf8(lote_emitido.relatorio)}};
    resumo.update(contagens(contagem));
    if (!lote_emitido.parada.empty())
        resumo["parada"] = lote_emitido.parada;
    // A batch warning, or any note whose files were not saved, counts as a warning for the exit
    // code.
    bool com_avisos = !lote_emitido.aviso.empty();
    for (const auto& resultado : lote_emitido.resultados)
        com_avisos = com_avisos || !resultado.arquivos_nao_salvos.empty();
    if (!lote_emitido.aviso.empty())
        resumo["aviso"] = lote_emitido.aviso;
    // Only once the batch is over: e-mail never delays nor changes issuing.
    if (opcoes->enviar_email && !enviar_emails_do_lote(empresa, config, lote_emitido.resultados, resumo))
        com_avisos = true;
    imprimir(resumo);
    // The exit is 0 only when everything was issued, no warning stands (a failed e-mail counts)
    // and the batch gave no stop reason; otherwise it is 3.
    return contagem.tudo_emitido() && !com_avisos && lote_emitido.parada.empty() ? 0 : LINHAS_NAO_EMITIDAS;
}

int conferir(Argumentos args)
{
    const auto opcoes = ler_opcoes(args, false);
    if (!opcoes) {
        std::cerr << "Uso: lumeva-cli conferir [--empresa ID | --todas]\n";
        return 2;
    }
    if (opcoes->todas)
        return conferir_todas();
    const auto empresa = empresa_pedida(opcoes->empresa);
    // A single-company check prints each message to standard output as it comes and returns 0 once
    // verificar_incertas returns.
    lote::verificar_incertas(empresa, config_empresa::carregar(empresa), {}, [](const std::string& texto) {
        std::cout << texto << "\n" << std::flush;
    });
    return 0;
}

int instalar_certificado(Argumentos args)
{
    if (args.size() != 2) {
        std::cerr << "Uso: lumeva-cli instalar-certificado EMPRESA_ID ARQUIVO  (senha pela entrada padrão)\n";
        return 2;
    }
    // Both arguments are required: the first names the company through empresa_cadastrada, the
    // second is the certificate file.
    const auto empresa = config_empresa::empresa_cadastrada(args[0]);
    auto config = config_empresa::carregar(empresa);
    // The password comes from standard input. Only the holder, CNPJ and expiry flag are printed.
    const auto info = config_empresa::instalar_certificado(utils::caminho_utf8(args[1]), ler_senha(), config, empresa);
    std::cout << json{{"titular", info.titular}, {"cnpj", info.cnpj}, {"vencido", info.vencido}}.dump(
                     -1, ' ', false, json::error_handler_t::replace)
              << "\n";
    return 0;
}

} // namespace lumeva::cli
