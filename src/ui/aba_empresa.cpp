// The tab "Minha empresa": the form over the active company's record, the CNPJ
// lookup while typing, the certificate, the favourites and the save.

#include "aba_empresa.hpp"

#include "caixas.hpp"
#include "campo_municipio.hpp"
#include "dialogo_email.hpp"
#include "dica.hpp"
#include "favoritos.hpp"
#include "planilha_empresa.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "download/baixar_xml.hpp"

#include "batch/conferencia.hpp"
#include "foundation/utils.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <charconv>
#include <fstream>
#include <sstream>

namespace lumeva::app {

namespace {

// Placeholder shown in the folder label whenever the record's "pasta_arquivos" is empty, both when
// the form is built and after a save that did not create the folder.
const QString SEM_PASTA = QStringLiteral("(criada ao salvar o cadastro)");

// Tooltip texts for the form's labels, kept as UTF-8 C strings; rotulo_do_campo turns them into
// QString, and each embedded newline is where the tooltip breaks its line.
const char* const DICA_TIPO = "Escritório de contabilidade: procurador dos clientes. Pode emitir pelos clientes\n"
                              "marcados como 'Procuração' e baixa as notas de TODAS as empresas cadastradas\n"
                              "numa pasta só (a dele). Só pode haver um escritório.";
const char* const DICA_CNPJ = "Ao digitar o CNPJ completo, a razão social e o município\n"
                              "são buscados sozinhos na base da Receita.";
const char* const DICA_RAZAO = "Só para exibição no programa — a nota usa o cadastro nacional da empresa.";
const char* const DICA_MUNICIPIO = "Digite parte do nome e escolha na lista (ex: Cascavel/PR).\n"
                                   "É também o local da prestação de todas as notas.";
const char* const DICA_REGIME = "Cada regime tem a sua planilha — depois de trocar, abra a planilha nova pelo botão 1.";
const char* const DICA_SERIE = "Série das suas DPS (padrão 1).\nSó mude se outro sistema já usa a mesma série.";
const char* const DICA_IM = "Só se a prefeitura tem a empresa no cadastro municipal dela (o sistema nacional\n"
                            "recusa a nota sem ela, erro E0116). Vazio = não vai na nota.";
const char* const DICA_NDPS = "Controle interno de envio — não é o número da nota.\n"
                              "O programa confere no portal antes de cada lote; normalmente não precisa mexer.";
const char* const DICA_TRIB = "Lei da Transparência (12.741/2012) — percentual aproximado dos tributos.\nVazio vai 0%.";
const char* const DICA_SIMPLES = "Lei da Transparência (12.741/2012) — percentual aproximado dos tributos\n"
                                 "da sua alíquota do Simples Nacional. Vazio = não informa.";
const char* const DICA_FAVORITOS = "Código de tributação nacional, NBS e descrição (no Presumido também a situação\n"
                                   "tributária (CST), a classificação tributária (cClassTrib) e o indicador da\n"
                                   "operação (cIndOp)) para escolher com um clique na aba 'Emitir NFS-e'.";
const char* const DICA_PASTA = "Criada ao salvar o cadastro, em C:\\Lumeva\\Empresas (pasta do Lumeva).\n"
                               "Lá ficam a planilha para preencher, as notas emitidas e os XML baixados.";
const char* const DICA_SAIDA = "Vazio = dentro da pasta da empresa, em 'Notas emitidas'.";

using utils::texto_de;

// The record's warnings against the company's own CNPJ lookup, in amber under the form.
void mostrar_avisos_do_cadastro(ControlesEmpresa& ui, const CadastroEmpresa& registro,
                                const std::optional<planilha::DadosReceita>& receita)
{
    // Called both from the build and from the lookup answer, so it returns quietly while the
    // warnings label does not exist.
    if (!ui.avisos_cadastro)
        return;
    // Each warning from the record check becomes its own line with a warning sign; the label is
    // hidden when there are none, so an empty amber row takes no space.
    QStringList linhas;
    for (const auto& aviso : lote::avisos_do_cadastro(registro, receita))
        linhas << QStringLiteral("⚠ ") + qtexto(aviso);
    ui.avisos_cadastro->setText(linhas.join(QLatin1Char('\n')));
    ui.avisos_cadastro->setVisible(!linhas.isEmpty());
}

// Lookup data kept earlier for the record's CNPJ, used to compare the record against it; any
// std::exception here yields no data, and the warnings are then computed from the record alone.
std::optional<planilha::DadosReceita> receita_guardada(const CadastroEmpresa& registro)
{
    try {
        return planilha::cnpj_guardado(utils::normalizar_documento(texto_de(registro, "cnpj")));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the record is set to the production environment; the form's radio buttons and the
// switch-to-production question in _salvar both depend on it.
bool producao_de(const CadastroEmpresa& registro)
{
    return utils::verdadeiro(registro, "producao");
}

// Any value other than "presumido", including a missing or empty one, counts as "simples", so the
// form always has one regime checked.
std::string regime_de(const CadastroEmpresa& registro)
{
    return texto_de(registro, "regime") == "presumido" ? "presumido" : "simples";
}

// QString::toStdString yields UTF-8, which is how every text reaching the record and the utils
// functions is kept.
std::string utf8(const QString& texto)
{
    return texto.toStdString();
}

QString caminho_q(const std::filesystem::path& caminho)
{
    return qtexto(utils::texto_utf8(caminho));
}

// Floors the instant to its day (system clock, so UTC) and writes day/month/year zero-padded; day
// 5 of month 3 gives "05/03/" followed by the four-digit year.
QString data_br(std::chrono::sys_seconds momento)
{
    const std::chrono::year_month_day dia{std::chrono::floor<std::chrono::days>(momento)};
    return QStringLiteral("%1/%2/%3")
        .arg(static_cast<unsigned>(dia.day()), 2, 10, QLatin1Char('0'))
        .arg(static_cast<unsigned>(dia.month()), 2, 10, QLatin1Char('0'))
        .arg(static_cast<int>(dia.year()), 4, 10, QLatin1Char('0'));
}

// A percentage field: empty, or a number from 0 to 100 with a point or a comma.
std::optional<std::string> percentual_normalizado(const QString& campo)
{
    // Trimmed and with commas turned into points before parsing, so "6,5" becomes "6.5", and that
    // normalised text, not the number, is what gets stored.
    std::string texto = utils::aparar(utf8(campo));
    std::replace(texto.begin(), texto.end(), ',', '.');
    // Empty is valid and kept as empty text: the field is then not informed.
    if (texto.empty())
        return texto;
    double valor = 0;
    const auto* fim = texto.data() + texto.size();
    // from_chars must consume the whole text: "6.5%" stops at the percent sign and is rejected.
    const auto [parou, erro] = std::from_chars(texto.data(), fim, valor);
    // The range test is written negated so that a parsed NaN, which fails every comparison, is
    // also rejected; "-1" and "100.5" fail the range.
    if (erro != std::errc{} || parou != fim || !(valor >= 0.0 && valor <= 100.0))
        return std::nullopt;
    return texto;
}

// "Próximo nº da DPS": a whole number of at least 1.
std::optional<long long> numero_positivo(const QString& campo)
{
    // A number from 1 up; "12abc" fails because parsing stops before the end, "0" fails the lower
    // bound, and a value too large for long long fails with out-of-range.
    const std::string texto = utils::aparar(utf8(campo));
    long long valor = 0;
    const auto* fim = texto.data() + texto.size();
    const auto [parou, erro] = std::from_chars(texto.data(), fim, valor);
    if (texto.empty() || erro != std::errc{} || parou != fim || valor < 1)
        return std::nullopt;
    return valor;
}

long long ultimo_ndps_de(const CadastroEmpresa& registro)
{
    // A record without the key counts as 0, so the form then offers 1 as the next number.
    const auto valor = registro.find("ultimo_ndps");
    if (valor == registro.end())
        return 0;
    // Only the digits of the stored value are parsed and the parse result is not checked, so a
    // value with no digits leaves 0.
    const auto digitos = utils::somente_digitos_valor(*valor);
    long long numero = 0;
    std::from_chars(digitos.data(), digitos.data() + digitos.size(), numero);
    return numero;
}

// Read in binary so the certificate bytes reach the parser unchanged; a file that cannot be opened
// throws ErroValidacao naming the path.
std::string ler_arquivo(const std::filesystem::path& caminho)
{
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo)
        throw ErroValidacao("Não consegui ler o arquivo \"" + utils::texto_utf8(caminho) + "\".");
    std::ostringstream conteudo;
    conteudo << arquivo.rdbuf();
    return conteudo.str();
}

// "Nome:12345678000199" gives "Nome".
std::string nome_do_titular(const std::string& titular)
{
    // Without a colon, find gives npos and the whole text, trimmed, is the name.
    return utils::aparar(titular.substr(0, titular.find(':')));
}

// A label of the form's first column; with a tooltip it ends in the hint marker.
QLabel* rotulo_do_campo(const char* texto, const char* dica = nullptr)
{
    // With a hint the label is a RotuloComDica carrying the tooltip; without one it is a plain
    // QLabel.
    if (dica)
        return new RotuloComDica(QString::fromUtf8(texto), QString::fromUtf8(dica));
    return new QLabel(QString::fromUtf8(texto));
}

// A line edit with the record's value, its width set in characters rather than pixels.
QLineEdit* campo_texto(const std::string& valor, int caracteres)
{
    auto* campo = new QLineEdit(qtexto(valor));
    largura_em_caracteres(*campo, caracteres);
    return campo;
}

// Two or more radio buttons 16 pixels apart, in a group of their own.
QWidget* par_de_opcoes(std::initializer_list<QRadioButton*> opcoes, QObject& dono)
{
    // The buttons sit in their own row widget, with zero margins so the row lines up with the
    // other controls; the stretch at the end keeps them packed to the left.
    auto* linha = new QWidget;
    auto* disposicao = new QHBoxLayout(linha);
    disposicao->setContentsMargins(0, 0, 0, 0);
    disposicao->setSpacing(16);
    // The group is owned by dono, so it lives as long as the form and ties only these buttons to
    // each other.
    auto* grupo = new QButtonGroup(&dono);
    for (auto* opcao : opcoes) {
        grupo->addButton(opcao);
        disposicao->addWidget(opcao);
    }
    disposicao->addStretch(1);
    return linha;
}

// A sunken horizontal line, used by linha_separadora to set the environment block apart.
QFrame* separador()
{
    auto* linha = new QFrame;
    linha->setFrameShape(QFrame::HLine);
    linha->setFrameShadow(QFrame::Sunken);
    return linha;
}

} // namespace

// ---------------------------------------------------------------- build

AbaEmpresa::AbaEmpresa(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent)
    : QWidget(parent), sessao_(sessao), trabalhos_(trabalhos)
{
    // Zero margins: the scroll area that montar adds fills the whole tab.
    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(0, 0, 0, 0);
    montar();
    // A company switch rebuilds the whole form from the new record, while a numbering change only
    // refreshes the next-number field.
    connect(&sessao_, &SessaoEmpresa::empresa_trocada, this, &AbaEmpresa::montar);
    connect(&sessao_, &SessaoEmpresa::numeracao_mudou, this, &AbaEmpresa::_mostrar_proximo_ndps);
}

void AbaEmpresa::montar()
{
    if (ui.conteudo) {
        // Destroyed later: a signal of one of its controls may be on the stack.
        layout()->removeWidget(ui.conteudo);
        ui.conteudo->hide();
        ui.conteudo->deleteLater();
    }
    // Clears every control pointer, so handlers that test a control return early until the new
    // form exists.
    ui = {};
    // Seeded with the record's CNPJ so the saved CNPJ, retyped or left as is, does not start a
    // lookup.
    ultimo_cnpj_buscado_ = utils::normalizar_documento(texto_de(sessao_.cadastro(), "cnpj"));

    auto* rolagem = new QScrollArea;
    rolagem->setFrameShape(QFrame::NoFrame);
    rolagem->setFocusPolicy(Qt::NoFocus); // Tab goes from field to field; the area follows the focus
    rolagem->setWidgetResizable(true);
    // The form is built before it is placed in the scroll area and added to the tab's layout.
    rolagem->setWidget(_montar_formulario());
    // The form shows on the tab's own background, as if there were no scroll area.
    rolagem->viewport()->setAutoFillBackground(false);
    rolagem->widget()->setAutoFillBackground(false);
    ui.conteudo = rolagem;
    layout()->addWidget(rolagem);

    // These need the controls just built: hide the tax rows of the other regime, count favourites,
    // show the certificate state and the stored warnings.
    _mostrar_campos_do_regime();
    _contar_favoritos();
    _mostrar_certificado();
    mostrar_avisos_do_cadastro(ui, sessao_.cadastro(), receita_guardada(sessao_.cadastro()));
}

// A grid of four columns: labels, controls, extra buttons, and a last column whose stretch absorbs
// spare width so controls keep their own size; `linha` is shared by the lambdas and advanced after
// each row.
QWidget* AbaEmpresa::_montar_formulario()
{
    auto* formulario = new QWidget;
    auto* grade = new QGridLayout(formulario);
    grade->setContentsMargins(0, 0, 0, 0);
    grade->setHorizontalSpacing(0);
    grade->setVerticalSpacing(0);
    grade->setColumnStretch(3, 1);
    int linha = 0;

    // The right margin of 12 pixels keeps the label apart from its control; the label is returned
    // so callers can change its font.
    const auto rotulo = [&](QLabel* texto, Qt::Alignment alinhamento = Qt::AlignLeft | Qt::AlignVCenter) {
        texto->setContentsMargins(0, 4, 12, 4);
        grade->addWidget(texto, linha, 0, alinhamento);
        return texto;
    };
    // A control in the middle column and, 8 pixels from it, an extra button at the right.
    const auto campo = [&](QWidget* controle, QWidget* extra = nullptr) {
        grade->addWidget(controle, linha, 1, Qt::AlignLeft | Qt::AlignVCenter);
        if (extra) {
            auto* recuo = new QWidget;
            auto* disposicao = new QHBoxLayout(recuo);
            disposicao->setContentsMargins(8, 0, 0, 0);
            disposicao->addWidget(extra);
            grade->addWidget(recuo, linha, 2, Qt::AlignLeft | Qt::AlignVCenter);
        }
    };
    // Spans columns 1 to 3, for rows wider than the middle column.
    const auto largo = [&](QWidget* controle) { grade->addWidget(controle, linha, 1, 1, 3, Qt::AlignLeft); };

    // 1. Kind.
    ui.tipo_empresa = new QRadioButton(QStringLiteral("Empresa"));
    ui.tipo_escritorio = new QRadioButton(QStringLiteral("Escritório de contabilidade (procurador dos clientes)"));
    (texto_de(sessao_.cadastro(), "tipo") == "escritorio" ? ui.tipo_escritorio : ui.tipo_empresa)->setChecked(true);
    rotulo(rotulo_do_campo("Tipo de cadastro", DICA_TIPO));
    largo(par_de_opcoes({ui.tipo_empresa, ui.tipo_escritorio}, *formulario));
    ++linha;

    // 2. CNPJ with the lookup status 170 pixels from the start of the column.
    ui.cnpj = campo_texto(texto_de(sessao_.cadastro(), "cnpj"), 22);
    ui.status_cnpj = new QLabel;
    ui.status_cnpj->setStyleSheet(folha_cor_texto(COR_NEUTRA));
    ui.status_cnpj->setWordWrap(true); // a long failure takes two lines rather than being cut
    {
        auto* caixa = new QWidget;
        // Room for the CNPJ field plus 300 pixels of status text, so a long status does not
        // squeeze the field.
        caixa->setMinimumWidth(170 + 300);
        ui.cnpj->setParent(caixa);
        ui.status_cnpj->setParent(caixa);
        auto* disposicao = new QHBoxLayout(caixa);
        disposicao->setContentsMargins(0, 0, 0, 0);
        disposicao->setSpacing(0);
        disposicao->addWidget(ui.cnpj);
        // Gap placing the status 170 pixels from the column start, at least 8: a field 150 pixels
        // wide gives a gap of 20.
        disposicao->addSpacing(std::max(8, 170 - ui.cnpj->width()));
        disposicao->addWidget(ui.status_cnpj, 1);
        rotulo(rotulo_do_campo("CNPJ da empresa *", DICA_CNPJ));
        largo(caixa);
    }
    ++linha;

    // 3. Name.
    ui.razao_social = campo_texto(texto_de(sessao_.cadastro(), "razao_social"), 50);
    rotulo(rotulo_do_campo("Razão social", DICA_RAZAO));
    campo(ui.razao_social);
    ++linha;

    // 4. Municipality: editable, offering the names that contain what is typed.
    ui.municipio = new QComboBox;
    // Sets up the editable combo with its list of municipalities; the record's text is then put in
    // as typed.
    preparar_campo_municipio(*ui.municipio);
    ui.municipio->setEditText(qtexto(texto_de(sessao_.cadastro(), "municipio_texto")));
    largura_em_caracteres(*ui.municipio, 40);
    rotulo(rotulo_do_campo("Município da empresa *", DICA_MUNICIPIO));
    campo(ui.municipio);
    ++linha;

    // 5. Regime.
    ui.regime_simples = new QRadioButton(QStringLiteral("Simples Nacional (ME/EPP)"));
    ui.regime_presumido = new QRadioButton(QStringLiteral("Lucro Presumido"));
    (regime_de(sessao_.cadastro()) == "presumido" ? ui.regime_presumido : ui.regime_simples)->setChecked(true);
    rotulo(rotulo_do_campo("Regime tributário *", DICA_REGIME));
    largo(par_de_opcoes({ui.regime_simples, ui.regime_presumido}, *formulario));
    ++linha;

    // 6, 7. DPS series and next number.
    ui.serie = campo_texto(texto_de(sessao_.cadastro(), "serie_dps"), 8);
    rotulo(rotulo_do_campo("Série da DPS", DICA_SERIE));
    campo(ui.serie);
    ++linha;
    ui.inscricao_municipal = campo_texto(texto_de(sessao_.cadastro(), "inscricao_municipal"), 16);
    // Limit of 15 matches the check in _salvar, which counts the same characters.
    ui.inscricao_municipal->setMaxLength(15);
    rotulo(rotulo_do_campo("Inscrição Municipal", DICA_IM));
    campo(ui.inscricao_municipal);
    ++linha;
    // Created empty; _mostrar_proximo_ndps fills it from the record and must run after this
    // assignment, since it returns when the field is missing.
    ui.proximo_ndps = campo_texto({}, 12);
    rotulo(rotulo_do_campo("Próximo nº da DPS", DICA_NDPS));
    campo(ui.proximo_ndps);
    ++linha;
    _mostrar_proximo_ndps();

    // 8 to 11. Approximate taxes: the rows of the regime shown, the others hidden in place.
    const auto percentual = [&](QPointer<QLineEdit>& destino, const char* chave, const char* titulo, const char* dica) {
        destino = campo_texto(texto_de(sessao_.cadastro(), chave), 8);
        auto* texto = rotulo(rotulo_do_campo(titulo, dica));
        campo(destino);
        destino->setProperty("rotulo", QVariant::fromValue<QObject*>(texto));
        ++linha;
    };
    percentual(ui.trib_federal, "trib_aprox_federal", "Tributos aprox. Federais (%)", DICA_TRIB);
    percentual(ui.trib_estadual, "trib_aprox_estadual", "Tributos aprox. Estaduais (%)", DICA_TRIB);
    percentual(ui.trib_municipal, "trib_aprox_municipal", "Tributos aprox. Municipais (%)", DICA_TRIB);
    percentual(ui.trib_simples, "trib_aprox_simples", "Alíquota do Simples Nacional (%)", DICA_SIMPLES);

    // 12. Favourites.
    ui.contagem_favoritos = new QLabel;
    ui.btn_favoritos = new QPushButton(QStringLiteral("&Gerenciar..."));
    rotulo(rotulo_do_campo("Serviços favoritos", DICA_FAVORITOS));
    campo(ui.contagem_favoritos, ui.btn_favoritos);
    ++linha;

    // 13. Company folder.
    const auto pasta = texto_de(sessao_.cadastro(), "pasta_arquivos");
    // The folder is shown, not edited: the path can be selected with the mouse, and a record
    // without a folder shows the placeholder.
    ui.pasta_arquivos = new QLabel(pasta.empty() ? SEM_PASTA : qtexto(pasta));
    ui.pasta_arquivos->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui.btn_abrir_pasta = new QPushButton(QStringLiteral("Abrir pas&ta"));
    rotulo(rotulo_do_campo("Pasta da empresa", DICA_PASTA));
    campo(ui.pasta_arquivos, ui.btn_abrir_pasta);
    ++linha;

    // 14. Output folder.
    ui.pasta_saida = campo_texto(texto_de(sessao_.cadastro(), "pasta_saida"), 60);
    ui.btn_escolher_pasta = new QPushButton(QStringLiteral("Escolher p&asta..."));
    rotulo(rotulo_do_campo("Pasta onde salvar as notas", DICA_SAIDA));
    campo(ui.pasta_saida, ui.btn_escolher_pasta);
    ++linha;

    // 15, 16, 17. Environment between two separators.
    const auto linha_separadora = [&] {
        // A row at least 18 pixels high, the line spanning all four columns, gives the separator
        // its breathing space.
        grade->setRowMinimumHeight(linha, 18);
        grade->addWidget(separador(), linha, 0, 1, 4);
        ++linha;
    };
    linha_separadora();
    ui.homologacao = new QRadioButton(QStringLiteral("Homologação (teste — não gera nota real)"));
    ui.producao = new QRadioButton(QStringLiteral("Produção (notas REAIS)"));
    (producao_de(sessao_.cadastro()) ? ui.producao : ui.homologacao)->setChecked(true);
    // A heading label in bold, made without a hint, for the environment choice.
    auto* ambiente = rotulo(new QLabel(QStringLiteral("Ambiente")));
    ambiente->setFont(fonte(10, true));
    largo(par_de_opcoes({ui.homologacao, ui.producao}, *formulario));
    ++linha;
    linha_separadora();

    // 18 to 20. Certificate.
    ui.acesso_proprio = new QRadioButton(QStringLiteral("Certificado próprio da empresa"));
    ui.acesso_procuracao = new QRadioButton(QStringLiteral("Procuração (usa o certificado do escritório)"));
    (texto_de(sessao_.cadastro(), "acesso") == "procuracao" ? ui.acesso_procuracao : ui.acesso_proprio)->setChecked(true);
    // Aligned to the top so the heading stays level with the radio buttons when the status row
    // below grows.
    auto* certificado = rotulo(new QLabel(QStringLiteral("Certificado digital A1")), Qt::AlignLeft | Qt::AlignTop);
    certificado->setFont(fonte(10, true));
    largo(par_de_opcoes({ui.acesso_proprio, ui.acesso_procuracao}, *formulario));
    ++linha;

    // Plain text, so a certificate holder's name is shown literally and never taken as rich text.
    status_certificado = new QLabel;
    status_certificado->setContentsMargins(0, 4, 0, 0);
    status_certificado->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status_certificado->setTextFormat(Qt::PlainText);
    largo(status_certificado);
    ++linha;

    ui.btn_certificado = new QPushButton(QStringLiteral("Selecionar &certificado (.pfx / .p12)..."));
    btn_modelo_lista = new QPushButton(QStringLiteral("Mo&delo da lista de clientes"));
    btn_importar_lista = new QPushButton(QStringLiteral("&Importar lista de clientes (CNPJs)..."));
    btn_email = new QPushButton(QStringLiteral("Con&figurar e-mail..."));
    {
        auto* botoes = new QWidget;
        auto* disposicao = new QHBoxLayout(botoes);
        disposicao->setContentsMargins(0, 6, 0, 6);
        disposicao->setSpacing(0);
        disposicao->addWidget(ui.btn_certificado);
        disposicao->addSpacing(6);
        disposicao->addWidget(btn_email);
        disposicao->addSpacing(12);
        disposicao->addWidget(btn_modelo_lista);
        disposicao->addSpacing(6);
        disposicao->addWidget(btn_importar_lista);
        disposicao->addStretch(1);
        largo(botoes);
    }
    ++linha;

    ui.avisos_cadastro = new QLabel;
    ui.avisos_cadastro->setObjectName(QStringLiteral("avisos_cadastro"));
    ui.avisos_cadastro->setWordWrap(true);
    ui.avisos_cadastro->setTextFormat(Qt::PlainText);
    ui.avisos_cadastro->setStyleSheet(folha_cor_texto(COR_CONFERIR));
    // Hidden until mostrar_avisos_do_cadastro finds at least one warning.
    ui.avisos_cadastro->hide();
    largo(ui.avisos_cadastro);
    ++linha;

    // 21. Save.
    ui.btn_salvar = new QPushButton(QStringLiteral("&Salvar cadastro"));
    estilo_botao_grande(*ui.btn_salvar);
    // A 12-pixel empty row before the save button, and after it a stretching row that keeps the
    // form packed at the top.
    grade->setRowMinimumHeight(linha, 12);
    ++linha;
    campo(ui.btn_salvar);
    ++linha;
    grade->setRowStretch(linha, 1);

    // Behaviour.
    connect(ui.cnpj, &QLineEdit::textChanged, this, [this] { _buscar_dados_cnpj(); });
    // One connection per pair is enough: the buttons are exclusive, so choosing the other option
    // also toggles this one off.
    connect(ui.regime_presumido, &QRadioButton::toggled, this, [this] { _mostrar_campos_do_regime(); });
    for (auto* opcao : {ui.tipo_escritorio.data(), ui.acesso_procuracao.data()})
        connect(opcao, &QRadioButton::toggled, this, [this] { _mostrar_certificado(); });
    connect(ui.btn_favoritos, &QPushButton::clicked, this, [this] { gerenciar_favoritos(); });
    connect(ui.btn_abrir_pasta, &QPushButton::clicked, this,
            [this] { abrir_pasta(this, utils::caminho_utf8(texto_de(sessao_.cadastro(), "pasta_arquivos"))); });
    connect(ui.btn_escolher_pasta, &QPushButton::clicked, this, [this] { _escolher_pasta(); });
    connect(ui.btn_certificado, &QPushButton::clicked, this, [this] { _selecionar_certificado(); });
    connect(ui.btn_salvar, &QPushButton::clicked, this, [this] { _salvar(); });
    connect(btn_modelo_lista, &QPushButton::clicked, this, [this] { modelo_lista_clientes(); });
    connect(btn_importar_lista, &QPushButton::clicked, this, [this] { importar_lista_clientes(); });
    // A modal dialog built on each click over the same session and job runner.
    connect(btn_email, &QPushButton::clicked, this, [this] { DialogoEmail(sessao_, trabalhos_, this).exec(); });
    return formulario;
}

void AbaEmpresa::_mostrar_proximo_ndps()
{
    if (!ui.proximo_ndps)
        return;
    // Keeps the shown text so _salvar can tell whether the user edited it; a stored last number of
    // 41 shows "42".
    proximo_ndps_mostrado_ = QString::number(ultimo_ndps_de(sessao_.cadastro()) + 1);
    ui.proximo_ndps->setText(proximo_ndps_mostrado_);
}

void AbaEmpresa::_mostrar_campos_do_regime()
{
    if (!ui.regime_presumido)
        return;
    // Presumido shows the federal, state and municipal rows and hides the Simples rate; Simples
    // does the opposite.
    const bool presumido = ui.regime_presumido->isChecked();
    const auto mostrar = [](QLineEdit* campo, bool visivel) {
        campo->setVisible(visivel);
        if (auto* rotulo = qobject_cast<QWidget*>(campo->property("rotulo").value<QObject*>()))
            rotulo->setVisible(visivel);
    };
    for (auto* campo : {ui.trib_federal.data(), ui.trib_estadual.data(), ui.trib_municipal.data()})
        mostrar(campo, presumido);
    mostrar(ui.trib_simples, !presumido);
}

// ---------------------------------------------------------------- CNPJ lookup

void AbaEmpresa::_buscar_dados_cnpj()
{
    if (!ui.cnpj)
        return;
    // Nothing happens until the normalised number has 14 characters and differs from the last one
    // looked up; the status keeps its previous text meanwhile.
    const auto cnpj = utils::normalizar_documento(utf8(ui.cnpj->text()));
    if (cnpj.size() != 14 || cnpj == ultimo_cnpj_buscado_)
        return;
    // An invalid number does not update the last looked-up CNPJ, so correcting a digit starts a
    // lookup.
    if (!utils::cnpj_valido(cnpj)) {
        ui.status_cnpj->setText(QStringLiteral("CNPJ inválido"));
        ui.status_cnpj->setStyleSheet(folha_cor_texto(COR_ERRO));
        return;
    }
    // Recorded before the job starts, so further edits yielding the same number do not start a
    // second lookup.
    ultimo_cnpj_buscado_ = cnpj;
    ui.status_cnpj->setText(QStringLiteral("Buscando na Receita..."));
    ui.status_cnpj->setStyleSheet(folha_cor_texto(COR_NEUTRA));
    // No busy mode: the user goes on typing; only the answer comes back through the queue.
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), cnpj] {
        planilha::DadosReceita dados;
        std::string erro;
        try {
            dados = planilha::buscar_cnpj(cnpj);
        } catch (const ErroValidacao& e) {
            // A validation error keeps its own message; any other exception is reported as having
            // no connection.
            erro = e.what();
        } catch (...) {
            erro = "sem conexão";
        }
        posta([this, cnpj, dados, erro] { _dados_cnpj_achados(cnpj, dados, erro); });
    });
}

