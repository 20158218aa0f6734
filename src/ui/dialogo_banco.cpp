#include "dialogo_banco.hpp"

#include "caixas.hpp"
#include "campos_de_servidor.hpp"
#include "fila_acoes.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/plataforma.hpp"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

namespace lumeva::app {

namespace {

struct ModoSeguranca {
    const char* modo; // libpq's sslmode
    const char* texto;
    const char* aviso; // what it leaves unchecked; none for the modes that authenticate the server
};
constexpr ModoSeguranca MODOS[] = {
    {"verify-full", "verify-full — confere o certificado e o nome do servidor (recomendado)", nullptr},
    {"verify-ca", "verify-ca — confere o certificado, não o nome do servidor",
     "Com \"verify-ca\" qualquer certificado da mesma autoridade passa pelo servidor."},
    {"require", "require — criptografa, sem conferir o servidor",
     "Com \"require\" a conexão é criptografada, mas o servidor não é autenticado: outro computador da rede pode "
     "se passar por ele."},
    {"prefer", "prefer — criptografa se o servidor aceitar, sem conferir o servidor",
     "Com \"prefer\" o servidor não é autenticado e a conexão pode nem ser criptografada: use só numa rede em que "
     "você confia."},
};

const QString INTRODUCAO = QStringLiteral(
    "Com o banco de dados do escritório, vários computadores emitem para as mesmas empresas: o cadastro das "
    "empresas, o histórico, a numeração das DPS e a trava de emissão ficam num servidor PostgreSQL. Sem ele, tudo "
    "fica nos arquivos deste computador.");
const QString SEM_BANCO =
    QStringLiteral("Esta pasta de dados não está ligada a um banco: as notas ficam nos arquivos deste computador.");
const QString LIGADA = QStringLiteral("Esta pasta de dados está ligada ao banco de dados do escritório abaixo.");
const QString PELA_VARIAVEL = QStringLiteral(
    "A variável de ambiente LUMEVA_BANCO define o banco deste programa e vale no lugar da conexão guardada: os "
    "campos só mostram o que ela diz. Para mudá-la, mude a variável.");
const QString CONECTANDO = QStringLiteral("Conectando ao banco de dados do escritório...");
const QString PERGUNTA_DESLIGAR = QStringLiteral(
    "Desligar esta pasta de dados do banco de dados do escritório?\n\n"
    "As empresas e as notas voltam a ser guardadas nos arquivos deste computador, que não têm o que foi feito pelo "
    "banco: uma nota emitida por lá não é mais reconhecida como repetida aqui.\n\n"
    "O servidor continua com os dados dele; nada é apagado lá.");

QString pergunta_salvar_sem_teste(const QString& falha)
{
    return QStringLiteral("%1\n\nSalvar a conexão assim mesmo? Enquanto o servidor não responder, o programa fica só "
                          "para consulta: nada é emitido nem gravado.")
        .arg(falha);
}

// The companies of this data folder's own files that have something to copy (a CNPJ).
int empresas_nos_arquivos()
{
    int com_cnpj = 0;
    for (const auto& guardado : config_empresa::pasta::listar())
        if (guardado.cadastro.is_object() && !utils::texto_de(guardado.cadastro, "cnpj").empty())
            ++com_cnpj;
    return com_cnpj;
}

QString pergunta_copiar(int empresas)
{
    return QStringLiteral("Copiar para o banco de dados do escritório %1 desta pasta de dados (cadastro, histórico "
                          "e numeração das DPS)?\n\n"
                          "Uma empresa que o banco já tem fica com o cadastro de lá; o que já foi copiado não é "
                          "copiado de novo. Os arquivos continuam neste computador como cópia de segurança.\n\n"
                          "Sem a cópia, a janela mostra só as empresas que já estão no banco.")
        .arg(empresas == 1 ? QStringLiteral("a empresa") : QStringLiteral("as %1 empresas").arg(empresas));
}

QString resumo_da_copia(const std::vector<nfse_motor::ResumoCopia>& resumos)
{
    int copiadas = 0;
    int ja_no_banco = 0;
    std::size_t notas = 0;
    QString falhas;
    for (const auto& resumo : resumos) {
        if (!resumo.erro.empty()) {
            const std::string nome = resumo.razao_social.empty() ? resumo.id : resumo.razao_social;
            falhas += QStringLiteral("\n• %1: %2").arg(qtexto(nome), qtexto(resumo.erro));
            continue;
        }
        ++(resumo.cadastro == "ja_no_banco" ? ja_no_banco : copiadas);
        notas += resumo.copiadas;
    }
    QString texto = QStringLiteral("Cópia para o banco de dados do escritório: %1 empresa(s) copiada(s), %2 já "
                                   "estava(m) lá; %3 nota(s) do histórico copiada(s).")
                        .arg(copiadas)
                        .arg(ja_no_banco)
                        .arg(notas);
    if (!falhas.isEmpty())
        texto += QStringLiteral("\n\nFicaram de fora (o lumeva-cli banco migrar copia de novo quando resolvido):") +
                 falhas;
    return texto;
}

// The active company goes on being the same company under its id on the server.
void seguir_empresa_ativa(const std::vector<nfse_motor::ResumoCopia>& resumos)
{
    const std::string ativa = utils::id_empresa_ativa();
    for (const auto& resumo : resumos)
        if (resumo.id == ativa && !resumo.id_no_banco.empty() && resumo.id_no_banco != ativa)
            config_empresa::ativar(resumo.id_no_banco);
}

QString texto_do_teste(const armazem::SituacaoBanco& situacao)
{
    return QStringLiteral("Conectado: PostgreSQL %1, esquema na versão %2 (a deste programa é a %3).")
        .arg(qtexto(situacao.versao_servidor))
        .arg(situacao.versao_esquema)
        .arg(situacao.versao_do_programa);
}


int porta_de(const std::string& texto)
{
    int numero = 0;
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), numero);
    if (erro != std::errc() || fim != texto.data() + texto.size() || numero < 1 || numero > 65535)
        return DialogoBanco::PORTA_PADRAO;
    return numero;
}

