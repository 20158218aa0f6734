#include "ui/app.hpp"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication aplicacao(argc, argv);
    lumeva::app::App janela;
    janela.show();
    return QApplication::exec();
}
