/*
 * The tab where one NFS-e is typed by hand and issued. montar builds the form (taker, service and
 * withholding groups) inside a scroll area, with a footer below it for the summary, the buttons
 * and the result line. It rebuilds everything when the company changes or its registry is saved,
 * and when Limpar is clicked. _emitir reads the fields on the window's thread and validates them
 * on a worker; _confirmar then checks the result and the issue history and asks the user, and a
 * second worker issues the note, ending in _emitido. Each job opens with trabalhos_.entrar, and
 * every path back out passes through _fim, which releases it and unlocks the form.
 */
#include "aba_avulsa.hpp"

#include "favoritos.hpp"
#include "fila_acoes.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "batch/lote.hpp"
#include "engine/nfse_motor.hpp"
#include "danfse/gerar_pdf_danfse.hpp"
#include "foundation/erros.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/colunas.hpp"
#include "spreadsheet/consultas.hpp"
#include "spreadsheet/servicos_nacionais.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace lumeva::app {

namespace {

using nlohmann::ordered_json;
using planilha::Nota;

// The user answers questions under the normal pointer, even while a job keeps the busy one.
class PonteiroNormal {
public:
    // Pushes an arrow onto Qt's override-cursor stack, and the destructor pops it, so the busy
    // cursor returns when the object leaves scope.
    PonteiroNormal() { QApplication::setOverrideCursor(Qt::ArrowCursor); }
    ~PonteiroNormal() { QApplication::restoreOverrideCursor(); }
    // A copy would pop the stack a second time and remove a cursor that some other code had set.
    PonteiroNormal(const PonteiroNormal&) = delete;
    PonteiroNormal& operator=(const PonteiroNormal&) = delete;
};

const QString CADASTRO_INCOMPLETO =
    QStringLiteral("Complete o cadastro em 'Minha empresa' (CNPJ, município e certificado) antes.");
const QString SALVE_PRIMEIRO = QStringLiteral("Salve o cadastro da empresa em 'Minha empresa' primeiro.");
const QString SEM_FAVORITOS = QStringLiteral("(nenhum — clique em Favoritos... para cadastrar)");
// Shown by _emitir when CampoMotivo rejects the reason or the justification of a replacement.
const QString MOTIVO_DA_SUBSTITUICAO =
    QStringLiteral("Escolha o motivo da substituição; a justificativa, se escrita, precisa ter de 15 a 255 caracteres "
                   "comuns, e com o motivo 99 (Outros) ela é obrigatória.");
const QString DIGITE_DOCUMENTO = QStringLiteral("Digite o CNPJ ou CPF");
const QString LIMPAR_PARA_A_PROXIMA = QStringLiteral("Nota emitida. Limpar o formulário para digitar a próxima?");
// "N" means no IRRF. The other entries are rates read by percentual_digitado: "1,5" reads as 150
// hundredths, which is 1.5%. "N" is not a number, so it reads as zero and adds nothing to the
// withholdings.
const char* const IRRF_OPCOES[] = {"N", "1,2", "1,5", "4,8"};
// Pixel widths: labels with word wrap break their lines inside these widths instead of widening
// the form.
constexpr int LARGURA_ENDERECO = 380;
constexpr int LARGURA_RESULTADO = 1050;

// The registry's "producao" flag picks the environment. It sets the banner colour, which history
// is searched for duplicates, and which confirmation box is shown.
bool em_producao(const ordered_json& registro)
{
    return utils::verdadeiro(registro, "producao");
}

// A registry with no regime is shown as "simples". montar sets presumido by comparing the same key
// with "presumido" directly.
std::string regime_de(const ordered_json& registro)
{
    const std::string regime = utils::texto_de(registro, "regime");
    return regime.empty() ? std::string("simples") : regime;
}

// A null field reads as an empty string, so a field that the current regime did not build (for
// example the ISS rate under presumido) can still be read.
std::string texto(const QLineEdit* campo)
{
    return campo ? utils::aparar(campo->text().toStdString()) : std::string();
}

std::string digitos(const QLineEdit* campo)
{
    return campo ? utils::somente_digitos(campo->text().toStdString()) : std::string();
}

// The code of a service chosen from the list ("17.19.01 — Contabilidade…") or typed.
std::string codigo_servico(const QLineEdit* campo)
{
    // Keeps what comes before the first " — ": "17.19.01 — Contabilidade" gives "17.19.01". A code
    // typed without the separator is kept whole, with blanks trimmed.
    return campo ? utils::aparar(campo->text().section(QStringLiteral(" — "), 0, 0).toStdString()) : std::string();
}

// The national list, searched by code or by any word of the description;
// the choice leaves only its code in the field.
void oferecer_servicos_nacionais(QLineEdit& campo)
{
    // A failure in the national list leaves the field without suggestions, and it can still be
    // typed into.
    QStringList textos;
    try {
        for (const auto& servico : planilha::servicos_nacionais())
            textos << qtexto(planilha::texto_servico(servico));
    } catch (const ErroValidacao&) {
        return; // a broken installation: the note's check says so when issuing
    }
    // The completer is a child of the field, so it is deleted with the field when the form is
    // rebuilt.
    auto* completar = new QCompleter(textos, &campo);
    completar->setCaseSensitivity(Qt::CaseInsensitive);
    completar->setFilterMode(Qt::MatchContains);
    completar->setMaxVisibleItems(12);
    campo.setCompleter(completar);
    // On activation the completer writes the full suggestion into the field. A zero-delay timer
    // queues the reset behind that write. The QPointer makes the queued call do nothing if the
    // field was deleted in the meantime.
    QObject::connect(completar, qOverload<const QString&>(&QCompleter::activated), &campo,
                     [alvo = QPointer<QLineEdit>(&campo)](const QString& escolhido) {
                         // After the completer has written its own text.
                         QTimer::singleShot(0, alvo, [alvo, codigo = escolhido.section(QStringLiteral(" — "), 0, 0)] {
                             if (alvo)
                                 alvo->setText(codigo);
                         });
                     });
}

// _documento_mudou tells the document's kind by the length of this result: 14 means a CNPJ and 11
// means a CPF.
std::string documento_de(const QLineEdit* campo)
{
    return campo ? utils::normalizar_documento(campo->text().toStdString()) : std::string();
}

// An amount or a rate typed as the spreadsheet reads it ("R$", "%" and
// blanks dropped, decimal comma); zero when empty, not a number or ambiguous
// ("1.500", "1,500"). Both have two decimals, so both read as hundredths.
utils::Centavos centesimos_digitados(const std::string& texto_digitado)
{
    // A one-cell Celula goes through the spreadsheet's own reader, so the live summary reads what
    // is typed the way a spreadsheet cell is read.
    const planilha::Celula celula{texto_digitado};
    if (planilha::_valor_ambiguo(celula))
        return {};
    // A cell that reads as something other than an amount (for example text) gives zero.
    const auto lido = planilha::_ler_valor(celula);
    const auto* valor = std::get_if<utils::Centavos>(&lido);
    return valor ? *valor : utils::Centavos{};
}

utils::Percentual percentual_digitado(const std::string& texto_digitado)
{
    // The rate is read as an amount and its hundredths are taken as percentage hundredths: "2,5"
    // reads as 250 hundredths, which is 2.50%.
    return utils::Percentual::de_centesimos(centesimos_digitados(texto_digitado).valor());
}

QString moeda(utils::Centavos valor)
{
    return qtexto(utils::formatar_moeda(valor));
}


// The start of a description, on one line, for a question box.
QString inicio_da_descricao(const std::string& descricao)
{
    constexpr std::size_t MAXIMO = 90;
    const std::string linha = utils::espacos_simples(descricao);
    const std::string inicio = utils::inicio_texto(linha, MAXIMO);
    // The ellipsis is added only when the cut actually shortened the one-line text.
    return qtexto(inicio) + (inicio.size() < linha.size() ? QStringLiteral("…") : QString());
}

QString competencia_de(const Nota& nota)
{
    // Shown in Brazilian date form for the question box.
    std::string data = utils::texto_de(nota, "competencia");
    if (data.empty())
        data = utils::hoje_em_brasilia(); // as the issuer dates an empty one
    return qtexto(gerar_pdf_danfse::formatar_data_br(data));
}

// A missing key, a value that is not a number, or a number that centavos_de_numero refuses all
// give zero.
utils::Centavos centavos_da_nota(const Nota& nota, const char* chave)
{
    const auto valor = nota.find(chave);
    if (valor == nota.end() || !valor->is_number())
        return {};
    return utils::centavos_de_numero(valor->get<double>()).value_or(utils::Centavos{});
}

// What is most often typed wrong, read back from the validated note before it goes out:
// taker, service, description, competence, value, ISS and the withholdings with the net.
QString resumo_para_confirmar(const Nota& nota, bool presumido)
{
    // Worked case, not presumido: valor 2000.00 with ISS retained at rate 5 gives ISS 100.00,
    // retido 100.00 and Líquido 1900.00.
    const utils::Centavos valor = centavos_da_nota(nota, "valor");
    QStringList linhas{
        QStringLiteral("Tomador: %1 (%2)")
            .arg(qtexto(utils::texto_de(nota, "nome")),
                 qtexto(utils::formatar_documento(utils::texto_de(nota, "documento")))),
        QStringLiteral("Serviço: %1 %2 / NBS %3")
            .arg(qtexto(planilha::NOME_CTRIBNAC), qtexto(utils::texto_de(nota, "ctribnac")),
                 qtexto(utils::texto_de(nota, "nbs"))),
        QStringLiteral("Descrição: %1").arg(inicio_da_descricao(utils::texto_de(nota, "descricao"))),
        QStringLiteral("Competência: %1").arg(competencia_de(nota)),
        QStringLiteral("Valor: %1").arg(moeda(valor)),
    };

    // Adds up only the withheld parts whose amounts are known here. The net line below depends on
    // it.
    utils::Centavos retido;
    if (!nota.value("iss_retido", false)) {
        linhas << QStringLiteral("ISS: não retido");
    } else if (presumido) {
        linhas << QStringLiteral("ISS retido pelo tomador (alíquota do município, calculada pelo sistema nacional)");
    } else {
        // The rate comes from the validated note's "aliquota" number. It is printed with a decimal
        // comma, which is why '.' is replaced below.
        const auto aliquota = utils::percentual_de_numero(nota.value("aliquota", 0.0)).value_or(utils::Percentual{});
        const auto iss = utils::aplicar_percentual(valor, aliquota);
        retido += iss;
        linhas << QStringLiteral("ISS retido pelo tomador: %1 (%2%)")
                      .arg(moeda(iss), qtexto(utils::texto_decimal(aliquota)).replace(QLatin1Char('.'), QLatin1Char(',')));
    }
    // Federal withholdings exist only under presumido. They are read from the v_ret_* amounts put
    // into the note by validation, and zero parts are left out.
    if (presumido) {
        QStringList federais;
        // The order of this list fixes the order in which the parts are printed.
        for (const auto& [chave, nome] : {std::pair{"v_ret_csll", "PIS/COFINS/CSLL"}, std::pair{"v_ret_irrf", "IRRF"},
                                          std::pair{"v_ret_inss", "INSS"}}) {
            if (const auto parte = centavos_da_nota(nota, chave); parte != utils::Centavos{}) {
                retido += parte;
                federais << QStringLiteral("%1 %2").arg(QString::fromLatin1(nome), moeda(parte));
            }
        }
        linhas << (federais.isEmpty() ? QStringLiteral("Retenções federais: nenhuma")
                                      : QStringLiteral("Retenções federais: %1").arg(federais.join(QStringLiteral("  •  "))));
    }
    // With nothing withheld, for example presumido with only the ISS marked, no net line is shown
    // because it would equal the value.
    if (retido != utils::Centavos{})
        linhas << QStringLiteral("Líquido: %1").arg(moeda(valor - retido));
    if (const std::string aviso = utils::texto_de(nota, "aviso"); !aviso.empty())
        linhas << QStringLiteral("Atenção: %1").arg(qtexto(aviso));
    return linhas.join(QLatin1Char('\n'));
}


// The four-iterator std::equal returns false when the lengths differ. The cast to unsigned char
// keeps bytes above 127, such as UTF-8 bytes, out of the negative values that std::toupper does
// not accept.
bool igual_sem_caixa(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
}

// This and the next builders return widgets with no parent. Adding them to a layout on a widget
// hands ownership to that widget.
QLabel* rotulo(const QString& texto_rotulo)
{
    return new QLabel(texto_rotulo);
}

QLabel* dica_cinza(const QString& texto_dica)
{
    auto* dica = new QLabel(texto_dica);
    dica->setStyleSheet(folha_cor_texto(COR_NEUTRA));
    return dica;
}

// The width is set in characters through largura_em_caracteres, so it follows the font.
QLineEdit* campo(int caracteres, const QString& inicial = {})
{
    auto* entrada = new QLineEdit(inicial);
    largura_em_caracteres(*entrada, caracteres);
    return entrada;
}

// The trailing stretch keeps the controls packed to the left instead of spread across the row.
QHBoxLayout* linha(std::initializer_list<QWidget*> controles)
{
    auto* disposicao = new QHBoxLayout;
    disposicao->setContentsMargins(0, 0, 0, 0);
    disposicao->setSpacing(4);
    for (QWidget* controle : controles)
        disposicao->addWidget(controle);
    disposicao->addStretch();
    return disposicao;
}

// Only column 1 stretches, so column 0's labels keep their natural width.
QGridLayout* grade(QWidget& grupo)
{
    auto* disposicao = new QGridLayout(&grupo);
    disposicao->setHorizontalSpacing(8);
    disposicao->setVerticalSpacing(4);
    disposicao->setColumnStretch(1, 1);
    return disposicao;
}

} // namespace

