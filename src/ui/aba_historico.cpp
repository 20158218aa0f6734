#include "aba_historico.hpp"

#include "caixas.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "batch/lote.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/utils.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QResizeEvent>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace lumeva::app {

namespace {

using nfse_motor::RegistroHistorico;

const QString ESPERE = QStringLiteral("Espere terminar o que está em andamento.");
const QString ESCOLHA_UMA_NOTA = QStringLiteral("Selecione na tabela a nota emitida.");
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
    {"Situação", 100, false, "CANCELAMENTO INCERTO"},
    {"Nº NFS-e", 70, false, "000000"},
    {"Chave / detalhe", 400, true, ""},
}};
constexpr int COLUNA_VALOR = 3;
constexpr int COLUNA_CHAVE = 6;

using utils::texto_de;
using utils::verdadeiro;

double valor_de(const RegistroHistorico& registro)
{
    const auto valor = registro.find("valor");
    return valor != registro.end() && valor->is_number() ? valor->get<double>() : 0.0;
}

// The motive's text of a cancellation code ("1" gives "Erro na emissão").
std::string texto_do_motivo(const std::string& codigo)
{
    for (const auto& motivo : lote::MOTIVOS_CANCELAMENTO)
        if (motivo.codigo == codigo)
            return std::string(motivo.texto);
    return codigo;
}

