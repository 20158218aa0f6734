// The tab "Histórico": the active company's history, newest first, coloured by
// outcome, and the verification of notes whose outcome is uncertain.

#include "app.hpp"

#include "batch/lote.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/utils.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QResizeEvent>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace lumeva::app {

namespace {

using nfse_motor::RegistroHistorico;

const QString ESPERE = QStringLiteral("Espere terminar o que está em andamento.");
const QString NENHUMA_INCERTA = QStringLiteral("Nenhuma nota com resultado incerto.");
const QString NADA_A_CONFERIR =
    QStringLiteral("Nenhuma nota precisou ser conferida: as notas incertas que restam no histórico não chegaram "
                   "a ser enviadas, ou outra verificação já as resolveu.");

struct ColunaHistorico {
    const char* titulo;
    int largura;
    bool cresce;
    const char* amostra; // the widest text a fixed column holds
};

constexpr std::array<ColunaHistorico, 7> COLUNAS_HISTORICO{{
    {"Data/hora", 130, false, "0000-00-00 00:00:00"},
    {"Ambiente", 95, false, "Homologação"},
    {"Tomador", 280, true, ""},
    {"Valor", 95, false, "R$ 000.000,00"},
    {"Situação", 100, false, "EMITIDA — CONFERIR"},
    {"Nº NFS-e", 70, false, "000000"},
    {"Chave / detalhe", 400, true, ""},
}};
constexpr int COLUNA_VALOR = 3;

using utils::texto_de;
using utils::verdadeiro;

double valor_de(const RegistroHistorico& registro)
{
    const auto valor = registro.find("valor");
    return valor != registro.end() && valor->is_number() ? valor->get<double>() : 0.0;
}

// The seven cell texts of one entry, in column order.
std::array<std::string, 7> celulas(const RegistroHistorico& registro)
{
    const bool conferir = verdadeiro(registro, "conferir");
    std::string quando = texto_de(registro, "quando");
    std::replace(quando.begin(), quando.end(), 'T', ' ');

    std::string tomador = texto_de(registro, "nome");
    if (tomador.empty())
        tomador = utils::formatar_documento(texto_de(registro, "documento"));

    std::string situacao;
    if (conferir) {
        situacao = "EMITIDA — CONFERIR";
    } else {
        situacao = texto_de(registro, "situacao");
        std::replace(situacao.begin(), situacao.end(), '_', ' ');
        std::transform(situacao.begin(), situacao.end(), situacao.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    }

    const std::string chave = texto_de(registro, "chave");
    const std::string detalhe = texto_de(registro, "detalhe");
    std::string ultima;
    if (conferir)
        ultima = chave + " — " + detalhe;
    else
        ultima = !chave.empty() ? chave : detalhe;

    return {quando,   verdadeiro(registro, "producao") ? "Produção" : "Homologação",
            tomador,  utils::formatar_moeda(valor_de(registro)),
            situacao, texto_de(registro, "numero"),
            ultima};
}

std::string situacao_da_cor(const RegistroHistorico& registro)
{
    return verdadeiro(registro, "conferir") ? std::string("conferir") : texto_de(registro, "situacao");
}

// Keeps the fixed columns at their widths and shares whatever room is left
// between the growing ones, in proportion to their starting widths.
class LarguraDasColunas : public QObject {
public:
    explicit LarguraDasColunas(QTableWidget& tabela) : QObject(&tabela), tabela_(tabela)
    {
        tabela.viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override
    {
        if (objeto == tabela_.viewport() && evento->type() == QEvent::Resize)
            ajustar();
        return false;
    }

private:
    void ajustar()
    {
        // A fixed column is never narrower than its widest text: a font wider than
        // the one the widths were chosen for would cut the time or "EMITIDA — CONFERIR".
        const QFontMetrics medida(tabela_.font());
        std::array<int, COLUNAS_HISTORICO.size()> larguras{};
        int fixas = 0;
        int crescentes = 0;
        for (std::size_t i = 0; i < COLUNAS_HISTORICO.size(); ++i) {
            const auto& coluna = COLUNAS_HISTORICO[i];
            larguras[i] = coluna.cresce ? coluna.largura
                                        : std::max(coluna.largura,
                                                   medida.horizontalAdvance(QString::fromUtf8(coluna.amostra)) + 12);
            (coluna.cresce ? crescentes : fixas) += larguras[i];
        }
        const int sobra = std::max(tabela_.viewport()->width() - fixas, 0);
        for (std::size_t i = 0; i < COLUNAS_HISTORICO.size(); ++i) {
            const int largura =
                COLUNAS_HISTORICO[i].cresce ? std::max(sobra * larguras[i] / crescentes, 120) : larguras[i];
            tabela_.setColumnWidth(static_cast<int>(i), largura);
        }
    }

    QTableWidget& tabela_;
};

} // namespace

void App::_construir_aba_historico()
{
    auto* botoes = new QHBoxLayout;
    botoes->setSpacing(6);
    auto* atualizar = new QPushButton(QStringLiteral("Atualizar"));
    connect(atualizar, &QPushButton::clicked, this, &App::_carregar_historico);
    auto* verificar = new QPushButton(QStringLiteral("Verificar notas com resultado incerto"));
    connect(verificar, &QPushButton::clicked, this, &App::_verificar_incertas);
    botoes->addWidget(atualizar);
    botoes->addWidget(verificar);
    botoes->addStretch();

    tabela_historico = new QTableWidget(0, static_cast<int>(COLUNAS_HISTORICO.size()));
    tabela_historico->setObjectName(QStringLiteral("tabela_historico"));
    QStringList titulos;
    for (const auto& coluna : COLUNAS_HISTORICO)
        titulos << QString::fromUtf8(coluna.titulo);
    tabela_historico->setHorizontalHeaderLabels(titulos);
    tabela_historico->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tabela_historico->verticalHeader()->hide();
    tabela_historico->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabela_historico->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabela_historico->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tabela_historico->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabela_historico->setWordWrap(false);
    preparar_tabela(*tabela_historico);
    new LarguraDasColunas(*tabela_historico);

    auto* coluna = static_cast<QVBoxLayout*>(aba_historico->layout());
    coluna->addLayout(botoes);
    coluna->addSpacing(6);
    coluna->addWidget(tabela_historico, 1);
}

void App::_carregar_historico()
{
    if (!tabela_historico)
        return;
    tabela_historico->setRowCount(0);
    std::vector<RegistroHistorico> historico;
    try {
        historico = nfse_motor::carregar_historico(empresa);
    } catch (...) {
        // A damaged file: the reader's sentence, and an empty table rather than a stale one.
        _erro(qtexto(sentenca_falha_atual()));
        return;
    }

    std::erase_if(historico, [](const RegistroHistorico& registro) { return !registro.is_object(); });
    tabela_historico->setRowCount(static_cast<int>(historico.size()));
    int linha = 0;
    for (auto registro = historico.rbegin(); registro != historico.rend(); ++registro, ++linha) {
        const auto textos = celulas(*registro);
        const auto fundo = cor_situacao(situacao_da_cor(*registro));
        for (int coluna = 0; coluna < static_cast<int>(textos.size()); ++coluna) {
            auto* item = new QTableWidgetItem(qtexto(textos[static_cast<std::size_t>(coluna)]));
            item->setTextAlignment(Qt::AlignVCenter | (coluna == COLUNA_VALOR ? Qt::AlignRight : Qt::AlignLeft));
            if (fundo)
                item->setBackground(*fundo);
            tabela_historico->setItem(linha, coluna, item);
        }
    }
}

void App::_verificar_incertas()
{
    // A batch of the same company may have a note in flight: settling it now could be wrong.
    if (trabalhando || verificando) {
        _avisar(ESPERE);
        return;
    }
    bool alguma_incerta = false;
    try {
        for (const auto& registro : nfse_motor::carregar_historico(empresa))
            alguma_incerta = alguma_incerta || (registro.is_object() && texto_de(registro, "situacao") == "incerta");
    } catch (...) {
        _erro(qtexto(sentenca_falha_atual()));
        return;
    }
    if (!alguma_incerta) {
        _informar(NENHUMA_INCERTA);
        return;
    }

    verificando = true;
    _em_thread([this, config = config_emp, empresa = empresa] {
        try {
            const auto textos = lote::verificar_incertas(empresa, config);
            QStringList linhas;
            for (const auto& texto : textos)
                linhas << qtexto(texto);
            fila.postar([this, linhas] {
                verificando = false;
                _carregar_historico();
                _informar(linhas.isEmpty() ? NADA_A_CONFERIR : linhas.join(QLatin1Char('\n')));
            });
        } catch (...) {
            fila.postar([this, texto = sentenca_falha_atual()] {
                verificando = false;
                _carregar_historico(); // entries settled before the failure stay settled
                _erro(QStringLiteral("Não consegui verificar agora: %1").arg(qtexto(texto)));
            });
        }
    });
}

} // namespace lumeva::app