const ModoSeguranca* modo_conhecido(const std::string& modo)
{
    for (const auto& conhecido : MODOS)
        if (modo == conhecido.modo)
            return &conhecido;
    return nullptr;
}

} // namespace

DialogoBanco::DialogoBanco(Trabalhos& trabalhos, QWidget* pai) : QDialog(pai), trabalhos_(trabalhos)
{
    setWindowTitle(QStringLiteral("Banco de dados do escritório"));
    _montar();
    _carregar();
}

void DialogoBanco::_montar()
{
    auto* introducao = new QLabel(INTRODUCAO);
    introducao->setWordWrap(true);
    rotulo_situacao = new QLabel;
    rotulo_situacao->setObjectName(QStringLiteral("rotulo_situacao"));
    rotulo_situacao->setWordWrap(true);

    auto* formulario = new QFormLayout;
    host = campo_de_linha(32);
    host->setPlaceholderText(QStringLiteral("servidor.escritorio.local"));
    formulario->addRow(QStringLiteral("&Servidor:"), host);
    porta = new QSpinBox;
    porta->setRange(1, 65535);
    porta->setValue(PORTA_PADRAO);
    largura_em_caracteres(*porta, 8);
    formulario->addRow(QStringLiteral("&Porta:"), porta);
    banco = campo_de_linha(32);
    formulario->addRow(QStringLiteral("&Banco:"), banco);
    usuario = campo_de_linha(32);
    formulario->addRow(QStringLiteral("&Usuário:"), usuario);
    senha = campo_de_linha(32);
    senha->setEchoMode(QLineEdit::Password);
    formulario->addRow(QStringLiteral("S&enha:"), senha);
    sslmode = new QComboBox;
    for (const auto& modo : MODOS)
        sslmode->addItem(QString::fromUtf8(modo.texto), QString::fromLatin1(modo.modo));
    aviso_sslmode = new QLabel;
    aviso_sslmode->setWordWrap(true);
    aviso_sslmode->setStyleSheet(folha_cor_texto(COR_ERRO));
    // The warning under the mode, in the field's column: a row of its own would not grow with its lines.
    auto* coluna_modo = new QVBoxLayout;
    coluna_modo->setContentsMargins(0, 0, 0, 0);
    coluna_modo->addWidget(sslmode);
    coluna_modo->addWidget(aviso_sslmode);
    formulario->addRow(QStringLiteral("Se&gurança:"), coluna_modo);
    if (auto* rotulo = qobject_cast<QLabel*>(formulario->labelForField(coluna_modo)))
        rotulo->setBuddy(sslmode);
    const CampoCa linha_ca = adicionar_campo_ca(*formulario, *this);
    ca = linha_ca.arquivo;
    btn_ca = linha_ca.escolher;

    btn_testar = new QPushButton(QStringLiteral("&Testar"));
    resposta_teste = new QLabel;
    resposta_teste->setObjectName(QStringLiteral("resposta_teste"));
    resposta_teste->setWordWrap(true);
    resposta_teste->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* botoes = new QDialogButtonBox;
    btn_salvar = botoes->addButton(QStringLiteral("Sa&lvar"), QDialogButtonBox::AcceptRole);
    btn_salvar->setDefault(true);
    btn_desligar = botoes->addButton(QStringLiteral("&Desligar"), QDialogButtonBox::DestructiveRole);
    botoes->addButton(QStringLiteral("Fechar"), QDialogButtonBox::RejectRole);

    auto* disposicao = new QVBoxLayout(this);
    disposicao->addWidget(introducao);
    disposicao->addSpacing(4);
    disposicao->addWidget(rotulo_situacao);
    disposicao->addSpacing(4);
    disposicao->addLayout(formulario);
    disposicao->addWidget(btn_testar, 0, Qt::AlignLeft);
    disposicao->addWidget(resposta_teste);
    disposicao->addWidget(botoes);
    // The dialog follows its contents (the mode's warning comes and goes).
    disposicao->setSizeConstraint(QLayout::SetFixedSize);
    introducao->setFixedWidth(fontMetrics().averageCharWidth() * 90);

    connect(sslmode, &QComboBox::currentIndexChanged, this, [this] { _modo_mudou(); });
    connect(btn_testar, &QPushButton::clicked, this, [this] { _testar(); });
    connect(btn_salvar, &QPushButton::clicked, this, [this] { _salvar(); });
    connect(btn_desligar, &QPushButton::clicked, this, [this] { _desligar(); });
    connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DialogoBanco::_carregar()
{
    pela_variavel_ = !utils::variavel_ambiente(armazem::VARIAVEL_BANCO.data()).empty();
    armazem::ConexaoBanco conexao;
    QString situacao = SEM_BANCO;
    guardada_ = false;
    try {
        if (pela_variavel_) {
            situacao = PELA_VARIAVEL;
            conexao = armazem::conexao_de_uri(utils::variavel_ambiente(armazem::VARIAVEL_BANCO.data()));
        } else if (const auto lida = armazem::conexao_guardada()) {
            guardada_ = true;
            situacao = LIGADA;
            conexao = *lida;
        }
    } catch (const std::exception& erro) {
        // A damaged banco.json: "Salvar" writes a good one, "Desligar" removes it.
        guardada_ = !pela_variavel_;
        situacao = qtexto(sentenca_falha(erro));
    }
    rotulo_situacao->setText(situacao);
    _preencher(conexao);
    for (QLineEdit* campo : {host.data(), banco.data(), usuario.data(), senha.data(), ca.data()})
        campo->setReadOnly(pela_variavel_);
    porta->setReadOnly(pela_variavel_);
    _atualizar_botoes();
}

void DialogoBanco::_preencher(const armazem::ConexaoBanco& conexao)
{
    host->setText(qtexto(conexao.host));
    porta->setValue(conexao.porta.empty() ? PORTA_PADRAO : porta_de(conexao.porta));
    banco->setText(qtexto(conexao.banco));
    usuario->setText(qtexto(conexao.usuario));
    senha_guardada_ = conexao.senha_protegida;
    senha->clear();
    // Never shown back: only that there is one.
    senha->setPlaceholderText(senha_guardada_.empty() || pela_variavel_ ? QString() : SENHA_GUARDADA);
    _escolher_modo(conexao.sslmode);
    ca->setText(qtexto(conexao.ca));
}

void DialogoBanco::_escolher_modo(const std::string& modo)
{
    int indice = sslmode->findData(qtexto(modo));
    if (indice < 0) {
        // A mode stored by other means (lumeva-cli banco conectar) is shown and kept as it is.
        sslmode->addItem(qtexto(modo), qtexto(modo));
        indice = sslmode->count() - 1;
    }
    sslmode->setCurrentIndex(indice);
    _modo_mudou();
}

void DialogoBanco::_modo_mudou()
{
    const std::string modo = sslmode->currentData().toString().toStdString();
    const ModoSeguranca* conhecido = modo_conhecido(modo);
    QString aviso;
    if (conhecido == nullptr)
        aviso = QStringLiteral("Com \"%1\" o servidor não é autenticado.").arg(qtexto(modo));
    else if (conhecido->aviso != nullptr)
        aviso = QString::fromUtf8(conhecido->aviso);
    aviso_sslmode->setText(aviso);
    aviso_sslmode->setVisible(!aviso.isEmpty());
    sslmode->setEnabled(!pela_variavel_);
}

armazem::ConexaoBanco DialogoBanco::conexao() const
{
    armazem::ConexaoBanco conexao;
    conexao.host = texto_aparado(*host);
    conexao.porta = std::to_string(porta->value());
    conexao.banco = texto_aparado(*banco);
    conexao.usuario = texto_aparado(*usuario);
    conexao.senha_protegida =
        senha->text().isEmpty() ? senha_guardada_ : config_empresa::proteger_senha(senha->text().toStdString());
    conexao.sslmode = sslmode->currentData().toString().toStdString();
    conexao.ca = texto_aparado(*ca);
    return conexao;
}

void DialogoBanco::_atualizar_botoes()
{
    btn_testar->setEnabled(!testando_);
    btn_salvar->setEnabled(!testando_ && !pela_variavel_);
    btn_desligar->setEnabled(!testando_ && !pela_variavel_ && guardada_);
    btn_ca->setEnabled(!pela_variavel_);
}

void DialogoBanco::_testar_e_depois(std::optional<armazem::ConexaoBanco> conexao,
                                    std::function<void(const QString&)> depois)
{
    testando_ = true;
    _atualizar_botoes();
    resposta_teste->setStyleSheet(folha_cor_texto(COR_NEUTRA));
    resposta_teste->setText(CONECTANDO);
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), conexao = std::move(conexao),
                                 depois = std::move(depois)] {
        QString falha;
        QString resposta;
        try {
            resposta = texto_do_teste(conexao ? armazem::testar(*conexao) : armazem::testar_conexao_atual());
        } catch (...) {
            falha = qtexto(sentenca_falha_atual());
        }
        posta([this, falha, resposta, depois] {
            testando_ = false;
            _atualizar_botoes();
            resposta_teste->setStyleSheet(folha_cor_texto(falha.isEmpty() ? COR_SUCESSO : COR_ERRO));
            resposta_teste->setText(falha.isEmpty() ? resposta : falha);
            if (depois)
                depois(falha);
        });
    });
}

