// Issuing the ready rows of the batch tab on a worker, each row's colour
// following the issuer's progress, the summary and the stop request.

#include "aba_lote.hpp"

#include "caixas.hpp"
#include "email_do_lote.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "batch/lote.hpp"
#include "foundation/utils.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>

#include <algorithm>
#include <map>

namespace lumeva::app {

namespace {

// The same row of the sheet as read before: nothing was corrected in it.
bool mesma_linha(nfse_motor::Nota relida, nfse_motor::Nota antes)
{
    for (auto* nota : {&relida, &antes}) {
        nota->erase("situacao");
        nota->erase("texto");
    }
    return relida == antes;
}

bool situacao_ok(const nfse_motor::Nota& nota)
{
    const auto situacao = nota.find("situacao");
    return situacao != nota.end() && situacao->is_string() && situacao->get<std::string>() == "ok";
}

// The parts of the summary, in their order; the optional ones only when not
// zero.
QStringList partes_do_resumo(const std::vector<std::string>& situacoes)
{
    std::map<std::string, int> contagem;
    for (const auto& situacao : situacoes)
        ++contagem[situacao];
    QStringList partes{QStringLiteral("Emitidas: %1").arg(contagem["emitida"] + contagem["conferir"]),
                       QStringLiteral("Rejeitadas: %1").arg(contagem["rejeitada"])};
    if (contagem["conferir"] > 0)
        partes << QStringLiteral("CONFERIR (retenção/valor líquido diferente do "
                                 "esperado): %1 — veja as linhas em "
                                 "laranja")
                      .arg(contagem["conferir"]);
    if (contagem["incerta"] > 0)
        partes
            << QStringLiteral("Resultado incerto: %1 (veja o Histórico → Verificar incertas)").arg(contagem["incerta"]);
    if (contagem["pulada"] > 0)
        partes << QStringLiteral("Não enviadas (parado): %1").arg(contagem["pulada"]);
    return partes;
}

// The panel tells a sheet changed since its last batch by what this batch read.
void registrar_lote_lido(const utils::Empresa& empresa, const todas::ImpressaoPlanilha& impressao)
{
    try {
        todas::registrar_lote_da_planilha(empresa, impressao);
    } catch (const std::exception&) {
        // Only that mark is lost; the notes are issued and recorded.
    }
}

} // namespace

void AbaLote::_emitir()
{
    if (trabalhos_.ocupado()) {
        avisar(this, QStringLiteral("Espere terminar o que está em andamento."));
        return;
    }
    std::vector<std::size_t> posicoes;
    for (std::size_t i = 0; i < notas.size(); ++i)
        if (situacao_ok(notas[i]))
            posicoes.push_back(i);
    _emitir_linhas(std::move(posicoes));
}

void AbaLote::_emitir_linhas(std::vector<std::size_t> posicoes)
{
    std::vector<nfse_motor::Nota> prontas;
    utils::Centavos total;
    for (const std::size_t i : posicoes) {
        prontas.push_back(notas[i]);
        total += lote::valores_da_nota(notas[i]).valor;
    }
    if (prontas.empty() || recusar_se_somente_leitura(this, trabalhos_))
        return;

    const int n = static_cast<int>(prontas.size());
    const QString soma = qtexto(utils::formatar_moeda(total));
    const bool confirmado =
        utils::verdadeiro(sessao_.cadastro(), "producao")
            ? perguntar_grave(this, QStringLiteral("ATENÇÃO: PRODUÇÃO\n\nVão ser emitidas %1 "
                                              "NOTA(S) FISCAL(IS) REAL(IS), "
                                              "total %2.\n\nConfirma a emissão?")
                                   .arg(n)
                                   .arg(soma))
            : perguntar(this, QStringLiteral("Emitir %1 nota(s) de TESTE (homologação), total %2?").arg(n).arg(soma));
    if (!confirmado)
        return;

    posicoes_lote_ = std::move(posicoes);
    const bool repetir = permitir_repetidas && permitir_repetidas->isChecked();
    ocupado(true, QStringLiteral("Emitindo..."), true);
    andamento_.emplace(posicoes_lote_.size());
    _mostrar_andamento();
    // The worker issues with its own copy of the record (the issuer advances and
    // saves its DPS counter); the window takes it back when the worker is done,
    // also after a failure, which may come after numbers were spent.
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), deve_parar = trabalhos_.deve_parar(), prontas = std::move(prontas), registro = sessao_.cadastro(), empresa = sessao_.empresa(), repetir, planilha = planilha_lida_, impressao = impressao_lida_]() mutable {
        try {
            lote::OpcoesLote como;
            como.avisar = [this, posta](std::size_t indice, const std::string& situacao, const std::string& texto) {
                posta([this, indice, situacao, texto] { _nota_avisada(indice, situacao, texto); });
            };
            // Each issued row's amounts, with the ISS the national system computed, feed the totals.
            como.ao_concluir = [this, posta](std::size_t indice, const lote::ResultadoNota& resultado) {
                posta([this, indice, valores = resultado.valores] {
                    if (indice < posicoes_lote_.size() && posicoes_lote_[indice] < notas.size())
                        _mostrar_emitida(posicoes_lote_[indice], valores);
                });
            };
            como.deve_parar = deve_parar;
            como.permitir_repetidas = repetir;
            const auto lote = lote::emitir_lote(empresa, prontas, registro, como);
            if (impressao && todas::e_a_planilha_da_empresa(planilha, registro))
                registrar_lote_lido(empresa, *impressao);
            std::vector<std::string> situacoes;
            for (const auto& resultado : lote.resultados)
                situacoes.push_back(resultado.situacao);
            // A batch stopped by an outage says why with the same sentence as the CLI.
            const std::string aviso = lote.parada.empty() || lote.aviso.empty() ? lote.parada + lote.aviso
                                                                                : lote.parada + "\n\n" + lote.aviso;
            posta([this, registro, pasta = lote.pasta, situacoes, aviso, resultados = lote.resultados] {
                sessao_.adotar(registro);
                // E-mails go on their own worker once issuing is over.
                if (email_lote && email_lote->pedido())
                    email_lote->enviar(resultados);
                _lote_concluido(pasta, situacoes, aviso);
            });
        } catch (...) {
            posta([this, registro, texto = texto_falha_atual()] {
                sessao_.adotar(registro);
                falha(qtexto(texto));
            });
        }
    });
}

