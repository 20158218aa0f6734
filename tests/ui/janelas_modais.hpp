#pragma once

// What the window tests share: answering the modal windows the program opens
// (message boxes, file choosers, prompts, its own dialogs), catching the files
// and folders it hands to the desktop, and pointing the program at fake services.

#include "apoio_ui.hpp"

#include "foundation/servicos.hpp"
#include "support/ambiente.hpp"

#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumeva::teste {

// Answers every modal window as it appears. Message boxes are recorded and
// answered with the next button of `botoes` (else their escape button); any
// other modal window is handed to the next step of `passos` (else left alone).
// Clicks are made after the handler returns, so a click that opens another
// modal window never blocks the answering.
class Modais : public QObject {
    Q_OBJECT
public:
    using Passo = std::function<void(QWidget& janela)>;

    explicit Modais(std::vector<QMessageBox::StandardButton> botoes = {});

    void responder(std::vector<QMessageBox::StandardButton> botoes);
    void depois(Passo passo) { passos_.push_back(std::move(passo)); }

    // A file chooser answered with `caminho` (or cancelled when empty).
    void escolher_arquivo(const std::filesystem::path& caminho);
    // A text prompt answered with `texto`.
    void digitar(const QString& texto);

    std::vector<CaixaVista> caixas;
    QStringList textos() const;

private:
    void atender();

    std::deque<QMessageBox::StandardButton> botoes_;
    std::deque<Passo> passos_;
    QPointer<QWidget> atendida_;
    QTimer vigia_;
};

// Files and folders the program opens with the desktop's default application.
class Aberturas : public QObject {
    Q_OBJECT
public:
    Aberturas();
    ~Aberturas() override;
    std::vector<std::filesystem::path> caminhos;

public slots:
    void abrir(const QUrl& endereco);
};

// Writes the services file and points LUMEVA_SERVICOS at it for the object's life.
class ServicosDoTeste {
public:
    ServicosDoTeste(const std::filesystem::path& pasta, const utils::Servicos& servicos);

private:
    std::unique_ptr<VariavelTemporaria> variavel_;
};

// Clicks `botao` once the current event is done (it may open a modal window).
void clicar_depois(QWidget* botao);

} // namespace lumeva::teste
