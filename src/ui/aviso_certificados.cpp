#include "aviso_certificados.hpp"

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

} // namespace

AvisoCertificados::AvisoCertificados(Trabalhos& trabalhos, QWidget* parent) : QFrame(parent), trabalhos_(trabalhos)
{
    setObjectName(QStringLiteral("aviso_certificados"));
    texto = new QLabel;
    texto->setWordWrap(true);
    texto->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btn_fechar = new QPushButton(QStringLiteral("Fechar aviso"));
    connect(btn_fechar, &QPushButton::clicked, this, &QWidget::hide);

    auto* linha = new QHBoxLayout(this);
    linha->setContentsMargins(14, 6, 14, 6);
    linha->addWidget(texto, 1);
    linha->addWidget(btn_fechar, 0, Qt::AlignTop);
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
        QString aviso;
        bool grave = false;
        try {
            const auto agora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
            const auto em_alerta = todas::certificados_em_alerta(todas::certificados_das_empresas(agora));
            aviso = qtexto(todas::aviso_de_certificados(em_alerta));
            grave = urgente(em_alerta);
        } catch (...) {
            // A registry that cannot be listed is said by the panel and the selector; no notice here.
        }
        posta([this, aviso, grave] {
            verificando_ = false;
            if (!aviso.isEmpty())
                mostrar(aviso, grave);
        });
        terminou->set_value();
    });
}

void AvisoCertificados::mostrar(const QString& aviso, bool grave)
{
    texto->setText(aviso);
    const char* borda = grave ? COR_ERRO : "#D35400";
    const char* fundo = grave ? "#F8D7DA" : "#FDEBD0";
    setStyleSheet(QStringLiteral("#aviso_certificados { background: %1; border: 1px solid %2; }")
                      .arg(QString::fromLatin1(fundo), QString::fromLatin1(borda)));
    setVisible(true);
}

} // namespace lumeva::app
