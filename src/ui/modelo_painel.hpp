#pragma once

// The panel's rows: one per company, as computed on a worker, and the table
// model and filter the panel shows them through. Sorting goes by each column's
// value (numbers as numbers, dates as dates), never by its display text.

#include "grafico_meses.hpp"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <optional>
#include <string>
#include <vector>

namespace lumeva::app {

// A certificate near its end (the alerts' days) is shown orange, and red once urgent or expired.
inline constexpr const char* COR_CERTIFICADO_LARANJA = "#D35400";
inline constexpr const char* COR_CERTIFICADO_VERMELHO = "#C0392B";

enum class EstadoPlanilha {
    sem_planilha,  // no sheet in the company's folder
    prontas,       // rows ready to issue
    nada_a_emitir, // every row issued, in error or repeated
    mudou,         // rows ready, and the sheet changed since the last batch
    ilegivel,      // the sheet could not be read (the sentence in `planilha_texto`)
};

struct LotePainel {
    std::string quando; // YYYY-MM-DDTHH:MM:SS, local time
    int emitidas = 0;
    int rejeitadas = 0;
};

struct LinhaPainel {
    std::string id;
    std::string nome;
    std::string cnpj;
    std::string regime;
    bool producao = false;
    bool escritorio = false;
    bool procuracao = false;
    std::string erro; // the record could not be read: the sentence (only `id` is known)

    // Notes issued this month, in the company's current environment.
    int notas_mes = 0;
    utils::Centavos total_mes;
    utils::Centavos iss_proprio_mes;
    utils::Centavos iss_retido_mes;
    int incertas = 0;
    std::optional<LotePainel> ultimo_lote;
    std::string erro_historico; // the history could not be read: the sentence

    EstadoPlanilha planilha = EstadoPlanilha::sem_planilha;
    int prontas = 0;
    utils::Centavos total_prontas;
    std::string planilha_texto; // as shown: "3 prontas — R$ 1.500,00", "Sem planilha"...
    std::string planilha_erro;  // why it could not be read

    // Days left (negative once expired); none without a readable certificate.
    std::optional<long long> dias_certificado;
    std::string certificado_texto; // as shown: "vence em 12 dias (30/12/2026)", "sem certificado"...

    std::vector<MesDoGrafico> meses; // the last 12, oldest first
};

// "ESCRITÓRIO: " before the office's name, "(sem razão social)" for none,
// the id and "cadastro ilegível" for a record that could not be read.
QString nome_na_tabela(const LinhaPainel& linha);
// Orange under 30 days, red under 15 and once expired; none otherwise.
std::optional<QColor> cor_certificado(const LinhaPainel& linha);

class ModeloPainel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Coluna {
        EMPRESA,
        CNPJ,
        REGIME,
        AMBIENTE,
        NOTAS_MES,
        TOTAL_MES,
        ISS_PROPRIO,
        ISS_RETIDO,
        INCERTAS,
        ULTIMO_LOTE,
        PLANILHA,
        CERTIFICADO,
        COLUNAS
    };
    // What sorting compares.
    static constexpr int PAPEL_ORDEM = Qt::UserRole;

    explicit ModeloPainel(QObject* parent = nullptr);

    void definir(std::vector<LinhaPainel> linhas);
    const std::vector<LinhaPainel>& linhas() const { return linhas_; }
    // The row of company `id`, -1 when it is not shown.
    int linha_de(const std::string& id) const;

    int rowCount(const QModelIndex& pai = {}) const override;
    int columnCount(const QModelIndex& pai = {}) const override;
    QVariant data(const QModelIndex& indice, int papel = Qt::DisplayRole) const override;
    QVariant headerData(int secao, Qt::Orientation orientacao, int papel = Qt::DisplayRole) const override;

private:
    std::vector<LinhaPainel> linhas_;
};

// The search box's filter: the name without regard to case or accents, or the
// CNPJ by its digits whatever the punctuation typed.
class FiltroPainel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FiltroPainel(QObject* parent = nullptr);
    void buscar(const QString& texto);

protected:
    bool filterAcceptsRow(int linha, const QModelIndex& pai) const override;

private:
    std::string termo_;     // upper case, without accents
    std::string documento_; // digits and letters, as a CNPJ is kept
};

} // namespace lumeva::app
