#pragma once

// One window's company session: which company this window works on, its
// record, and the company list of the selector. Not a singleton: every window
// has its own, and switching company in one redirects nothing in another. Only
// the session reads or writes the active-company file for the window; the tabs
// subscribe to its signals and re-read what they show.
//
// Each operation either completes and signals, or throws with nothing changed
// in the session (the core's sentence in the exception).

#include "foundation/config_empresa.hpp"
#include "foundation/utils.hpp"

#include <QObject>

#include <filesystem>

#include <string>
#include <vector>

namespace lumeva::app {

using config_empresa::CadastroEmpresa;
using config_empresa::EntradaEmpresa;

class SessaoEmpresa : public QObject {
    Q_OBJECT
public:
    // Prepares the company registry and opens the active company; an
    // unreadable record leaves the constructor as an exception. With the
    // office's server away the session opens empty (see `sem_servidor`).
    explicit SessaoEmpresa(QObject* parent = nullptr);

    // The office's server could not be reached when the session was opened:
    // no record, no list, until it is opened again.
    bool sem_servidor() const { return sem_servidor_; }

    const utils::Empresa& empresa() const { return empresa_; }
    const CadastroEmpresa& cadastro() const { return cadastro_; }
    // Edited in place by the company tab's certificate install and the
    // favourites window, which save it themselves; call `cadastro_mudou` after.
    CadastroEmpresa& cadastro() { return cadastro_; }
    const std::vector<EntradaEmpresa>& empresas() const { return empresas_; } // in the selector's order

    // Folder of the last batch or single note issued since this company was
    // opened; empty before the first.
    const std::filesystem::path& ultima_pasta() const { return ultima_pasta_; }
    void definir_ultima_pasta(const std::filesystem::path& pasta) { ultima_pasta_ = pasta; }

    bool em_producao() const { return utils::verdadeiro(cadastro_, "producao"); }
    // CNPJ, municipality and the certificate the company will use.
    bool cadastro_completo() const;
    // The entry of this window's company in the list; none when it is not listed.
    const EntradaEmpresa* entrada_ativa() const;

    // This window's company becomes `id` (the active-company file is left as it is).
    void abrir(const std::string& id);
    // The user picked `id`: a blank company left behind is deleted, `id` becomes
    // the active company and this window's. False when it already was.
    bool trocar_para(const std::string& id);
    // A blank company to fill in, active and open; the open one when it is blank already.
    void nova();
    // Deletes this window's company; the registry's next active company is opened.
    void excluir_ativa();
    // Stores the fields `novo` changed from the record in memory; the record
    // becomes the file's, with what others changed meanwhile.
    void salvar(const CadastroEmpresa& novo);
    // Takes back what a job changed in its copy of the record and saved (its DPS
    // counter, layout keys, folder); anything else saved meanwhile stays.
    void adotar(const CadastroEmpresa& do_trabalho);
    // The record was edited in place and saved by its editor.
    void avisar_cadastro_mudou() { emit cadastro_salvo(); }
    void avisar_favoritos_mudaram() { emit favoritos_mudaram(); }
    void avisar_historico_mudou() { emit historico_mudou(); }
    // Re-reads the company list (names and CNPJs may have changed).
    void atualizar_lista();
    // Re-reads the record from disk after a failure left memory and disk apart.
    void recarregar();
    // The store changed (the data folder connected to a server, taken off it,
    // or the server back): the registry is prepared again and its active
    // company opened, as at start.
    void reabrir();

signals:
    void empresa_trocada();  // another company (or the same one re-read): everything shown is stale
    void cadastro_salvo();   // the record changed and is on disk
    void favoritos_mudaram();
    void numeracao_mudou();  // a job advanced the DPS counter (or set the layout or the folder)
    void lista_mudou();      // the selector's list
    void historico_mudou();  // a job wrote to this company's history

private:
    // The active company, or an empty session while the office's server is away.
    void _abrir_ativa();

    utils::Empresa empresa_;
    CadastroEmpresa cadastro_;
    std::vector<EntradaEmpresa> empresas_;
    std::filesystem::path ultima_pasta_;
    bool sem_servidor_ = false;
};

} // namespace lumeva::app