void AbaLote::_nota_avisada(std::size_t indice, const std::string& situacao, const std::string& texto)
{
    if (indice >= posicoes_lote_.size() || posicoes_lote_[indice] >= notas.size())
        return;
    const auto posicao = posicoes_lote_[indice];
    notas[posicao]["situacao"] = situacao;
    notas[posicao]["texto"] = texto;
    if (auto* arvore = tabela.data()) {
        if (auto* item = arvore->topLevelItem(static_cast<int>(posicao))) {
            const auto cor = cor_situacao(situacao);
            for (int coluna = 0; coluna < arvore->columnCount(); ++coluna)
                item->setBackground(coluna, cor ? QBrush(*cor) : QBrush());
            item->setText(arvore->columnCount() - 1, qtexto(texto));
            arvore->scrollToItem(item);
        }
    }
    if (situacao != "enviando" && andamento_) {
        andamento_->concluida();
        _mostrar_andamento();
    }
    _mostrar_totais(); // the row being sent is no longer a ready one
}

void AbaLote::_mostrar_andamento()
{
    if (!andamento_ || !barra_progresso)
        return;
    barra_progresso->setMaximum(std::max<int>(static_cast<int>(andamento_->total()), 1));
    barra_progresso->setValue(static_cast<int>(andamento_->feitas()));
    barra_progresso->setFormat(qtexto(andamento_->texto()));
    barra_progresso->setTextVisible(true);
}