void DialogoBanco::_testar()
{
    if (pela_variavel_) {
        _testar_e_depois(std::nullopt, {});
        return;
    }
    try {
        _testar_e_depois(conexao(), {});
    } catch (const std::exception& erro) {
        resposta_teste->setStyleSheet(folha_cor_texto(COR_ERRO));
        resposta_teste->setText(qtexto(sentenca_falha(erro)));
    }
}

void DialogoBanco::_salvar()
{
    armazem::ConexaoBanco nova;
    try {
        nova = conexao();
    } catch (const std::exception& erro) {
        mostrar_erro(this, qtexto(sentenca_falha(erro)));
        return;
    }
    _testar_e_depois(nova, [this, nova](const QString& falha) {
        if (!falha.isEmpty() && !perguntar_grave(this, pergunta_salvar_sem_teste(falha)))
            return;
        _guardar(nova, falha.isEmpty());
    });
}

void DialogoBanco::_guardar(const armazem::ConexaoBanco& nova, bool testada)
{
    int a_copiar = 0;
    try {
        // Counted before connecting: afterwards the registry is the server's.
        if (testada)
            a_copiar = empresas_nos_arquivos();
        armazem::guardar_conexao(nova);
    } catch (const std::exception& erro) {
        mostrar_erro(this, qtexto(texto_falha(erro)));
        return;
    }
    if (a_copiar > 0 && perguntar(this, pergunta_copiar(a_copiar))) {
        _copiar_e_fechar();
        return;
    }
    _fechar_ligada();
}