// Parented to the frame, so the tab lives as long as the frame. A company switch or a saved
// registry rebuilds the whole form; a change of favourites only refills the combo and keeps what
// has been typed.
AbaAvulsa::AbaAvulsa(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget& moldura)
    : QObject(&moldura), sessao_(sessao), trabalhos_(trabalhos), moldura_(moldura)
{
    montar();
    connect(&sessao_, &SessaoEmpresa::empresa_trocada, this, &AbaAvulsa::montar);
    connect(&sessao_, &SessaoEmpresa::cadastro_salvo, this, &AbaAvulsa::montar);
    connect(&sessao_, &SessaoEmpresa::favoritos_mudaram, this, &AbaAvulsa::atualizar_favoritos);
}

// ---------------------------------------------------------------- building

void AbaAvulsa::montar()
{
    // The scroll area is made once and survives every rebuild; only its content and the footer are
    // replaced.
    if (!rolagem_) {
        // A window narrower than the form scrolls it instead of squeezing the fields over each other.
        rolagem_ = new QScrollArea;
        rolagem_->setFocusPolicy(Qt::NoFocus); // Tab goes from field to field; the area follows the focus
        rolagem_->setWidgetResizable(true);
        rolagem_->setFrameShape(QFrame::NoFrame);
        moldura_.layout()->addWidget(rolagem_);
    }
    if (conteudo_) {
        // Later: a click on "Limpar" rebuilds from inside one of these controls.
        rolagem_->takeWidget();
        conteudo_->hide();
        conteudo_->deleteLater();
    }
    // The footer holds the Limpar button, which may be the sender of this very call, so it is only
    // taken out of the layout and hidden now.
    if (rodape_) {
        moldura_.layout()->removeWidget(rodape_);
        rodape_->hide();
        rodape_->deleteLater();
    }
    // presumido must be set before the groups are built, because _grupo_servico, _grupo_retencoes
    // and _campos branch on it.
    presumido = utils::texto_de(sessao_.cadastro(), "regime") == "presumido";
    substituindo.reset();
    // The lookup memories are cleared so that a document or CEP typed again is looked up again.
    // _limpar_para_a_proxima saves pdf_emitido before this call and restores it after.
    modo_doc.clear();
    doc_buscado.clear();
    cep_buscado.clear();
    pdf_emitido.reset();

    conteudo_ = new QWidget;
    auto* coluna = new QVBoxLayout(conteudo_);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(6);

    // The banner is red or test-coloured according to the registry, so the environment is visible
    // before anything is typed.
    const bool producao = em_producao(sessao_.cadastro());
    const QString regime = qtexto(planilha::nome_regime(regime_de(sessao_.cadastro())));
    faixa_ambiente = new QLabel((producao ? QStringLiteral("PRODUÇÃO — a nota emitida é REAL")
                                          : QStringLiteral("HOMOLOGAÇÃO (teste) — não gera nota real")) +
                                QStringLiteral("   |   ") + regime);
    faixa_ambiente->setFont(fonte(10, true));
    faixa_ambiente->setAlignment(Qt::AlignCenter);
    faixa_ambiente->setStyleSheet(QStringLiteral("QLabel { color: #FFFFFF; background: %1; padding: 4px 8px; }")
                                      .arg(QString::fromLatin1(producao ? COR_PRODUCAO : COR_HOMOLOGACAO)));
    coluna->addWidget(faixa_ambiente);

    auto* grupos = new QHBoxLayout;
    grupos->setSpacing(8);
    // travaveis_ collects what _travar locks during a job: the three groups here, the Limpar
    // button added by _botoes, and a replacement banner. _botoes runs after this clear, so Limpar
    // stays in the list.
    travaveis_.clear();
    // Taker and service share the row with equal stretch, and the withholdings take the full width
    // below them.
    for (QWidget* grupo : {_grupo_tomador(), _grupo_servico()}) {
        grupos->addWidget(grupo, 1);
        travaveis_.push_back(grupo);
    }
    coluna->addLayout(grupos);
    travaveis_.push_back(_grupo_retencoes());
    coluna->addWidget(travaveis_.back());

    coluna->addStretch(1);
    rolagem_->setWidget(conteudo_);

    // Under the scrolled form, always in sight: however long the form (a
    // replacement's banner, a small screen), "Emitir NFS-e" is never scrolled away.
    rodape_ = new QWidget;
    auto* rodape = new QVBoxLayout(rodape_);
    rodape->setContentsMargins(0, 6, 0, 0);
    rodape->setSpacing(6);
    linha_resumo = new QLabel;
    linha_resumo->setFont(fonte(10, true));
    rodape->addWidget(linha_resumo);
    rodape->addWidget(_botoes());
    linha_resultado = new QLabel;
    linha_resultado->setWordWrap(true);
    linha_resultado->setMaximumWidth(LARGURA_RESULTADO);
    linha_resultado->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rodape->addWidget(linha_resultado);
    moldura_.layout()->addWidget(rodape_);

    // Connecting must wait until every field exists, because _ligar_resumo finds them by searching
    // conteudo_.
    _ligar_resumo();
    atualizar_favoritos();
    _atualizar_resumo();
}

