#pragma once

// A small chart of one company's last months: revenue as bars on the left
// scale, ISS (own plus withheld) as a line on a scale of its own at the right,
// since ISS is a few percent of revenue and would vanish on the same scale.
// Drawn with QPainter; hovering a month shows its figures.

#include "foundation/dinheiro.hpp"

#include <QString>
#include <QWidget>

#include <vector>

namespace lumeva::app {

struct MesDoGrafico {
    int ano = 0;
    int mes = 0; // 1..12
    utils::Centavos receita;
    utils::Centavos iss; // own and withheld
};

// "out/26": the month's short name and the year's last two digits, in any locale.
QString rotulo_do_mes(int ano, int mes);

class GraficoMeses : public QWidget {
    Q_OBJECT
public:
    explicit GraficoMeses(QWidget* parent = nullptr);

    // The months in order, oldest first; `titulo` names whose they are.
    void mostrar(const QString& titulo, std::vector<MesDoGrafico> meses);
    void limpar(const QString& texto);

    const QString& titulo() const { return titulo_; }
    const std::vector<MesDoGrafico>& meses() const { return meses_; }
    // The month under `ponto`, -1 when none (for the hover text and the tests).
    int mes_em(const QPoint& ponto) const;
    // What hovering month `indice` shows.
    QString texto_do_mes(int indice) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* evento) override;
    bool event(QEvent* evento) override;

private:
    QRect _area_das_barras() const;
    bool _vazio() const;

    QString titulo_;
    QString texto_vazio_;
    std::vector<MesDoGrafico> meses_;
};

} // namespace lumeva::app
