#pragma once

// The window's look, shared by every tab: brand and status colours, the row
// colour of each note situation, fonts, the large-button style and table rows.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QString>

#include <optional>
#include <string_view>

class QAbstractItemView;
class QPushButton;
class QWidget;

namespace lumeva::app {

inline constexpr const char* TITULO = "Lumeva — Emissão de NFS-e em lote";

// Brand colours.
inline constexpr const char* AZUL_MARCA = "#12284A";
inline constexpr const char* VERDE_MARCA = "#1F9D6B";
inline constexpr const char* AZUL_CLARO_MARCA = "#9FB3D1";

// Status texts of every tab.
inline constexpr const char* COR_ERRO = "#C0392B";
inline constexpr const char* COR_SUCESSO = "#1E8449";
inline constexpr const char* COR_NEUTRA = "#7F7F7F";
inline constexpr const char* COR_CONFERIR = "#B9770E";

// Environment banner backgrounds.
inline constexpr const char* COR_PRODUCAO = "#C0392B";
inline constexpr const char* COR_HOMOLOGACAO = "#27AE60";

inline constexpr int ALTURA_LINHA_TABELA = 24;

struct CorSituacao {
    std::string_view situacao;
    const char* fundo;
};

// Background of a table row by the note's situation.
inline constexpr CorSituacao CORES_SITUACAO[] = {
    {"ok", "#FFFFFF"},       {"erro", "#F8D7DA"},      {"duplicada", "#FFE8B3"},   {"enviando", "#D6EAF8"},
    {"emitida", "#D4EDDA"},  {"rejeitada", "#F8D7DA"}, {"incerta", "#FFE8B3"},     {"pulada", "#EEEEEE"},
    {"conferir", "#F5B041"}, {"cancelada", "#D5D8DC"}, {"substituida", "#E8DAEF"},
};

// The row colour of `situacao`; none (the table's default) for a code without one.
std::optional<QColor> cor_situacao(std::string_view situacao);

// UTF-8 to QString.
inline QString qtexto(std::string_view texto)
{
    return QString::fromUtf8(texto.data(), static_cast<qsizetype>(texto.size()));
}

// "Segoe UI" where it is installed, otherwise the platform's UI font, at `pontos`.
QFont fonte(int pontos, bool negrito = false);

// The main action buttons of the tabs: 14 pixels of inner margin left and right, 6 above and below.
void estilo_botao_grande(QPushButton& botao);

// A text control `caracteres` average characters wide (as a Tk "width").
void largura_em_caracteres(QWidget& controle, int caracteres);

// Tables and lists of notes: rows 24 pixels high.
void preparar_tabela(QAbstractItemView& tabela);

// The images shipped with the program; null when the file is missing or unreadable.
QIcon icone_do_arquivo(const QString& caminho);
QPixmap imagem_do_arquivo(const QString& caminho, int altura, qreal densidade);

// A modal message box over `pai`, titled `titulo`; the button pressed.
QMessageBox::StandardButton caixa(QWidget* pai, const QString& titulo, QMessageBox::Icon icone, const QString& texto,
                                  QMessageBox::StandardButtons botoes,
                                  QMessageBox::StandardButton padrao = QMessageBox::NoButton);

// "#RRGGBB" text colour for a status label.
QString folha_cor_texto(const char* cor);

} // namespace lumeva::app
