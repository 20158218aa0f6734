// The office registers its clients in one go from the client-list workbook:
// every new CNPJ becomes a company by proxy, with its name and municipality
// from the CNPJ registry, its folder and its empty spreadsheet.

#include "aba_empresa.hpp"

#include "caixas.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "foundation/utils.hpp"
#include "spreadsheet/colunas.hpp"
#include "spreadsheet/consultas.hpp"
#include "spreadsheet/lista_clientes.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>

#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace lumeva::app {

namespace {

namespace ce = config_empresa;

// Checked against the saved record's "tipo". Every company the import creates is registered with
// access "procuracao".
const QString SALVE_O_ESCRITORIO =
    QStringLiteral("Salve primeiro o cadastro do escritório (tipo 'Escritório de contabilidade').");
// Used when the template cannot be saved over a file that exists and refuses access.
// ABERTO_NO_EXCEL_ABRIR is the same case when reading the list.
const QString ABERTO_NO_EXCEL_SALVAR =
    QStringLiteral("Não consegui salvar — o arquivo está aberto no Excel? Feche e tente de novo.");
const QString ABERTO_NO_EXCEL_ABRIR =
    QStringLiteral("Não consegui abrir — a planilha está aberta no Excel? Salve, feche e tente de novo.");
// With 20 problems the report lists the first 15 and then a line of dots.
constexpr std::size_t PROBLEMAS_NO_RELATORIO = 15;

// The failure in flight as the short detail of a problem line: " (motivo)".
std::string detalhe_atual()
{
    // Rethrows the exception being handled, so this may only be called inside a catch block.
    // Called with no exception in flight, std::terminate runs.
    try {
        throw;
    } catch (const std::exception& erro) {
        return detalhe_tecnico(erro);
    } catch (...) {
        // Anything not derived from std::exception gets a generic detail.
        return detalhe_tecnico("erro desconhecido");
    }
}

bool acesso_negado(const std::filesystem::filesystem_error& erro)
{
    // Either error code counts as a refusal.
    return erro.code() == std::errc::permission_denied || erro.code() == std::errc::operation_not_permitted;
}

// Only a file that is there and refused is likely held open by Excel; any other
// failure (missing file, missing folder, full disk) says what happened.
bool preso_por_outro_programa(const std::filesystem::filesystem_error& erro, const std::filesystem::path& caminho)
{
    // Errors from the check are dropped. A path that cannot be examined counts as not a regular
    // file, so the specific failure message is shown.
    std::error_code ignorado;
    return acesso_negado(erro) && std::filesystem::is_regular_file(caminho, ignorado);
}

std::filesystem::path caminho_local(const QString& caminho)
{
    // QString::toStdString yields UTF-8 bytes, which are handed to utils::caminho_utf8. Every file
    // operation here uses the result.
    return utils::caminho_utf8(caminho.toStdString());
}

// Filled on the worker and copied whole into the final posted closure. cadastradas holds names, or
// the formatted CNPJ when no name came back; puladas counts CNPJs already known.
struct ResultadoImportacao {
    std::vector<std::string> cadastradas;
    int puladas = 0;
    std::vector<std::string> problemas;
};

// Name and municipality from the registry; a failure only becomes a problem.
// Records may hold a CNPJ as typed, with its punctuation: the normalised form
// tells two apart (digits alone would merge CNPJs that differ only in letters).
std::string chave_cnpj(std::string_view cnpj)
{
    // Both the registered companies and each list line go through this, so the set lookup compares
    // like with like.
    return utils::normalizar_documento(cnpj);
}

void completar_pela_receita(ce::CadastroEmpresa& dados, const std::string& cnpj, std::vector<std::string>& problemas)
{
    // Formatted once for every message about this CNPJ.
    const std::string formatado = utils::formatar_documento(cnpj);
    planilha::DadosReceita receita;
    try {
        receita = planilha::buscar_cnpj(cnpj);
    } catch (...) {
        problemas.push_back(formatado + ": não consegui buscar na Receita" + detalhe_atual() + " — complete à mão");
        // On a lookup failure the record keeps only the list's fields, and creation still goes
        // ahead.
        return;
    }
    dados["razao_social"] = receita.nome;
    std::string codigo = receita.ibge;
    if (codigo.empty())
        codigo = utils::codigo_municipio(receita.cidade, receita.uf).value_or("");
    const utils::Municipio municipio = utils::municipio_por_codigo(codigo);
    // An unknown code comes back with nome "?". The name found above is kept, but the municipality
    // fields stay unset.
    if (codigo.empty() || municipio.nome == "?") {
        problemas.push_back(formatado + ": município não encontrado — complete à mão");
        return;
    }
    dados["municipio_codigo"] = codigo;
    dados["municipio_texto"] = municipio.nome + "/" + municipio.uf;
}

// The new company's folder and the empty spreadsheet of its regime.
void preparar_pasta(const std::string& id, const std::string& regime)
{
    const auto empresa = utils::empresa_de(id);
    ce::CadastroEmpresa registro = ce::carregar(empresa);
    // The folder path is read back from registro after this call, which receives it by reference.
    ce::criar_pasta_arquivos(registro, empresa);
    const auto pasta = utils::caminho_utf8(registro.value("pasta_arquivos", std::string()));
    const auto planilha_vazia =
        pasta / utils::caminho_utf8("Planilha NFS-e - " + std::string(planilha::nome_regime(regime)) + ".xlsx");
    // An existing spreadsheet is never overwritten, so a second import keeps what was already
    // filled in.
    if (!std::filesystem::exists(planilha_vazia))
        planilha::gerar_modelo(planilha_vazia, regime);
}

} // namespace

