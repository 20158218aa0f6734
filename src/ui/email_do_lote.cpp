#include "email_do_lote.hpp"

#include "fila_acoes.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "email/email.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace lumeva::app {

EmailDoLote::EmailDoLote(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent)
    : QWidget(parent), sessao_(sessao), trabalhos_(trabalhos)
{
    marcar = new QCheckBox(QStringLiteral("Enviar por e-mail aos tomadores"));
    marcar->setObjectName(QStringLiteral("enviar_email_lote"));
    status = new QLabel;
    status->setWordWrap(true);
    barra = new QProgressBar;
    barra->setFixedWidth(160);
    barra->setTextVisible(false);
    barra->setVisible(false);
    auto* linha = new QHBoxLayout(this);
    linha->setContentsMargins(0, 6, 0, 0);
    linha->addWidget(marcar);
    linha->addSpacing(12);
    linha->addWidget(status, 1);
    linha->addWidget(barra);

    connect(&sessao_, &SessaoEmpresa::empresa_trocada, this, [this] {
        status->clear();
        _seguir_cadastro();
    });
    connect(&sessao_, &SessaoEmpresa::cadastro_salvo, this, [this] { _seguir_cadastro(); });
    _seguir_cadastro();
}

// The box starts as the company's setting says; after a change of the setting, too.
void EmailDoLote::_seguir_cadastro()
{
    marcar->setChecked(email::configuracao_da_empresa(sessao_.cadastro()).enviar_apos_lote);
}

bool EmailDoLote::pedido() const
{
    return marcar->isChecked();
}

void EmailDoLote::enviar(std::vector<lote::ResultadoNota> resultados)
{
    enviando_ = true;
    barra->setValue(0);
    barra->setVisible(true);
    status->setStyleSheet(folha_cor_texto(COR_NEUTRA));
    status->setText(QStringLiteral("Preparando os e-mails..."));
    const bool producao = sessao_.em_producao();
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), empresa = sessao_.empresa(),
                                 config = sessao_.cadastro(), resultados = std::move(resultados), producao] {
        try {
            const auto fila = email::enfileirar(empresa, resultados, producao);
            email::OpcoesEnvio opcoes;
            opcoes.a_cada = [this, posta](std::size_t i, std::size_t total, const email::ResultadoEmail&) {
                posta([this, i, total] { _avancou(i + 1, total); });
            };
            std::size_t enviados = 0;
            for (const auto& r : email::enviar(empresa, config, fila.pedidos, opcoes))
                enviados += r.situacao == email::estado::ENVIADO;
            posta([this, enviados, nao = fila.pedidos.size() - enviados, sem = fila.sem_endereco] {
                _terminou(enviados, nao, sem);
            });
        } catch (...) {
            posta([this, texto = texto_falha_atual()] { _falhou(qtexto(texto)); });
        }
    });
}

void EmailDoLote::_avancou(std::size_t feitos, std::size_t total)
{
    barra->setMaximum(static_cast<int>(std::max<std::size_t>(total, 1)));
    barra->setValue(static_cast<int>(feitos));
    status->setText(QStringLiteral("Enviando e-mails: %1 de %2...").arg(feitos).arg(total));
}

void EmailDoLote::_terminou(std::size_t enviados, std::size_t nao_enviados, std::size_t sem_endereco)
{
    enviando_ = false;
    barra->setVisible(false);
    QString resumo;
    if (nao_enviados == 0) {
        resumo = QStringLiteral("E-mails enviados: %1").arg(enviados);
        status->setStyleSheet(folha_cor_texto(COR_SUCESSO));
    } else {
        resumo = nao_enviados == 1 ? QStringLiteral("1 e-mail não foi enviado — ver Histórico")
                                   : QStringLiteral("%1 e-mails não foram enviados — ver Histórico").arg(nao_enviados);
        status->setStyleSheet(folha_cor_texto(COR_ERRO));
    }
    if (sem_endereco > 0)
        resumo += QStringLiteral(" (%1 sem e-mail do tomador)").arg(sem_endereco);
    status->setText(resumo);
    sessao_.avisar_historico_mudou();
    emit concluido(resumo);
}

void EmailDoLote::_falhou(const QString& texto)
{
    enviando_ = false;
    barra->setVisible(false);
    status->setStyleSheet(folha_cor_texto(COR_ERRO));
    status->setText(QStringLiteral("Os e-mails não foram enviados — ver Histórico: ") + texto);
    sessao_.avisar_historico_mudou();
    emit concluido(status->text());
}

} // namespace lumeva::app
