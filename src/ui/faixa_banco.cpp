/*
 * Shows or hides the red band that reports the office database server as unreachable. conferir
 * runs falha_do_banco on a worker through Trabalhos and hands the resulting sentence back through
 * the posting function from correio(this). _mostrar then records that sentence as Trabalhos'
 * read-only reason, shows the band, and arms a single-shot retry timer. The conferindo_ and
 * de_novo_ flags let only one check run at a time and collapse any requests made meanwhile into
 * one more check.
 */
#include "faixa_banco.hpp"

#include "fila_acoes.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "foundation/plataforma.hpp"
#include "store/armazem.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace lumeva::app {

namespace {

// The failure's sentence, empty when the data folder has no server or it answers.
QString falha_do_banco()
{
    // Any exception from either call, of any type, becomes the band's sentence.
    // sentenca_falha_atual must be called inside the catch so that the failure is still being
    // handled.
    try {
        // The connection is tested only when banco_do_escritorio() reports a server. Otherwise the
        // empty string means there is no failure.
        if (armazem::banco_do_escritorio())
            armazem::testar_conexao_atual();
        return {};
    } catch (...) {
        return qtexto(sentenca_falha_atual());
    }
}

} // namespace

bool pasta_ligada_a_banco()
{
    std::error_code erro;
    // The error_code overload keeps exists from throwing; if the stored file cannot be checked,
    // the folder counts as having no stored connection.
    return !utils::variavel_ambiente(armazem::VARIAVEL_BANCO.data()).empty() ||
           std::filesystem::exists(armazem::arquivo_banco(), erro);
}

FaixaBanco::FaixaBanco(Trabalhos& trabalhos, QWidget* parent) : QFrame(parent), trabalhos_(trabalhos)
{
    setObjectName(QStringLiteral("faixa_banco"));
    setStyleSheet(QStringLiteral("#faixa_banco { background: %1; } #faixa_banco QLabel { color: #FFFFFF; }")
                      .arg(QString::fromLatin1(COR_ERRO)));
    texto = new QLabel;
    texto->setWordWrap(true);
    texto->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btn_tentar = new QPushButton(QStringLiteral("Tentar agora"));
    connect(btn_tentar, &QPushButton::clicked, this, &FaixaBanco::conferir);

    auto* linha = new QHBoxLayout(this);
    linha->setContentsMargins(14, 5, 14, 5);
    linha->addWidget(texto, 1);
    linha->addWidget(btn_tentar);
    setVisible(false);

    nova_tentativa_.setSingleShot(true);
    nova_tentativa_.setInterval(INTERVALO_NOVA_TENTATIVA_MS);
    connect(&nova_tentativa_, &QTimer::timeout, this, &FaixaBanco::conferir);
}

bool FaixaBanco::fora_do_ar() const
{
    return !trabalhos_.somente_leitura().isEmpty();
}

void FaixaBanco::conferir()
{
    // A call made while a check is running is only remembered. When the running check ends, it
    // starts one more check, so several clicks lead to one extra check.
    if (conferindo_) {
        de_novo_ = true;
        return;
    }
    // A pending retry would repeat this same check, so it is cancelled first.
    nova_tentativa_.stop();
    // A folder without a server clears any read-only state and hides the band without using a
    // worker.
    if (!pasta_ligada_a_banco()) {
        _mostrar({});
        return;
    }
    conferindo_ = true;
    btn_tentar->setEnabled(false);
    // The worker only computes the sentence. The flag, button and band updates go to `posta`,
    // which is taken from correio(this) before the worker starts.
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this)] {
        const QString falha = falha_do_banco();
        posta([this, falha] {
            conferindo_ = false;
            btn_tentar->setEnabled(true);
            _mostrar(falha);
            if (de_novo_) {
                de_novo_ = false;
                conferir();
            }
        });
    });
}

void FaixaBanco::_mostrar(const QString& falha)
{
    // This is read before definir_somente_leitura clears the reason, so voltou is emitted only on
    // the change from away to answering.
    const bool estava_fora = fora_do_ar();
    if (falha.isEmpty()) {
        trabalhos_.definir_somente_leitura({});
        setVisible(false);
        if (estava_fora)
            emit voltou();
        return;
    }
    // The same sentence goes into the band and into Trabalhos' read-only reason. Each failure
    // restarts the 15000 ms single-shot timer, so checks repeat every 15 s while the server is
    // away.
    trabalhos_.definir_somente_leitura(SO_CONSULTA + QStringLiteral("\n\n") + falha);
    texto->setText(QStringLiteral("<b>%1</b><br>%2").arg(SO_CONSULTA.toHtmlEscaped(), falha.toHtmlEscaped()));
    setVisible(true);
    nova_tentativa_.start();
}

} // namespace lumeva::app