// Builds the taker group. The document field starts a registry lookup and the CEP field an address
// lookup; their answers go to status_documento and linha_endereco.
QWidget* AbaAvulsa::_grupo_tomador()
{
    auto* grupo = new QGroupBox(QStringLiteral("Tomador"));
    auto* disposicao = grade(*grupo);

    campo_documento = campo(22);
    connect(campo_documento, &QLineEdit::textChanged, this, &AbaAvulsa::_documento_mudou);
    status_documento = dica_cinza(DIGITE_DOCUMENTO);
    status_documento->setWordWrap(true); // a long failure takes two lines rather than being cut
    status_documento->setMaximumWidth(LARGURA_ENDERECO);
    campo_nome = campo(48);
    campo_cep = campo(11);
    connect(campo_cep, &QLineEdit::textChanged, this, &AbaAvulsa::_cep_mudou);
    campo_numero = campo(7);
    campo_complemento = campo(16);
    linha_endereco = dica_cinza({});
    linha_endereco->setWordWrap(true);
    linha_endereco->setMaximumWidth(LARGURA_ENDERECO);
    campo_email = campo(40);

    disposicao->addWidget(rotulo(QStringLiteral("CPF / CNPJ *")), 0, 0);
    disposicao->addLayout(linha({campo_documento}), 0, 1);
    // Status labels sit in column 1 under their field, with no label beside them.
    disposicao->addWidget(status_documento, 1, 1);
    disposicao->addWidget(rotulo(QStringLiteral("Nome")), 2, 0);
    disposicao->addLayout(linha({campo_nome}), 2, 1);
    disposicao->addWidget(rotulo(QStringLiteral("CEP / Nº / Compl.")), 3, 0);
    disposicao->addLayout(linha({campo_cep, campo_numero, campo_complemento}), 3, 1);
    disposicao->addWidget(linha_endereco, 4, 1);
    disposicao->addWidget(rotulo(QStringLiteral("E-mail")), 5, 0);
    disposicao->addLayout(linha({campo_email}), 5, 1);
    // An empty last row takes any spare height, so the rows stay together when the service group
    // beside this one is taller.
    disposicao->setRowStretch(6, 1);
    return grupo;
}