void AbaEmpresa::_dados_cnpj_achados(const std::string& cnpj, const planilha::DadosReceita& dados, const std::string& erro)
{
    // A late answer is dropped when the form was rebuilt or the field now holds another CNPJ.
    if (!ui.cnpj || utils::normalizar_documento(utf8(ui.cnpj->text())) != cnpj)
        return;
    // Empty data counts as failure; clearing the last looked-up CNPJ lets the same number be
    // searched again when it is retyped.
    if (dados == planilha::DadosReceita{}) {
        ultimo_cnpj_buscado_.clear(); // the same CNPJ may be tried again
        ui.status_cnpj->setText(QStringLiteral("Não consegui buscar (%1) — preencha à mão").arg(qtexto(erro)));
        ui.status_cnpj->setStyleSheet(folha_cor_texto(COR_ERRO));
        return;
    }
    // The name is replaced only when the lookup returned one, so a typed name is not wiped by an
    // empty answer.
    if (!dados.nome.empty())
        ui.razao_social->setText(qtexto(dados.nome));
    // The municipality's IBGE code is preferred; otherwise it is looked up by city and state, and
    // an unknown code, whose name is "?", leaves the field untouched.
    std::string codigo = dados.ibge;
    if (codigo.empty())
        codigo = utils::codigo_municipio(dados.cidade, dados.uf).value_or("");
    if (const auto municipio = utils::municipio_por_codigo(codigo); !codigo.empty() && municipio.nome != "?")
        ui.municipio->setEditText(qtexto(municipio.nome + "/" + municipio.uf));

    QString texto = QStringLiteral("✓ Dados da Receita preenchidos");
    // Compared in upper case, so "Ativa" counts as active; an empty status is not flagged, while
    // any other turns the message red with the status.
    const bool inativa = !dados.situacao.empty() && qtexto(dados.situacao).toUpper() != QStringLiteral("ATIVA");
    if (inativa)
        texto += QStringLiteral("  (situação %1)").arg(qtexto(dados.situacao));
    ui.status_cnpj->setText(texto);
    ui.status_cnpj->setStyleSheet(folha_cor_texto(inativa ? COR_ERRO : COR_SUCESSO));
    // Warnings compare the saved record, so they are refreshed only when the looked-up CNPJ is the
    // record's own, not an unsaved one.
    if (utils::normalizar_documento(texto_de(sessao_.cadastro(), "cnpj")) == cnpj)
        mostrar_avisos_do_cadastro(ui, sessao_.cadastro(), dados);
}

