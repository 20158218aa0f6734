#pragma once

// The history tab's rows: the listing read on a worker, the table model over
// it and the filter the tab shows it through. Filtering and totals are the
// core listing's own; sorting compares each column's value (moments,
// amounts, numbers), never its display text.

#include "batch/consulta_historico.hpp"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

namespace lumeva::app {

class ModeloHistorico : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Coluna { EMPRESA, DATA_HORA, COMPETENCIA, AMBIENTE, TOMADOR, DOCUMENTO, VALOR, SITUACAO, NUMERO, DETALHE, CHAVE, COLUNAS };

    explicit ModeloHistorico(QObject* parent = nullptr);

    void definir(consulta::Listagem listagem);
    const consulta::Listagem& listagem() const { return listagem_; }
    const consulta::Linha& linha(int indice) const { return listagem_.linhas[static_cast<std::size_t>(indice)]; }

    int rowCount(const QModelIndex& pai = {}) const override;
    int columnCount(const QModelIndex& pai = {}) const override;
    QVariant data(const QModelIndex& indice, int papel = Qt::DisplayRole) const override;
    QVariant headerData(int secao, Qt::Orientation orientacao, int papel = Qt::DisplayRole) const override;

    // The text of one cell, as shown.
    QString texto(const consulta::Linha& linha, int coluna) const;

private:
    consulta::Listagem listagem_;
};

class FiltroHistorico : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FiltroHistorico(QObject* parent = nullptr);

    void filtrar(const consulta::Filtro& filtro);
    // The totals of the rows shown.
    consulta::Totais totais() const;
    // The rows shown, in their order on screen, as a listing for the exports.
    consulta::Listagem mostrada() const;
    const consulta::Linha& linha(const QModelIndex& indice) const;

protected:
    bool filterAcceptsRow(int linha, const QModelIndex& pai) const override;
    bool lessThan(const QModelIndex& esquerda, const QModelIndex& direita) const override;

private:
    const ModeloHistorico& modelo() const;

    consulta::Filtro filtro_;
    consulta::BuscaPreparada busca_;
};

} // namespace lumeva::app