QWidget* AbaAvulsa::_grupo_servico()
{
    auto* grupo = new QGroupBox(QStringLiteral("Serviço"));
    auto* disposicao = grade(*grupo);

    // Read-only list; activated fires only for a user's choice, never for the programmatic
    // setCurrentIndex(-1) in atualizar_favoritos.
    combo_favoritos = new QComboBox;
    combo_favoritos->setEditable(false);
    largura_em_caracteres(*combo_favoritos, 44);
    connect(combo_favoritos, &QComboBox::activated, this, &AbaAvulsa::_escolher_favorito);
    btn_favoritos = new QPushButton(QStringLiteral("&Favoritos..."));
    connect(btn_favoritos, &QPushButton::clicked, this, &AbaAvulsa::_abrir_favoritos);
    campo_ctribnac = campo(12);
    // Suggestions come from the national list; picking one leaves only the code, which
    // codigo_servico then reads.
    oferecer_servicos_nacionais(*campo_ctribnac);
    campo_nbs = campo(15);
    campo_descricao = new QPlainTextEdit;
    campo_descricao->setFont(fonte(9));
    campo_descricao->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves to the next field instead of inserting a tab character.
    campo_descricao->setTabChangesFocus(true);
    largura_em_caracteres(*campo_descricao, 50);
    // The height fits five lines of the field's font plus 12 pixels for the frame and margins.
    campo_descricao->setFixedHeight(campo_descricao->fontMetrics().lineSpacing() * 5 + 12);
    campo_valor = campo(14);
    campo_competencia = campo(11);

    disposicao->addWidget(rotulo(QStringLiteral("Favorito")), 0, 0);
    disposicao->addLayout(linha({combo_favoritos, btn_favoritos}), 0, 1);
    disposicao->addWidget(rotulo(qtexto(planilha::NOME_CTRIBNAC) + QStringLiteral(" *")), 1, 0);
    disposicao->addLayout(linha({campo_ctribnac, rotulo(QStringLiteral("   NBS *")), campo_nbs}), 1, 1);
    disposicao->addWidget(rotulo(QStringLiteral("Descrição *")), 2, 0, Qt::AlignTop);
    disposicao->addLayout(linha({campo_descricao}), 2, 1);
    disposicao->addWidget(rotulo(QStringLiteral("Valor (R$) *")), 3, 0);
    campo_competencia->setPlaceholderText(QStringLiteral("dd/mm/aaaa"));
    disposicao->addLayout(linha({campo_valor, rotulo(QStringLiteral("   Competência")), campo_competencia,
                                 dica_cinza(QStringLiteral("(vazio = hoje)"))}),
                          3, 1);
    // Only under presumido: the tax classification fields, preset to the same defaults
    // _escolher_favorito falls back to. cIndOp is shown by its display text, starting at
    // CINDOP_PADRAO's.
    if (presumido) {
        campo_cst = campo(6, QStringLiteral("000"));
        campo_cclasstrib = campo(9, QStringLiteral("000001"));
        combo_cindop = new QComboBox;
        combo_cindop->setEditable(false);
        for (const auto& texto_cindop : planilha::TEXTOS_CINDOP)
            combo_cindop->addItem(qtexto(texto_cindop));
        combo_cindop->setCurrentText(qtexto(planilha::texto_cindop(planilha::CINDOP_PADRAO)));
        largura_em_caracteres(*combo_cindop, 56);
        disposicao->addWidget(rotulo(QStringLiteral("Situação tributária (CST)")), 4, 0);
        disposicao->addLayout(
            linha({campo_cst, rotulo(QStringLiteral("   Classificação tributária (cClassTrib)")), campo_cclasstrib}), 4, 1);
        disposicao->addWidget(rotulo(QStringLiteral("Indicador da operação (cIndOp)")), 5, 0);
        disposicao->addLayout(linha({combo_cindop}), 5, 1);
    }
    disposicao->setRowStretch(6, 1);
    return grupo;
}

// Under presumido the federal withholdings are offered; otherwise only an ISS rate field. _campos
// and _atualizar_resumo read only the controls that were built.
QWidget* AbaAvulsa::_grupo_retencoes()
{
    auto* grupo = new QGroupBox(QStringLiteral("Retenções"));
    auto* disposicao = new QHBoxLayout(grupo);
    disposicao->setSpacing(4);
    marcar_iss = new QCheckBox(QStringLiteral("&ISS retido pelo tomador"));
    disposicao->addWidget(marcar_iss);
    if (presumido) {
        marcar_csrf = new QCheckBox(QStringLiteral("PIS/COFINS/CSLL &retidos (4,65%)"));
        combo_irrf = new QComboBox;
        combo_irrf->setEditable(false);
        for (const char* opcao : IRRF_OPCOES)
            combo_irrf->addItem(QString::fromLatin1(opcao));
        largura_em_caracteres(*combo_irrf, 7); // five characters and the arrow
        marcar_inss = new QCheckBox(QStringLiteral("IN&SS retido (11%)"));
        disposicao->addSpacing(12);
        disposicao->addWidget(marcar_csrf);
        disposicao->addWidget(rotulo(QStringLiteral("   IRRF")));
        disposicao->addWidget(combo_irrf);
        disposicao->addSpacing(12);
        disposicao->addWidget(marcar_inss);
    } else {
        campo_aliquota = campo(7);
        disposicao->addWidget(rotulo(QStringLiteral("   Alíquota do ISS (%)")));
        disposicao->addWidget(campo_aliquota);
        disposicao->addWidget(dica_cinza(QStringLiteral("(só quando retido)")));
    }
    disposicao->addStretch();
    return grupo;
}

// Builds the button row. btn_emitir is not put in travaveis_; _travar switches it separately.
QWidget* AbaAvulsa::_botoes()
{
    auto* faixa = new QWidget;
    auto* disposicao = new QHBoxLayout(faixa);
    disposicao->setContentsMargins(0, 0, 0, 0);
    disposicao->setSpacing(6);
    btn_emitir = new QPushButton(QStringLiteral("Emi&tir NFS-e"));
    estilo_botao_grande(*btn_emitir);
    connect(btn_emitir, &QPushButton::clicked, this, &AbaAvulsa::_emitir);
    auto* limpar = new QPushButton(QStringLiteral("Limp&ar"));
    // Limpar rebuilds the whole form, so it is in travaveis_ and cannot clear the form while a job
    // runs.
    connect(limpar, &QPushButton::clicked, this, &AbaAvulsa::montar);
    travaveis_.push_back(limpar);
    btn_abrir_pdf = new QPushButton(QStringLiteral("Abrir P&DF da nota"));
    btn_abrir_pdf->setEnabled(false);
    connect(btn_abrir_pdf, &QPushButton::clicked, this, &AbaAvulsa::_abrir_pdf);
    disposicao->addWidget(btn_emitir);
    disposicao->addWidget(limpar);
    disposicao->addSpacing(24);
    disposicao->addWidget(btn_abrir_pdf);
    disposicao->addStretch();
    return faixa;
}

void AbaAvulsa::_ligar_resumo()
{
    // Every line edit and check box in the form refreshes the summary. A replacement banner is
    // inserted after this runs, so its controls are not connected. The description is a
    // QPlainTextEdit and does not affect the totals.
    for (QLineEdit* entrada : conteudo_->findChildren<QLineEdit*>())
        connect(entrada, &QLineEdit::textChanged, this, &AbaAvulsa::_atualizar_resumo);
    for (QCheckBox* marca : conteudo_->findChildren<QCheckBox*>())
        connect(marca, &QCheckBox::toggled, this, &AbaAvulsa::_atualizar_resumo);
    // Only these two lists change figures or fields that the summary reads; a list absent in this
    // regime is skipped.
    for (QComboBox* lista : {combo_irrf.data(), combo_cindop.data()})
        if (lista)
            connect(lista, &QComboBox::currentTextChanged, this, &AbaAvulsa::_atualizar_resumo);
}

// Refills the favourites list from the registry's servicos_favoritos, in array order, so a combo
// index equals an array index in _escolher_favorito.
void AbaAvulsa::atualizar_favoritos()
{
    if (!combo_favoritos)
        return;
    combo_favoritos->clear();
    const auto favoritos = sessao_.cadastro().value("servicos_favoritos", ordered_json::array());
    for (const auto& favorito : favoritos)
        combo_favoritos->addItem(qtexto(favoritos::rotulo(favorito)));
    // The placeholder sits at index 0 of an empty array, so choosing it is ignored by
    // _escolher_favorito's bounds check.
    if (combo_favoritos->count() == 0)
        combo_favoritos->addItem(SEM_FAVORITOS);
    // No entry shown as chosen, so the list does not suggest that a favourite has been applied.
    combo_favoritos->setCurrentIndex(-1);
}

// ---------------------------------------------------------------- the form

