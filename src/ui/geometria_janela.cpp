/*
 * Saves and restores the main window's geometry and its named splitters' states in a janela.ini
 * file in the user's configuration folder. The window's size is fitted to the screen's work area
 * with an estimated frame. When no saved geometry can be restored, the window is centred at the
 * initial size. Splitters are matched by object name, so an unnamed splitter is neither saved nor
 * restored.
 */
#include "geometria_janela.hpp"

#include "visual.hpp"

#include "foundation/plataforma.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QWidget>

#include <algorithm>
#include <exception>

namespace lumeva::app {

namespace {

// What a title bar and borders take around the window's contents, on the
// platforms we ship for, in device-independent pixels; the frame itself is
// known only once the window is on screen.
constexpr QSize MOLDURA{16, 40};

const QString CHAVE_GEOMETRIA = QStringLiteral("janela/geometria");
const QString GRUPO_DIVISORIAS = QStringLiteral("divisorias");

QString arquivo_configuracoes()
{
    return qtexto(utils::texto_utf8(utils::pasta_configuracao_usuario() / "janela.ini"));
}

QRect area_de_trabalho(const QWidget& janela)
{
    // The code falls back to the primary screen. With no screen at all, it uses an area just big
    // enough for the initial size plus its frame.
    const QScreen* tela = janela.screen() != nullptr ? janela.screen() : QGuiApplication::primaryScreen();
    return tela != nullptr ? tela->availableGeometry() : QRect(QPoint(0, 0), TAMANHO_INICIAL + MOLDURA);
}

void posicionar_pela_primeira_vez(QWidget& janela, const QRect& area)
{
    janela.resize(caber_na_area(TAMANHO_INICIAL, area));
    // The outer rectangle, frame included, is centred. The max calls keep the title bar from going
    // above or left of the area. Example: in a 1000x700 area at (0,0), the size becomes 984x660
    // and the window is placed at (0,0).
    QRect contorno(QPoint(0, 0), janela.size() + MOLDURA);
    contorno.moveCenter(area.center());
    janela.move(std::max(contorno.left(), area.left()), std::max(contorno.top(), area.top()));
}

} // namespace

QSize caber_na_area(QSize desejado, const QRect& area)
{
    // expandedTo keeps the size at least 1x1 even when the area is smaller than the frame.
    const QSize cabe = (area.size() - MOLDURA).expandedTo(QSize(1, 1));
    return desejado.boundedTo(cabe);
}

void restaurar_geometria(QWidget& janela)
{
    const QRect area = area_de_trabalho(janela);
    // The minimum size is fitted too, so a small screen does not force a window larger than the
    // area.
    janela.setMinimumSize(caber_na_area(TAMANHO_MINIMO, area));

    const QSettings configuracoes(arquivo_configuracoes(), QSettings::IniFormat);
    // Qt puts a window left on a screen that is gone back inside the available one.
    if (!janela.restoreGeometry(configuracoes.value(CHAVE_GEOMETRIA).toByteArray()))
        posicionar_pela_primeira_vez(janela, area);
    // Only named splitters are restored, using the same keys that guardar_geometria writes.
    for (QSplitter* divisoria : janela.findChildren<QSplitter*>()) {
        if (!divisoria->objectName().isEmpty())
            divisoria->restoreState(
                configuracoes.value(GRUPO_DIVISORIAS + QLatin1Char('/') + divisoria->objectName()).toByteArray());
    }
}

void guardar_geometria(const QWidget& janela)
{
    // When the folder cannot be created, nothing is written at all.
    try {
        utils::criar_pasta_privada(utils::pasta_configuracao_usuario());
    } catch (const std::exception&) {
        return;
    }
    QSettings configuracoes(arquivo_configuracoes(), QSettings::IniFormat);
    configuracoes.setValue(CHAVE_GEOMETRIA, janela.saveGeometry());
    for (const QSplitter* divisoria : janela.findChildren<QSplitter*>()) {
        if (!divisoria->objectName().isEmpty())
            configuracoes.setValue(GRUPO_DIVISORIAS + QLatin1Char('/') + divisoria->objectName(),
                                   divisoria->saveState());
    }
    // sync writes the file now instead of waiting for the QSettings object to be destroyed.
    configuracoes.sync();
}

} // namespace lumeva::app
