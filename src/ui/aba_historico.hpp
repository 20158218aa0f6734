#pragma once

// The tab "Histórico": this window's company's history, newest first, coloured
// by outcome; the verification of notes whose outcome is uncertain; the
// cancellation of an issued note, and the request to replace one, which the
// single-note tab carries out.

#include "dialogo_evento.hpp"

#include "batch/lote.hpp"
#include "engine/nfse_motor.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QTableWidget;

namespace lumeva::app {

class SessaoEmpresa;
class Trabalhos;
enum class Modo;

// The text beside an entry's key with its e-mail state, when it has one.
std::string texto_com_email(std::string texto, const nfse_motor::RegistroHistorico& registro);

class AbaHistorico : public QWidget {
    Q_OBJECT
public:
    AbaHistorico(SessaoEmpresa& sessao, Trabalhos& trabalhos, QWidget* parent = nullptr);

    // Reads the history again and shows it.
    void recarregar();
    // The same, unless the file is as it was at the last reading (the tab shown again).
    void recarregar_se_mudou();
    // The entry of each table row, in row order.
    const std::vector<nfse_motor::RegistroHistorico>& mostrados() const { return mostrados_; }

    QPointer<QTableWidget> tabela;
    QPointer<QPushButton> btn_atualizar;
    QPointer<QPushButton> btn_verificar;
    QPointer<QPushButton> btn_cancelar_nota; // "Cancelar nota..." or, for an uncertain cancellation, "Conferir cancelamento"
    QPointer<QPushButton> btn_substituir_nota; // "Substituir nota..."
    QPointer<QPushButton> btn_enviar_email;    // "Enviar por e-mail..."

signals:
    // The user asked to replace `entrada`; `campos` are its fields to start from.
    void substituicao_pedida(const nfse_motor::RegistroHistorico& entrada, const nfse_motor::Nota& campos,
                             const std::vector<OpcaoMotivo>& motivos);

private:
    void _montar();
    void _verificar_incertas();
    void _redesenhar_marcas();
    // The entry of the selected row; none when no row is selected.
    std::optional<nfse_motor::RegistroHistorico> _registro_selecionado() const;
    // The event buttons follow the selected entry and the busy mode.
    void _atualizar_botoes();
    void _cancelar_nota();
    void _substituir_nota();
    bool _pode_enviar_email() const;
    void _enviar_por_email();
    // Sends a cancellation (or its query) on a worker, in the busy mode, and shows the outcome.
    void _enviar_evento(std::function<lote::ResultadoCancelamento()> envio);
    void _evento_concluido(const lote::ResultadoCancelamento& resultado);

    SessaoEmpresa& sessao_;
    Trabalhos& trabalhos_;
    std::vector<nfse_motor::RegistroHistorico> mostrados_;
    // The file as it was when last read: its company's folder, time and size.
    struct Leitura {
        std::filesystem::path arquivo;
        std::filesystem::file_time_type gravado;
        std::uintmax_t tamanho = 0;
        bool operator==(const Leitura&) const = default;
    };
    std::optional<Leitura> lida_;
    Leitura _como_esta_agora() const;
};

} // namespace lumeva::app
