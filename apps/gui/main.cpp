#include "ui/app.hpp"
#include "ui/fila_acoes.hpp"
#include "ui/visual.hpp"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

int main(int argc, char* argv[])
{
    QApplication aplicacao(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumeva"));

    std::unique_ptr<lumeva::app::App> janela;
    try {
        janela = std::make_unique<lumeva::app::App>();
    } catch (const std::exception& erro) {
        QMessageBox::critical(nullptr, QString::fromUtf8(lumeva::app::TITULO),
                              QStringLiteral("Não consegui abrir o programa.\n\n%1")
                                  .arg(lumeva::app::qtexto(lumeva::app::texto_falha(erro))));
        return EXIT_FAILURE;
    }
    janela->show();
    const int codigo = QApplication::exec();

    // Jobs still running end with the window. Everything they completed is on
    // disk already; leaving now, without tearing the window down under them,
    // keeps them from touching state that no longer exists.
    if (janela->threads_em_andamento() > 0) {
        std::fflush(nullptr);
        std::_Exit(codigo);
    }
    return codigo;
}
