#pragma once

// What the window tests share: answering the message boxes the window opens,
// and companies on a throw-away data folder.

#include "foundation/config_empresa.hpp"
#include "foundation/servicos.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/colunas.hpp"
#include "support/ambiente.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <xlsxwriter.h>

#include <string>
#include <vector>

namespace lumeva::teste {

struct CaixaVista {
    QString titulo;
    QString texto;
    QMessageBox::Icon icone = QMessageBox::NoIcon;
    QMessageBox::StandardButton padrao = QMessageBox::NoButton;
};

// Answers the message boxes the window opens, in order, by clicking the button
// given for each; records what every box showed. A box with no answer left is
// closed with its escape button so that nothing ever blocks.
class Respondedor {
public:
    explicit Respondedor(std::vector<QMessageBox::StandardButton> respostas = {}) : respostas_(std::move(respostas))
    {
        QObject::connect(&vigia_, &QTimer::timeout, [this] { responder(); });
        vigia_.start(10);
    }

    void responder_com(std::vector<QMessageBox::StandardButton> respostas) { respostas_ = std::move(respostas); }
    // Files picked, in order, in the file choosers the window opens; none left: cancel.
    void escolher_arquivos(QStringList arquivos) { arquivos_ = std::move(arquivos); }

    QStringList textos() const
    {
        QStringList lista;
        for (const auto& vista : vistas)
            lista << vista.texto;
        return lista;
    }

    std::vector<CaixaVista> vistas;
    QStringList titulos_de_seletores;

private:
    void responder()
    {
        if (auto* seletor = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            titulos_de_seletores << seletor->windowTitle();
            if (arquivos_.isEmpty()) {
                seletor->reject();
                return;
            }
            seletor->selectFile(arquivos_.takeFirst());
            seletor->QDialog::accept(); // QFileDialog::accept would refuse a name that is not there
            return;
        }
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (caixa == nullptr || !caixa->isVisible())
            return;
        CaixaVista vista{caixa->windowTitle(), caixa->text(), caixa->icon(), QMessageBox::NoButton};
        if (caixa->defaultButton() != nullptr)
            vista.padrao = caixa->standardButton(caixa->defaultButton());
        vistas.push_back(vista);

        QAbstractButton* botao = nullptr;
        if (!respostas_.empty()) {
            botao = caixa->button(respostas_.front());
            respostas_.erase(respostas_.begin());
        }
        if (botao == nullptr)
            botao = caixa->escapeButton() != nullptr ? caixa->escapeButton() : caixa->buttons().front();
        QTest::mouseClick(botao, Qt::LeftButton);
    }

    std::vector<QMessageBox::StandardButton> respostas_;
    QStringList arquivos_;
    QTimer vigia_;
};

// A company that can issue: CNPJ, municipality and a certificate file (the real
// test e-CNPJ when given, else a placeholder that only has to exist).
inline std::string criar_empresa_completa(config_empresa::CadastroEmpresa dados, const std::string& pfx = "pfx")
{
    if (!dados.contains("municipio_codigo"))
        dados["municipio_codigo"] = "4104808";
    const auto id = config_empresa::criar_empresa(dados);
    escrever_arquivo(config_empresa::caminho_certificado(utils::empresa_de(id)), pfx);
    return id;
}

// The active company `dados` with the certificate `pfx` (password `senha`) installed.
inline std::string empresa_com_certificado(nlohmann::ordered_json dados, const std::string& pfx,
                                           const std::string& senha, const std::filesystem::path& pasta)
{
    const auto id = config_empresa::criar_empresa(dados);
    config_empresa::ativar(id);
    auto config = config_empresa::carregar(lumeva::teste::empresa_ativa());
    escrever_arquivo(pasta / "certificado_de_teste.pfx", pfx);
    config_empresa::instalar_certificado(pasta / "certificado_de_teste.pfx", senha, config,
                                         lumeva::teste::empresa_ativa());
    return id;
}

inline void escrever_historico(const std::string& id, const nlohmann::ordered_json& entradas)
{
    escrever_arquivo(utils::empresa_de(id).pasta / "historico.json", entradas.dump(1));
}

// Points the program's services (LUMEVA_SERVICOS) at the given addresses for one scope.
class ServicosApontados {
public:
    explicit ServicosApontados(const utils::Servicos& servicos)
        : arquivo_(pasta_.caminho() / "servicos.json"),
          variavel_("LUMEVA_SERVICOS", (pasta_.caminho() / "servicos.json").string())
    {
        const nlohmann::json ajustes = {{"sefin_producao", servicos.sefin_producao},
                                        {"sefin_homologacao", servicos.sefin_homologacao},
                                        {"adn_producao", servicos.adn_producao},
                                        {"adn_homologacao", servicos.adn_homologacao},
                                        {"brasilapi", servicos.brasilapi},
                                        {"receitaws", servicos.receitaws},
                                        {"terceiro_cnpj_nome", servicos.terceiro_cnpj_nome},
                                        {"terceiro_cnpj", servicos.terceiro_cnpj},
                                        {"viacep", servicos.viacep},
                                        {"ca_adicional", servicos.ca_adicional.string()},
                                        {"permitir_producao", true}};
        escrever_arquivo(arquivo_, ajustes.dump());
    }

private:
    PastaTemporaria pasta_;
    std::filesystem::path arquivo_;
    VariavelTemporaria variavel_;
};

// One Simples Nacional row of a company's sheet: a CPF taker without postal
// code, which needs no lookup; an empty `cpf` makes a row in error.
struct LinhaSimples {
    std::string cpf = "111.444.777-35";
    std::string nome = "FULANO DE TAL";
    double valor = 100.0;
    std::string descricao = "Consultoria em gestão";
    std::string email{}; // "E-mail do Tomador"; empty leaves the cell blank
};

inline void escrever_planilha_simples(const std::filesystem::path& caminho, const std::vector<LinhaSimples>& linhas)
{
    lxw_workbook* livro = workbook_new(utils::texto_utf8(caminho).c_str());
    QVERIFY(livro != nullptr);
    lxw_worksheet* folha = workbook_add_worksheet(livro, "Notas");
    const auto& colunas = planilha::colunas("simples");
    for (std::size_t c = 0; c < colunas.size(); ++c) {
        const auto titulo = std::string(colunas[c].titulo) + (colunas[c].obrigatoria ? " *" : "");
        worksheet_write_string(folha, 0, static_cast<lxw_col_t>(c), titulo.c_str(), nullptr);
    }
    const auto coluna = [&](std::string_view chave) {
        return static_cast<lxw_col_t>(lxw_name_to_col(planilha::_letra(chave, colunas).c_str()));
    };
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        const auto linha = static_cast<lxw_row_t>(i + 1);
        const auto escrever = [&](std::string_view chave, const std::string& texto) {
            worksheet_write_string(folha, linha, coluna(chave), texto.c_str(), nullptr);
        };
        escrever("emite", "S");
        escrever("documento", linhas[i].cpf);
        escrever("nome", linhas[i].nome);
        escrever("ctribnac", "17.19.01");
        escrever("nbs", "1.1302.21.00");
        escrever("descricao", linhas[i].descricao);
        escrever("iss_retido", "N");
        if (!linhas[i].email.empty())
            escrever("email", linhas[i].email);
        worksheet_write_number(folha, linha, coluna("valor"), linhas[i].valor, nullptr);
    }
    QCOMPARE(workbook_close(livro), LXW_NO_ERROR);
}

} // namespace lumeva::teste