planilha::CamposAvulsa AbaAvulsa::_campos() const
{
    // Collects the form as string cells under the spreadsheet's keys, which validar_avulsa reads.
    // _preencher reads back the same keys.
    planilha::CamposAvulsa campos;
    campos["documento"] = texto(campo_documento);
    campos["nome"] = texto(campo_nome);
    // When the taker came from the CNPJ registry, the address cells go empty even if the fields
    // show the registry's values.
    const bool pelo_cnpj = modo_doc == "cnpj"; // the registry gives the whole address
    campos["cep"] = pelo_cnpj ? std::string() : texto(campo_cep);
    campos["numero"] = pelo_cnpj ? std::string() : texto(campo_numero);
    campos["complemento"] = pelo_cnpj ? std::string() : texto(campo_complemento);
    campos["ctribnac"] = codigo_servico(campo_ctribnac);
    campos["nbs"] = texto(campo_nbs);
    campos["descricao"] = campo_descricao ? utils::aparar(campo_descricao->toPlainText().toStdString()) : std::string();
    campos["valor"] = texto(campo_valor);
    campos["aliquota"] = texto(campo_aliquota);
    campos["competencia"] = texto(campo_competencia);
    campos["email"] = texto(campo_email);
    // Check boxes become "S" or "N"; an unbuilt box reads "N".
    const auto sim_nao = [](const QCheckBox* marca) { return marca && marca->isChecked() ? "S" : "N"; };
    campos["iss_retido"] = sim_nao(marcar_iss);
    if (presumido) {
        campos["csrf_retido"] = sim_nao(marcar_csrf);
        campos["inss"] = sim_nao(marcar_inss);
        const std::string irrf = combo_irrf ? combo_irrf->currentText().toStdString() : std::string();
        // An empty IRRF choice is sent as "N", the same as no withholding.
        campos["irrf"] = irrf.empty() ? std::string("N") : irrf;
        campos["cst_ibscbs"] = texto(campo_cst);
        campos["cclasstrib"] = texto(campo_cclasstrib);
        // cIndOp is sent as the list's display text, not as the code.
        campos["cindop"] = combo_cindop ? combo_cindop->currentText().toStdString() : std::string();
    }
    return campos;
}

// Recomputes the footer line from the raw fields on every edit. Worked case, not presumido: valor
// "2000" and rate "5" with ISS marked give ISS 100.00, withholdings 100.00 and net 1900.00. An
// ambiguous or empty value reads as zero.
void AbaAvulsa::_atualizar_resumo()
{
    if (!linha_resumo)
        return;
    const utils::Centavos valor = centesimos_digitados(texto(campo_valor));
    const auto parte_de = [valor](utils::Percentual aliquota) { return utils::aplicar_percentual(valor, aliquota); };
    utils::Centavos retido;
    QStringList partes;
    if (marcar_iss && marcar_iss->isChecked()) {
        if (presumido) {
            partes << QStringLiteral("ISS retido (alíquota do município, calculado pelo sistema nacional)");
        } else {
            const auto iss = parte_de(percentual_digitado(texto(campo_aliquota)));
            retido += iss;
            partes << QStringLiteral("ISS %1").arg(moeda(iss));
        }
    }
    if (presumido) {
        if (marcar_csrf && marcar_csrf->isChecked()) {
            const auto csrf = parte_de(planilha::CSRF_RETIDA);
            retido += csrf;
            partes << QStringLiteral("PIS/COFINS/CSLL %1").arg(moeda(csrf));
        }
        // "N" or an empty choice reads as zero and is skipped.
        const auto aliquota_irrf =
            combo_irrf ? percentual_digitado(combo_irrf->currentText().toStdString()) : utils::Percentual{};
        if (aliquota_irrf != utils::Percentual{}) {
            const auto irrf = parte_de(aliquota_irrf);
            retido += irrf;
            partes << QStringLiteral("IRRF %1").arg(moeda(irrf));
        }
        if (marcar_inss && marcar_inss->isChecked()) {
            const auto inss = parte_de(planilha::INSS_RETIDO);
            retido += inss;
            partes << QStringLiteral("INSS %1").arg(moeda(inss));
        }
    }
    // The itemised parts go on a second line only when at least one was computed.
    QString resumo = QStringLiteral("Valor %1   |   Retenções %2   |   Líquido %3")
                         .arg(moeda(valor), moeda(retido), moeda(valor - retido));
    if (!partes.isEmpty())
        resumo += QLatin1Char('\n') + partes.join(QStringLiteral("  •  "));
    linha_resumo->setText(resumo);
}

// ---------------------------------------------------------------- replacing an issued note

void AbaAvulsa::substituir(const nfse_motor::RegistroHistorico& entrada, const planilha::Nota& campos,
                           std::vector<OpcaoMotivo> motivos)
{
    // montar gives a fresh form and clears any earlier replacement before this one is set.
    montar();
    substituindo = NotaSubstituida{utils::texto_de(entrada, "chave"), utils::texto_de(entrada, "numero")};
    faixa_substituicao = _faixa_substituicao(entrada, std::move(motivos));
    // Index 1 puts the banner right under the environment banner at index 0.
    static_cast<QVBoxLayout*>(conteudo_->layout())->insertWidget(1, faixa_substituicao);
    // Locked and unlocked with the form while a job runs.
    travaveis_.emplace_back(faixa_substituicao.data());
    // Filling comes before the fixed fields are disabled. The document's textChanged runs
    // _documento_mudou at once, so a CNPJ already puts the form in "cnpj" mode and _preencher then
    // skips the address.
    _preencher(campos);
    for (QWidget* fixo : _fixos_na_substituicao())
        fixo->setEnabled(false);
}

// Fields that a replacement cannot change. Under presumido the taker and the value stay editable;
// the banner's text says the same.
std::vector<QWidget*> AbaAvulsa::_fixos_na_substituicao() const
{
    std::vector<QWidget*> fixos{campo_competencia.data(), campo_ctribnac.data(), combo_favoritos.data()};
    if (!presumido)
        fixos.insert(fixos.end(), {campo_documento.data(), campo_valor.data()});
    // Removes pointers to fields the current form did not build.
    std::erase(fixos, nullptr);
    return fixos;
}

void AbaAvulsa::sair_da_substituicao()
{
    // With substituindo cleared, _emitir adds no replacement keys to the next note.
    substituindo.reset();
    for (QWidget* fixo : _fixos_na_substituicao())
        fixo->setEnabled(true);
    if (faixa_substituicao) {
        // Later: the banner's own button may be what was clicked.
        faixa_substituicao->hide();
        faixa_substituicao->deleteLater();
    }
}

QFrame* AbaAvulsa::_faixa_substituicao(const nfse_motor::RegistroHistorico& entrada, std::vector<OpcaoMotivo> motivos)
{
    // Builds the banner from the history entry: number, taker and key, the fixed-fields notice,
    // the reason picker and the way out.
    auto* faixa = new QFrame;
    faixa->setObjectName(QStringLiteral("faixa_substituicao"));
    faixa->setStyleSheet(QStringLiteral("QFrame#faixa_substituicao { background: #FDEBD0; border: 1px solid %1; }")
                             .arg(QString::fromLatin1(COR_CONFERIR)));
    auto* disposicao = new QVBoxLayout(faixa);
    disposicao->setContentsMargins(8, 6, 8, 6);

    std::string tomador = utils::texto_de(entrada, "nome");
    // An entry without a name names the taker by its formatted document.
    if (tomador.empty())
        tomador = utils::formatar_documento(utils::texto_de(entrada, "documento"));
    auto* aviso = new QLabel(QStringLiteral("SUBSTITUINDO a NFS-e nº %1 — %2 (chave %3).\nA nota emitida aqui "
                                            "substitui essa; o sistema nacional cancela a antiga.")
                                 .arg(qtexto(utils::texto_de(entrada, "numero")), qtexto(tomador),
                                      qtexto(utils::texto_de(entrada, "chave"))));
    aviso->setFont(fonte(9, true));
    aviso->setWordWrap(true);
    aviso->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btn_sair_substituicao = new QPushButton(QStringLiteral("Não s&ubstituir"));
    connect(btn_sair_substituicao, &QPushButton::clicked, this, &AbaAvulsa::sair_da_substituicao);
    disposicao->addWidget(aviso);
    auto* fixos = new QLabel(presumido ? QStringLiteral("A competência e o código do serviço não mudam na substituição: "
                                                        "para mudar, cancele a nota e emita outra.")
                                       : QStringLiteral("A competência, o código do serviço, o tomador e o valor não "
                                                        "mudam na substituição: para mudar, cancele a nota e emita outra."));
    fixos->setObjectName(QStringLiteral("campos_fixos_substituicao"));
    fixos->setWordWrap(true);
    disposicao->addWidget(fixos);

    // The justification limits are the batch's cancellation limits. Text is optional except with
    // the code passed to exigir_texto_com, which makes it required.
    motivo_substituicao = new CampoMotivo(std::move(motivos), static_cast<int>(lote::MINIMO_TEXTO_CANCELAMENTO),
                                          static_cast<int>(lote::MAXIMO_TEXTO_CANCELAMENTO), false);
    motivo_substituicao->exigir_texto_com(std::string(lote::MOTIVO_SUBSTITUICAO_OUTROS));
    disposicao->addWidget(motivo_substituicao);
    // At the left, where a narrow window still shows it.
    disposicao->addWidget(btn_sair_substituicao, 0, Qt::AlignLeft);
    return faixa;
}

