/*
 * Shows a history listing as a table and lets the user filter and sort it. ModeloHistorico holds
 * one consulta::Listagem, which definir replaces whole, and turns each row into display text,
 * tooltip, alignment and background colour per column. FiltroHistorico sits over it as a proxy: it
 * keeps rows that consulta::aceita accepts for the current filter, and sorts most columns by the
 * entry's raw value rather than its shown text. Totals and the listing as shown are rebuilt from
 * the proxy's visible rows, so they follow the current filter and order.
 */
#include "modelo_historico.hpp"

#include "visual.hpp"

#include "email/email.hpp"
#include "foundation/utils.hpp"

#include <array>

namespace lumeva::app {

namespace {

// headerData indexes this by section number, so the titles must stay in the columns' order.
constexpr std::array<const char*, ModeloHistorico::COLUNAS> TITULOS{
    "Empresa", "Data/hora", "Competência", "Ambiente", "Tomador", "CPF/CNPJ", "Valor", "Situação", "Nº NFS-e",
    "Detalhe", "Chave de acesso"};

// NFS-e numbers compare as numbers: "9" before "10".
bool numero_menor(const std::string& a, const std::string& b)
{
    // A longer number is the larger, so "9" comes before "10" because it is one character against
    // two. Numbers of equal length compare as text, so "12" comes before "21".
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

} // namespace

ModeloHistorico::ModeloHistorico(QObject* parent) : QAbstractTableModel(parent) {}

void ModeloHistorico::definir(consulta::Listagem listagem)
{
    // The reset makes attached views, and the proxy above, drop every index and read all rows
    // again.
    beginResetModel();
    listagem_ = std::move(listagem);
    endResetModel();
}

int ModeloHistorico::rowCount(const QModelIndex& pai) const
{
    // The table is flat: only the invisible root has rows.
    return pai.isValid() ? 0 : static_cast<int>(listagem_.linhas.size());
}

int ModeloHistorico::columnCount(const QModelIndex& pai) const
{
    return pai.isValid() ? 0 : COLUNAS;
}

namespace {

// The detail, then the state of the note's e-mail to its taker, when there is one.
std::string detalhe_com_email(const consulta::Entrada& e)
{
    // With no e-mail the detail stands alone. Otherwise the result is "detail — e-mail state", or
    // just "e-mail state" when the detail is empty. A one-field record is built so texto_do_email
    // can read the state.
    if (e.email.is_null())
        return e.detalhe;
    const std::string estado = email::texto_do_email(nfse_motor::RegistroHistorico{{"email", e.email}});
    return e.detalhe.empty() ? "e-mail " + estado : e.detalhe + " — e-mail " + estado;
}

} // namespace

QString ModeloHistorico::texto(const consulta::Linha& linha, int coluna) const
{
    // Every row's entrada must be non-null; it is dereferenced without a check.
    const consulta::Entrada& e = *linha.entrada;
    switch (coluna) {
    case EMPRESA: return qtexto(linha.empresa->empresa.razao_social);
    case DATA_HORA: return qtexto(consulta::data_hora_exibida(e.quando));
    case COMPETENCIA: return qtexto(consulta::competencia_exibida(e.competencia));
    case AMBIENTE: return e.producao ? QStringLiteral("Produção") : QStringLiteral("Homologação");
    case TOMADOR: return qtexto(consulta::tomador_exibido(e));
    case DOCUMENTO: return qtexto(utils::formatar_documento(e.documento));
    case VALOR: return qtexto(utils::formatar_moeda(e.valor));
    case SITUACAO: return qtexto(consulta::texto_situacao(e));
    case NUMERO: return qtexto(e.numero);
    case DETALHE: return qtexto(detalhe_com_email(e));
    case CHAVE: return qtexto(e.chave);
    default: return {};
    }
}

QVariant ModeloHistorico::data(const QModelIndex& indice, int papel) const
{
    // Rows past the end return an empty value.
    if (!indice.isValid() || indice.row() >= rowCount())
        return {};
    const consulta::Linha& item = linha(indice.row());
    switch (papel) {
    case Qt::DisplayRole: return texto(item, indice.column());
    case Qt::ToolTipRole:
        // Only the detail and taker columns carry a tooltip, repeating their full text.
        return indice.column() == DETALHE || indice.column() == TOMADOR ? texto(item, indice.column()) : QVariant();
    case Qt::TextAlignmentRole:
        // Amounts are right-aligned; everything else is left-aligned.
        return QVariant::fromValue(Qt::AlignVCenter | (indice.column() == VALOR ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::BackgroundRole:
        // A background is set only when the situation maps to a colour.
        if (const auto cor = cor_situacao(consulta::situacao_da_cor(*item.entrada)))
            return *cor;
        return {};
    default: return {};
    }
}

QVariant ModeloHistorico::headerData(int secao, Qt::Orientation orientacao, int papel) const
{
    // Only horizontal display titles are supplied. Other roles and the vertical header fall back
    // to the view's defaults.
    if (orientacao != Qt::Horizontal || papel != Qt::DisplayRole || secao < 0 || secao >= COLUNAS)
        return {};
    return QString::fromUtf8(TITULOS[static_cast<std::size_t>(secao)]);
}

FiltroHistorico::FiltroHistorico(QObject* parent) : QSortFilterProxyModel(parent) {}

const ModeloHistorico& FiltroHistorico::modelo() const
{
    // The source model must be a ModeloHistorico; the cast is not checked.
    return static_cast<const ModeloHistorico&>(*sourceModel());
}

void FiltroHistorico::filtrar(const consulta::Filtro& filtro)
{
    filtro_ = filtro;
    // The search text is prepared once per filter change instead of once per row.
    busca_ = consulta::preparar_busca(filtro.busca);
    // Runs filterAcceptsRow again on every source row.
    invalidateFilter();
}

bool FiltroHistorico::filterAcceptsRow(int linha, const QModelIndex&) const
{
    const consulta::Linha& item = modelo().linha(linha);
    return consulta::aceita(filtro_, busca_, *item.empresa, *item.entrada);
}

bool FiltroHistorico::lessThan(const QModelIndex& esquerda, const QModelIndex& direita) const
{
    const consulta::Linha& linha_a = modelo().linha(esquerda.row());
    const consulta::Linha& linha_b = modelo().linha(direita.row());
    const consulta::Entrada& a = *linha_a.entrada;
    const consulta::Entrada& b = *linha_b.entrada;
    // Sorting uses raw values: date and time by instante, money by value, and environment as a
    // bool, so homologação (false) comes first in ascending order.
    switch (esquerda.column()) {
    case ModeloHistorico::EMPRESA: return linha_a.empresa->empresa.razao_social < linha_b.empresa->empresa.razao_social;
    case ModeloHistorico::AMBIENTE: return a.producao < b.producao;
    case ModeloHistorico::TOMADOR: return consulta::nome_dobrado(a) < consulta::nome_dobrado(b);
    case ModeloHistorico::SITUACAO: return consulta::texto_situacao(a) < consulta::texto_situacao(b);
    case ModeloHistorico::DETALHE: return a.detalhe < b.detalhe;
    case ModeloHistorico::DATA_HORA: return a.instante < b.instante;
    case ModeloHistorico::COMPETENCIA: return a.competencia < b.competencia;
    case ModeloHistorico::VALOR: return a.valor < b.valor;
    case ModeloHistorico::NUMERO: return numero_menor(a.numero, b.numero);
    case ModeloHistorico::DOCUMENTO: return a.documento < b.documento;
    case ModeloHistorico::CHAVE: return a.chave < b.chave;
    default: return false;
    }
}

const consulta::Linha& FiltroHistorico::linha(const QModelIndex& indice) const
{
    // Maps a proxy index back to its row in ModeloHistorico.
    return modelo().linha(mapToSource(indice).row());
}

consulta::Totais FiltroHistorico::totais() const
{
    consulta::Totais totais;
    // Walks only the visible rows, in the proxy's order; column 0 is used just to make an index to
    // map.
    for (int i = 0; i < rowCount(); ++i)
        totais.somar(*linha(index(i, 0)).entrada);
    return totais;
}

consulta::Listagem FiltroHistorico::mostrada() const
{
    consulta::Listagem listagem;
    // Every source is copied, including those whose rows are all filtered out.
    listagem.fontes = modelo().listagem().fontes;
    listagem.linhas.reserve(static_cast<std::size_t>(rowCount()));
    for (int i = 0; i < rowCount(); ++i) {
        listagem.linhas.push_back(linha(index(i, 0)));
        listagem.totais.somar(*listagem.linhas.back().entrada);
    }
    return listagem;
}

} // namespace lumeva::app
