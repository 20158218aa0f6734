#pragma once

// "Banco de dados do escritório": where this data folder reaches the office's
// PostgreSQL server. "Testar" connects on a worker and shows the server's and
// the schema's versions or the failure's sentence; "Salvar" keeps the
// connection (after a test); "Desligar" takes the data folder back to its own
// files. The password is never shown back. While LUMEVA_BANCO decides the
// connection, the dialog only shows and tests it.

#include "store/armazem.hpp"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace lumeva::app {

class Trabalhos;

class DialogoBanco : public QDialog {
    Q_OBJECT
public:
    static constexpr int PORTA_PADRAO = 5432;

    explicit DialogoBanco(Trabalhos& trabalhos, QWidget* pai = nullptr);

    // The connection the fields describe; the stored password unless one was typed.
    armazem::ConexaoBanco conexao() const;
    // A test (of "Testar" or before saving) or the copy to the server is under way.
    bool testando() const { return testando_; }

    QPointer<QLabel> rotulo_situacao;
    QPointer<QLineEdit> host;
    QPointer<QSpinBox> porta;
    QPointer<QLineEdit> banco;
    QPointer<QLineEdit> usuario;
    QPointer<QLineEdit> senha;
    QPointer<QComboBox> sslmode;
    QPointer<QLabel> aviso_sslmode;
    QPointer<QLineEdit> ca;
    QPointer<QPushButton> btn_ca;
    QPointer<QLabel> resposta_teste;
    QPointer<QPushButton> btn_testar;
    QPointer<QPushButton> btn_salvar;
    QPointer<QPushButton> btn_desligar;

signals:
    // The data folder was connected, reconnected or disconnected: what the
    // window shows may now come from elsewhere.
    void conexao_mudou();

private:
    void _montar();
    void _carregar();
    void _preencher(const armazem::ConexaoBanco& conexao);
    void _escolher_modo(const std::string& modo);
    void _modo_mudou();
    void _testar();
    void _salvar();
    void _desligar();
    // Tests `conexao` (or the connection in use) on a worker; `depois` gets
    // the failure's sentence, empty on success.
    void _testar_e_depois(std::optional<armazem::ConexaoBanco> conexao, std::function<void(const QString&)> depois);
    // Stores the connection; after a good test, offers to copy this folder's companies there.
    void _guardar(const armazem::ConexaoBanco& conexao, bool testada);
    // Copies this folder's companies, records, histories and counters to the server on a worker, then closes.
    void _copiar_e_fechar();
    void _fechar_ligada();
    void _atualizar_botoes();

    Trabalhos& trabalhos_;
    std::string senha_guardada_; // protected, as banco.json holds it
    bool guardada_ = false;
    bool pela_variavel_ = false;
    bool testando_ = false;
};

} // namespace lumeva::app
