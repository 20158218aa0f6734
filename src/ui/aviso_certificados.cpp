#include "aviso_certificados.hpp"

#include "caixas.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "batch/todas.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <chrono>

namespace lumeva::app {

namespace {

bool urgente(const std::vector<todas::CertificadoDaEmpresa>& em_alerta)
{
    return std::any_of(em_alerta.begin(), em_alerta.end(), [](const todas::CertificadoDaEmpresa& certificado) {
        return certificado.validade.situacao == todas::SituacaoCertificado::vencido ||
               certificado.validade.dias < todas::DIAS_URGENTE_CERTIFICADO;
    });
}

// "…: BELEZA PURA SALÃO (venceu), AUTO ESCOLA VOLANTE (11 dias) e mais 7. ", soonest first.
QString resumo_de(const std::vector<todas::CertificadoDaEmpresa>& em_alerta)
{
    constexpr std::size_t NOMEADOS = 3;
    QStringList nomes;
    for (std::size_t i = 0; i < em_alerta.size() && i < NOMEADOS; ++i) {
        const auto& certificado = em_alerta[i];
        const QString nome = qtexto(certificado.razao_social.empty() ? certificado.id : certificado.razao_social);
        const auto& validade = certificado.validade;
        const QString quando = validade.situacao == todas::SituacaoCertificado::vencido
                                   ? QStringLiteral("venceu")
                                   : validade.dias == 0 ? QStringLiteral("vence hoje")
                                                        : QStringLiteral("%1 dia(s)").arg(validade.dias);
        nomes << QStringLiteral("%1 (%2)").arg(nome, quando);
    }
    QString texto = QStringLiteral("Certificados digitais vencidos ou perto de vencer: %1").arg(nomes.join(QStringLiteral(", ")));
    if (em_alerta.size() > NOMEADOS)
        texto += QStringLiteral(" e mais %1").arg(em_alerta.size() - NOMEADOS);
    return texto + QLatin1Char('.');
}

} // namespace

AvisoCertificados::AvisoCertificados(Trabalhos& trabalhos, QWidget* parent) : QFrame(parent), trabalhos_(trabalhos)
{
    setObjectName(QStringLiteral("aviso_certificados"));
    texto = new QLabel;
    texto->setWordWrap(true);
    texto->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btn_ver_lista = new QPushButton(QStringLiteral("Ver lista"));
    connect(btn_ver_lista, &QPushButton::clicked, this, [this] { informar(this, lista_); });
    btn_fechar = new QPushButton(QStringLiteral("Fechar aviso"));
    connect(btn_fechar, &QPushButton::clicked, this, &QWidget::hide);

    auto* linha = new QHBoxLayout(this);
    linha->setContentsMargins(14, 4, 14, 4);
    linha->addWidget(texto, 1);
    linha->addWidget(btn_ver_lista);
    linha->addWidget(btn_fechar);
    setVisible(false);
}

AvisoCertificados::~AvisoCertificados()
{
    if (leitura_.valid())
        leitura_.wait_for(std::chrono::seconds(10));
}

void AvisoCertificados::verificar()
{
    if (verificando_)
        return;
    verificando_ = true;
    auto terminou = std::make_shared<std::promise<void>>();
    leitura_ = terminou->get_future();
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), terminou] {
        QString resumo, lista;
        bool grave = false;
        try {
            const auto agora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
            const auto em_alerta = todas::certificados_em_alerta(todas::certificados_das_empresas(agora));
            if (!em_alerta.empty()) {
                resumo = resumo_de(em_alerta);
                lista = qtexto(todas::aviso_de_certificados(em_alerta));
                grave = urgente(em_alerta);
            }
        } catch (...) {
            // A registry that cannot be listed is said by the panel and the selector; no notice here.
        }
        posta([this, resumo, lista, grave] {
            verificando_ = false;
            if (!resumo.isEmpty())
                mostrar(resumo, lista, grave);
        });
        terminou->set_value();
    });
}

void AvisoCertificados::mostrar(const QString& resumo, const QString& lista, bool grave)
{
    texto->setText(resumo);
    lista_ = lista;
    const char* borda = grave ? COR_ERRO : "#D35400";
    const char* fundo = grave ? "#F8D7DA" : "#FDEBD0";
    setStyleSheet(QStringLiteral("#aviso_certificados { background: %1; border: 1px solid %2; }")
                      .arg(QString::fromLatin1(fundo), QString::fromLatin1(borda)));
    setVisible(true);
}

} // namespace lumeva::app
