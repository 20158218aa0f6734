#pragma once

// The history tab's table as a person reads it: the texts and colours of the
// rows shown, a row found by its access key, a click on a row.

#include "ui/modelo_historico.hpp"

#include <QColor>
#include <QHeaderView>
#include <QStringList>
#include <QTableView>
#include <QTest>

#include <string>

namespace lumeva::teste {

using Coluna = app::ModeloHistorico::Coluna;

inline QString celula(const QTableView& tabela, int linha, int coluna)
{
    return tabela.model()->index(linha, coluna).data().toString();
}

// The row's background; an invalid colour when the row has the table's own.
inline QColor fundo(const QTableView& tabela, int linha)
{
    return tabela.model()->index(linha, 0).data(Qt::BackgroundRole).value<QColor>();
}

// The texts of the columns on screen, in their order.
inline QStringList linha_visivel(const QTableView& tabela, int linha)
{
    QStringList textos;
    for (int coluna = 0; coluna < tabela.model()->columnCount(); ++coluna)
        if (!tabela.isColumnHidden(coluna))
            textos << celula(tabela, linha, coluna);
    return textos;
}

inline QStringList titulos_visiveis(const QTableView& tabela)
{
    QStringList titulos;
    for (int coluna = 0; coluna < tabela.model()->columnCount(); ++coluna)
        if (!tabela.isColumnHidden(coluna))
            titulos << tabela.model()->headerData(coluna, Qt::Horizontal).toString();
    return titulos;
}

inline int linha_da_chave(const QTableView& tabela, const std::string& chave)
{
    for (int linha = 0; linha < tabela.model()->rowCount(); ++linha)
        if (celula(tabela, linha, Coluna::CHAVE) == QString::fromStdString(chave))
            return linha;
    return -1;
}

inline void clicar_na_linha(QTableView& tabela, int linha)
{
    tabela.scrollTo(tabela.model()->index(linha, 0));
    QTest::mouseClick(tabela.viewport(), Qt::LeftButton, {},
                      tabela.visualRect(tabela.model()->index(linha, Coluna::VALOR)).center());
}

} // namespace lumeva::teste