// The form's fields from a note's values keyed as the form is.
void AbaAvulsa::_preencher(const planilha::Nota& campos)
{
    // Keys match _campos; a missing key fills an empty text, and a check box is marked only by
    // "S".
    const auto valor = [&](const char* chave) { return qtexto(utils::texto_de(campos, chave)); };
    const auto marcado = [&](const char* chave) { return utils::texto_de(campos, chave) == "S"; };
    campo_documento->setText(valor("documento")); // a CNPJ starts the registry lookup, which brings the address
    campo_nome->setText(valor("nome"));
    if (modo_doc != "cnpj") {
        campo_cep->setText(valor("cep"));
        campo_numero->setText(valor("numero"));
        campo_complemento->setText(valor("complemento"));
    }
    campo_email->setText(valor("email"));
    campo_ctribnac->setText(valor("ctribnac"));
    campo_nbs->setText(valor("nbs"));
    campo_descricao->setPlainText(valor("descricao"));
    campo_valor->setText(valor("valor"));
    campo_competencia->setText(valor("competencia"));
    marcar_iss->setChecked(marcado("iss_retido"));
    if (campo_aliquota)
        campo_aliquota->setText(valor("aliquota"));
    if (presumido) {
        marcar_csrf->setChecked(marcado("csrf_retido"));
        marcar_inss->setChecked(marcado("inss"));
        const QString irrf = valor("irrf");
        combo_irrf->setCurrentText(irrf.isEmpty() ? QStringLiteral("N") : irrf);
        if (const QString cst = valor("cst_ibscbs"); !cst.isEmpty())
            campo_cst->setText(cst);
        if (const QString classe = valor("cclasstrib"); !classe.isEmpty())
            campo_cclasstrib->setText(classe);
        // The note stores cIndOp as a code; the list shows its display text.
        if (const std::string cindop = utils::texto_de(campos, "cindop"); !cindop.empty())
            combo_cindop->setCurrentText(qtexto(planilha::texto_cindop(cindop)));
    }
    // The fields' own signals have refreshed the summary already; this call also covers the check
    // boxes and lists set directly.
    _atualizar_resumo();
}

// ---------------------------------------------------------------- taker lookups

void AbaAvulsa::_definir_modo(const std::string& modo)
{
    // "cnpj" locks the address fields, which the registry fills. "cpf" or empty leaves them free.
    // _campos and _cep_mudou read modo_doc.
    modo_doc = modo;
    const bool endereco_livre = modo != "cnpj";
    for (QLineEdit* entrada : {campo_cep.data(), campo_numero.data(), campo_complemento.data()})
        if (entrada)
            entrada->setEnabled(endereco_livre);
}

// doc_buscado makes edits that keep the same normalised document do nothing, so a lookup is not
// repeated.
void AbaAvulsa::_documento_mudou()
{
    const std::string documento = documento_de(campo_documento);
    if (documento == doc_buscado)
        return;
    // Any change of document drops the old address line.
    linha_endereco->clear();
    if (documento.size() == 14 && !utils::cnpj_valido(documento)) {
        _definir_modo({});
        _status(status_documento, QStringLiteral("CNPJ inválido"), COR_ERRO);
        doc_buscado.clear();
    } else if (documento.size() == 14) {
        doc_buscado = documento;
        _definir_modo("cnpj");
        _status(status_documento, QStringLiteral("Buscando na Receita..."), COR_NEUTRA);
        // The lookup runs off the window thread. Its answer is posted back with the document it
        // was asked for, and _cnpj_achado drops it if the field has changed since.
        trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), documento] {
            std::optional<planilha::DadosReceita> dados;
            std::string erro;
            try {
                dados = planilha::buscar_cnpj(documento);
            } catch (const ErroValidacao& falha) {
                // A validation error keeps its own message; any other failure is reported as no
                // connection.
                erro = falha.what();
            } catch (...) {
                erro = "sem conexão";
            }
            posta([this, documento, dados, erro] { _cnpj_achado(documento, dados, erro); });
        });
    } else if (documento.size() == 11 && !utils::cpf_valido(documento)) {
        _definir_modo({});
        _status(status_documento, QStringLiteral("CPF inválido"), COR_ERRO);
        doc_buscado.clear();
    } else if (documento.size() == 11) {
        doc_buscado = documento;
        _definir_modo("cpf");
        // A CPF has no lookup, so the address is typed by hand.
        _status(status_documento, QStringLiteral("CPF válido — preencha nome, CEP e número"), COR_SUCESSO);
    } else {
        doc_buscado.clear();
        _definir_modo({});
        _status(status_documento, DIGITE_DOCUMENTO, COR_NEUTRA);
    }
}

void AbaAvulsa::_cnpj_achado(const std::string& cnpj, const std::optional<planilha::DadosReceita>& dados,
                             const std::string& erro)
{
    // A stale answer is dropped when the field no longer holds this CNPJ, or when the form was
    // rebuilt and the field is gone.
    if (!campo_documento || documento_de(campo_documento) != cnpj)
        return; // the user moved on to another document
    if (!dados) {
        doc_buscado.clear(); // typing the same CNPJ again retries
        // After a failed lookup the address fields open, as for a CPF, so the form can still be
        // completed.
        _definir_modo("cpf");
        _status(status_documento,
                QStringLiteral("Não consegui buscar (%1) — preencha nome, CEP e número à mão").arg(qtexto(erro)),
                COR_ERRO);
        return;
    }
    _definir_modo("cnpj");
    // Recording the registry's CEP keeps the CEP written below from being looked up again if the
    // mode later leaves "cnpj".
    cep_buscado = utils::somente_digitos(dados->cep);
    campo_nome->setText(qtexto(dados->nome));
    campo_cep->setText(qtexto(dados->cep));
    campo_numero->setText(qtexto(dados->numero));
    campo_complemento->setText(qtexto(dados->complemento));
    QString status = QStringLiteral("✓ Dados da Receita");
    // A situation is shown unless it is empty or equals ATIVA in any letter case.
    if (!dados->situacao.empty() && !igual_sem_caixa(dados->situacao, "ATIVA"))
        status += QStringLiteral(" — situação %1").arg(qtexto(dados->situacao));
    _status(status_documento, status, COR_SUCESSO);
    _status(linha_endereco,
            qtexto(dados->logradouro + ", " + dados->numero +
                   (dados->complemento.empty() ? std::string() : " " + dados->complemento) + " — " + dados->bairro +
                   " — " + dados->cidade + "/" + dados->uf),
            COR_NEUTRA);
}