void AbaLote::_lote_concluido(const std::filesystem::path& pasta, const std::vector<std::string>& situacoes,
                          const std::string& aviso)
{
    sessao_.definir_ultima_pasta(pasta);
    ocupado(false);
    // Rows not sent (a repeat of a row now issued) are situated against the history as it is now.
    recalcular_situacoes();

    const QStringList partes = partes_do_resumo(situacoes);
    if (!aviso.empty()) {
        // The notes went out: the missing workbook is a warning, not a failure.
        if (status_lote)
            status_lote->setText(QStringLiteral("Lote concluído — ") + partes.join(QStringLiteral(" | ")) +
                                 QStringLiteral(" — ") + qtexto(aviso));
        avisar(this, QStringLiteral("Lote concluído.\n\n") + partes.join(QLatin1Char('\n')) + QStringLiteral("\n\n") +
                qtexto(aviso));
        return;
    }
    if (status_lote)
        status_lote->setText(QStringLiteral("Lote concluído — ") + partes.join(QStringLiteral(" | ")));
    if (perguntar(this, QStringLiteral("Lote concluído.\n\n") + partes.join(QLatin1Char('\n')) +
                   QStringLiteral("\n\nXML, PDF e o relatório (.xlsx) foram "
                                  "salvos. Abrir a pasta agora?")))
        abrir_pasta(this, pasta);
}

// ---------------------------------------------------------------- sending again what was not issued

void AbaLote::_emitir_pendentes()
{
    if (trabalhos_.ocupado()) {
        avisar(this, QStringLiteral("Espere terminar o que está em andamento."));
        return;
    }
    const bool com_rejeitadas = std::any_of(notas.begin(), notas.end(), [](const nfse_motor::Nota& nota) {
        return utils::texto_de(nota, "situacao") == "rejeitada";
    });
    if (!com_rejeitadas || planilha_lida_.empty()) {
        _reemitir({});
        return;
    }
    // A rejected row goes again only once corrected: the sheet is read again to see.
    ocupado(true, QStringLiteral("Lendo a planilha de novo para ver as linhas corrigidas..."));
    _ler_planilha(planilha_lida_, [this](std::vector<nfse_motor::Nota> relidas, int) {
        ocupado(false);
        _reemitir(relidas);
    });
}

void AbaLote::_reemitir(const std::vector<nfse_motor::Nota>& relidas)
{
    std::map<std::string, const nfse_motor::Nota*> por_linha;
    for (const auto& nota : relidas)
        por_linha.emplace(utils::texto_de(nota, "linha"), &nota);

    std::vector<std::size_t> escolhidas;
    for (std::size_t i = 0; i < notas.size(); ++i) {
        const auto situacao = utils::texto_de(notas[i], "situacao");
        if (situacao == "pulada" || situacao == "incerta") {
            // Not sent, or sent without an answer: the same note (an uncertain one under its own DPS).
            escolhidas.push_back(i);
        } else if (situacao == "rejeitada") {
            const auto relida = por_linha.find(utils::texto_de(notas[i], "linha"));
            if (relida == por_linha.end() || mesma_linha(*relida->second, notas[i]))
                continue; // unchanged in the sheet: it would be refused again
            notas[i] = *relida->second;
            escolhidas.push_back(i);
        }
    }
    // Situated afresh against the history: what was issued meanwhile is not sent.
    for (const std::size_t i : escolhidas) {
        notas[i].erase("situacao");
        notas[i].erase("texto");
    }
    recalcular_situacoes();
    std::vector<std::size_t> prontas;
    for (const std::size_t i : escolhidas)
        if (situacao_ok(notas[i]))
            prontas.push_back(i);
    if (prontas.empty()) {
        informar(this, QStringLiteral("Nenhuma linha pendente para emitir de novo. As rejeitadas só vão de novo depois "
                                      "de corrigidas na planilha: corrija, salve a planilha e clique outra vez."));
        return;
    }
    _emitir_linhas(std::move(prontas));
}

void AbaLote::_pedir_parada()
{
    trabalhos_.pedir_parada();
    if (btn_parar)
        btn_parar->setEnabled(false);
    if (status_lote)
        status_lote->setText(QStringLiteral("Parando depois da nota atual..."));
}

} // namespace lumeva::app
