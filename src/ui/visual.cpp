/*
 * Small helpers that apply the shared look: a font family cached once per process, situation
 * colours looked up in the constant table, fixed row heights for tables and trees, images loaded
 * from files and scaled for screen density, and a modal message box wrapper.
 */
#include "visual.hpp"

#include <QFontDatabase>
#include <QHeaderView>
#include <QImageReader>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>

#include <algorithm>

namespace lumeva::app {

namespace {

QString familia_da_interface()
{
    // The static lambda runs on the first call only, so the font database is queried once per
    // process.
    static const QString familia = [] {
        const QString segoe = QStringLiteral("Segoe UI");
        if (QFontDatabase::families().contains(segoe, Qt::CaseInsensitive))
            return segoe;
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return familia;
}

} // namespace

std::optional<QColor> cor_situacao(std::string_view situacao)
{
    const auto* fim = std::end(CORES_SITUACAO);
    const auto* achada =
        std::find_if(std::begin(CORES_SITUACAO), fim, [&](const CorSituacao& c) { return c.situacao == situacao; });
    // A linear scan by exact, case-sensitive match, so an unknown code such as "ERRO" gives no
    // colour.
    if (achada == fim)
        return std::nullopt;
    return QColor(QString::fromLatin1(achada->fundo));
}

QFont fonte(int pontos, bool negrito)
{
    QFont resultado(familia_da_interface(), pontos);
    resultado.setBold(negrito);
    return resultado;
}

void estilo_botao_grande(QPushButton& botao)
{
    botao.setStyleSheet(QStringLiteral("QPushButton { padding: 6px 14px; }"));
}

void largura_em_caracteres(QWidget& controle, int caracteres)
{
    // The frame and inner margins of a line edit or drop-down take about two more characters.
    controle.setFixedWidth(controle.fontMetrics().averageCharWidth() * (caracteres + 2));
}

void preparar_tabela(QAbstractItemView& tabela)
{
    // Table views size their rows through the vertical header, but tree views have none, so a
    // uniform height plus an item style sheet give the same 24 pixels.
    if (auto* grade = qobject_cast<QTableView*>(&tabela)) {
        grade->verticalHeader()->setMinimumSectionSize(ALTURA_LINHA_TABELA);
        grade->verticalHeader()->setDefaultSectionSize(ALTURA_LINHA_TABELA);
        grade->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    } else if (auto* arvore = qobject_cast<QTreeView*>(&tabela)) {
        arvore->setUniformRowHeights(true);
        arvore->setStyleSheet(QStringLiteral("QTreeView::item { height: %1px; }").arg(ALTURA_LINHA_TABELA));
    }
}

QIcon icone_do_arquivo(const QString& caminho)
{
    QIcon icone;
    QImageReader leitor(caminho);
    // The do-while reads at least the first image, each further frame of a multi-image file
    // becomes another size of the icon, and unreadable frames are skipped.
    do {
        const QImage imagem = leitor.read();
        if (!imagem.isNull())
            icone.addPixmap(QPixmap::fromImage(imagem));
    } while (leitor.jumpToNextImage());
    return icone;
}

QPixmap imagem_do_arquivo(const QString& caminho, int altura, qreal densidade)
{
    QPixmap original;
    if (!original.load(caminho))
        return {};
    // Scaled once, smoothly, for the screen's density; drawing a larger pixmap
    // into a smaller label would sample it coarsely.
    QPixmap ajustada = original.scaledToHeight(qRound(altura * densidade), Qt::SmoothTransformation);
    ajustada.setDevicePixelRatio(densidade);
    return ajustada;
}

QMessageBox::StandardButton caixa(QWidget* pai, const QString& titulo, QMessageBox::Icon icone, const QString& texto,
                                  QMessageBox::StandardButtons botoes, QMessageBox::StandardButton padrao)
{
    QMessageBox mensagem(icone, titulo, texto, botoes, pai);
    if (padrao != QMessageBox::NoButton)
        mensagem.setDefaultButton(padrao);
    return static_cast<QMessageBox::StandardButton>(mensagem.exec());
}

QString folha_cor_texto(const char* cor)
{
    return QStringLiteral("color: %1;").arg(QString::fromLatin1(cor));
}

} // namespace lumeva::app