void DialogoBanco::_copiar_e_fechar()
{
    testando_ = true;
    _atualizar_botoes();
    resposta_teste->setStyleSheet(folha_cor_texto(COR_NEUTRA));
    resposta_teste->setText(QStringLiteral("Copiando as empresas desta pasta de dados para o banco..."));
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this)] {
        std::vector<nfse_motor::ResumoCopia> resumos;
        QString falha;
        try {
            resumos = nfse_motor::copiar_para_o_banco(false);
        } catch (...) {
            falha = qtexto(sentenca_falha_atual());
        }
        posta([this, resumos = std::move(resumos), falha] {
            testando_ = false;
            _atualizar_botoes();
            if (!falha.isEmpty()) {
                mostrar_erro(this, falha);
            } else {
                try {
                    seguir_empresa_ativa(resumos);
                } catch (...) {
                    mostrar_erro(this, qtexto(texto_falha_atual()));
                }
                const bool todas = std::all_of(resumos.begin(), resumos.end(),
                                               [](const nfse_motor::ResumoCopia& r) { return r.erro.empty(); });
                if (todas)
                    informar(this, resumo_da_copia(resumos));
                else
                    avisar(this, resumo_da_copia(resumos));
            }
            _fechar_ligada();
        });
    });
}

void DialogoBanco::_fechar_ligada()
{
    emit conexao_mudou();
    accept();
}

void DialogoBanco::_desligar()
{
    if (!perguntar_grave(this, PERGUNTA_DESLIGAR))
        return;
    try {
        armazem::esquecer_conexao();
    } catch (const std::exception& erro) {
        mostrar_erro(this, qtexto(texto_falha(erro)));
        return;
    }
    emit conexao_mudou();
    _carregar();
    resposta_teste->setStyleSheet(folha_cor_texto(COR_SUCESSO));
    resposta_teste->setText(QStringLiteral("Pasta de dados desligada do banco: as notas ficam nos arquivos deste "
                                           "computador."));
}

} // namespace lumeva::app