// ---------------------------------------------------------------- output folder

void AbaEmpresa::_escolher_pasta()
{
    // The dialog returns an empty string when cancelled, and then the field keeps its text.
    const QString pasta = QFileDialog::getExistingDirectory(this, QStringLiteral("Pasta onde salvar as notas"));
    if (!pasta.isEmpty() && ui.pasta_saida)
        ui.pasta_saida->setText(QDir::toNativeSeparators(pasta));
}

// ---------------------------------------------------------------- favourites

void AbaEmpresa::_contar_favoritos()
{
    if (!ui.contagem_favoritos)
        return;
    const auto lista = sessao_.cadastro().find("servicos_favoritos");
    // A missing key or a value that is not an array counts as no favourites.
    const auto n = lista != sessao_.cadastro().end() && lista->is_array() ? lista->size() : 0;
    ui.contagem_favoritos->setText(n == 0 ? QStringLiteral("Nenhum cadastrado")
                                                  : QStringLiteral("%1 serviço(s) cadastrado(s)").arg(n));
}

void AbaEmpresa::gerenciar_favoritos()
{
    // An empty CNPJ means the record was never saved, and favourites are saved with the record.
    if (texto_de(sessao_.cadastro(), "cnpj").empty()) {
        avisar(this, QStringLiteral("Salve o cadastro da empresa primeiro."));
        return;
    }
    // The favourites are saved with the record, which a running job may be writing.
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    // On each change the window calls back to recount here and to tell the session, so other tabs
    // can refresh their favourites.
    favoritos::JanelaFavoritos janela(this, sessao_.cadastro(), sessao_.empresa(), [this] {
        _contar_favoritos();
        sessao_.avisar_favoritos_mudaram();
    });
    janela.exec();
}

