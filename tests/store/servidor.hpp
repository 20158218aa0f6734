#pragma once

// The throw-away PostgreSQL cluster the test command starts (pg_virtualenv sets
// PGHOST and friends): one fresh database per test, dropped at its end.

#include "support/ambiente.hpp"

#include <string>

namespace lumeva::teste {

// True when a cluster is there. Outside CI a missing one skips the test with
// a visible message; under CI (CI=true) it fails it.
bool servidor_disponivel();

class BancoTemporario {
public:
    BancoTemporario();
    ~BancoTemporario();
    BancoTemporario(const BancoTemporario&) = delete;
    BancoTemporario& operator=(const BancoTemporario&) = delete;

    // A libpq connection string to it; `marca` makes a distinct string for the
    // same database (another "program" with a store of its own).
    std::string conninfo(const std::string& marca = "") const;
    // The same as a URI with the cluster's host, port and user, as an
    // office's IT person types it for lumeva-cli banco conectar (no password).
    std::string uri() const;
    const std::string& nome() const { return nome_; }
    // Runs SQL as the cluster's superuser in this database.
    std::string consultar(const std::string& sql) const;

private:
    std::string nome_;
};

// A fresh database that LUMEVA_BANCO names for one scope: the data folder connected to it.
class BancoLigado {
public:
    BancoLigado();
    const BancoTemporario& banco() const { return banco_; }

private:
    BancoTemporario banco_;
    VariavelTemporaria variavel_;
};

} // namespace lumeva::teste

// Skips (or, under CI, fails) the test when there is no cluster.
#define EXIGIR_SERVIDOR()                                                                                              \
    do {                                                                                                               \
        if (!::lumeva::teste::servidor_disponivel()) {                                                                \
            if (::lumeva::teste::em_ci())                                                                              \
                FAIL() << "Sem servidor PostgreSQL de teste: o comando de teste (pg_virtualenv) deveria tê-lo iniciado."; \
            GTEST_SKIP() << "PULADO: sem servidor PostgreSQL de teste (instale postgresql e postgresql-common).";     \
        }                                                                                                              \
    } while (false)

namespace lumeva::teste {
bool em_ci();
}
