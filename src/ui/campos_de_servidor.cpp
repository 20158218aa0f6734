#include "campos_de_servidor.hpp"

#include "visual.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace lumeva::app {

QLineEdit* campo_de_linha(int caracteres)
{
    auto* campo = new QLineEdit;
    largura_em_caracteres(*campo, caracteres);
    return campo;
}

std::string texto_aparado(const QLineEdit& campo)
{
    return campo.text().trimmed().toStdString();
}

CampoCa adicionar_campo_ca(QFormLayout& formulario, QWidget& dialogo)
{
    CampoCa ca{campo_de_linha(32), new QPushButton(QStringLiteral("Escolher..."))};
    ca.arquivo->setPlaceholderText(QStringLiteral("(as do sistema)"));
    auto* linha = new QHBoxLayout;
    linha->setContentsMargins(0, 0, 0, 0);
    linha->addWidget(ca.arquivo);
    linha->addWidget(ca.escolher);
    linha->addStretch();
    formulario.addRow(QStringLiteral("Autoridade certificadora (&CA):"), linha);
    // A row of a layout has no buddy of its own: the mnemonic goes to the file field.
    if (auto* rotulo = qobject_cast<QLabel*>(formulario.labelForField(linha)))
        rotulo->setBuddy(ca.arquivo);
    QObject::connect(ca.escolher, &QPushButton::clicked, &dialogo, [&dialogo, campo = ca.arquivo] {
        const QString arquivo = QFileDialog::getOpenFileName(
            &dialogo, QStringLiteral("Autoridade certificadora do servidor"), campo->text(),
            QStringLiteral("Certificados (*.pem *.crt *.cer);;Todos (*)"));
        if (!arquivo.isEmpty())
            campo->setText(QDir::toNativeSeparators(arquivo));
    });
    return ca;
}

} // namespace lumeva::app
