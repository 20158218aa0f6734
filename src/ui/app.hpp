#pragma once

#include <QMainWindow>

namespace lumeva::app {

inline constexpr const char* TITULO = "Lumeva — Emissão de NFS-e em lote";

// The program's only top-level window.
class App : public QMainWindow {
    Q_OBJECT
public:
    explicit App(QWidget* parent = nullptr);
};

} // namespace lumeva::app