std::string texto_da_situacao(const RegistroHistorico& registro)
{
    if (lote::cancelamento_incerto(registro))
        return "CANCELAMENTO INCERTO";
    if (verdadeiro(registro, "conferir"))
        return "EMITIDA — CONFERIR";
    std::string situacao = texto_de(registro, "situacao");
    if (situacao == lote::situacao::SUBSTITUIDA)
        return "SUBSTITUÍDA";
    std::replace(situacao.begin(), situacao.end(), '_', ' ');
    std::transform(situacao.begin(), situacao.end(), situacao.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return situacao;
}

// The last column: the key, and what the user should know beside it.
std::string texto_da_chave(const RegistroHistorico& registro)
{
    const std::string chave = texto_de(registro, "chave");
    const std::string detalhe = texto_de(registro, "detalhe");
    const std::string situacao = texto_de(registro, "situacao");
    if (lote::cancelamento_incerto(registro) || verdadeiro(registro, "conferir"))
        return detalhe.empty() ? chave : chave + " — " + detalhe;
    if (situacao == lote::situacao::CANCELADA) {
        const auto cancelamento = registro.value("cancelamento", nlohmann::ordered_json::object());
        return chave + " — cancelada (" + texto_do_motivo(texto_de(cancelamento, "motivo")) +
               "): " + texto_de(cancelamento, "texto");
    }
    if (situacao == lote::situacao::SUBSTITUIDA)
        return chave + " — substituída pela nota de chave " + texto_de(registro, "substituida_por");
    if (const std::string substituida = texto_de(registro, "substitui"); !substituida.empty() && !chave.empty())
        return chave + " — substitui a nota de chave " + substituida;
    return !chave.empty() ? chave : detalhe;
}

// The seven cell texts of one entry, in column order.
std::array<std::string, 7> celulas(const RegistroHistorico& registro)
{
    std::string quando = texto_de(registro, "quando");
    std::replace(quando.begin(), quando.end(), 'T', ' ');

    std::string tomador = texto_de(registro, "nome");
    if (tomador.empty())
        tomador = utils::formatar_documento(texto_de(registro, "documento"));

    return {quando,
            verdadeiro(registro, "producao") ? "Produção" : "Homologação",
            tomador,
            utils::formatar_moeda(valor_de(registro)),
            texto_da_situacao(registro),
            texto_de(registro, "numero"),
            texto_com_email(texto_da_chave(registro), registro)};
}

std::string situacao_da_cor(const RegistroHistorico& registro)
{
    if (lote::cancelamento_incerto(registro))
        return std::string(lote::situacao::INCERTA);
    return verdadeiro(registro, "conferir") ? std::string("conferir") : texto_de(registro, "situacao");
}

// An issued note of the environment in use, with its key: the one kind of entry
// that can be cancelled or replaced from here.
bool emitida_no_ambiente(const RegistroHistorico& registro, bool producao)
{
    return texto_de(registro, "situacao") == lote::situacao::EMITIDA && !texto_de(registro, "chave").empty() &&
           registro.contains("producao") && verdadeiro(registro, "producao") == producao;
}

// "NFS-e nº 15 — CLIENTE — R$ 1.234,50" and its key, as the dialogs name the note.
QString descricao_da_nota(const RegistroHistorico& registro)
{
    std::string tomador = texto_de(registro, "nome");
    if (tomador.empty())
        tomador = utils::formatar_documento(texto_de(registro, "documento"));
    return QStringLiteral("NFS-e nº %1 — %2 — %3\nChave %4")
        .arg(qtexto(texto_de(registro, "numero")), qtexto(tomador), qtexto(utils::formatar_moeda(valor_de(registro))),
             qtexto(texto_de(registro, "chave")));
}

template <std::size_t N> std::vector<OpcaoMotivo> opcoes_de(const std::array<lote::MotivoEvento, N>& motivos)
{
    std::vector<OpcaoMotivo> opcoes;
    for (const auto& motivo : motivos)
        opcoes.push_back({std::string(motivo.codigo), std::string(motivo.texto)});
    return opcoes;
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

AbaHistorico::AbaHistorico(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent)
    : QWidget(parent), sessao_(sessao), trabalhos_(trabalhos)
{
    _montar();
    connect(&sessao_, &SessaoEmpresa::empresa_trocada, this, &AbaHistorico::recarregar);
    connect(&sessao_, &SessaoEmpresa::historico_mudou, this, &AbaHistorico::recarregar);
    // The environment decides which entries can be cancelled.
    connect(&sessao_, &SessaoEmpresa::cadastro_salvo, this, &AbaHistorico::_atualizar_botoes);
    connect(&trabalhos_, &Trabalhos::modo_mudou, this, &AbaHistorico::_atualizar_botoes);
}

void AbaHistorico::_montar()
{
    auto* botoes = new QHBoxLayout;
    botoes->setSpacing(6);
    btn_atualizar = new QPushButton(QStringLiteral("Atualizar"));
    connect(btn_atualizar, &QPushButton::clicked, this, &AbaHistorico::recarregar);
    btn_verificar = new QPushButton(QStringLiteral("Verificar notas com resultado incerto"));
    connect(btn_verificar, &QPushButton::clicked, this, &AbaHistorico::_verificar_incertas);
    btn_cancelar_nota = new QPushButton(QStringLiteral("Cancelar nota..."));
    connect(btn_cancelar_nota, &QPushButton::clicked, this, &AbaHistorico::_cancelar_nota);
    btn_substituir_nota = new QPushButton(QStringLiteral("Substituir nota..."));
    connect(btn_substituir_nota, &QPushButton::clicked, this, &AbaHistorico::_substituir_nota);
    btn_enviar_email = new QPushButton(QStringLiteral("Enviar por e-mail..."));
    connect(btn_enviar_email, &QPushButton::clicked, this, &AbaHistorico::_enviar_por_email);
    botoes->addWidget(btn_atualizar);
    botoes->addWidget(btn_verificar);
    botoes->addStretch();
    botoes->addWidget(btn_cancelar_nota);
    botoes->addWidget(btn_substituir_nota);
    botoes->addWidget(btn_enviar_email);

    tabela = new QTableWidget(0, static_cast<int>(COLUNAS_HISTORICO.size()));
    tabela->setObjectName(QStringLiteral("tabela"));
    QStringList titulos;
    for (const auto& coluna : COLUNAS_HISTORICO)
        titulos << QString::fromUtf8(coluna.titulo);
    tabela->setHorizontalHeaderLabels(titulos);
    tabela->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tabela->verticalHeader()->hide();
    tabela->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabela->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabela->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(tabela, &QTableWidget::itemSelectionChanged, this, &AbaHistorico::_atualizar_botoes);
    tabela->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tabela->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabela->setWordWrap(false);
    preparar_tabela(*tabela);
    new LarguraDasColunas(*tabela);

    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(0);
    coluna->addLayout(botoes);
    coluna->addSpacing(6);
    coluna->addWidget(tabela, 1);
    _atualizar_botoes();
}

AbaHistorico::Leitura AbaHistorico::_como_esta_agora() const
{
    Leitura agora{sessao_.empresa().pasta / nfse_motor::ARQUIVO_HISTORICO, {}, 0};
    std::error_code erro;
    agora.gravado = std::filesystem::last_write_time(agora.arquivo, erro);
    agora.tamanho = std::filesystem::file_size(agora.arquivo, erro);
    return agora;
}

void AbaHistorico::recarregar_se_mudou()
{
    if (lida_ && *lida_ == _como_esta_agora())
        return;
    recarregar();
}

void AbaHistorico::recarregar()
{
    const auto agora = _como_esta_agora();
    lida_.reset();
    tabela->setRowCount(0);
    mostrados_.clear();
    std::vector<RegistroHistorico> historico;
    try {
        historico = nfse_motor::carregar_historico(sessao_.empresa());
        lida_ = agora; // a damaged file is read (and reported) again at every visit
    } catch (...) {
        // A damaged file: the reader's sentence, and an empty table rather than a stale one.
        _atualizar_botoes();
        mostrar_erro(this, qtexto(sentenca_falha_atual()));
        return;
    }

    std::erase_if(historico, [](const RegistroHistorico& registro) { return !registro.is_object(); });
    if (std::any_of(historico.begin(), historico.end(), lote::falta_marca_no_pdf))
        _redesenhar_marcas();
    mostrados_.assign(historico.rbegin(), historico.rend());
    tabela->setRowCount(static_cast<int>(mostrados_.size()));
    for (int linha = 0; linha < static_cast<int>(mostrados_.size()); ++linha) {
        const auto& registro = mostrados_[static_cast<std::size_t>(linha)];
        const auto textos = celulas(registro);
        const auto fundo = cor_situacao(situacao_da_cor(registro));
        for (int coluna = 0; coluna < static_cast<int>(textos.size()); ++coluna) {
            auto* item = new QTableWidgetItem(qtexto(textos[static_cast<std::size_t>(coluna)]));
            item->setTextAlignment(Qt::AlignVCenter | (coluna == COLUNA_VALOR ? Qt::AlignRight : Qt::AlignLeft));
            if (fundo)
                item->setBackground(*fundo);
            if (coluna == COLUNA_CHAVE)
                item->setToolTip(item->text()); // the key leaves little room for what follows it
            tabela->setItem(linha, coluna, item);
        }
    }
    _atualizar_botoes();
}

// A cancelled or replaced note whose PDF missed its watermark (a stop in
// between, a failed drawing) gets it now, and the user is told.
void AbaHistorico::_redesenhar_marcas()
{
    if (trabalhos_.ocupado())
        return; // the next opening tries again
    trabalhos_.iniciar(Modo::verificacao, [this, posta = trabalhos_.correio(this), config = sessao_.cadastro(),
                                           empresa = sessao_.empresa()] {
        QStringList linhas;
        try {
            for (const auto& texto : lote::redesenhar_marcas(empresa, config))
                linhas << qtexto(texto);
        } catch (...) {
            linhas << qtexto(sentenca_falha_atual());
        }
        posta([this, linhas] {
            trabalhos_.terminar();
            if (!linhas.isEmpty())
                informar(this, linhas.join(QLatin1Char('\n')));
        });
    });
}

void AbaHistorico::_verificar_incertas()
{
    // A batch of the same company may have a note in flight: settling it now could be wrong.
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    const auto& empresa = sessao_.empresa();
    bool alguma_incerta = false;
    try {
        for (const auto& registro : nfse_motor::carregar_historico(empresa))
            alguma_incerta = alguma_incerta || (registro.is_object() && (texto_de(registro, "situacao") == "incerta" ||
                                                                          lote::arquivos_pendentes(registro)));
    } catch (...) {
        mostrar_erro(this, qtexto(sentenca_falha_atual()));
        return;
    }
    if (!alguma_incerta) {
        informar(this, NENHUMA_INCERTA);
        return;
    }

    trabalhos_.iniciar(Modo::verificacao, [this, posta = trabalhos_.correio(this), config = sessao_.cadastro(),
                                           empresa] {
        try {
            const auto textos = lote::verificar_incertas(empresa, config);
            QStringList linhas;
            for (const auto& texto : textos)
                linhas << qtexto(texto);
            posta([this, linhas] {
                trabalhos_.terminar();
                sessao_.avisar_historico_mudou();
                informar(this, linhas.isEmpty() ? NADA_A_CONFERIR : linhas.join(QLatin1Char('\n')));
            });
        } catch (...) {
            posta([this, texto = sentenca_falha_atual()] {
                trabalhos_.terminar();
                sessao_.avisar_historico_mudou(); // entries settled before the failure stay settled
                mostrar_erro(this, QStringLiteral("Não consegui verificar agora: %1").arg(qtexto(texto)));
            });
        }
    });
}

std::optional<RegistroHistorico> AbaHistorico::_registro_selecionado() const
{
    if (!tabela)
        return std::nullopt;
    const auto linhas = tabela->selectionModel()->selectedRows();
    if (linhas.isEmpty())
        return std::nullopt;
    const auto linha = static_cast<std::size_t>(linhas.front().row());
    if (linha >= mostrados_.size())
        return std::nullopt;
    return mostrados_[linha];
}

void AbaHistorico::_atualizar_botoes()
{
    const auto registro = _registro_selecionado();
    const bool emitida = registro && emitida_no_ambiente(*registro, sessao_.em_producao());
    const bool incerto = emitida && lote::cancelamento_incerto(*registro);
    btn_cancelar_nota->setText(incerto ? QStringLiteral("Conferir cancelamento") : QStringLiteral("Cancelar nota..."));
    const bool livre = !trabalhos_.ocupado();
    btn_cancelar_nota->setEnabled(emitida && livre);
    btn_substituir_nota->setEnabled(emitida && !incerto && livre);
    btn_verificar->setEnabled(livre);
    btn_enviar_email->setEnabled(_pode_enviar_email());
}

void AbaHistorico::_cancelar_nota()
{
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    const auto registro = _registro_selecionado();
    const bool producao = sessao_.em_producao();
    if (!registro || !emitida_no_ambiente(*registro, producao)) {
        avisar(this, ESCOLHA_UMA_NOTA);
        return;
    }
    const std::string chave = texto_de(*registro, "chave");
    if (lote::cancelamento_incerto(*registro)) {
        // Only the query: what was sent before is never sent again blind.
        _enviar_evento([empresa = sessao_.empresa(), config = sessao_.cadastro(), chave] {
            return lote::conferir_cancelamento(empresa, config, chave);
        });
        return;
    }

    DialogoCancelamento dialogo(this, descricao_da_nota(*registro), opcoes_de(lote::MOTIVOS_CANCELAMENTO),
                                static_cast<int>(lote::MINIMO_TEXTO_CANCELAMENTO),
                                static_cast<int>(lote::MAXIMO_TEXTO_CANCELAMENTO));
    if (dialogo.exec() != QDialog::Accepted || !dialogo.motivo->valido())
        return;
    const lote::PedidoCancelamento pedido{chave, dialogo.motivo->codigo(), dialogo.motivo->texto()};

    const QString nota = descricao_da_nota(*registro);
    const QString motivo = qtexto(texto_do_motivo(pedido.motivo));
    const bool confirmado =
        producao
            ? perguntar_grave(this, QStringLiteral("ATENÇÃO: PRODUÇÃO\n\nCancelar de verdade esta nota fiscal?\n\n%1\n\n"
                                              "Motivo: %2\n\nO cancelamento não pode ser desfeito.")
                                   .arg(nota, motivo))
            : perguntar(
                  this, QStringLiteral("Cancelar esta nota de TESTE (homologação)?\n\n%1\n\nMotivo: %2").arg(nota, motivo));
    if (!confirmado)
        return;
    _enviar_evento(
        [empresa = sessao_.empresa(), config = sessao_.cadastro(), pedido] {
            return lote::cancelar_nota(empresa, config, pedido);
        });
}

void AbaHistorico::_enviar_evento(std::function<lote::ResultadoCancelamento()> envio)
{
    trabalhos_.iniciar(Modo::evento, [this, posta = trabalhos_.correio(this), envio = std::move(envio)] {
        try {
            const auto resultado = envio();
            posta([this, resultado] { _evento_concluido(resultado); });
        } catch (...) {
            posta([this, texto = sentenca_falha_atual()] {
                trabalhos_.terminar();
                sessao_.avisar_historico_mudou();
                mostrar_erro(this, qtexto(texto));
            });
        }
    });
}

void AbaHistorico::_evento_concluido(const lote::ResultadoCancelamento& resultado)
{
    trabalhos_.terminar();
    sessao_.avisar_historico_mudou();
    const QString texto = qtexto(resultado.texto);
    if (resultado.situacao == lote::situacao::CANCELADA)
        informar(this, texto);
    else if (resultado.situacao == lote::situacao::INCERTA)
        avisar(this, texto);
    else
        mostrar_erro(this, texto);
}

void AbaHistorico::_substituir_nota()
{
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    const auto registro = _registro_selecionado();
    if (!registro || !emitida_no_ambiente(*registro, sessao_.em_producao()) || lote::cancelamento_incerto(*registro)) {
        avisar(this, ESCOLHA_UMA_NOTA);
        return;
    }
    nfse_motor::Nota campos;
    try {
        campos = lote::nota_para_substituir(sessao_.empresa(), *registro);
    } catch (...) {
        mostrar_erro(this, qtexto(sentenca_falha_atual()));
        return;
    }
    emit substituicao_pedida(*registro, campos, opcoes_de(lote::MOTIVOS_SUBSTITUICAO));
}

} // namespace lumeva::app
