/*
 * Gives tests throw-away PostgreSQL databases on the local cluster through libpq. Every statement
 * goes through `executar`, which opens a new connection to the named database, runs one SQL string
 * and hands back at most one cell, so no connection is kept between calls. `servidor_disponivel`
 * probes the cluster once per process. `BancoTemporario` creates its database on construction and
 * drops it on destruction, and `BancoLigado` pairs one with a scoped environment variable that
 * points at it.
 */
#include "servidor.hpp"

#include "store/armazem.hpp"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace lumeva::teste {

namespace {

// Deleters let `unique_ptr` call `PQfinish` and `PQclear` on every way out, the throws included.
struct Fechar {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct Limpar {
    void operator()(PGresult* r) const { PQclear(r); }
};

std::string executar(const std::string& banco, const std::string& sql)
{
    // Host, port and user are left out, so libpq takes them from PGHOST, PGPORT, PGUSER and its
    // other variables.
    const std::string conninfo = "dbname=" + banco + " sslmode=disable";
    const std::unique_ptr<PGconn, Fechar> conexao(PQconnectdb(conninfo.c_str()));
    if (PQstatus(conexao.get()) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(conexao.get()));
    const std::unique_ptr<PGresult, Limpar> resultado(PQexec(conexao.get(), sql.c_str()));
    const auto estado = PQresultStatus(resultado.get());
    if (estado != PGRES_COMMAND_OK && estado != PGRES_TUPLES_OK)
        throw std::runtime_error(PQerrorMessage(conexao.get()));
    // Only the first cell is returned: "SELECT count(*) …" gives "5", while CREATE, DROP or an
    // empty result gives "".
    return estado == PGRES_TUPLES_OK && PQntuples(resultado.get()) > 0 ? PQgetvalue(resultado.get(), 0, 0) : "";
}

} // namespace

bool em_ci()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

bool servidor_disponivel()
{
    // Function-local static: the probe runs once, on the first call, and every later call reuses
    // its answer.
    static const bool disponivel = [] {
        if (!std::getenv("PGHOST"))
            return false;
        try {
            executar("postgres", "SELECT 1");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return disponivel;
}

BancoTemporario::BancoTemporario()
{
    static std::atomic<int> contador{0};
    // Process id plus a counter, e.g. "lumeva_t4242_3", keeps names apart across parallel test
    // processes and within one; lowercase and digits need no identifier quoting.
    nome_ = "lumeva_t" + std::to_string(::getpid()) + "_" + std::to_string(++contador);
    executar("postgres", "CREATE DATABASE " + nome_);
}

BancoTemporario::~BancoTemporario()
{
    try {
        // FORCE ends sessions still connected to the database, such as the program's pooled
        // connections. Errors are swallowed so the destructor never throws.
        executar("postgres", "DROP DATABASE IF EXISTS " + nome_ + " WITH (FORCE)");
    } catch (const std::exception&) {
    }
}

std::string BancoTemporario::uri() const
{
    const auto variavel = [](const char* nome, const char* padrao) {
        const char* valor = std::getenv(nome);
        // A variable that is set but empty counts as unset, so it gets the default.
        return std::string(valor && *valor ? valor : padrao);
    };
    return "postgresql://" + variavel("PGUSER", "postgres") + "@" + variavel("PGHOST", "localhost") + ":" +
           variavel("PGPORT", "5432") + "/" + nome_ + "?sslmode=disable";
}

std::string BancoTemporario::conninfo(const std::string& marca) const
{
    return "dbname=" + nome_ + " sslmode=disable" + (marca.empty() ? "" : " application_name=" + marca);
}

std::string BancoTemporario::consultar(const std::string& sql) const
{
    return executar(nome_, sql);
}

// `banco_` is declared before `variavel_`, so the database exists before the variable names it.
// Destruction runs in reverse, so the variable is restored before the database is dropped.
BancoLigado::BancoLigado() : variavel_(std::string(armazem::VARIAVEL_BANCO), banco_.conninfo()) {}

} // namespace lumeva::teste
