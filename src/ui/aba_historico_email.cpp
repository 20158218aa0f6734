// "Enviar por e-mail..." of the history tab: the selected note to its taker
// again, or to another address; a cancelled or replaced note goes as a notice
// with its watermarked PDF and its event.

#include "aba_historico.hpp"

#include "caixas.hpp"
#include "fila_acoes.hpp"
#include "sessao_empresa.hpp"
#include "trabalhos.hpp"
#include "visual.hpp"

#include "email/email.hpp"
#include "foundation/utils.hpp"

#include <QInputDialog>
#include <QPushButton>

namespace lumeva::app {

namespace {

using nfse_motor::RegistroHistorico;

// A note qualifies only with a non-empty access key and a situation of issued, cancelled or
// replaced; an empty key rules it out whatever the situation.
bool pode_ir_por_email(std::string_view situacao, std::string_view chave)
{
    return !chave.empty() && (situacao == lote::situacao::EMITIDA || situacao == lote::situacao::CANCELADA ||
                              situacao == lote::situacao::SUBSTITUIDA);
}

// Gives the prefill for the address box: every string under the entry's e-mail field
// "destinatarios", joined by ", ".
QString destinatarios_de(const RegistroHistorico& registro)
{
    QStringList enderecos;
    // A missing e-mail field falls back to an empty object and a missing list to an empty array,
    // so an entry never e-mailed gives an empty string.
    const auto email = registro.value(email::CAMPO_EMAIL, nlohmann::ordered_json::object());
    for (const auto& endereco : email.value("destinatarios", nlohmann::ordered_json::array()))
        if (endereco.is_string())
            enderecos << qtexto(endereco.get<std::string>());
    return enderecos.join(QStringLiteral(", "));
}

} // namespace

bool AbaHistorico::_pode_enviar_email() const
{
    // Decided from the listing: the stored entry is read only when the user asks.
    const auto linha = _linha_selecionada();
    // The company check keeps rows of other companies (listed under "Todas as empresas") out,
    // because the send below uses this session's company and record.
    return linha && linha->empresa->empresa.id == sessao_.empresa().id &&
           pode_ir_por_email(linha->entrada->situacao, linha->entrada->chave);
}

void AbaHistorico::_enviar_por_email()
{
    const auto registro = _registro_selecionado();
    // Checked again on the stored entry rather than the listing row, since the two may differ by
    // the time the user clicks.
    if (!registro || !pode_ir_por_email(utils::texto_de(*registro, "situacao"), utils::texto_de(*registro, "chave"))) {
        avisar(this, QStringLiteral("Selecione na tabela uma nota emitida, cancelada ou substituída."));
        return;
    }
    const std::string estado = email::estado_do_email(*registro);
    QString pergunta = QStringLiteral("Enviar a NFS-e nº %1 por e-mail para (vários endereços separados por vírgula; "
                                      "vazio: o e-mail do tomador que a nota traz):")
                           .arg(qtexto(utils::texto_de(*registro, "numero")));
    // When the note was already sent or is being sent, the question is prefixed with a warning
    // that carries the earlier send's text.
    if (estado == email::estado::ENVIADO || estado == email::estado::ENVIANDO)
        pergunta = QStringLiteral("Esta nota já foi enviada por e-mail (%1). O tomador vai receber outra cópia.\n\n")
                       .arg(qtexto(email::texto_do_email(*registro))) +
                   pergunta;
    bool ok = false;
    // The box starts with the stored recipients, so accepting it unchanged resends to the same
    // addresses.
    const QString enderecos = QInputDialog::getText(this, QString::fromUtf8(TITULO), pergunta, QLineEdit::Normal,
                                                    destinatarios_de(*registro), &ok);
    // Cancelling the box sends nothing and leaves the button as it was.
    if (!ok)
        return;
    // The request names the entry by its id; the addresses are added next.
    email::PedidoEnvio pedido{nfse_motor::id_da_entrada(*registro)};
    try {
        // Addresses the splitter rejects raise an exception, whose message is shown; nothing is
        // sent then.
        pedido.para = email::separar_enderecos(enderecos.toStdString());
    } catch (const std::exception& erro) {
        mostrar_erro(this, qtexto(sentenca_falha(erro)));
        return;
    }
    // The button stays off until the result is posted back, where _atualizar_botoes recomputes it.
    btn_enviar_email->setEnabled(false);
    // E-mail never holds the window: it runs beside whatever else runs.
    trabalhos_.em_segundo_plano([this, posta = trabalhos_.correio(this), empresa = sessao_.empresa(),
                                 config = sessao_.cadastro(), pedido] {
        // The worker holds copies of the company, the record and the request, and touches widgets
        // only through `posta`.
        std::optional<email::ResultadoEmail> resultado;
        std::string falha;
        try {
            // One request goes in, so `.at(0)` takes its single result; an empty result list
            // throws and is caught below like any other failure.
            resultado = email::enviar(empresa, config, {pedido}).at(0);
        } catch (...) {
            falha = texto_falha_atual();
        }
        // This runs back on the window's thread, where widgets may be used.
        posta([this, resultado, falha] {
            // The history is flagged as changed and the buttons recomputed in every outcome,
            // success or failure.
            sessao_.avisar_historico_mudou();
            _atualizar_botoes();
            // Success is only a result whose situation is ENVIADO; any other situation shows the
            // result's text as an error, and an exception shows the caught failure text.
            if (resultado && resultado->situacao == email::estado::ENVIADO)
                informar(this, qtexto(resultado->texto));
            else
                mostrar_erro(this, qtexto(resultado ? resultado->texto : falha));
        });
    });
}

} // namespace lumeva::app
