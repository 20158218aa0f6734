#include "caixas.hpp"

#include "trabalhos.hpp"
#include "visual.hpp"

#include "foundation/utils.hpp"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace lumeva::app {

namespace {

const QString PASTA_INEXISTENTE = QStringLiteral("A pasta ainda não existe (é criada ao salvar o cadastro).");

QString titulo()
{
    return QString::fromUtf8(TITULO);
}

} // namespace

void informar(QWidget* pai, const QString& texto)
{
    caixa(pai, titulo(), QMessageBox::Information, texto, QMessageBox::Ok);
}

void avisar(QWidget* pai, const QString& texto)
{
    caixa(pai, titulo(), QMessageBox::Warning, texto, QMessageBox::Ok);
}

void mostrar_erro(QWidget* pai, const QString& texto)
{
    caixa(pai, titulo(), QMessageBox::Critical, texto, QMessageBox::Ok);
}

bool recusar_se_somente_leitura(QWidget* pai, const Trabalhos& trabalhos)
{
    if (trabalhos.somente_leitura().isEmpty())
        return false;
    avisar(pai, trabalhos.somente_leitura());
    return true;
}

bool perguntar(QWidget* pai, const QString& texto)
{
    return caixa(pai, titulo(), QMessageBox::Question, texto, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

bool perguntar_grave(QWidget* pai, const QString& texto)
{
    return caixa(pai, titulo(), QMessageBox::Warning, texto, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void abrir_pasta(QWidget* pai, const std::filesystem::path& pasta)
{
    std::error_code erro;
    if (!pasta.empty() && std::filesystem::is_directory(pasta, erro)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(qtexto(utils::texto_utf8(pasta))));
        return;
    }
    informar(pai, PASTA_INEXISTENTE);
}

} // namespace lumeva::app
