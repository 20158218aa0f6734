#include "dialogo_email.hpp"

#include "caixas.hpp"
#include "campos_de_servidor.hpp"
#include "fila_acoes.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "foundation/plataforma.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace lumeva::app {

namespace {

struct OpcaoSeguranca {
    const char* texto;
    email::Seguranca seguranca;
    int porta; // the usual one
};
constexpr OpcaoSeguranca SEGURANCAS[] = {
    {"STARTTLS", email::Seguranca::starttls, 587},
    {"SSL/TLS", email::Seguranca::ssl, 465},
    {"Nenhuma (sem criptografia)", email::Seguranca::nenhuma, 25},
};

} // namespace

DialogoEmail::DialogoEmail(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* pai)
    : QDialog(pai), sessao_(sessao), trabalhos_(trabalhos)
{
    setWindowTitle(QStringLiteral("Configurar e-mail — %1").arg(qtexto(utils::texto_de(sessao.cadastro(), "razao_social"))));
    _montar();
    const auto atual = email::configuracao_da_empresa(sessao.cadastro());
    senha_guardada_ = !atual.senha.empty();
    _preencher(atual);
}

void DialogoEmail::_montar()
{
    auto* formulario = new QFormLayout;
    const bool eh_escritorio = utils::texto_de(sessao_.cadastro(), "tipo") == "escritorio";
    usar_escritorio = new QCheckBox(QStringLiteral("Usar as do escritório (servidor e remetente do escritório)"));
    usar_escritorio->setVisible(!eh_escritorio);
    formulario->addRow(usar_escritorio);
    servidor = campo_de_linha(32);
    servidor->setPlaceholderText(QStringLiteral("smtp.seuprovedor.com.br"));
    formulario->addRow(QStringLiteral("&Servidor (SMTP):"), servidor);
    porta = new QSpinBox;
    porta->setRange(1, 65535);
    formulario->addRow(QStringLiteral("&Porta:"), porta);
    seguranca = new QComboBox;
    for (const auto& opcao : SEGURANCAS)
        seguranca->addItem(QString::fromUtf8(opcao.texto));
    formulario->addRow(QStringLiteral("Se&gurança:"), seguranca);
    aviso_seguranca = new QLabel(qtexto(email::AVISO_SEM_SEGURANCA));
    aviso_seguranca->setWordWrap(true);
    aviso_seguranca->setStyleSheet(folha_cor_texto(COR_ERRO));
    formulario->addRow(aviso_seguranca);
    usuario = campo_de_linha(32);
    formulario->addRow(QStringLiteral("&Usuário:"), usuario);
    senha = campo_de_linha(32);
    senha->setEchoMode(QLineEdit::Password);
    formulario->addRow(QStringLiteral("S&enha:"), senha);
    nome = campo_de_linha(32);
    formulario->addRow(QStringLiteral("&Nome do remetente:"), nome);
    remetente = campo_de_linha(32);
    formulario->addRow(QStringLiteral("E-mail do &remetente:"), remetente);
    responder_para = campo_de_linha(32);
    formulario->addRow(QStringLiteral("Responder &para:"), responder_para);
    endereco_empresa = campo_de_linha(32);
    formulario->addRow(QStringLiteral("E-mail da e&mpresa:"), endereco_empresa);
    copia_para_empresa = new QCheckBox(QStringLiteral("Mandar à empresa uma &cópia oculta de cada e-mail"));
    formulario->addRow(copia_para_empresa);
    const CampoCa linha_ca = adicionar_campo_ca(*formulario, *this);
    ca = linha_ca.arquivo;
    btn_ca = linha_ca.escolher;
    assunto = campo_de_linha(48);
    formulario->addRow(QStringLiteral("&Assunto:"), assunto);
    corpo = new QPlainTextEdit;
    corpo->setMinimumHeight(140);
    formulario->addRow(QStringLiteral("&Texto:"), corpo);
    auto* campos = new QLabel(QStringLiteral("Campos: {tomador} {numero} {competencia} {valor} {empresa} {chave} {link}"));
    campos->setStyleSheet(folha_cor_texto(COR_NEUTRA));
    formulario->addRow(campos);
    apos_lote = new QCheckBox(QStringLiteral("Marcar \"Enviar por e-mail aos tomadores\" na emissão em &lote"));
    formulario->addRow(apos_lote);
    intervalo = new QDoubleSpinBox;
    intervalo->setRange(0.0, 60.0);
    intervalo->setSingleStep(0.5);
    intervalo->setDecimals(1);
    intervalo->setSuffix(QStringLiteral(" s"));
    formulario->addRow(QStringLiteral("&Intervalo entre e-mails:"), intervalo);

    btn_teste = new QPushButton(QStringLiteral("Enviar e-mail de &teste"));
    resposta_teste = new QLabel;
    resposta_teste->setWordWrap(true);
    resposta_teste->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* botoes = new QDialogButtonBox;
    btn_salvar = botoes->addButton(QStringLiteral("Salvar"), QDialogButtonBox::AcceptRole);
    btn_salvar->setDefault(true);
    botoes->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);

    auto* disposicao = new QVBoxLayout(this);
    disposicao->addLayout(formulario);
    disposicao->addWidget(btn_teste, 0, Qt::AlignLeft);
    disposicao->addWidget(resposta_teste);
    disposicao->addWidget(botoes);

    connect(seguranca, &QComboBox::currentIndexChanged, this, [this] { _seguranca_mudou(); });
    connect(usar_escritorio, &QCheckBox::toggled, this, [this] { _servidor_do_escritorio(); });
    connect(btn_teste, &QPushButton::clicked, this, [this] { _testar(); });
    connect(btn_salvar, &QPushButton::clicked, this, [this] { _salvar(); });
    connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DialogoEmail::_preencher(const email::ConfiguracaoEmail& c)
{
    usar_escritorio->setChecked(c.usar_escritorio);
    servidor->setText(qtexto(c.servidor));
    porta->setValue(c.porta);
    for (int i = 0; i < static_cast<int>(std::size(SEGURANCAS)); ++i)
        if (SEGURANCAS[i].seguranca == c.seguranca)
            seguranca->setCurrentIndex(i);
    usuario->setText(qtexto(c.usuario));
    senha->clear();
    senha->setPlaceholderText(senha_guardada_ ? QStringLiteral("(guardada — deixe vazio para manter)") : QString());
    nome->setText(qtexto(c.nome));
    remetente->setText(qtexto(c.remetente));
    responder_para->setText(qtexto(c.responder_para));
    endereco_empresa->setText(qtexto(c.endereco_empresa));
    copia_para_empresa->setChecked(c.copia_para_empresa);
    ca->setText(qtexto(utils::texto_utf8(c.ca)));
    assunto->setText(qtexto(c.assunto));
    corpo->setPlainText(qtexto(c.corpo));
    apos_lote->setChecked(c.enviar_apos_lote);
    intervalo->setValue(static_cast<double>(c.intervalo.count()) / 1000.0);
    _seguranca_mudou();
    _servidor_do_escritorio();
}

