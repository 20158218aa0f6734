// The panel's actions over every company at once: issuing every ready sheet
// (read again, with the real lookups, before the question), and settling every
// company's uncertain notes. One job each, in the runner's busy mode, with one
// stop button and one summary at the end.

#include "aba_painel.hpp"

#include "caixas.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "foundation/servicos.hpp"
#include "foundation/utils.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <numeric>

namespace lumeva::app {

namespace {

// This message is shown when the fresh reading in _confirmar_todas finds no ready sheet, even if
// the panel's older rows showed some.
const QString NENHUMA_PRONTA = QStringLiteral(
    "Nenhuma empresa tem notas prontas para emitir: as planilhas estão sem notas novas, com erros ou já emitidas.");
const QString NENHUMA_INCERTA_EM_NENHUMA =
    QStringLiteral("Nenhuma empresa tem nota com resultado incerto para conferir.");

QString moeda(utils::Centavos valor)
{
    return qtexto(utils::formatar_moeda(valor));
}

bool pronta(const todas::PlanilhaEmpresa& planilha)
{
    return planilha.estado == todas::Estado::prontas;
}

// emitidas adds the notes awaiting a check, so emitidas 4 with conferir 1 reads "emitidas 5 (1 a
// conferir)". The "não enviadas" part appears only when some notes were skipped.
QString linha_da_contagem(const lote::ContagemLote& contagem)
{
    QString texto = QStringLiteral("emitidas %1").arg(contagem.emitidas + contagem.conferir);
    if (contagem.conferir > 0)
        texto += QStringLiteral(" (%1 a conferir)").arg(contagem.conferir);
    texto += QStringLiteral(", duplicadas %1, inválidas %2, rejeitadas %3, incertas %4")
                 .arg(contagem.duplicadas)
                 .arg(contagem.invalidas)
                 .arg(contagem.rejeitadas)
                 .arg(contagem.incertas);
    if (contagem.puladas > 0)
        texto += QStringLiteral(", não enviadas %1").arg(contagem.puladas);
    return texto;
}

} // namespace

// Only ready sheets are listed and counted. A company without razão social is shown by its id. For
// example, two ready sheets of 3 and 2 notes give "2 empresa(s)" and "Total: 5 nota(s)". producao
// becomes true if any listed sheet is in production, and that adds the warning at the end.
QString pergunta_emitir_todas(const std::vector<todas::PlanilhaEmpresa>& planilhas)
{
    QStringList linhas;
    int notas = 0;
    utils::Centavos total;
    bool producao = false;
    for (const auto& planilha : planilhas) {
        if (!pronta(planilha))
            continue;
        const int quantas = planilha.quantas_prontas();
        notas += quantas;
        total += planilha.total_prontas();
        producao = producao || planilha.producao();
        // Short lines: a message box wraps long ones into a list hard to read.
        linhas << QStringLiteral("  • %1: %2 nota(s), %3 — %4")
                      .arg(qtexto(planilha.razao_social().empty() ? planilha.empresa.id : planilha.razao_social()))
                      .arg(quantas)
                      .arg(moeda(planilha.total_prontas()))
                      .arg(planilha.producao() ? QStringLiteral("PRODUÇÃO") : QStringLiteral("homologação"));
    }
    QString texto = QStringLiteral("Emitir as notas prontas de %1 empresa(s)?\n\n%2\n\nTotal: %3 nota(s), %4.")
                        .arg(linhas.size())
                        .arg(linhas.join(QLatin1Char('\n')))
                        .arg(notas)
                        .arg(moeda(total));
    if (producao)
        texto += QStringLiteral("\n\nATENÇÃO: as empresas em PRODUÇÃO emitem NOTAS FISCAIS REAIS, com valor fiscal.");
    return texto;
}

QString resumo_de_todas(const todas::ResultadoTodas& resultado)
{
    // The heading depends on whether the run was stopped. The empty string leaves a blank line
    // under it.
    QStringList linhas{resultado.parado ? QStringLiteral("Emissão parada: as notas que faltavam não foram enviadas.")
                                        : QStringLiteral("Emissão de todas as prontas concluída."),
                       QString()};
    for (const auto& empresa : resultado.empresas) {
        // Companies that were not ready took no part in the run and are left out of the summary.
        if (empresa.estado != todas::Estado::prontas)
            continue;
        linhas << QStringLiteral("• %1: %2")
                      .arg(qtexto(empresa.razao_social.empty() ? empresa.empresa.id : empresa.razao_social),
                           linha_da_contagem(empresa.contagem));
        // A company's own error is shown first. Only when there is none does the batch's stop
        // reason, if any, appear.
        if (!empresa.erro.empty())
            linhas << QStringLiteral("   %1").arg(qtexto(empresa.erro));
        else if (!empresa.lote.parada.empty())
            linhas << QStringLiteral("   %1").arg(qtexto(empresa.lote.parada));
    }
    // The total line comes from the run's own combined count, not from a sum made here.
    linhas << QString() << QStringLiteral("Total: %1").arg(linha_da_contagem(resultado.total));
    if (resultado.total.incertas > 0)
        linhas << QStringLiteral("As incertas se resolvem com \"Conferir incertas de todas\".");
    return linhas.join(QLatin1Char('\n'));
}

void AbaPainel::_mostrar_progresso(const QString& texto, bool com_parar)
{
    // With com_parar false the stop button stays disabled, as during the first reading of the
    // sheets.
    texto_progresso->setText(texto);
    btn_parar->setEnabled(com_parar);
    texto_progresso->parentWidget()->setVisible(true);
}

void AbaPainel::_esconder_progresso()
{
    btn_parar->setEnabled(false);
    texto_progresso->parentWidget()->setVisible(false);
}

void AbaPainel::_parar()
{
    // This only asks the runner to stop, and the run's own end still arrives. Disabling the button
    // also freezes the text, because _andamento and the conferir callback update it only while the
    // button is enabled.
    trabalhos_.pedir_parada();
    btn_parar->setEnabled(false);
    texto_progresso->setText(QStringLiteral("Parando depois da nota atual..."));
}

void AbaPainel::_emitir_todas()
{
    // Nothing starts while another job runs, or when recusar_se_somente_leitura returns true.
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    if (recusar_se_somente_leitura(this, trabalhos_))
        return;
    // The sheets are read again, now with the takers' lookups: the question
    // names what will really be sent.
    trabalhos_.iniciar(Modo::todas, [this, posta = trabalhos_.correio(this)] {
        try {
            auto planilhas = todas::ler_planilhas(todas::empresas_cadastradas(),
                                                  planilha::consultas_publicas(utils::servicos()));
            posta([this, planilhas = std::move(planilhas)]() mutable { _confirmar_todas(std::move(planilhas)); });
        } catch (...) {
            posta([this, texto = qtexto(texto_falha_atual())] {
                trabalhos_.terminar();
                _esconder_progresso();
                mostrar_erro(this, texto);
            });
        }
    });
    barra_progresso->setRange(0, 0); // no steps to count while reading
    _mostrar_progresso(QStringLiteral("Lendo as planilhas de todas as empresas..."), false);
}

void AbaPainel::_confirmar_todas(std::vector<todas::PlanilhaEmpresa> planilhas)
{
    // Sheets that are not ready are dropped, and the ready ones are moved out of planilhas.
    std::vector<todas::PlanilhaEmpresa> prontas;
    for (auto& planilha : planilhas)
        if (pronta(planilha))
            prontas.push_back(std::move(planilha));
    if (prontas.empty()) {
        trabalhos_.terminar();
        _esconder_progresso();
        informar(this, NENHUMA_PRONTA);
        return;
    }
    const bool producao =
        std::any_of(prontas.begin(), prontas.end(), [](const auto& planilha) { return planilha.producao(); });
    const QString pergunta = pergunta_emitir_todas(prontas);
    // Sheets in production get perguntar_grave instead of perguntar. Declining ends the busy mode
    // without issuing anything.
    if (!(producao ? perguntar_grave(this, pergunta) : perguntar(this, pergunta))) {
        trabalhos_.terminar();
        _esconder_progresso();
        return;
    }

    // Where each company's notes start in the whole run, for one progress bar.
    inicio_das_empresas_.assign(1, 0);
    for (const auto& planilha : prontas)
        inicio_das_empresas_.push_back(inicio_das_empresas_.back() +
                                       static_cast<std::size_t>(planilha.quantas_prontas()));
    barra_progresso->setRange(0, static_cast<int>(inicio_das_empresas_.back()));
    barra_progresso->setValue(0);
    _mostrar_progresso(QStringLiteral("Emitindo..."), true);

    // The ready sheets are moved into the task, and the stop check is the one taken from
    // trabalhos_.deve_parar().
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), deve_parar = trabalhos_.deve_parar(),
                                 prontas = std::move(prontas)] {
        todas::OpcoesTodas opcoes;
        opcoes.deve_parar = deve_parar;
        // Each progress report is posted back to _andamento, so the widgets are not touched from
        // the worker.
        opcoes.avisar = [posta, this](const todas::Andamento& andamento) {
            posta([this, andamento] { _andamento(andamento); });
        };
        try {
            auto resultado = todas::emitir_todas(prontas, opcoes);
            posta([this, resultado = std::move(resultado)] { _todas_concluidas(resultado); });
        } catch (...) {
            posta([this, texto = qtexto(texto_falha_atual())] {
                trabalhos_.terminar();
                _esconder_progresso();
                sessao_.avisar_historico_mudou(); // what was issued before the failure stays issued
                mostrar_erro(this, texto);
            });
        }
    });
}