// ---------------------------------------------------------------- certificate

void AbaEmpresa::_mostrar_certificado()
{
    if (!status_certificado || !ui.tipo_escritorio)
        return;
    // An office always uses its own certificate: the access options are hidden and the client-list
    // buttons shown; procuration counts only for a company.
    const bool escritorio = ui.tipo_escritorio->isChecked();
    ui.acesso_proprio->setVisible(!escritorio);
    ui.acesso_procuracao->setVisible(!escritorio);
    btn_modelo_lista->setVisible(escritorio);
    btn_importar_lista->setVisible(escritorio);
    const bool procuracao = !escritorio && ui.acesso_procuracao->isChecked();
    // Under procuration the company's own certificate is not used, so selecting one is disabled.
    ui.btn_certificado->setEnabled(!procuracao);

    const auto mostrar = [&](const QString& texto, const char* cor) {
        status_certificado->setText(texto);
        status_certificado->setStyleSheet(folha_cor_texto(cor));
    };
    if (procuracao) {
        // Three states for procuration: no office registered, an office without a certificate, or
        // the office's name and formatted CNPJ in green.
        const auto office = config_empresa::escritorio();
        if (!office) {
            mostrar(QStringLiteral("Nenhum escritório cadastrado. Cadastre o escritório (tipo 'Escritório de "
                                   "contabilidade', com o e-CNPJ dele) antes."),
                    COR_ERRO);
        } else if (!config_empresa::tem_certificado(utils::empresa_de(office->id))) {
            mostrar(QStringLiteral("O escritório %1 ainda não tem certificado.").arg(qtexto(office->razao_social)),
                    COR_ERRO);
        } else {
            mostrar(QStringLiteral("Usa o certificado do escritório %1 (%2).\nA empresa precisa ter dado procuração "
                                   "ao escritório no portal da NFS-e.")
                        .arg(qtexto(office->razao_social), qtexto(utils::formatar_documento(office->cnpj))),
                    COR_SUCESSO);
        }
        return;
    }
    // Own access: no installed certificate is an error; otherwise the cached reading below gives
    // either a failure or the holder's details.
    if (!config_empresa::tem_certificado(sessao_.empresa())) {
        mostrar(QStringLiteral("Nenhum certificado selecionado."), COR_ERRO);
        return;
    }
    const auto& lido = _certificado();
    if (!lido.info) {
        mostrar(QStringLiteral("Problema no certificado instalado: %1").arg(qtexto(lido.falha)), COR_ERRO);
        return;
    }
    const auto& info = *lido.info;
    const QString validade = data_br(info.validade);
    QString texto;
    bool bom = true;
    // An e-CPF or an expired certificate is still described but turns the text red.
    if (info.pessoa_fisica) {
        texto = QStringLiteral("%1 — válido até %2\nATENÇÃO: é um e-CPF (pessoa física). Selecione o e-CNPJ da "
                               "empresa.")
                    .arg(qtexto(info.titular), validade);
        bom = false;
    } else {
        texto = QStringLiteral("%1\nCNPJ %2 — válido até %3")
                    .arg(qtexto(info.titular), qtexto(utils::formatar_documento(info.cnpj)), validade);
    }
    if (info.vencido) {
        texto += QStringLiteral("  — VENCIDO!");
        bom = false;
    }
    mostrar(texto, bom ? COR_SUCESSO : COR_ERRO);
}