// Looks an address up only for a typed address (not "cnpj" mode), only once a full 8-digit CEP is
// in, and only when it differs from the last CEP looked up.
void AbaAvulsa::_cep_mudou()
{
    const std::string cep = digitos(campo_cep);
    if (modo_doc == "cnpj" || cep.size() != 8 || cep == cep_buscado)
        return;
    cep_buscado = cep;
    _status(linha_endereco, QStringLiteral("Buscando CEP..."), COR_NEUTRA);
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), cep] {
        QString resultado;
        // Points at one of the colour constants, so it can be captured by value and posted.
        const char* cor = COR_NEUTRA;
        try {
            const auto endereco = planilha::buscar_cep(cep);
            resultado =
                qtexto(endereco.logradouro + " — " + endereco.bairro + " — " + endereco.cidade + "/" + endereco.uf);
        } catch (...) {
            resultado = qtexto(sentenca_falha_atual());
            cor = COR_ERRO;
        }
        posta([this, cep, resultado, cor] {
            // Shown only if the field still holds the same CEP when the answer arrives.
            if (campo_cep && digitos(campo_cep) == cep)
                _status(linha_endereco, resultado, cor);
        });
    });
}

// ---------------------------------------------------------------- favourites and PDF

void AbaAvulsa::_escolher_favorito(int indice)
{
    // The index follows the order of the array, as filled by atualizar_favoritos. The placeholder
    // entry or an index of -1 falls outside it and is ignored.
    const auto favoritos = sessao_.cadastro().value("servicos_favoritos", ordered_json::array());
    if (indice < 0 || static_cast<std::size_t>(indice) >= favoritos.size())
        return;
    const auto& favorito = favoritos[static_cast<std::size_t>(indice)];
    campo_ctribnac->setText(qtexto(utils::texto_de(favorito, "ctribnac")));
    campo_nbs->setText(qtexto(utils::texto_de(favorito, "nbs")));
    // A favourite without a description keeps the one already typed.
    if (const std::string descricao = utils::texto_de(favorito, "descricao"); !descricao.empty())
        campo_descricao->setPlainText(qtexto(descricao));
    if (!presumido)
        return;
    const std::string cst = utils::texto_de(favorito, "cst_ibscbs");
    const std::string cclasstrib = utils::texto_de(favorito, "cclasstrib");
    std::string cindop = utils::texto_de(favorito, "cindop");
    if (cindop.empty())
        cindop = planilha::CINDOP_PADRAO;
    // Empty classification values fall back to the same defaults _grupo_servico presets; a cIndOp
    // code that codigo_cindop_valido refuses leaves the list as it was.
    campo_cst->setText(qtexto(cst.empty() ? std::string("000") : cst));
    campo_cclasstrib->setText(qtexto(cclasstrib.empty() ? std::string("000001") : cclasstrib));
    if (planilha::codigo_cindop_valido(cindop))
        combo_cindop->setCurrentText(qtexto(planilha::texto_cindop(cindop)));
}

void AbaAvulsa::_abrir_favoritos()
{
    // Favourites are stored in the registry, so a registry never saved with a CNPJ cannot hold
    // them.
    if (utils::texto_de(sessao_.cadastro(), "cnpj").empty()) {
        _avisar(SALVE_PRIMEIRO);
        return;
    }
    emit favoritos_pedidos();
}

void AbaAvulsa::_abrir_pdf()
{
    // pdf_emitido is set only after _emitido has found the file.
    if (pdf_emitido)
        QDesktopServices::openUrl(QUrl::fromLocalFile(qtexto(utils::texto_utf8(*pdf_emitido))));
}

// ---------------------------------------------------------------- issuing

void AbaAvulsa::_emitir()
{
    // Guards in order: another job is running, the data is read-only (a non-empty text is the
    // reason), or the registry is incomplete, which also asks for the company tab.
    if (trabalhos_.ocupado()) {
        _avisar(ESPERE);
        return;
    }
    if (!trabalhos_.somente_leitura().isEmpty()) {
        _avisar(trabalhos_.somente_leitura());
        return;
    }
    if (!sessao_.cadastro_completo()) {
        _avisar(CADASTRO_INCOMPLETO);
        emit aba_empresa_pedida();
        return;
    }
    // The replacement's keys as they are at the click; the banner is locked with the form.
    ordered_json substituicao = ordered_json::object();
    // A replacement needs a valid reason before anything is sent; its key, code and text are added
    // to the validated note.
    if (substituindo) {
        if (!motivo_substituicao || !motivo_substituicao->valido()) {
            _avisar(MOTIVO_DA_SUBSTITUICAO);
            return;
        }
        substituicao[std::string(nfse_motor::CAMPO_CHAVE_SUBSTITUIDA)] = substituindo->chave;
        substituicao[std::string(nfse_motor::CAMPO_MOTIVO_SUBSTITUICAO)] = motivo_substituicao->codigo();
        substituicao[std::string(nfse_motor::CAMPO_TEXTO_SUBSTITUICAO)] = motivo_substituicao->texto();
    }
    // Fields and issuer are read here, on the window thread, and copied into the worker, which
    // never touches the widgets.
    const auto campos = _campos();
    const auto emitente = planilha::emitente_de(sessao_.cadastro());

    // From here every path must reach _fim, which calls trabalhos_.terminar and unlocks the form.
    trabalhos_.entrar(Modo::avulsa);
    _travar(true);
    _status(linha_resultado, QStringLiteral("Conferindo os dados..."), COR_NEUTRA);
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), campos, emitente, substituicao] {
        try {
            Nota nota = planilha::validar_avulsa(campos, emitente);
            // For a plain issue substituicao is an empty object, and update adds nothing.
            nota.update(substituicao);
            posta([this, nota] { _confirmar(nota); });
        } catch (const std::exception& erro) {
            // Shown with its kind, so that a lookup failure reads apart from a wrong field.
            posta([this, texto = tipo_e_mensagem(erro)] {
                _fim(QStringLiteral("Erro ao conferir: %1").arg(qtexto(texto)), COR_ERRO);
            });
        } catch (...) {
            posta([this, texto = texto_falha_atual()] {
                _fim(QStringLiteral("Erro ao conferir: %1").arg(qtexto(texto)), COR_ERRO);
            });
        }
    });
}