void AbaPainel::_andamento(const todas::Andamento& andamento)
{
    QString texto = qtexto(todas::texto_andamento(andamento));
    if (!andamento.razao_social.empty())
        texto += QStringLiteral(" — ") + qtexto(andamento.razao_social);
    // After Parar the text "Parando depois da nota atual..." stays, because the button is then
    // disabled.
    if (btn_parar->isEnabled())
        texto_progresso->setText(texto);
    // The bound check skips any company index beyond the table. With {0, 3, 5}, note 1 of company
    // 1 sets 3 + 1 = 4 while ENVIANDO and 5 in any other state, so a settled note counts as done.
    if (andamento.empresa + 1 < inicio_das_empresas_.size()) {
        const bool final = andamento.situacao != lote::situacao::ENVIANDO;
        barra_progresso->setValue(
            static_cast<int>(inicio_das_empresas_[andamento.empresa] + andamento.nota + (final ? 1 : 0)));
    }
}

void AbaPainel::_todas_concluidas(const todas::ResultadoTodas& resultado)
{
    trabalhos_.terminar();
    _esconder_progresso();
    // This window's company may have issued: its DPS counter and layout come back from its file.
    const auto& ativa = sessao_.empresa();
    // The window's company is reloaded from its file only if it took part in the run.
    if (std::any_of(resultado.empresas.begin(), resultado.empresas.end(),
                    [&](const todas::ResumoEmpresa& empresa) { return empresa.empresa.id == ativa.id; })) {
        try {
            sessao_.adotar(config_empresa::carregar(ativa));
        } catch (...) {
            // The next save or batch reads the file again.
        }
    }
    sessao_.avisar_historico_mudou();
    // The summary is informational only when the run was not stopped and every ready company
    // issued everything. Otherwise it is a warning. Companies that were not ready do not count
    // against it.
    const bool tudo = !resultado.parado &&
                      std::all_of(resultado.empresas.begin(), resultado.empresas.end(), [](const auto& empresa) {
                          return empresa.estado != todas::Estado::prontas || empresa.tudo_emitido();
                      });
    (tudo ? informar : avisar)(this, resumo_de_todas(resultado));
}

