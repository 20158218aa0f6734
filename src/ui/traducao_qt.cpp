/*
 * Installs Qt's own translation catalogue by trying each base name, then each candidate locale,
 * then each folder, and stops at the first catalogue that both loads and installs.
 */
#include "traducao_qt.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QList>
#include <QStringList>

namespace lumeva::app {

namespace {

QList<QLocale> idiomas(const QLocale& sistema)
{
    const QLocale brasil(QLocale::Portuguese, QLocale::Brazil);
    // Portugal's locale, for example, yields {pt_PT, pt_BR}, while an English system yields only
    // {pt_BR}.
    if (sistema.language() == QLocale::Portuguese && sistema != brasil)
        return {sistema, brasil};
    return {brasil};
}

QStringList pastas_de_traducao()
{
    QStringList pastas;
    // Without an application object there is no executable folder, so only Qt's folder is
    // searched.
    if (QCoreApplication::instance() != nullptr)
        pastas << QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    pastas << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return pastas;
}

} // namespace

std::unique_ptr<QTranslator> traduzir_qt(const QLocale& sistema)
{
    auto tradutor = std::make_unique<QTranslator>();
    // Debian ships "qtbase_"; windeployqt gathers what the program uses into "qt_".
    for (const QString& nome : {QStringLiteral("qtbase"), QStringLiteral("qt")}) {
        for (const QLocale& idioma : idiomas(sistema)) {
            for (const QString& pasta : pastas_de_traducao()) {
                if (tradutor->load(idioma, nome, QStringLiteral("_"), pasta) &&
                    QCoreApplication::installTranslator(tradutor.get()))
                    return tradutor;
            }
        }
    }
    // Reached when no combination loaded, and the unused translator is discarded.
    return nullptr;
}

} // namespace lumeva::app