void AbaEmpresa::modelo_lista_clientes()
{
    QString caminho = QFileDialog::getSaveFileName(this, QStringLiteral("Salvar modelo da lista de clientes"),
                                                   QStringLiteral("Lista de clientes - Lumeva.xlsx"),
                                                   QStringLiteral("Excel (*.xlsx)"));
    if (caminho.isEmpty())
        return;
    // A missing suffix is added, so "lista" becomes "lista.xlsx". "lista.v2" is left as it is,
    // since its suffix is "v2".
    if (QFileInfo(caminho).suffix().isEmpty())
        caminho += QStringLiteral(".xlsx");
    try {
        planilha::gerar_modelo_lista_clientes(caminho_local(caminho));
    } catch (const std::filesystem::filesystem_error& erro) {
        mostrar_erro(this, preso_por_outro_programa(erro, caminho_local(caminho))
                  ? ABERTO_NO_EXCEL_SALVAR
                  : qtexto(falha_de_arquivo(caminho_local(caminho), erro)));
        return;
    } catch (...) {
        mostrar_erro(this, qtexto(texto_falha_atual()));
        return;
    }
    // Opens the new workbook for filling in, only after it was saved without error.
    QDesktopServices::openUrl(QUrl::fromLocalFile(caminho));
}

void AbaEmpresa::importar_lista_clientes()
{
    // Only one background job runs at a time.
    if (trabalhos_.ocupado()) {
        avisar(this, ESPERE);
        return;
    }
    // The saved record decides, not what the kind buttons show.
    if (sessao_.cadastro().value("tipo", std::string()) != "escritorio") {
        avisar(this, SALVE_O_ESCRITORIO);
        return;
    }
    const QString caminho = QFileDialog::getOpenFileName(this, QStringLiteral("Lista de clientes (CNPJs)"), {},
                                                         QStringLiteral("Excel (*.xlsx)"));
    if (caminho.isEmpty())
        return;
    // The workbook is read here, before the job starts. A failure returns without entering the
    // busy mode.
    std::vector<planilha::EntradaListaClientes> linhas;
    try {
        linhas = planilha::ler_lista_clientes(caminho_local(caminho));
    } catch (const std::filesystem::filesystem_error& erro) {
        mostrar_erro(this, preso_por_outro_programa(erro, caminho_local(caminho))
                  ? ABERTO_NO_EXCEL_ABRIR
                  : qtexto(falha_de_arquivo(caminho_local(caminho), erro, "abrir")));
        return;
    } catch (...) {
        mostrar_erro(this, qtexto(texto_falha_atual()));
        return;
    }

    // Must come before the job starts; _lista_importada calls terminar to end it.
    trabalhos_.entrar(Modo::lista_clientes);
    // The lines are captured by copy so the job owns them. Widget updates are wrapped in closures
    // handed to posta, taken from correio(this) before the job starts.
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), linhas] {
        ResultadoImportacao resultado;
        try {
            // Built once from the registry and grown with each company created. When a CNPJ
            // appears twice in the list, the first line creates it and the second counts as
            // skipped.
            std::set<std::string> conhecidos;
            for (const auto& entrada : ce::listar_empresas())
                conhecidos.insert(chave_cnpj(entrada.cnpj));
            const int total = static_cast<int>(linhas.size());
            int posicao = 0;
            for (const auto& linha : linhas) {
                ++posicao;
                posta(
                    [this, progresso = QStringLiteral("Cadastrando clientes... %1 de %2").arg(posicao).arg(total)] {
                        // The status label may be null, so the progress text is set only when it
                        // exists.
                        if (status_certificado) {
                            status_certificado->setText(progresso);
                            status_certificado->setStyleSheet(folha_cor_texto(COR_NEUTRA));
                        }
                    });
                // An invalid CNPJ becomes a problem with its line number and is not counted as
                // skipped.
                if (!utils::cnpj_valido(linha.cnpj)) {
                    resultado.problemas.push_back("Linha " + std::to_string(linha.numero_linha) + ": CNPJ inválido (" +
                                                  linha.cnpj + ")");
                    continue;
                }
                if (conhecidos.contains(chave_cnpj(linha.cnpj))) {
                    ++resultado.puladas;
                    continue;
                }
                const std::string formatado = utils::formatar_documento(linha.cnpj);
                ce::CadastroEmpresa dados = {
                    {"cnpj", linha.cnpj}, {"regime", linha.regime}, {"tipo", "empresa"}, {"acesso", "procuracao"}};
                // Registry problems are recorded, but creation still goes ahead.
                completar_pela_receita(dados, linha.cnpj, resultado.problemas);
                std::string id;
                try {
                    id = ce::criar_empresa(dados);
                } catch (...) {
                    resultado.problemas.push_back(formatado + ": não consegui cadastrar" + detalhe_atual());
                    continue;
                }
                try {
                    preparar_pasta(id, linha.regime);
                } catch (...) {
                    // A missing folder still counts the company as registered.
                    resultado.problemas.push_back(formatado + ": cadastrada, mas sem pasta" + detalhe_atual());
                }
                conhecidos.insert(chave_cnpj(linha.cnpj));
                const std::string nome = dados.value("razao_social", std::string());
                resultado.cadastradas.push_back(nome.empty() ? formatado : nome);
            }
        } catch (...) {
            // Whatever stopped the list, the window leaves its busy mode and says what happened.
            resultado.problemas.push_back(texto_falha_atual());
        }
        // The single final post delivers the result to _lista_importada, which also ends the busy
        // mode.
        posta(
            [this, resultado] { _lista_importada(resultado.cadastradas, resultado.puladas, resultado.problemas); });
    });
}

void AbaEmpresa::_lista_importada(const std::vector<std::string>& cadastradas, int puladas,
                           const std::vector<std::string>& problemas)
{
    // terminar comes first so the window leaves its busy mode before the report is shown.
    // _mostrar_certificado puts back the status text that the progress lines replaced.
    trabalhos_.terminar();
    sessao_.atualizar_lista();
    _mostrar_certificado();

    QString relatorio = QStringLiteral("%1 empresa(s) cadastrada(s) como 'Procuração'.")
                            .arg(static_cast<qsizetype>(cadastradas.size()));
    if (puladas > 0)
        relatorio += QStringLiteral("\n%1 já estavam cadastradas (puladas).").arg(puladas);
    if (!problemas.empty()) {
        relatorio += QStringLiteral("\n\nAtenção:");
        // The loop stops at whichever comes first: the problems or the cap.
        for (std::size_t i = 0; i < problemas.size() && i < PROBLEMAS_NO_RELATORIO; ++i)
            relatorio += QLatin1Char('\n') + qtexto(problemas[i]);
        if (problemas.size() > PROBLEMAS_NO_RELATORIO)
            relatorio += QStringLiteral("\n...");
    }
    informar(this, relatorio);
}

} // namespace lumeva::app