const AbaEmpresa::CertificadoLido& AbaEmpresa::_certificado()
{
    const auto arquivo = config_empresa::caminho_certificado(sessao_.empresa());
    std::error_code erro;
    // With an error_code these calls do not throw; the error is not checked, and a missing file
    // yields the library's error values, which compare equal on the next call.
    const auto gravado = std::filesystem::last_write_time(arquivo, erro);
    const auto tamanho = std::filesystem::file_size(arquivo, erro);
    // Reused while path, modification time and size match the last reading; the reference returned
    // stays valid until the next reading or reset.
    if (certificado_lido_ && certificado_lido_->arquivo == arquivo && certificado_lido_->gravado == gravado &&
        certificado_lido_->tamanho == tamanho)
        return *certificado_lido_;
    CertificadoLido lido{arquivo, gravado, tamanho, std::nullopt, {}};
    try {
        // Any std::exception while loading keeps its text in falha, shown in red by
        // _mostrar_certificado.
        lido.info = config_empresa::carregar_certificado(sessao_.cadastro(), sessao_.empresa()).info;
    } catch (const std::exception& e) {
        lido.falha = texto_falha(e);
    }
    certificado_lido_ = std::move(lido);
    return *certificado_lido_;
}

void AbaEmpresa::_selecionar_certificado()
{
    // A running batch owns the record (it advances the DPS counter and saves it).
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    // Cancelling the file dialog returns an empty name and cancelling the password dialog leaves
    // aceito false; either ends here with nothing changed.
    const QString arquivo = QFileDialog::getOpenFileName(this, QStringLiteral("Certificado A1"), {},
                                                         QStringLiteral("Certificado A1 (*.pfx *.p12)"));
    if (arquivo.isEmpty())
        return;
    bool aceito = false;
    const QString senha = QInputDialog::getText(
        this, QString::fromUtf8(TITULO), QStringLiteral("Senha do certificado:"), QLineEdit::Password, {}, &aceito);
    if (!aceito)
        return;

    // The path goes through UTF-8 so names with accents reach the file system intact.
    const auto caminho = utils::caminho_utf8(utf8(arquivo));
    config_empresa::InfoCertificado info;
    try {
        // The certificate is read and opened with the password before anything is installed; a
        // failure shows its message and stops here.
        info = config_empresa::ler_certificado(ler_arquivo(caminho), utf8(senha));
    } catch (const std::exception& e) {
        mostrar_erro(this, qtexto(texto_falha(e)));
        return;
    }
    // An e-CPF is installed only after the user confirms the warning.
    if (info.pessoa_fisica &&
        !perguntar_grave(this, QStringLiteral("Esse certificado é um e-CPF, de pessoa física:\n%1\n\nO Lumeva precisa do "
                                         "e-CNPJ A1 da empresa. Com e-CPF o download de XML não funciona e o sistema "
                                         "nacional pode recusar a emissão.\n\nUsar mesmo assim?")
                              .arg(qtexto(info.titular))))
        return;

    // instalar_certificado receives the session record and may change it; this copy restores it
    // when installing throws.
    const CadastroEmpresa como_no_disco = sessao_.cadastro();
    try {
        config_empresa::instalar_certificado(caminho, utf8(senha), sessao_.cadastro(), sessao_.empresa());
    } catch (...) {
        sessao_.cadastro() = como_no_disco;
        mostrar_erro(this, qtexto(texto_falha_atual()));
        return;
    }
    // The new file may keep the old one's size and time (a coarse clock, a
    // quick replace): read it again rather than trust the summary.
    certificado_lido_.reset();

    // Both sides normalised: "12.abc.345/01de-35" typed is the certificate's 12ABC34501DE35.
    const auto cnpj_campo = utils::normalizar_documento(utf8(ui.cnpj->text()));
    const auto cnpj_certificado = utils::normalizar_documento(info.cnpj);
    // An empty CNPJ field takes the certificate's CNPJ, which also starts a lookup through
    // textChanged; the name is filled from the holder only when still empty.
    if (cnpj_campo.empty() && !cnpj_certificado.empty()) {
        ui.cnpj->setText(qtexto(utils::formatar_documento(info.cnpj)));
        if (utils::aparar(utf8(ui.razao_social->text())).empty())
            ui.razao_social->setText(qtexto(nome_do_titular(info.titular)));
    } else if (!cnpj_campo.empty() && !cnpj_certificado.empty() && cnpj_certificado != cnpj_campo) {
        avisar(this, QStringLiteral("O certificado é do CNPJ %1, diferente do CNPJ do cadastro. A emissão só funciona com "
                               "o certificado da própria empresa.")
                    .arg(qtexto(utils::formatar_documento(info.cnpj))));
    }
    // Shows the new certificate at once, reading it again since the cache was reset.
    _mostrar_certificado();
    informar(this, QStringLiteral("Certificado instalado. A senha fica guardada criptografada neste computador."));
}

