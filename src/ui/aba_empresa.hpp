#pragma once

// The tab "Minha empresa": the company's record as a form, the CNPJ lookup
// while typing, the certificate, the favourite services, saving the record,
// and for the office the client-list import. The form is built again whenever
// the session opens a company.

#include "planilha_empresa.hpp"

#include "spreadsheet/consultas.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace lumeva::app {

class SessaoEmpresa;
class Trabalhos;

// The form's controls; all null again as soon as the form is rebuilt.
struct ControlesEmpresa {
    QPointer<QWidget> conteudo; // everything of the tab; replaced on rebuild

    QPointer<QRadioButton> tipo_empresa;
    QPointer<QRadioButton> tipo_escritorio;
    QPointer<QLineEdit> cnpj;
    QPointer<QLabel> status_cnpj;
    QPointer<QLineEdit> razao_social;
    QPointer<QComboBox> municipio;
    QPointer<QRadioButton> regime_simples;
    QPointer<QRadioButton> regime_presumido;
    QPointer<QLineEdit> serie;
    QPointer<QLineEdit> inscricao_municipal;
    QPointer<QLabel> avisos_cadastro; // what the national system may refuse in the record
    QPointer<QLineEdit> proximo_ndps;
    QPointer<QLineEdit> trib_federal;
    QPointer<QLineEdit> trib_estadual;
    QPointer<QLineEdit> trib_municipal;
    QPointer<QLineEdit> trib_simples;
    QPointer<QLabel> contagem_favoritos;
    QPointer<QPushButton> btn_favoritos;
    QPointer<QLabel> pasta_arquivos;
    QPointer<QPushButton> btn_abrir_pasta;
    QPointer<QLineEdit> pasta_saida;
    QPointer<QPushButton> btn_escolher_pasta;
    QPointer<QRadioButton> homologacao;
    QPointer<QRadioButton> producao;
    QPointer<QRadioButton> acesso_proprio;
    QPointer<QRadioButton> acesso_procuracao;
    QPointer<QPushButton> btn_certificado;
    QPointer<QPushButton> btn_salvar;
};

class AbaEmpresa : public QWidget {
    Q_OBJECT
public:
    AbaEmpresa(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent = nullptr);

    // The form built again from the session's record.
    void montar();
    // The favourite services window (also asked for by the single-note tab).
    void gerenciar_favoritos();
    void modelo_lista_clientes();
    void importar_lista_clientes();

    ControlesEmpresa ui;
    QPointer<QLabel> status_certificado;      // also the client-list import's progress
    QPointer<QPushButton> btn_modelo_lista;   // "Modelo da lista de clientes"
    QPointer<QPushButton> btn_importar_lista; // "Importar lista de clientes (CNPJs)..."
    QPointer<QPushButton> btn_email;          // "Configurar e-mail..."

private:
    QWidget* _montar_formulario();
    void _buscar_dados_cnpj();
    void _dados_cnpj_achados(const std::string& cnpj, const planilha::DadosReceita& dados, const std::string& erro);
    void _mostrar_campos_do_regime();
    void _escolher_pasta();
    void _mostrar_certificado();
    void _selecionar_certificado();
    void _salvar();
    void _contar_favoritos();
    // The "Próximo nº da DPS" field shows the record's counter again (after a batch).
    void _mostrar_proximo_ndps();
    void _lista_importada(const std::vector<std::string>& cadastradas, int puladas,
                          const std::vector<std::string>& problemas);

    // The installed certificate, decrypted once per file rather than on every
    // rebuild of the form and every toggle of its options.
    struct CertificadoLido {
        std::filesystem::path arquivo;
        std::filesystem::file_time_type gravado;
        std::uintmax_t tamanho = 0;
        std::optional<config_empresa::InfoCertificado> info;
        std::string falha; // when `info` is empty
    };
    const CertificadoLido& _certificado();

    SessaoEmpresa& sessao_;
    Trabalhos& trabalhos_;
    std::optional<CertificadoLido> certificado_lido_;
    std::string ultimo_cnpj_buscado_; // 14 digits or empty
    QString proximo_ndps_mostrado_;   // the DPS field's text as the tab last set it
};

} // namespace lumeva::app
