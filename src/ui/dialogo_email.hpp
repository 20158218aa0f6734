#pragma once

// "Configurar e-mail": the company's mail server and sender (or the office's),
// the message sent with each note, and "Enviar e-mail de teste", which shows
// the server's answer in the user's words.

#include "email/email.hpp"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace lumeva::app {

class SessaoEmpresa;
class Trabalhos;

class DialogoEmail : public QDialog {
    Q_OBJECT
public:
    DialogoEmail(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* pai = nullptr);

    // What the fields say now (the password as typed; empty keeps the stored one).
    email::ConfiguracaoEmail ajustes() const;

    QPointer<QCheckBox> usar_escritorio;
    QPointer<QLineEdit> servidor;
    QPointer<QSpinBox> porta;
    QPointer<QComboBox> seguranca;
    QPointer<QLineEdit> usuario;
    QPointer<QLineEdit> senha;
    QPointer<QLineEdit> nome;
    QPointer<QLineEdit> remetente;
    QPointer<QLineEdit> responder_para;
    QPointer<QLineEdit> endereco_empresa;
    QPointer<QCheckBox> copia_para_empresa;
    QPointer<QLineEdit> ca;
    QPointer<QPushButton> btn_ca;
    QPointer<QLineEdit> assunto;
    QPointer<QPlainTextEdit> corpo;
    QPointer<QCheckBox> apos_lote;
    QPointer<QDoubleSpinBox> intervalo;
    QPointer<QLabel> aviso_seguranca;
    QPointer<QPushButton> btn_teste;
    QPointer<QLabel> resposta_teste;
    QPointer<QPushButton> btn_salvar;

private:
    void _montar();
    void _preencher(const email::ConfiguracaoEmail& c);
    void _seguranca_mudou();
    void _servidor_do_escritorio();
    void _testar();
    void _salvar();

    SessaoEmpresa& sessao_;
    Trabalhos& trabalhos_;
    bool senha_guardada_ = false;
};

} // namespace lumeva::app
