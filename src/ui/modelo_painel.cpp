#include "modelo_painel.hpp"

#include "visual.hpp"

#include "batch/todas.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/colunas.hpp"

#include <QDate>
#include <QDateTime>
#include <QFont>

#include <algorithm>
#include <limits>

namespace lumeva::app {

namespace {

const char* const FUNDO_INCERTAS = "#FFE8B3";

QString momento_curto(const std::string& iso)
{
    const QDateTime momento = QDateTime::fromString(qtexto(iso), Qt::ISODate);
    return momento.isValid() ? momento.toString(QStringLiteral("dd/MM/yyyy HH:mm")) : qtexto(iso);
}

QString moeda(utils::Centavos valor)
{
    return qtexto(utils::formatar_moeda(valor));
}

QString plural(int quantidade, const char* singular, const char* varias)
{
    return QStringLiteral("%1 %2").arg(quantidade).arg(QString::fromUtf8(quantidade == 1 ? singular : varias));
}

QString texto_ultimo_lote(const LinhaPainel& linha)
{
    if (!linha.ultimo_lote)
        return QStringLiteral("—");
    const auto& lote = *linha.ultimo_lote;
    QString texto = QStringLiteral("%1 — %2").arg(momento_curto(lote.quando), plural(lote.emitidas, "emitida", "emitidas"));
    if (lote.rejeitadas > 0)
        texto += QStringLiteral(", ") + plural(lote.rejeitadas, "rejeitada", "rejeitadas");
    return texto;
}

// Ready rows first, then what needs a look, then the rest.
int ordem_planilha(const LinhaPainel& linha)
{
    switch (linha.planilha) {
    case EstadoPlanilha::prontas:
    case EstadoPlanilha::mudou:
        return 1'000'000 + linha.prontas;
    case EstadoPlanilha::ilegivel:
        return 2;
    case EstadoPlanilha::nada_a_emitir:
        return 1;
    case EstadoPlanilha::sem_planilha:
        return 0;
    }
    return 0;
}

// Names and texts compared as people read them: no case, no accents.
QString chave_de_texto(const std::string& texto)
{
    return qtexto(utils::maiusculas(utils::remover_acentos(texto)));
}

QVariant exibido(const LinhaPainel& linha, int coluna)
{
    switch (coluna) {
    case ModeloPainel::EMPRESA:
        return nome_na_tabela(linha);
    case ModeloPainel::CNPJ:
        return qtexto(utils::formatar_documento(linha.cnpj));
    case ModeloPainel::REGIME:
        return qtexto(planilha::nome_regime(linha.regime));
    case ModeloPainel::AMBIENTE:
        return linha.producao ? QStringLiteral("Produção") : QStringLiteral("Homologação");
    case ModeloPainel::NOTAS_MES:
        return linha.notas_mes;
    case ModeloPainel::TOTAL_MES:
        return moeda(linha.total_mes);
    case ModeloPainel::ISS_PROPRIO:
        return moeda(linha.iss_proprio_mes);
    case ModeloPainel::ISS_RETIDO:
        return moeda(linha.iss_retido_mes);
    case ModeloPainel::INCERTAS:
        return linha.incertas;
    case ModeloPainel::ULTIMO_LOTE:
        return texto_ultimo_lote(linha);
    case ModeloPainel::PLANILHA:
        return qtexto(linha.planilha_texto);
    case ModeloPainel::CERTIFICADO:
        return qtexto(linha.certificado_texto);
    default:
        return {};
    }
}

QVariant ordem(const LinhaPainel& linha, int coluna)
{
    switch (coluna) {
    case ModeloPainel::EMPRESA:
        return chave_de_texto(linha.nome);
    case ModeloPainel::CNPJ:
        return qtexto(linha.cnpj);
    case ModeloPainel::REGIME:
        return qtexto(linha.regime);
    case ModeloPainel::AMBIENTE:
        return linha.producao;
    case ModeloPainel::NOTAS_MES:
        return linha.notas_mes;
    case ModeloPainel::TOTAL_MES:
        return static_cast<qlonglong>(linha.total_mes.valor());
    case ModeloPainel::ISS_PROPRIO:
        return static_cast<qlonglong>(linha.iss_proprio_mes.valor());
    case ModeloPainel::ISS_RETIDO:
        return static_cast<qlonglong>(linha.iss_retido_mes.valor());
    case ModeloPainel::INCERTAS:
        return linha.incertas;
    case ModeloPainel::ULTIMO_LOTE:
        return linha.ultimo_lote ? qtexto(linha.ultimo_lote->quando) : QString();
    case ModeloPainel::PLANILHA:
        return ordem_planilha(linha);
    case ModeloPainel::CERTIFICADO:
        // No readable certificate sorts before any date: it cannot issue at all.
        return linha.dias_certificado ? static_cast<qlonglong>(*linha.dias_certificado)
                                      : std::numeric_limits<qlonglong>::min();
    default:
        return {};
    }
}

bool numerica(int coluna)
{
    switch (coluna) {
    case ModeloPainel::NOTAS_MES:
    case ModeloPainel::TOTAL_MES:
    case ModeloPainel::ISS_PROPRIO:
    case ModeloPainel::ISS_RETIDO:
    case ModeloPainel::INCERTAS:
        return true;
    default:
        return false;
    }
}

} // namespace

QString nome_na_tabela(const LinhaPainel& linha)
{
    if (!linha.erro.empty())
        return QStringLiteral("%1 (cadastro ilegível)").arg(qtexto(linha.id));
    const QString nome = linha.nome.empty() ? QStringLiteral("(sem razão social)") : qtexto(linha.nome);
    return linha.escritorio ? QStringLiteral("ESCRITÓRIO: ") + nome : nome;
}

std::optional<QColor> cor_certificado(const LinhaPainel& linha)
{
    if (!linha.dias_certificado || *linha.dias_certificado >= todas::DIAS_ALERTA_CERTIFICADO)
        return std::nullopt;
    const bool urgente = *linha.dias_certificado < todas::DIAS_URGENTE_CERTIFICADO;
    return QColor(QString::fromLatin1(urgente ? COR_CERTIFICADO_VERMELHO : COR_CERTIFICADO_LARANJA));
}

ModeloPainel::ModeloPainel(QObject* parent) : QAbstractTableModel(parent) {}

void ModeloPainel::definir(std::vector<LinhaPainel> linhas)
{
    beginResetModel();
    linhas_ = std::move(linhas);
    endResetModel();
}

int ModeloPainel::linha_de(const std::string& id) const
{
    const auto achada =
        std::find_if(linhas_.begin(), linhas_.end(), [&](const LinhaPainel& linha) { return linha.id == id; });
    return achada == linhas_.end() ? -1 : static_cast<int>(achada - linhas_.begin());
}

int ModeloPainel::rowCount(const QModelIndex& pai) const
{
    return pai.isValid() ? 0 : static_cast<int>(linhas_.size());
}

int ModeloPainel::columnCount(const QModelIndex& pai) const
{
    return pai.isValid() ? 0 : COLUNAS;
}

QVariant ModeloPainel::data(const QModelIndex& indice, int papel) const
{
    if (!indice.isValid() || indice.row() >= rowCount())
        return {};
    const auto& linha = linhas_[static_cast<std::size_t>(indice.row())];
    const int coluna = indice.column();
    switch (papel) {
    case Qt::DisplayRole:
        return exibido(linha, coluna);
    case PAPEL_ORDEM:
        return ordem(linha, coluna);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter | (numerica(coluna) ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::ForegroundRole:
        if (coluna == CERTIFICADO)
            if (const auto cor = cor_certificado(linha))
                return *cor;
        if (coluna == AMBIENTE && linha.producao)
            return QColor(QString::fromLatin1(COR_PRODUCAO));
        return {};
    case Qt::BackgroundRole:
        if (coluna == INCERTAS && linha.incertas > 0)
            return QColor(QString::fromLatin1(FUNDO_INCERTAS));
        return {};
    case Qt::FontRole:
        if ((coluna == CERTIFICADO && cor_certificado(linha)) || (coluna == AMBIENTE && linha.producao) ||
            (coluna == EMPRESA && linha.escritorio)) {
            QFont negrito;
            negrito.setBold(true);
            return negrito;
        }
        return {};
    case Qt::ToolTipRole:
        if (coluna == EMPRESA && !linha.erro.empty())
            return qtexto(linha.erro);
        if ((coluna == NOTAS_MES || coluna == INCERTAS) && !linha.erro_historico.empty())
            return qtexto(linha.erro_historico);
        if (coluna == PLANILHA && !linha.planilha_erro.empty())
            return qtexto(linha.planilha_erro);
        if (coluna == CERTIFICADO && linha.procuracao)
            return QStringLiteral("Certificado do escritório (procuração)");
        if (coluna == ULTIMO_LOTE)
            return texto_ultimo_lote(linha);
        return {};
    default:
        return {};
    }
}

QVariant ModeloPainel::headerData(int secao, Qt::Orientation orientacao, int papel) const
{
    static const QStringList titulos{
        QStringLiteral("Empresa"),     QStringLiteral("CNPJ"),        QStringLiteral("Regime"),
        QStringLiteral("Ambiente"),    QStringLiteral("Notas no mês"), QStringLiteral("Total no mês"),
        QStringLiteral("ISS próprio"), QStringLiteral("ISS retido"),  QStringLiteral("Incertas"),
        QStringLiteral("Último lote"), QStringLiteral("Planilha"),    QStringLiteral("Certificado"),
    };
    if (orientacao != Qt::Horizontal || papel != Qt::DisplayRole || secao < 0 || secao >= titulos.size())
        return QAbstractTableModel::headerData(secao, orientacao, papel);
    return titulos[secao];
}

FiltroPainel::FiltroPainel(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(ModeloPainel::PAPEL_ORDEM);
    setDynamicSortFilter(true);
}

void FiltroPainel::buscar(const QString& texto)
{
    const std::string digitado = utils::aparar(texto.toStdString());
    termo_ = utils::maiusculas(utils::remover_acentos(digitado));
    documento_ = utils::normalizar_documento(digitado);
    invalidateFilter();
}

bool FiltroPainel::filterAcceptsRow(int linha, const QModelIndex& pai) const
{
    if (termo_.empty())
        return true;
    const auto* modelo = qobject_cast<const ModeloPainel*>(sourceModel());
    if (modelo == nullptr || pai.isValid() || linha >= modelo->rowCount())
        return false;
    const auto& dados = modelo->linhas()[static_cast<std::size_t>(linha)];
    const std::string nome = utils::maiusculas(utils::remover_acentos(dados.nome));
    if (nome.find(termo_) != std::string::npos)
        return true;
    // A CNPJ typed with or without its punctuation; a name word alone never matches documents.
    const bool parece_documento = std::any_of(documento_.begin(), documento_.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
    return parece_documento && utils::normalizar_documento(dados.cnpj).find(documento_) != std::string::npos;
}

} // namespace lumeva::app
