#pragma once

// The tab "Emitir NFS-e": one note typed on screen, turned into the same raw
// row as a spreadsheet line and passed through the batch's validation and
// issuer with a list of one. The taker comes from the CNPJ registry while the
// user types, or, for a CPF, from the postal code.

#include "dialogo_evento.hpp"

#include "batch/lote.hpp"
#include "foundation/config_empresa.hpp"
#include "spreadsheet/leitura.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QWidget;

namespace lumeva::app {

class SessaoEmpresa;
class Trabalhos;

class AbaAvulsa : public QObject {
    Q_OBJECT
public:
    static constexpr const char* TITULO = "Lumeva — Emitir NFS-e";

    // Builds the tab into `moldura` at once; lives as long as the frame.
    AbaAvulsa(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget& moldura);

    // Rebuilds the whole tab for the session's company (after every switch and
    // record save); everything typed is lost.
    void montar();
    // Refills the favourites list from the record; nothing is chosen after it.
    void atualizar_favoritos();

    // Replacement mode for the issued note `entrada`: the form rebuilt and
    // filled from `campos` (lote::nota_para_substituir), a banner naming the
    // note, and the replacement's motive among `motivos`.
    void substituir(const nfse_motor::RegistroHistorico& entrada, const planilha::Nota& campos,
                    std::vector<OpcaoMotivo> motivos);
    // Back to an ordinary note; what is typed stays.
    void sair_da_substituicao();

    // The raw row of the form, keyed like the spreadsheet's columns.
    planilha::CamposAvulsa _campos() const;

    // ---- State.
    bool presumido = false;
    std::string modo_doc;    // "", "cnpj" or "cpf"
    std::string doc_buscado; // digits of the last document handled
    std::string cep_buscado; // digits of the last postal code looked up (or filled from the registry)
    std::optional<std::filesystem::path> pdf_emitido;
    struct NotaSubstituida {
        std::string chave;
        std::string numero;
    };
    std::optional<NotaSubstituida> substituindo; // replacement mode

    // ---- Controls of the current build.
    QPointer<QLabel> faixa_ambiente;
    QPointer<QFrame> faixa_substituicao; // replacement mode only
    QPointer<CampoMotivo> motivo_substituicao;
    QPointer<QPushButton> btn_sair_substituicao;
    QPointer<QLineEdit> campo_documento;
    QPointer<QLabel> status_documento;
    QPointer<QLineEdit> campo_nome;
    QPointer<QLineEdit> campo_cep;
    QPointer<QLineEdit> campo_numero;
    QPointer<QLineEdit> campo_complemento;
    QPointer<QLabel> linha_endereco;
    QPointer<QLineEdit> campo_email;
    QPointer<QComboBox> combo_favoritos;
    QPointer<QPushButton> btn_favoritos;
    QPointer<QLineEdit> campo_ctribnac;
    QPointer<QLineEdit> campo_nbs;
    QPointer<QPlainTextEdit> campo_descricao;
    QPointer<QLineEdit> campo_valor;
    QPointer<QLineEdit> campo_competencia;
    QPointer<QLineEdit> campo_cst;        // Lucro Presumido
    QPointer<QLineEdit> campo_cclasstrib; // Lucro Presumido
    QPointer<QComboBox> combo_cindop;     // Lucro Presumido
    QPointer<QCheckBox> marcar_iss;
    QPointer<QCheckBox> marcar_csrf;    // Lucro Presumido
    QPointer<QComboBox> combo_irrf;     // Lucro Presumido
    QPointer<QCheckBox> marcar_inss;    // Lucro Presumido
    QPointer<QLineEdit> campo_aliquota; // Simples Nacional
    QPointer<QLabel> linha_resumo;
    QPointer<QPushButton> btn_emitir;
    QPointer<QPushButton> btn_abrir_pdf;
    QPointer<QLabel> linha_resultado;

signals:
    // The company must be registered first: bring its tab to the front.
    void aba_empresa_pedida();
    // "Favoritos..." asks for the favourite services window of the company tab.
    void favoritos_pedidos();

private:
    QWidget* _grupo_tomador();
    QWidget* _grupo_servico();
    QWidget* _grupo_retencoes();
    QWidget* _botoes();
    void _ligar_resumo();
    QFrame* _faixa_substituicao(const nfse_motor::RegistroHistorico& entrada, std::vector<OpcaoMotivo> motivos);
    void _preencher(const planilha::Nota& campos);
    // The fields a replacement may not change (the national system refuses
    // it): competence and service code, for the Simples also taker and value.
    std::vector<QWidget*> _fixos_na_substituicao() const;

    void _atualizar_resumo();
    void _documento_mudou();
    void _cnpj_achado(const std::string& cnpj, const std::optional<planilha::DadosReceita>& dados,
                      const std::string& erro);
    void _definir_modo(const std::string& modo);
    void _cep_mudou();
    void _escolher_favorito(int indice);
    void _abrir_favoritos();
    void _abrir_pdf();

    void _emitir();
    void _confirmar(const planilha::Nota& nota);
    void _emitido(const std::filesystem::path& pasta, const lote::ResultadoNota& resultado);
    void _fim(const QString& texto, const char* cor);
    // After an issue: the form emptied for the next note, the result and its PDF kept.
    void _limpar_para_a_proxima();
    // Takes back what the issuer changed in its copy of the record (the DPS
    // counter among it) and shows the counter on the company tab.
    void _retomar_registro(const config_empresa::CadastroEmpresa& copia);
    // What typed meanwhile would be lost: the form, "Limpar" and the button
    // itself stay disabled from the click on "Emitir NFS-e" to the outcome.
    void _travar(bool travado);

    void _status(QLabel* rotulo, const QString& texto, const char* cor);
    void _avisar(const QString& texto);
    void _erro(const QString& texto);

    SessaoEmpresa& sessao_;
    Trabalhos& trabalhos_;
    QWidget& moldura_;
    QPointer<QScrollArea> rolagem_;
    QPointer<QWidget> conteudo_; // the form, scrolled
    QPointer<QWidget> rodape_;   // summary, buttons and result, under it
    std::vector<QPointer<QWidget>> travaveis_; // the form's groups (with "Favoritos...") and "Limpar"
};

} // namespace lumeva::app
