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

struct Aviso {
    QString resumo; // empty: nothing to say
    QString lista;
    bool urgente = false;
};

Aviso aviso_dos_certificados()
{
    try {
        const auto agora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        const auto em_alerta = todas::certificados_em_alerta(todas::certificados_das_empresas(agora));
        if (em_alerta.empty())
            return {};
        return {resumo_de(em_alerta), qtexto(todas::aviso_de_certificados(em_alerta)), urgente(em_alerta)};
    } catch (...) {
        // A registry that cannot be listed is said by the panel and the selector; no notice here.
        return {};
    }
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

// The reading's future waits for it: nothing it posts afterwards is run.
AvisoCertificados::~AvisoCertificados() = default;

void AvisoCertificados::verificar()
{
    if (verificando_)
        return;
    verificando_ = true;
    // A thread of its own, not a job of the runner: nothing waits for it but the band's end.
    try {
        leitura_ = std::async(std::launch::async, [this, posta = trabalhos_.correio(this)] {
            const Aviso aviso = aviso_dos_certificados();
            posta([this, aviso] {
                verificando_ = false;
                if (!aviso.resumo.isEmpty())
                    mostrar(aviso.resumo, aviso.lista, aviso.urgente);
            });
        });
    } catch (...) {
        verificando_ = false; // no thread to be had: the start goes on without the notice
    }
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