void DialogoEmail::_seguranca_mudou()
{
    const auto& opcao = SEGURANCAS[std::max(seguranca->currentIndex(), 0)];
    aviso_seguranca->setVisible(opcao.seguranca == email::Seguranca::nenhuma);
}

void DialogoEmail::_servidor_do_escritorio()
{
    const bool do_escritorio = usar_escritorio->isChecked();
    for (QWidget* campo : std::initializer_list<QWidget*>{servidor, porta, seguranca, usuario, senha, nome, remetente,
                                                          ca, btn_ca, intervalo})
        campo->setEnabled(!do_escritorio);
}

email::ConfiguracaoEmail DialogoEmail::ajustes() const
{
    email::ConfiguracaoEmail c = email::configuracao_da_empresa(sessao_.cadastro());
    c.usar_escritorio = usar_escritorio->isChecked();
    c.servidor = texto_aparado(*servidor);
    c.porta = porta->value();
    c.seguranca = SEGURANCAS[std::max(seguranca->currentIndex(), 0)].seguranca;
    c.usuario = texto_aparado(*usuario);
    if (!senha->text().isEmpty())
        c.senha = senha->text().toStdString();
    c.nome = texto_aparado(*nome);
    c.remetente = texto_aparado(*remetente);
    c.responder_para = texto_aparado(*responder_para);
    c.endereco_empresa = texto_aparado(*endereco_empresa);
    c.copia_para_empresa = copia_para_empresa->isChecked();
    c.ca = utils::caminho_utf8(texto_aparado(*ca));
    c.assunto = assunto->text().toStdString();
    c.corpo = corpo->toPlainText().toStdString();
    c.enviar_apos_lote = apos_lote->isChecked();
    c.intervalo = std::chrono::milliseconds(std::lround(intervalo->value() * 1000.0));
    return c;
}

void DialogoEmail::_testar()
{
    email::ConfiguracaoEmail c;
    try {
        auto registro = sessao_.cadastro();
        registro.update(email::campos_da_configuracao(ajustes(), !senha->text().isEmpty()));
        c = email::configuracao_em_uso(registro);
    } catch (const std::exception& erro) {
        resposta_teste->setStyleSheet(folha_cor_texto(COR_ERRO));
        resposta_teste->setText(qtexto(sentenca_falha(erro)));
        return;
    }
    btn_teste->setEnabled(false);
    resposta_teste->setStyleSheet(folha_cor_texto(COR_NEUTRA));
    resposta_teste->setText(QStringLiteral("Enviando o e-mail de teste..."));
    const std::string empresa = utils::texto_de(sessao_.cadastro(), "razao_social");
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), c, empresa] {
        bool ok = true;
        std::string texto;
        try {
            texto = email::enviar_teste(c, empresa);
        } catch (...) {
            ok = false;
            texto = texto_falha_atual();
        }
        posta([this, ok, texto] {
            btn_teste->setEnabled(true);
            resposta_teste->setStyleSheet(folha_cor_texto(ok ? COR_SUCESSO : COR_ERRO));
            resposta_teste->setText(qtexto(texto));
        });
    });
}

void DialogoEmail::_salvar()
{
    const auto novos = ajustes();
    if (novos.seguranca == email::Seguranca::nenhuma && !novos.usar_escritorio &&
        !perguntar_grave(this, qtexto(email::AVISO_SEM_SEGURANCA) + QStringLiteral("\n\nSalvar assim mesmo?")))
        return;
    try {
        auto registro = sessao_.cadastro();
        registro.update(email::campos_da_configuracao(novos, !senha->text().isEmpty()));
        sessao_.salvar(registro);
    } catch (const std::exception& erro) {
        mostrar_erro(this, qtexto(texto_falha(erro)));
        return;
    }
    accept();
}

} // namespace lumeva::app