// ---------------------------------------------------------------- save

void AbaEmpresa::_salvar()
{
    if (!ui.cnpj)
        return;
    // Saving while a job runs or in read-only mode is refused before any field is checked.
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    if (recusar_se_somente_leitura(this, trabalhos_))
        return;

    // 1 to 6: the form's values, the first failed check ends the save.
    const auto cnpj = utils::normalizar_documento(utf8(ui.cnpj->text()));
    if (!utils::cnpj_valido(cnpj)) {
        mostrar_erro(this, QStringLiteral("CNPJ inválido."));
        return;
    }
    // Any other company with this CNPJ blocks the save; the current company is excluded by id.
    if (const auto outra = config_empresa::outra_com_cnpj(cnpj, sessao_.empresa().id)) {
        mostrar_erro(this, QStringLiteral("Esse CNPJ já está cadastrado (%1).\n\nEscolha ela na lista 'Empresa emissora', lá em "
                             "cima.")
                  .arg(qtexto(baixar_xml::rotulo_empresa(*outra))));
        return;
    }
    auto municipio_texto = utils::aparar(utf8(ui.municipio->currentText()));
    std::string municipio_codigo;
    {
        // Split at the last slash: "Cascavel/PR" gives name "Cascavel" and state "PR"; without a
        // slash the whole text is the name and the state is empty.
        const auto barra = municipio_texto.rfind('/');
        const auto nome = utils::aparar(municipio_texto.substr(0, barra));
        const auto uf = barra == std::string::npos ? std::string{} : utils::aparar(municipio_texto.substr(barra + 1));
        // An empty name skips the lookup, and the code is saved empty.
        if (!nome.empty()) {
            const auto codigo = utils::codigo_municipio(nome, uf);
            if (!codigo) {
                mostrar_erro(this, QStringLiteral("Escolha o município na lista (formato Cidade/UF)."));
                return;
            }
            municipio_codigo = *codigo;
            // Stored as the table writes it, whatever case and accents were typed.
            const auto municipio = utils::municipio_por_codigo(municipio_codigo);
            municipio_texto = municipio.nome + "/" + municipio.uf;
        }
    }
    // Only the digits count: "A-12" becomes "12", an empty series becomes "1", and more than five
    // digits is refused before the range check.
    auto serie = utils::somente_digitos(utf8(ui.serie->text()));
    if (serie.empty())
        serie = "1";
    if (serie.size() > 5) {
        mostrar_erro(this, QStringLiteral("Série da DPS: até 5 dígitos."));
        return;
    }
    if (const auto fora_da_faixa = lote::erro_serie_dps(serie)) {
        mostrar_erro(this, qtexto(*fora_da_faixa));
        return;
    }
    const auto inscricao = utils::aparar(utf8(ui.inscricao_municipal->text()));
    // Control characters are refused, and the length is counted in QString units, the same as the
    // field's limit of 15.
    if (utils::sem_caracteres_de_controle(inscricao) != inscricao || QString::fromStdString(inscricao).size() > 15) {
        mostrar_erro(this, QStringLiteral("Inscrição Municipal: até 15 caracteres, como a prefeitura informa."));
        return;
    }
    const auto proximo = numero_positivo(ui.proximo_ndps->text());
    if (!proximo) {
        mostrar_erro(this, QStringLiteral("Próximo nº da DPS deve ser um número inteiro maior que zero."));
        return;
    }
    // All four fields are checked, including those hidden for the other regime, and all are
    // stored.
    std::vector<std::pair<const char*, std::string>> percentuais;
    for (const auto& [chave, campo] : {std::pair{"trib_aprox_federal", ui.trib_federal.data()},
                                       std::pair{"trib_aprox_estadual", ui.trib_estadual.data()},
                                       std::pair{"trib_aprox_municipal", ui.trib_municipal.data()},
                                       std::pair{"trib_aprox_simples", ui.trib_simples.data()}}) {
        const auto valor = percentual_normalizado(campo->text());
        if (!valor) {
            mostrar_erro(this, QStringLiteral("Percentual de tributos aproximados inválido (use um número, ex: 6,5)."));
            return;
        }
        percentuais.emplace_back(chave, *valor);
    }

    // 7. Switching to production asks first.
    const bool producao = ui.producao->isChecked();
    // Asked only on a switch from homologation; declining restores the homologation option and
    // abandons the whole save.
    if (producao && !producao_de(sessao_.cadastro()) &&
        !perguntar_grave(this, QStringLiteral("Mudar para PRODUÇÃO?\n\nA partir daí, as notas emitidas serão REAIS e terão "
                                         "valor fiscal."))) {
        ui.homologacao->setChecked(true);
        return;
    }

    // 8, 9. Kind and access; one office only.
    const std::string tipo = ui.tipo_escritorio->isChecked() ? "escritorio" : "empresa";
    // An office is always stored with its own access, whatever the hidden option says.
    const std::string acesso =
        tipo == "escritorio" ? "proprio" : (ui.acesso_procuracao->isChecked() ? "procuracao" : "proprio");
    if (tipo == "escritorio") {
        // A second office is refused; the office found may be this same company when it is saved
        // again.
        if (const auto office = config_empresa::escritorio(); office && office->id != sessao_.empresa().id) {
            mostrar_erro(this, QStringLiteral("Já existe um escritório cadastrado (%1). Só pode haver um.")
                      .arg(qtexto(office->razao_social)));
            return;
        }
    }

    // 10, 11. The fields the form changed, stored into the record as the file holds it now; on
    // failure the one in memory stays as it was.
    const std::string regime = ui.regime_presumido->isChecked() ? "presumido" : "simples";
    // Changes go into a copy, so if salvar throws, the session's record in memory stays as it was.
    CadastroEmpresa novo = sessao_.cadastro();
    novo["regime"] = regime;
    novo["cnpj"] = cnpj;
    novo["razao_social"] = utils::aparar(utf8(ui.razao_social->text()));
    novo["municipio_codigo"] = municipio_codigo;
    novo["municipio_texto"] = municipio_texto;
    novo["serie_dps"] = serie;
    novo["inscricao_municipal"] = inscricao;
    // Stored only when the user changed it: a batch may have advanced the counter meanwhile.
    if (ui.proximo_ndps->text().trimmed() != proximo_ndps_mostrado_)
        novo["ultimo_ndps"] = *proximo - 1;
    novo["pasta_saida"] = utils::aparar(utf8(ui.pasta_saida->text()));
    novo["producao"] = producao;
    novo["tipo"] = tipo;
    novo["acesso"] = acesso;
    for (const auto& [chave, valor] : percentuais)
        novo[chave] = valor;
    try {
        sessao_.salvar(novo);
    } catch (...) {
        mostrar_erro(this, qtexto(texto_falha_atual()));
        return;
    }
    // Refreshes the shown number and its stored copy to the saved counter.
    _mostrar_proximo_ndps();

    // 12, 13. The other tabs, then the company folder with its spreadsheet.
    bool pasta_criada = false;
    std::filesystem::path planilha;
    // The folder is made after the record is saved, so a failure here reports the record as saved
    // but the folder missing.
    try {
        pasta_criada = config_empresa::criar_pasta_arquivos(sessao_.cadastro(), sessao_.empresa());
        planilha = garantir_pasta_e_planilha(sessao_.cadastro(), sessao_.empresa());
    } catch (const std::exception& e) {
        pasta_criada = false;
        mostrar_erro(this, QStringLiteral("Cadastro salvo, mas não consegui criar a pasta da empresa. Confira se há espaço no "
                             "disco e se você pode gravar na pasta onde ficam as empresas.%1")
                  .arg(qtexto(detalhe_tecnico(e))));
    }

    // 14. What the form and the window show.
    const auto pasta = texto_de(sessao_.cadastro(), "pasta_arquivos");
    ui.pasta_arquivos->setText(pasta.empty() ? SEM_PASTA : qtexto(pasta));
    // The company list is refreshed, since the name or CNPJ shown there may have changed.
    sessao_.atualizar_lista();
    ui.cnpj->setText(qtexto(utils::formatar_documento(cnpj)));
    mostrar_avisos_do_cadastro(ui, sessao_.cadastro(), receita_guardada(sessao_.cadastro()));

    // 15 to 17.
    QString mensagem = QStringLiteral("Cadastro salvo.");
    // The folder lines are added only when the folder was just created and the spreadsheet's path
    // came back.
    if (pasta_criada && !planilha.empty())
        mensagem += QStringLiteral("\n\nPasta da empresa criada:\n%1\n\nA planilha para preencher já está lá (%2). "
                                   "Abra pelo botão 1 da aba Emitir em lote.")
                        .arg(qtexto(pasta), caminho_q(planilha.filename()));
    _mostrar_certificado();
    // When the company still cannot issue or download, only the opening sentence is replaced,
    // keeping any folder lines, and the message is shown as a warning.
    if (!config_empresa::pode_emitir_e_baixar(sessao_.cadastro(), sessao_.empresa())) {
        const QString falta = acesso == "procuracao"
                                  ? QStringLiteral("falta cadastrar o escritório com o certificado dele")
                                  : QStringLiteral("falta selecionar o certificado digital");
        mensagem.replace(0, QStringLiteral("Cadastro salvo.").size(),
                         QStringLiteral("Cadastro salvo, mas %1.").arg(falta));
        avisar(this, mensagem);
    } else {
        informar(this, mensagem);
    }
}

} // namespace lumeva::app