// Runs on the window thread with the validated note. It shows validation errors, refuses or asks
// about a repeat, asks for confirmation, then issues on a worker.
void AbaAvulsa::_confirmar(const Nota& nota)
{
    // Held for the whole function, so every box below is answered under the arrow.
    const PonteiroNormal ponteiro;
    const auto erros = nota.value("erros", ordered_json::array());
    if (!erros.empty()) {
        QString texto_erros = QStringLiteral("Corrija antes de emitir:");
        for (const auto& erro : erros)
            texto_erros += QStringLiteral("\n• ") + qtexto(erro.is_string() ? erro.get<std::string>() : erro.dump());
        _fim(texto_erros, COR_ERRO);
        return;
    }

    const bool producao = em_producao(sessao_.cadastro());
    std::map<std::string, nfse_motor::RegistroHistorico> emitidas;
    try {
        // The history maps each issued note's signature to its record; the note repeats an earlier
        // one if its own signature is found.
        emitidas = nfse_motor::ja_emitidas(sessao_.empresa(), producao, std::vector<nfse_motor::Nota>{nota});
    } catch (...) {
        // A damaged history cannot tell duplicates apart: nothing is sent.
        const QString sentenca = qtexto(texto_falha_atual());
        _erro(sentenca);
        _fim(sentenca, COR_ERRO);
        return;
    }
    bool repetir = false;
    const std::string substituida = utils::texto_de(nota, nfse_motor::CAMPO_CHAVE_SUBSTITUIDA);
    // The note being replaced is the same note, by design: that one is no repeat.
    if (const auto igual = emitidas.find(nfse_motor::assinatura_nota(nota, producao));
        igual != emitidas.end() && (substituida.empty() || utils::texto_de(igual->second, "chave") != substituida)) {
        QString pergunta =
            QStringLiteral("Uma nota igual (mesmo tomador, valor, descrição e competência) já foi emitida em %1")
                .arg(qtexto(utils::texto_de(igual->second, "quando").substr(0, 10)));
        if (const std::string numero = utils::texto_de(igual->second, "numero"); !numero.empty())
            pergunta += QStringLiteral(", NFS-e nº %1").arg(qtexto(numero));
        pergunta += QStringLiteral(".\n\nEmitir outra mesmo assim?");
        if (caixa(moldura_.window(), QString::fromUtf8(TITULO), QMessageBox::Warning, pergunta, QMessageBox::Yes | QMessageBox::No,
                  QMessageBox::No) != QMessageBox::Yes) {
            _fim(QStringLiteral("Não emitida (nota repetida)."), COR_NEUTRA);
            return;
        }
        // Carried into the worker as permitir_repetidas.
        repetir = true;
    }

    QString resumo = resumo_para_confirmar(nota, presumido);
    if (!substituida.empty())
        resumo += QStringLiteral("\nSubstitui a NFS-e de chave %1 (o sistema nacional cancela a antiga)")
                      .arg(qtexto(substituida));

    // In production the default answer is No and the box is a warning; in homologation the default
    // is Yes.
    const bool confirmado =
        producao ? caixa(moldura_.window(), QString::fromUtf8(TITULO), QMessageBox::Warning,
                         QStringLiteral("ATENÇÃO: PRODUÇÃO\n\nVai ser emitida uma NOTA FISCAL REAL:\n\n%1\n\nConfirma?")
                             .arg(resumo),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes
                 : caixa(moldura_.window(), QString::fromUtf8(TITULO), QMessageBox::Question,
                         QStringLiteral("Emitir nota de TESTE (homologação)?\n\n%1").arg(resumo),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
    if (!confirmado) {
        // An empty text clears the result line while the form unlocks.
        _fim({}, COR_NEUTRA);
        return;
    }

    _status(linha_resultado, QStringLiteral("Emitindo..."), COR_NEUTRA);
    // The worker issues on its own copy of the record; the counters it moves
    // come back with the result, so the window never reads a record being written.
    trabalhos_.em_segundo_plano(
        [this, posta = trabalhos_.correio(this), nota, config = sessao_.cadastro(), empresa = sessao_.empresa(), repetir]() mutable {
            try {
                // Only the repeat the user just agreed to may go out; one issued
                // elsewhere since the question is refused by the issuer.
                lote::OpcoesLote como;
                como.permitir_repetidas = repetir;
                auto lote = lote::emitir_lote(empresa, {nota}, config, como);
                // One note was sent, so the first result is this note's.
                const auto& resultado = lote.resultados.front();
                posta([this, config, pasta = lote.pasta, resultado] {
                    // The worker's copy of the registry is adopted back on both paths, before the
                    // result is shown.
                    _retomar_registro(config);
                    _emitido(pasta, resultado);
                });
            } catch (...) {
                // A failure may come after a DPS number was spent and saved.
                posta([this, config, texto = texto_falha_atual()] {
                    _retomar_registro(config);
                    _fim(qtexto(texto), COR_ERRO);
                });
            }
        });
}

// Replaces the session's registry with the worker's copy, which carries the counters moved by
// issuing.
void AbaAvulsa::_retomar_registro(const config_empresa::CadastroEmpresa& copia)
{
    sessao_.adotar(copia);
}

void AbaAvulsa::_emitido(const std::filesystem::path& pasta, const lote::ResultadoNota& resultado)
{
    const auto& situacao = resultado.situacao;
    // "emitida" and "conferir" both count as issued, the second shown in the checking colour; any
    // other situation gets the error line and a critical box.
    if (situacao != "emitida" && situacao != "conferir") {
        _fim(qtexto(resultado.texto), COR_ERRO);
        _erro(qtexto(resultado.texto));
        return;
    }
    // The PDF sits beside the XML the issuer filed, under the same (possibly numbered) name.
    pdf_emitido.reset();
    if (!resultado.arquivo.empty()) {
        // The XML's path with a .pdf extension. It is kept only if a regular file is there; the
        // error_code overload reports a failed check without throwing.
        auto pdf = resultado.arquivo;
        pdf.replace_extension(".pdf");
        std::error_code erro;
        if (std::filesystem::is_regular_file(pdf, erro))
            pdf_emitido = std::move(pdf);
    }
    sessao_.definir_ultima_pasta(pasta);
    // A finished replacement leaves replacement mode and tells the session that the history
    // changed.
    if (!utils::texto_de(resultado.nota, nfse_motor::CAMPO_CHAVE_SUBSTITUIDA).empty()) {
        sair_da_substituicao();
        sessao_.avisar_historico_mudou();
    }
    _fim(qtexto(resultado.texto), situacao == "emitida" ? COR_SUCESSO : COR_CONFERIR);
    if (btn_abrir_pdf)
        btn_abrir_pdf->setEnabled(pdf_emitido.has_value());
    // Yes is the default, so pressing Enter starts a new note.
    if (caixa(moldura_.window(), QString::fromUtf8(TITULO), QMessageBox::Question, LIMPAR_PARA_A_PROXIMA,
              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes)
        _limpar_para_a_proxima();
}

// montar clears pdf_emitido and rebuilds the result line, so both are saved first and put back
// after.
void AbaAvulsa::_limpar_para_a_proxima()
{
    // The note just issued stays at hand: its result line and its PDF.
    const QString resultado = linha_resultado ? linha_resultado->text() : QString();
    const QString cor = linha_resultado ? linha_resultado->styleSheet() : QString();
    const auto pdf = pdf_emitido;
    montar();
    linha_resultado->setText(resultado);
    linha_resultado->setStyleSheet(cor);
    pdf_emitido = pdf;
    btn_abrir_pdf->setEnabled(pdf_emitido.has_value());
    // The cursor goes to the document field, ready for the next taker.
    campo_documento->setFocus();
}

// The one exit for a job started by _emitir: it releases trabalhos_, unlocks the form and shows
// the final text in the given colour.
void AbaAvulsa::_fim(const QString& texto_fim, const char* cor)
{
    trabalhos_.terminar();
    _travar(false);
    _status(linha_resultado, texto_fim, cor);
}

void AbaAvulsa::_travar(bool travado)
{
    // Entries whose widget is gone, such as a banner already deleted, read as null and are
    // skipped.
    for (QWidget* controle : travaveis_)
        if (controle)
            controle->setEnabled(!travado);
    if (btn_emitir)
        btn_emitir->setEnabled(!travado);
}

// ---------------------------------------------------------------- small helpers

void AbaAvulsa::_status(QLabel* rotulo_status, const QString& texto_status, const char* cor)
{
    // A null label is ignored, so a late status update after a rebuild does nothing.
    if (!rotulo_status)
        return;
    rotulo_status->setText(texto_status);
    rotulo_status->setStyleSheet(folha_cor_texto(cor));
}

void AbaAvulsa::_avisar(const QString& texto_aviso)
{
    // A modal warning over the tab's window with only OK; _erro below does the same with a
    // critical icon.
    caixa(moldura_.window(), QString::fromUtf8(TITULO), QMessageBox::Warning, texto_aviso, QMessageBox::Ok);
}

void AbaAvulsa::_erro(const QString& texto_erro)
{
    caixa(moldura_.window(), QString::fromUtf8(TITULO), QMessageBox::Critical, texto_erro, QMessageBox::Ok);
}

} // namespace lumeva::app
