#include "campo_municipio.hpp"

#include "visual.hpp"

#include "foundation/utils.hpp"

#include <QAbstractListModel>
#include <QComboBox>
#include <QCompleter>

namespace lumeva::app {

namespace {

// Upper case without accents, the form in which typed text and names meet.
QString dobrado(const QString& texto)
{
    return qtexto(utils::remover_acentos(texto.toStdString()));
}

// "Cidade/UF" of every municipality in alphabetical order, with its folded form.
struct ListaMunicipios {
    QStringList nomes;
    QStringList dobrados;
};

const ListaMunicipios& municipios()
{
    static const ListaMunicipios lista = [] {
        ListaMunicipios feita;
        for (const auto& nome : utils::lista_municipios_texto()) {
            feita.nomes << qtexto(nome);
            feita.dobrados << dobrado(feita.nomes.back());
        }
        return feita;
    }();
    return lista;
}

// The shared list as a model: building a form costs nothing per municipality.
class ModeloMunicipios : public QAbstractListModel {
public:
    static constexpr int PAPEL_DOBRADO = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& pai = {}) const override
    {
        return pai.isValid() ? 0 : static_cast<int>(municipios().nomes.size());
    }

    QVariant data(const QModelIndex& indice, int papel) const override
    {
        if (!indice.isValid() || indice.row() >= rowCount())
            return {};
        if (papel == Qt::DisplayRole || papel == Qt::EditRole)
            return municipios().nomes[indice.row()];
        if (papel == PAPEL_DOBRADO)
            return municipios().dobrados[indice.row()];
        return {};
    }
};

// Matches the folded text against the folded names, and writes back the name itself.
class CompletarSemAcentos : public QCompleter {
public:
    using QCompleter::QCompleter;

    QStringList splitPath(const QString& caminho) const override { return {dobrado(caminho)}; }
    QString pathFromIndex(const QModelIndex& indice) const override { return indice.data(Qt::DisplayRole).toString(); }
};

} // namespace

void preparar_campo_municipio(QComboBox& campo)
{
    campo.setEditable(true);
    campo.setInsertPolicy(QComboBox::NoInsert);
    campo.setMaxVisibleItems(15);
    auto* modelo = new ModeloMunicipios(&campo);
    campo.setModel(modelo);

    auto* completar = new CompletarSemAcentos(modelo, &campo);
    completar->setCompletionRole(ModeloMunicipios::PAPEL_DOBRADO);
    completar->setCaseSensitivity(Qt::CaseSensitive); // both sides are folded already
    completar->setFilterMode(Qt::MatchContains);
    completar->setCompletionMode(QCompleter::PopupCompletion);
    completar->setMaxVisibleItems(12);
    campo.setCompleter(completar);
}

} // namespace lumeva::app
