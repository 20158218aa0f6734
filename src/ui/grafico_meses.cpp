/*
 * Paints a twelve-month chart: revenue as bars against a left scale and ISS as a line with dots
 * against a right scale. Both scales round the largest month up to 1, 2, 2.5 or 5 times a power of
 * ten. _area_das_barras derives the plot rectangle from the widths of those scale labels, and
 * paintEvent, mes_em and the tooltip all use that same rectangle. mostrar and limpar replace the
 * data and text, then call update.
 */
#include "grafico_meses.hpp"

#include "visual.hpp"

#include "foundation/utils.hpp"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <cmath>

namespace lumeva::app {

namespace {

constexpr std::array<const char*, 12> MESES_CURTOS{"jan", "fev", "mar", "abr", "mai", "jun",
                                                   "jul", "ago", "set", "out", "nov", "dez"};
constexpr int MARGEM = 8;
constexpr int DIVISOES = 4;
const char* const COR_RECEITA = AZUL_MARCA;
const char* const COR_ISS = VERDE_MARCA;
const char* const COR_GRADE = "#E5E8EC";

// The smallest 1, 2, 2.5 or 5 times a power of ten at or above `valor`, so the
// scale's divisions fall on round amounts.
double teto_redondo(double valor)
{
    // Zero, negative or NaN maxima give 1, so the later divisions by the scale never divide by
    // zero.
    if (!(valor > 0))
        return 1;
    // Example: 12300 gives a power of 10000, and the first step at or above it is 2, so the scale
    // is 20000. The 1e-12 tolerance keeps an exact 25000 from jumping to 50000 through rounding in
    // log10 or pow.
    const double potencia = std::pow(10.0, std::floor(std::log10(valor)));
    for (const double passo : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (passo * potencia >= valor * (1 - 1e-12))
            return passo * potencia;
    return 10 * potencia;
}

// "R$ 12.500" on a scale: the cents say nothing there.
QString moeda_da_escala(double valor)
{
    // The amount is rounded to whole cents before formatting, and a ",00" ending is dropped, as in
    // "R$ 12.500,00" becoming "R$ 12.500".
    QString texto = qtexto(utils::formatar_moeda(utils::Centavos(std::llround(valor * 100))));
    if (texto.endsWith(QStringLiteral(",00")))
        texto.chop(3);
    return texto;
}

struct Escalas {
    double receita;
    double iss;
};

// The top of each scale: the largest month, rounded up.
Escalas escalas(const std::vector<MesDoGrafico>& meses)
{
    // The maxima start at 0, so months with negative amounts never lower a scale below the
    // teto_redondo fallback.
    double receita = 0, iss = 0;
    for (const auto& m : meses) {
        receita = std::max(receita, m.receita.reais());
        iss = std::max(iss, m.iss.reais());
    }
    return {teto_redondo(receita), teto_redondo(iss)};
}

QColor cor(const char* nome)
{
    return QColor(QString::fromLatin1(nome));
}

} // namespace

QString rotulo_do_mes(int ano, int mes)
{
    // Out-of-range months are clamped into 1..12. The year shows as two digits, so year 2024 and
    // month 3 give "mar/24".
    const auto indice = static_cast<std::size_t>(std::clamp(mes, 1, 12) - 1);
    return QStringLiteral("%1/%2").arg(QString::fromLatin1(MESES_CURTOS[indice])).arg(ano % 100, 2, 10, QLatin1Char('0'));
}

GraficoMeses::GraficoMeses(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("grafico_meses"));
    setMouseTracking(true);
    // paintEvent fills the whole rectangle first, which allows Qt to skip clearing the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    texto_vazio_ = QStringLiteral("Selecione uma empresa para ver os últimos 12 meses.");
}

void GraficoMeses::mostrar(const QString& titulo, std::vector<MesDoGrafico> meses)
{
    titulo_ = titulo;
    meses_ = std::move(meses);
    // This text is what shows when every month is zero.
    texto_vazio_ = QStringLiteral("Nenhuma nota emitida nos últimos 12 meses.");
    update();
}

void GraficoMeses::limpar(const QString& texto)
{
    titulo_.clear();
    meses_.clear();
    texto_vazio_ = texto;
    update();
}

QSize GraficoMeses::sizeHint() const
{
    return {640, 190};
}

QSize GraficoMeses::minimumSizeHint() const
{
    return {320, 150};
}

bool GraficoMeses::_vazio() const
{
    // A chart counts as empty when no month has revenue or ISS; an empty vector also counts as
    // empty.
    return std::none_of(meses_.begin(), meses_.end(),
                        [](const MesDoGrafico& m) { return m.receita != utils::Centavos{} || m.iss != utils::Centavos{}; });
}

QRect GraficoMeses::_area_das_barras() const
{
    const QFontMetrics medida(font());
    const auto [escala_receita, escala_iss] = escalas(meses_);
    // The left margin holds the widest revenue label, which is the top one, and the right margin
    // holds the widest ISS label. They are recomputed on each call, so they follow the data and
    // the font.
    const int esquerda = MARGEM + medida.horizontalAdvance(moeda_da_escala(escala_receita)) + 6;
    const int direita = MARGEM + medida.horizontalAdvance(moeda_da_escala(escala_iss)) + 6;
    const int topo = MARGEM + medida.height() + 8; // title and legend
    const int base = MARGEM + medida.height() + 4; // month names
    return rect().adjusted(esquerda, topo, -direita, -base);
}

int GraficoMeses::mes_em(const QPoint& ponto) const
{
    const QRect area = _area_das_barras();
    // The hit area reaches down over the month names, so hovering a label selects its month.
    // Outside that area the result is -1.
    if (meses_.empty() || !area.adjusted(0, 0, 0, fontMetrics().height() + 4).contains(ponto))
        return -1;
    const double largura = static_cast<double>(area.width()) / static_cast<double>(meses_.size());
    // Example: a 600 px area over 12 months gives 50 px columns, so x = 130 px from the left edge
    // falls in column 2. The clamp handles the area's right edge.
    const int indice = static_cast<int>((ponto.x() - area.left()) / largura);
    return std::clamp(indice, 0, static_cast<int>(meses_.size()) - 1);
}

QString GraficoMeses::texto_do_mes(int indice) const
{
    if (indice < 0 || indice >= static_cast<int>(meses_.size()))
        return {};
    const auto& m = meses_[static_cast<std::size_t>(indice)];
    return QStringLiteral("%1\nFaturamento: %2\nISS (próprio + retido): %3")
        .arg(rotulo_do_mes(m.ano, m.mes), qtexto(utils::formatar_moeda(m.receita)), qtexto(utils::formatar_moeda(m.iss)));
}

bool GraficoMeses::event(QEvent* evento)
{
    if (evento->type() == QEvent::ToolTip) {
        auto* ajuda = static_cast<QHelpEvent*>(evento);
        // The event is always taken here. An empty text, whether for an empty chart or a point
        // outside the area, hides any tooltip.
        const QString texto = _vazio() ? QString() : texto_do_mes(mes_em(ajuda->pos()));
        if (texto.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(ajuda->globalPos(), texto, this);
        return true;
    }
    return QWidget::event(evento);
}

void GraficoMeses::paintEvent(QPaintEvent*)
{
    QPainter pintor(this);
    pintor.setRenderHint(QPainter::Antialiasing);
    pintor.fillRect(rect(), Qt::white);
    pintor.setPen(cor(AZUL_CLARO_MARCA));
    pintor.drawRect(rect().adjusted(0, 0, -1, -1));

    const QFontMetrics medida(font());
    const QRect cabecalho(MARGEM, MARGEM, width() - 2 * MARGEM, medida.height());
    QFont negrito = font();
    negrito.setBold(true);
    pintor.setFont(negrito);
    pintor.setPen(cor(AZUL_MARCA));
    pintor.drawText(cabecalho, Qt::AlignLeft | Qt::AlignVCenter,
                    medida.elidedText(titulo_, Qt::ElideRight, cabecalho.width() / 2));
    pintor.setFont(font());

    if (meses_.empty() || _vazio()) {
        pintor.setPen(cor(COR_NEUTRA));
        pintor.drawText(rect(), Qt::AlignCenter, texto_vazio_);
        return;
    }

    // Legend at the right of the title.
    const QString legenda_receita = QStringLiteral("Faturamento");
    const QString legenda_iss = QStringLiteral("ISS (próprio + retido)");
    // The legend is laid out right to left from the header's right edge: the ISS text, its line
    // swatch, the revenue text, then its filled square.
    int x = cabecalho.right() - medida.horizontalAdvance(legenda_iss);
    pintor.setPen(cor(AZUL_MARCA));
    pintor.drawText(QPoint(x, cabecalho.top() + medida.ascent()), legenda_iss);
    x -= 16;
    pintor.setPen(QPen(cor(COR_ISS), 2));
    pintor.drawLine(x, cabecalho.center().y(), x + 12, cabecalho.center().y());
    x -= 18 + medida.horizontalAdvance(legenda_receita);
    pintor.setPen(cor(AZUL_MARCA));
    pintor.drawText(QPoint(x, cabecalho.top() + medida.ascent()), legenda_receita);
    pintor.fillRect(x - 16, cabecalho.center().y() - 5, 12, 10, cor(COR_RECEITA));

    const QRect area = _area_das_barras();
    const auto [escala_receita, escala_iss] = escalas(meses_);

    // Grid and both scales.
    for (int i = 0; i <= DIVISOES; ++i) {
        // The grid lines rise from the bottom, and each label is that fraction of its scale. With
        // a scale of 20000, the labels are 0, 5000, 10000, 15000 and 20000.
        const int y = area.bottom() - area.height() * i / DIVISOES;
        pintor.setPen(cor(COR_GRADE));
        pintor.drawLine(area.left(), y, area.right(), y);
        pintor.setPen(cor(COR_NEUTRA));
        const QRect esquerda(MARGEM, y - medida.height() / 2, area.left() - MARGEM - 6, medida.height());
        pintor.drawText(esquerda, Qt::AlignRight | Qt::AlignVCenter, moeda_da_escala(escala_receita * i / DIVISOES));
        const QRect direita(area.right() + 6, y - medida.height() / 2, width() - area.right() - 6 - MARGEM,
                            medida.height());
        pintor.drawText(direita, Qt::AlignLeft | Qt::AlignVCenter, moeda_da_escala(escala_iss * i / DIVISOES));
    }

    const double largura = static_cast<double>(area.width()) / static_cast<double>(meses_.size());
    QPainterPath linha_iss;
    for (std::size_t i = 0; i < meses_.size(); ++i) {
        const auto& m = meses_[i];
        const double esquerda = area.left() + largura * static_cast<double>(i);
        // Bar height is the month's share of the revenue scale. Each bar is 60% of its column
        // width and centred in the column.
        const double altura = area.height() * (m.receita.reais() / escala_receita);
        pintor.fillRect(QRectF(esquerda + largura * 0.2, area.bottom() - altura, largura * 0.6, altura),
                        cor(COR_RECEITA));
        // Each ISS point sits at the centre of its column; the first point starts the path and
        // each later one extends it.
        const QPointF ponto(esquerda + largura / 2, area.bottom() - area.height() * (m.iss.reais() / escala_iss));
        if (i == 0)
            linha_iss.moveTo(ponto);
        else
            linha_iss.lineTo(ponto);
        pintor.setPen(cor(COR_NEUTRA));
        pintor.drawText(QRectF(esquerda, area.bottom() + 4, largura, medida.height()), Qt::AlignCenter,
                        rotulo_do_mes(m.ano, m.mes));
    }
    // The line is drawn after all bars so it stays visible above them, and the dots come last, on
    // top of the line.
    pintor.setPen(QPen(cor(COR_ISS), 2));
    pintor.setBrush(Qt::NoBrush);
    pintor.drawPath(linha_iss);
    pintor.setBrush(cor(COR_ISS));
    for (std::size_t i = 0; i < meses_.size(); ++i) {
        const QPointF ponto(area.left() + largura * (static_cast<double>(i) + 0.5),
                            area.bottom() - area.height() * (meses_[i].iss.reais() / escala_iss));
        pintor.drawEllipse(ponto, 3, 3);
    }
}

} // namespace lumeva::app
