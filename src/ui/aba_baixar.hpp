#pragma once

// The tab "Baixar XML": the notes a company issued and received in a range of
// competence months, from the national distribution API, filed by month with
// their PDFs; for the office, those of every registered company at once.
// Period, boxes and office option keep their state across company switches;
// only the company options follow the record.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace lumeva::app {

class SessaoEmpresa;
class Trabalhos;
enum class Modo;

class AbaBaixar : public QWidget {
    Q_OBJECT
public:
    AbaBaixar(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent = nullptr);

    // (year, month) of "MM/AAAA" with any separator or none; none when invalid.
    static std::optional<std::pair<int, int>> ler_mes(const QString& texto);
    // The office's option "every company" chosen, the period to be typed.
    void escolher_todas_as_empresas();
    // One line at the end of the log area; `substituir` rewrites the last one.
    void registrar(const QString& texto, bool substituir = false);

    QPointer<QLineEdit> campo_mes_de;
    QPointer<QLineEdit> campo_mes_ate;
    QPointer<QCheckBox> marcar_emitidas;
    QPointer<QCheckBox> marcar_tomadas;
    QPointer<QRadioButton> opcao_todas_empresas;
    QPointer<QRadioButton> opcao_so_escritorio;
    QPointer<QLabel> texto_so_esta_empresa;
    QPointer<QPushButton> btn_baixar;
    QPointer<QPlainTextEdit> log_baixar;

private:
    void _montar();
    void _mostrar_opcoes_da_empresa();
    void _modo_mudou(Modo modo);
    void _baixar();
    void _concluido(const QStringList& totais);

    SessaoEmpresa& sessao_;
    Trabalhos& trabalhos_;
    bool todas_empresas_ = true;
};

} // namespace lumeva::app
