#pragma once

// Favourite services of a company: a short name with the codes a note needs,
// kept in the company record's "servicos_favoritos". The list window edits
// that list in place and saves the record after every change.

#include "foundation/config_empresa.hpp"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace lumeva::favoritos {

using config_empresa::CadastroEmpresa;
// {apelido, ctribnac, nbs, descricao} and, for Lucro Presumido, {cst_ibscbs, cclasstrib, cindop}.
using ServicoFavorito = nlohmann::ordered_json;

inline constexpr const char* TITULO_FAVORITOS = "Lumeva — Serviços favoritos";
inline constexpr std::size_t LIMITE_DESCRICAO_TABELA = 80; // characters of the description in the list

// "{apelido} — Código de tributação nacional {17.19.01} / NBS {1.1302.21.00}"
std::string rotulo(const ServicoFavorito& favorito);
std::string _formatar_ctn(std::string_view codigo); // 6 characters: NN.NN.NN
std::string _formatar_nbs(std::string_view codigo); // 9 characters: N.NNNN.NN.NN

// The edit form. Its creator runs it with exec() and then reads `resultado`.
class FormFavorito : public QDialog {
    Q_OBJECT
public:
    FormFavorito(QWidget* pai, const ServicoFavorito& favorito, bool presumido);

    std::optional<ServicoFavorito> resultado; // none when cancelled or closed

    QLineEdit* campo_apelido = nullptr;
    QLineEdit* campo_ctribnac = nullptr;
    QLineEdit* campo_nbs = nullptr;
    QPlainTextEdit* campo_descricao = nullptr;
    QLineEdit* campo_cst = nullptr;        // Lucro Presumido only
    QLineEdit* campo_cclasstrib = nullptr; // Lucro Presumido only
    QComboBox* campo_cindop = nullptr;     // Lucro Presumido only
    QPushButton* btn_salvar = nullptr;
    QPushButton* btn_cancelar = nullptr;

    void _salvar();

private:
    bool presumido_;
};

// The list window, modal over its parent. `config` is the very record the main
// window holds for `empresa`; every change is saved at once and then `ao_mudar` runs.
class JanelaFavoritos : public QDialog {
    Q_OBJECT
public:
    JanelaFavoritos(QWidget* pai, CadastroEmpresa& config, utils::Empresa empresa,
                    std::function<void()> ao_mudar = {});

    QTreeWidget* tabela = nullptr;
    QPushButton* btn_adicionar = nullptr;
    QPushButton* btn_editar = nullptr;
    QPushButton* btn_excluir = nullptr;
    QPushButton* btn_fechar = nullptr;

    void _adicionar();
    void _editar();
    void _excluir();

private:
    nlohmann::ordered_json _lista() const;
    // Position of the selected row, or none (after telling the user to pick one).
    std::optional<std::size_t> _selecionado();
    // Replaces the record's list, saves it, refills the table and reports the change.
    void _gravar(nlohmann::ordered_json nova_lista);
    void _preencher();

    CadastroEmpresa& config_;
    utils::Empresa empresa_;
    std::function<void()> ao_mudar_;
    bool presumido_;
};

} // namespace lumeva::favoritos