void AbaPainel::_conferir_todas()
{
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    if (recusar_se_somente_leitura(this, trabalhos_))
        return;
    // This uses the same busy mode as issuing. The stop button is enabled from the start, and with
    // no count to show, the bar stays indeterminate.
    trabalhos_.iniciar(Modo::todas, [this, posta = trabalhos_.correio(this), deve_parar = trabalhos_.deve_parar()] {
        try {
            auto conferidas = todas::conferir_todas(
                todas::empresas_cadastradas(), {},
                [posta, this](const todas::ConferenciaEmpresa& empresa, const std::string&) {
                    posta([this, nome = qtexto(empresa.razao_social.empty() ? empresa.empresa.id
                                                                             : empresa.razao_social)] {
                        if (btn_parar->isEnabled())
                            texto_progresso->setText(QStringLiteral("Conferindo as incertas de %1...").arg(nome));
                    });
                },
                deve_parar);
            posta([this, conferidas = std::move(conferidas)] { _conferencia_concluida(conferidas); });
        } catch (...) {
            posta([this, texto = qtexto(texto_falha_atual())] {
                trabalhos_.terminar();
                _esconder_progresso();
                sessao_.avisar_historico_mudou();
                mostrar_erro(this, texto);
            });
        }
    });
    barra_progresso->setRange(0, 0);
    _mostrar_progresso(QStringLiteral("Conferindo as notas incertas de todas as empresas..."), true);
}

void AbaPainel::_conferencia_concluida(const std::vector<todas::ConferenciaEmpresa>& conferidas)
{
    trabalhos_.terminar();
    _esconder_progresso();
    // History is announced as changed even when nothing was uncertain, and before any message box
    // opens.
    sessao_.avisar_historico_mudou();
    // An empty result means no company had uncertain notes.
    if (conferidas.empty()) {
        informar(this, NENHUMA_INCERTA_EM_NENHUMA);
        return;
    }
    QStringList linhas;
    bool falhou = false;
    for (const auto& empresa : conferidas) {
        linhas << qtexto(empresa.razao_social.empty() ? empresa.empresa.id : empresa.razao_social) + QLatin1Char(':');
        for (const auto& texto : empresa.textos)
            linhas << QStringLiteral("   ") + qtexto(texto);
        if (!empresa.erro.empty())
            linhas << QStringLiteral("   Não consegui conferir agora: ") + qtexto(empresa.erro);
        // An error in any company turns the final box into a warning.
        falhou = falhou || !empresa.erro.empty();
    }
    (falhou ? avisar : informar)(this, linhas.join(QLatin1Char('\n')));
}

} // namespace lumeva::app
