#include "app.hpp"

namespace lumeva::app {

App::App(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QString::fromUtf8(TITULO));
    resize(1150, 680);
    setMinimumSize(900, 560);
}

} // namespace lumeva::app
