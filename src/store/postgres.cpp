// The office's PostgreSQL server as the store: the server enforces what two
// desks must never do twice (a DPS number, a blocking history entry), and a
// session advisory lock holds one issuing job per company across the office.
// No transaction is ever open while the caller talks to the national system:
// every call here is one short statement or transaction.

#include "store/armazem.hpp"
#include "store/postgres_internos.hpp"

#include "foundation/erros.hpp"
#include "foundation/trava_arquivo.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <mutex>

namespace lumeva::armazem {

namespace {

using detalhe::Conexao;
using detalhe::Resultado;
using detalhe::executar;
using json = nlohmann::ordered_json;
using config_empresa::cnpj_do_cadastro;

// Advisory lock keys of this program (any other user of the server keeps clear of them).
constexpr long long CHAVE_MIGRACAO = 0x4C554D4556410001LL;
constexpr long long CHAVE_NOVAS_EMPRESAS = 0x4C554D4556410002LL;
constexpr std::string_view ESPERA_DA_TRAVA = "3s";

// The migrations, oldest first: entry i takes the schema from version i to i + 1.
constexpr std::string_view MIGRACOES[] = {
    R"sql(
CREATE TABLE historico (
    posicao     bigserial PRIMARY KEY,
    cnpj        text NOT NULL,
    id_entrada  text NOT NULL,
    producao    boolean NOT NULL,
    assinatura  text NOT NULL,
    situacao    text NOT NULL,
    repetida    boolean NOT NULL DEFAULT false,
    quando      text COLLATE "C" NOT NULL,
    registro    text NOT NULL,
    UNIQUE (cnpj, id_entrada)
);
-- The duplicate block: one issued or uncertain entry per note and environment.
CREATE UNIQUE INDEX historico_bloqueio ON historico (cnpj, producao, assinatura)
    WHERE situacao IN ('emitida', 'incerta') AND NOT repetida;
CREATE INDEX historico_quando ON historico (cnpj, quando);
CREATE TABLE contadores (
    cnpj    text NOT NULL,
    serie   text NOT NULL,
    ultimo  bigint NOT NULL CHECK (ultimo >= 0),
    PRIMARY KEY (cnpj, serie)
);
)sql",
    R"sql(
-- The company registry. The record is kept as the program wrote it (text, not
-- jsonb, which would reorder its keys); its CNPJ beside it, normalised.
CREATE TABLE empresas (
    id        text PRIMARY KEY,
    cnpj      text NOT NULL,
    cadastro  text NOT NULL
);
-- One company per CNPJ in the office; blank companies share the empty one.
CREATE UNIQUE INDEX empresas_cnpj ON empresas (cnpj) WHERE cnpj <> '';
-- Numbers of new ids, never handed out twice (a desk may still hold the
-- folder of a deleted company).
CREATE SEQUENCE empresas_numero;
)sql",
    R"sql(
-- What a batch checks before it issues: the entries of its notes, whatever their situation.
CREATE INDEX IF NOT EXISTS historico_nota ON historico (cnpj, producao, assinatura);
)sql",
};
static_assert(std::size(MIGRACOES) == VERSAO_ESQUEMA);

constexpr std::string_view SQL_INSERIR = R"sql(
INSERT INTO historico (cnpj, id_entrada, producao, assinatura, situacao, repetida, quando, registro)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8)
ON CONFLICT (cnpj, producao, assinatura) WHERE situacao IN ('emitida', 'incerta') AND NOT repetida DO NOTHING
RETURNING posicao)sql";

std::string sentenca_duplicada()
{
    return "Esta nota já está no histórico da empresa como emitida ou incerta (gravada por outro computador do "
           "escritório ou por outra emissão): não foi enviada de novo.";
}

// The columns the server reads of an entry, beside its whole text.
struct Colunas {
    std::string producao;
    std::string assinatura;
    std::string situacao;
    std::string repetida;
    std::string quando;
    std::string texto;
};

Colunas colunas_de(const json& registro)
{
    return {utils::verdadeiro(registro, "producao") ? "t" : "f",
            utils::texto_de(registro, "assinatura"),
            utils::texto_de(registro, "situacao"),
            // A replacement repeats the note it replaces; a repeat the user asked for is one too.
            utils::verdadeiro(registro, "repetida") || !utils::texto_de(registro, "substitui").empty() ? "t" : "f",
            utils::texto_de(registro, "quando"),
            registro.dump(-1, ' ', false, json::error_handler_t::replace)};
}

std::vector<Registro> registros_de(const Resultado& resultado)
{
    std::vector<Registro> registros;
    const int linhas = PQntuples(resultado.get());
    registros.reserve(static_cast<std::size_t>(linhas));
    for (int i = 0; i < linhas; ++i)
        registros.push_back(json::parse(PQgetvalue(resultado.get(), i, 0)));
    return registros;
}

long long numero_do_cadastro(const config_empresa::CadastroEmpresa& config)
{
    const auto it = config.find("ultimo_ndps");
    if (it == config.end() || !it->is_number())
        return 0;
    return it->is_number_float() ? static_cast<long long>(it->get<double>()) : it->get<long long>();
}

std::string serie_de(const config_empresa::CadastroEmpresa& config)
{
    std::string serie = utils::texto_de(config, "serie_dps");
    return serie.empty() ? "1" : serie;
}

std::string texto_do_cadastro(const json& cadastro)
{
    return cadastro.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string sentenca_empresa_fora(std::string_view id)
{
    return "A empresa \"" + std::string(id) +
           "\" não está cadastrada no banco de dados do escritório (foi excluída em outro computador?). Nada "
           "foi gravado; escolha a empresa de novo na lista.";
}

class Postgres;

// The session that holds a company's issuing lock; the counter is taken on it,
// so a batch whose lock went with a dropped connection stops at its next number.
class TravaPostgres final : public TravaDeEmissao {
public:
    TravaPostgres(Postgres& dono, std::string cnpj, Conexao conexao);
    ~TravaPostgres() override;
    TravaPostgres(const TravaPostgres&) = delete;
    TravaPostgres& operator=(const TravaPostgres&) = delete;

    template <typename Uso> auto usar(Uso&& uso)
    {
        const std::lock_guard guarda(mutex_);
        return uso(conexao_.get());
    }

private:
    Postgres& dono_;
    std::string cnpj_;
    std::mutex mutex_;
    Conexao conexao_;
};

class Postgres final : public Armazem {
public:
    explicit Postgres(detalhe::Parametros parametros) : parametros_(std::move(parametros)) {}

    std::vector<Registro> carregar_historico(const utils::Empresa& empresa) override
    {
        const std::string cnpj = cnpj_de(empresa);
        if (cnpj.empty())
            return {};
        auto sessao = emprestar();
        return registros_de(
            executar(sessao.get(), "SELECT registro FROM historico WHERE cnpj = $1 ORDER BY posicao", {cnpj}));
    }

    std::vector<Registro> historico_do_periodo(const utils::Empresa& empresa, std::string_view de,
                                               std::string_view ate) override
    {
        const std::string cnpj = cnpj_de(empresa);
        if (cnpj.empty())
            return {};
        auto sessao = emprestar();
        return registros_de(executar(sessao.get(),
                                     "SELECT registro FROM historico WHERE cnpj = $1 AND quando >= $2 AND "
                                     "quando <= $3 ORDER BY posicao",
                                     {cnpj, std::string(de), std::string(ate) + "~"}));
    }

    std::vector<Registro> historico_das_notas(const utils::Empresa& empresa, bool producao,
                                              const std::vector<std::string>& assinaturas) override
    {
        const std::string cnpj = cnpj_de(empresa);
        if (cnpj.empty() || assinaturas.empty())
            return {};
        auto sessao = emprestar();
        return registros_de(executar(sessao.get(),
                                     "SELECT registro FROM historico WHERE cnpj = $1 AND producao = $2 AND "
                                     "assinatura IN (SELECT jsonb_array_elements_text($3::jsonb)) ORDER BY posicao",
                                     {cnpj, producao ? "t" : "f",
                                      json(assinaturas).dump(-1, ' ', false, json::error_handler_t::replace)}));
    }

    void registrar_historico(const utils::Empresa& empresa, const Registro& registro) override
    {
        const std::string cnpj = cnpj_exigido(empresa);
        const Colunas c = colunas_de(registro);
        auto sessao = emprestar();
        const auto resultado = executar(sessao.get(), SQL_INSERIR,
                                        {cnpj, utils::texto_de(registro, "id_entrada"), c.producao, c.assinatura,
                                         c.situacao, c.repetida, c.quando, c.texto});
        if (PQntuples(resultado.get()) == 0)
            throw NotaJaRegistrada(sentenca_duplicada());
    }

    void atualizar_historico(const utils::Empresa& empresa, std::string_view id_entrada, const Registro& campos) override
    {
        const std::string cnpj = cnpj_exigido(empresa);
        auto sessao = emprestar();
        detalhe::Transacao transacao(sessao.get());
        const auto achado =
            executar(sessao.get(), "SELECT posicao, registro FROM historico WHERE cnpj = $1 AND id_entrada = $2 FOR UPDATE",
                     {cnpj, std::string(id_entrada)});
        if (PQntuples(achado.get()) == 0)
            throw ErroValidacao("O histórico da empresa no banco de dados do escritório não tem a entrada " +
                                std::string(id_entrada) + ". Confira a nota no portal.");
        json registro = json::parse(PQgetvalue(achado.get(), 0, 1));
        aplicar_campos(registro, campos);
        const Colunas c = colunas_de(registro);
        try {
            executar(sessao.get(),
                     "UPDATE historico SET producao = $2, assinatura = $3, situacao = $4, repetida = $5, quando = $6, "
                     "registro = $7 WHERE posicao = $1",
                     {PQgetvalue(achado.get(), 0, 0), c.producao, c.assinatura, c.situacao, c.repetida, c.quando,
                      c.texto});
        } catch (const detalhe::FalhaBanco& falha) {
            if (falha.estado() == detalhe::VIOLACAO_DE_UNICIDADE)
                throw NotaJaRegistrada(sentenca_duplicada());
            throw;
        }
        transacao.confirmar();
    }

    long long proximo_ndps(config_empresa::CadastroEmpresa& config, const utils::Empresa& empresa) override
    {
        const std::string cnpj = cnpj_exigido(empresa);
        const std::vector<std::string> chave{cnpj, serie_de(config), std::to_string(config_empresa::MAIOR_NDPS)};
        const auto tomar = [&](PGconn* conexao) {
            for (int tentativa = 0; tentativa < 2; ++tentativa) {
                const auto tomado = executar(conexao,
                                             "UPDATE contadores SET ultimo = ultimo + 1 WHERE cnpj = $1 AND serie = $2 "
                                             "AND ultimo < $3 RETURNING ultimo",
                                             chave);
                if (PQntuples(tomado.get()) == 1)
                    return std::stoll(PQgetvalue(tomado.get(), 0, 0));
                // First number on the server: the counter starts where the record stands.
                const auto criado = executar(conexao,
                                             "INSERT INTO contadores (cnpj, serie, ultimo) VALUES ($1, $2, $3) "
                                             "ON CONFLICT DO NOTHING RETURNING ultimo",
                                             {chave[0], chave[1], std::to_string(numero_do_cadastro(config))});
                if (PQntuples(criado.get()) == 0)
                    break; // the row was there, at the maximum
            }
            throw ErroValidacao("O último número de DPS da empresa no banco de dados do escritório já chegou ao "
                                "máximo de 15 dígitos que a nota aceita. Confira a série no cadastro da empresa.");
        };
        const long long numero = com_sessao_da_trava(cnpj, tomar);
        config["ultimo_ndps"] = numero;
        return numero;
    }

    long long elevar_ultimo_ndps(config_empresa::CadastroEmpresa& config, const utils::Empresa& empresa,
                                 long long numero) override
    {
        const std::string cnpj = cnpj_exigido(empresa);
        const std::string piso = std::to_string(std::max(numero, numero_do_cadastro(config)));
        const long long salvo = com_sessao_da_trava(cnpj, [&](PGconn* conexao) {
            const auto r = executar(conexao,
                                    "INSERT INTO contadores (cnpj, serie, ultimo) VALUES ($1, $2, $3) "
                                    "ON CONFLICT (cnpj, serie) DO UPDATE SET ultimo = GREATEST(contadores.ultimo, "
                                    "EXCLUDED.ultimo) RETURNING ultimo",
                                    {cnpj, serie_de(config), piso});
            return std::stoll(PQgetvalue(r.get(), 0, 0));
        });
        config["ultimo_ndps"] = salvo;
        return salvo;
    }

    std::unique_ptr<TravaDeEmissao> travar_emissao(const utils::Empresa& empresa) override
    {
        const std::string cnpj = cnpj_exigido(empresa);
        Conexao conexao = conectar_pronta();
        executar(conexao.get(), "SELECT set_config('lock_timeout', $1, false)", {std::string(ESPERA_DA_TRAVA)});
        try {
            executar(conexao.get(), "SELECT pg_advisory_lock(hashtextextended('lumeva-emissao:' || $1, 0))", {cnpj});
        } catch (const detalhe::FalhaBanco& falha) {
            if (falha.estado() == detalhe::TRAVA_INDISPONIVEL)
                throw utils::TravaOcupada("A emissão desta empresa está travada por outro computador.");
            throw;
        }
        return std::make_unique<TravaPostgres>(*this, cnpj, std::move(conexao));
    }

    std::vector<config_empresa::CadastroGuardado> listar_cadastros() override
    {
        auto sessao = emprestar();
        const auto lidos = executar(sessao.get(), "SELECT id, cadastro FROM empresas ORDER BY id", {});
        std::vector<config_empresa::CadastroGuardado> guardados;
        const int linhas = PQntuples(lidos.get());
        guardados.reserve(static_cast<std::size_t>(linhas));
        for (int i = 0; i < linhas; ++i) {
            const std::string id = PQgetvalue(lidos.get(), i, 0);
            try {
                guardados.push_back({id, cadastro_do_texto(id, PQgetvalue(lidos.get(), i, 1))});
            } catch (const ErroValidacao& erro) {
                guardados.push_back({id, nullptr, erro.what()});
            }
        }
        return guardados;
    }

    std::optional<Registro> ler_cadastro(std::string_view id) override
    {
        auto sessao = emprestar();
        return cadastro_de(sessao.get(), id, "");
    }

    Registro alterar_cadastro(std::string_view id, const Registro& campos) override
    {
        auto sessao = emprestar();
        detalhe::Transacao transacao(sessao.get());
        auto cadastro = cadastro_de(sessao.get(), id, " FOR UPDATE");
        if (!cadastro)
            throw ErroValidacao(sentenca_empresa_fora(id));
        aplicar_campos(*cadastro, campos);
        regravar(sessao.get(), id, *cadastro);
        transacao.confirmar();
        return std::move(*cadastro);
    }

    void gravar_cadastro(std::string_view id, const Registro& cadastro) override
    {
        auto sessao = emprestar();
        regravar(sessao.get(), id, cadastro);
    }

    std::string criar_empresa(const Registro& cadastro, std::string_view id_desejado) override
    {
        auto sessao = emprestar();
        detalhe::Transacao transacao(sessao.get());
        // Two desks creating at once get two ids.
        executar(sessao.get(), "SELECT pg_advisory_xact_lock($1)", {std::to_string(CHAVE_NOVAS_EMPRESAS)});
        std::string id(id_desejado);
        if (id.empty() || cadastro_de(sessao.get(), id, ""))
            id = id_novo(sessao.get());
        com_cnpj_unico(cadastro, [&] {
            executar(sessao.get(), "INSERT INTO empresas (id, cnpj, cadastro) VALUES ($1, $2, $3)",
                     {id, cnpj_do_cadastro(cadastro), texto_do_cadastro(cadastro)});
        });
        transacao.confirmar();
        return id;
    }

    void excluir_empresa(std::string_view id) override
    {
        auto sessao = emprestar();
        executar(sessao.get(), "DELETE FROM empresas WHERE id = $1", {std::string(id)});
    }

    std::size_t importar_historico(const utils::Empresa& empresa, const std::vector<Registro>& entradas,
                                   bool juntar) override
    {
        const std::string cnpj = cnpj_exigido(empresa);
        auto sessao = emprestar();
        detalhe::Transacao transacao(sessao.get());
        // A second copy of the same company waits here, then finds its entries there.
        executar(sessao.get(), "SELECT pg_advisory_xact_lock(hashtextextended('lumeva-copia:' || $1, 0))", {cnpj});
        const auto lidas = executar(sessao.get(), "SELECT id_entrada FROM historico WHERE cnpj = $1", {cnpj});
        std::set<std::string> no_servidor;
        for (int i = 0; i < PQntuples(lidas.get()); ++i)
            no_servidor.insert(PQgetvalue(lidas.get(), i, 0));
        std::set<std::string> trazidas;
        std::vector<const Registro*> faltam;
        for (const auto& registro : entradas) {
            const std::string id = utils::texto_de(registro, "id_entrada");
            trazidas.insert(id);
            if (!no_servidor.contains(id))
                faltam.push_back(&registro);
        }
        if (faltam.empty())
            return 0;
        const bool so_no_servidor = std::any_of(no_servidor.begin(), no_servidor.end(),
                                                [&](const std::string& id) { return !trazidas.contains(id); });
        if (so_no_servidor && !juntar)
            throw HistoricosDiferentes(
                "O histórico da empresa " + cnpj + " nesta pasta de dados e o do banco de dados do escritório têm, "
                "cada um, notas que o outro não tem (a empresa emitiu em mais de um computador?). Nada foi copiado "
                "desta empresa: confira os dois históricos e, para juntá-los, copie de novo pedindo para juntar.");
        for (const Registro* registro : faltam)
            inserir_copiada(sessao.get(), cnpj, *registro);
        transacao.confirmar();
        return faltam.size();
    }

    SituacaoBanco situacao()
    {
        auto sessao = emprestar();
        const auto versao = executar(sessao.get(), "SELECT current_setting('server_version'), "
                                                   "(SELECT versao FROM lumeva_esquema)",
                                     {});
        return {parametros_.descricao, PQgetvalue(versao.get(), 0, 0), std::stoi(PQgetvalue(versao.get(), 0, 1)),
                VERSAO_ESQUEMA};
    }

    // ---- the lock sessions of this process
    void registrar_trava(const std::string& cnpj, TravaPostgres* trava)
    {
        const std::lock_guard guarda(mutex_);
        travas_[cnpj] = trava;
    }
    void liberar_trava(const std::string& cnpj)
    {
        const std::lock_guard guarda(mutex_);
        travas_.erase(cnpj);
    }

private:
    // A connection of the pool, given back when its holder is done with it
    // (dropped instead when it broke or was left inside a transaction).
    class Sessao {
    public:
        Sessao(Postgres& dono, Conexao conexao) : dono_(dono), conexao_(std::move(conexao)) {}
        ~Sessao() { dono_.devolver(std::move(conexao_)); }
        Sessao(const Sessao&) = delete;
        Sessao& operator=(const Sessao&) = delete;
        PGconn* get() const { return conexao_.get(); }

    private:
        Postgres& dono_;
        Conexao conexao_;
    };

    Sessao emprestar()
    {
        while (Conexao conexao = tirar_livre()) {
            if (aberta_no_servidor(conexao.get()))
                return Sessao(*this, std::move(conexao));
        }
        return Sessao(*this, conectar_pronta());
    }

    Conexao tirar_livre()
    {
        const std::lock_guard guarda(mutex_);
        if (livres_.empty())
            return nullptr;
        Conexao conexao = std::move(livres_.back());
        livres_.pop_back();
        return conexao;
    }

    // An idle connection the server closed meanwhile (a restart, an
    // administrator) has the news on its socket: its farewell, then the end
    // of the stream. Reading them costs no round trip and spares the caller a
    // failure once the server is back.
    static bool aberta_no_servidor(PGconn* conexao)
    {
        for (int leitura = 0; leitura < 2; ++leitura)
            if (PQconsumeInput(conexao) == 0 || PQstatus(conexao) != CONNECTION_OK)
                return false;
        return true;
    }

    void devolver(Conexao conexao)
    {
        if (!conexao || PQstatus(conexao.get()) != CONNECTION_OK ||
            PQtransactionStatus(conexao.get()) != PQTRANS_IDLE)
            return;
        const std::lock_guard guarda(mutex_);
        constexpr std::size_t MAXIMO_LIVRES = 4;
        if (livres_.size() < MAXIMO_LIVRES)
            livres_.push_back(std::move(conexao));
    }

    // A new connection to a server whose schema this program can use.
    Conexao conectar_pronta()
    {
        Conexao conexao = detalhe::conectar(parametros_);
        const std::lock_guard guarda(migracao_);
        if (!esquema_pronto_) {
            migrar_esquema(conexao.get());
            esquema_pronto_ = true;
        }
        return conexao;
    }

    void migrar_esquema(PGconn* conexao) const
    {
        detalhe::Transacao transacao(conexao);
        executar(conexao, "SELECT pg_advisory_xact_lock($1)", {std::to_string(CHAVE_MIGRACAO)});
        executar(conexao,
                 "CREATE TABLE IF NOT EXISTS lumeva_esquema (id integer PRIMARY KEY CHECK (id = 1), "
                 "versao integer NOT NULL)",
                 {});
        const auto lida = executar(conexao, "SELECT versao FROM lumeva_esquema", {});
        int versao = PQntuples(lida.get()) == 1 ? std::stoi(PQgetvalue(lida.get(), 0, 0)) : 0;
        if (versao > VERSAO_ESQUEMA)
            throw ErroValidacao("O banco de dados do escritório (" + parametros_.descricao + ") está na versão " +
                                std::to_string(versao) + " do esquema, mais nova que a deste programa (" +
                                std::to_string(VERSAO_ESQUEMA) +
                                "). Atualize o Lumeva neste computador; nada foi gravado no banco.");
        if (versao == VERSAO_ESQUEMA)
            return; // the rollback leaves nothing behind
        for (; versao < VERSAO_ESQUEMA; ++versao)
            detalhe::executar_script(conexao, MIGRACOES[versao]);
        executar(conexao,
                 "INSERT INTO lumeva_esquema (id, versao) VALUES (1, $1) ON CONFLICT (id) DO UPDATE SET versao = $1",
                 {std::to_string(versao)});
        transacao.confirmar();
    }

    template <typename Uso> long long com_sessao_da_trava(const std::string& cnpj, Uso&& uso)
    {
        TravaPostgres* trava = nullptr;
        {
            const std::lock_guard guarda(mutex_);
            if (const auto it = travas_.find(cnpj); it != travas_.end())
                trava = it->second;
        }
        if (trava)
            return trava->usar(uso);
        auto sessao = emprestar();
        return uso(sessao.get());
    }

    // An entry copied as it stands; one the files let repeat a blocking entry
    // (issued twice before the server) goes in marked as a repeat.
    static void inserir_copiada(PGconn* conexao, const std::string& cnpj, const Registro& registro)
    {
        const auto inserir = [&](const json& entrada) {
            const Colunas c = colunas_de(entrada);
            return PQntuples(executar(conexao, SQL_INSERIR,
                                      {cnpj, utils::texto_de(entrada, "id_entrada"), c.producao, c.assinatura,
                                       c.situacao, c.repetida, c.quando, c.texto})
                                 .get()) == 1;
        };
        if (inserir(registro))
            return;
        json repetida = registro;
        repetida["repetida"] = true;
        inserir(repetida);
    }

    static std::optional<Registro> cadastro_de(PGconn* conexao, std::string_view id, std::string_view trava)
    {
        const auto lido =
            executar(conexao, "SELECT cadastro FROM empresas WHERE id = $1" + std::string(trava), {std::string(id)});
        if (PQntuples(lido.get()) == 0)
            return std::nullopt;
        return cadastro_do_texto(id, PQgetvalue(lido.get(), 0, 0));
    }

    // Written by this program as JSON; someone may have edited it on the server since.
    static Registro cadastro_do_texto(std::string_view id, const char* texto)
    {
        auto cadastro = json::parse(texto, nullptr, false);
        if (cadastro.is_discarded() || !cadastro.is_object())
            throw ErroValidacao("O cadastro da empresa \"" + std::string(id) +
                                "\" no banco de dados do escritório está danificado e não pôde ser lido. Nada foi "
                                "alterado. Peça ao responsável pelo servidor que o restaure de um backup.");
        return cadastro;
    }

    static std::string id_novo(PGconn* conexao)
    {
        // Past every id the registry holds (a copy keeps a data folder's), and past every one handed out.
        const auto numero = executar(conexao,
                                     "SELECT setval('empresas_numero', GREATEST(nextval('empresas_numero'), "
                                     "(SELECT coalesce(max(substring(id FROM '^empresa_([0-9]{1,18})$')::bigint), 0) "
                                     "+ 1 FROM empresas)))",
                                     {});
        return "empresa_" + std::string(PQgetvalue(numero.get(), 0, 0));
    }

    static void regravar(PGconn* conexao, std::string_view id, const Registro& cadastro)
    {
        com_cnpj_unico(cadastro, [&] {
            const auto gravado = executar(conexao, "UPDATE empresas SET cnpj = $2, cadastro = $3 WHERE id = $1",
                                          {std::string(id), cnpj_do_cadastro(cadastro), texto_do_cadastro(cadastro)});
            if (std::string_view(PQcmdTuples(gravado.get())) == "0")
                throw ErroValidacao(sentenca_empresa_fora(id));
        });
    }

    // `gravar` run; a CNPJ another company holds is refused with the user's sentence.
    template <typename Gravar> static void com_cnpj_unico(const Registro& cadastro, Gravar&& gravar)
    {
        try {
            gravar();
        } catch (const detalhe::FalhaBanco& falha) {
            if (falha.estado() != detalhe::VIOLACAO_DE_UNICIDADE)
                throw;
            const std::string cnpj = cnpj_do_cadastro(cadastro);
            throw CnpjJaCadastrado("O CNPJ " + utils::formatar_documento(cnpj) +
                                   " já está cadastrado em outra empresa do banco de dados do escritório. Escolha "
                                   "essa empresa na lista 'Empresa emissora' em vez de cadastrá-la de novo.");
        }
    }

    // The company's CNPJ as its history is kept under it on the server: its
    // letters too, or two alphanumeric CNPJs would share one history.
    std::string cnpj_de(const utils::Empresa& empresa)
    {
        auto sessao = emprestar();
        const auto cadastro = cadastro_de(sessao.get(), empresa.id, "");
        return cadastro ? cnpj_do_cadastro(*cadastro) : std::string();
    }

    std::string cnpj_exigido(const utils::Empresa& empresa)
    {
        const std::string cnpj = cnpj_de(empresa);
        if (cnpj.empty())
            throw ErroValidacao("Informe o CNPJ da empresa e salve o cadastro antes de emitir: o banco de dados do "
                                "escritório separa as empresas pelo CNPJ.");
        return cnpj;
    }

    detalhe::Parametros parametros_;
    std::mutex mutex_;
    std::vector<Conexao> livres_;
    std::map<std::string, TravaPostgres*> travas_;
    std::mutex migracao_;
    bool esquema_pronto_ = false;
};

TravaPostgres::TravaPostgres(Postgres& dono, std::string cnpj, Conexao conexao)
    : dono_(dono), cnpj_(std::move(cnpj)), conexao_(std::move(conexao))
{
    dono_.registrar_trava(cnpj_, this);
}

TravaPostgres::~TravaPostgres()
{
    dono_.liberar_trava(cnpj_);
    // Closing the session releases the lock, also when the unlock cannot be sent.
}

std::mutex& mutex_dos_bancos()
{
    static std::mutex unico;
    return unico;
}

// One store (and its pool) per server for the life of the process.
std::map<std::string, std::shared_ptr<Postgres>>& bancos_abertos()
{
    static std::map<std::string, std::shared_ptr<Postgres>> abertos;
    return abertos;
}

std::shared_ptr<Postgres> banco_de(const detalhe::Parametros& parametros)
{
    const std::lock_guard guarda(mutex_dos_bancos());
    auto& aberto = bancos_abertos()[parametros.identidade];
    if (!aberto)
        aberto = std::make_shared<Postgres>(parametros);
    return aberto;
}

} // namespace

std::shared_ptr<Armazem> abrir_banco(std::string_view conninfo)
{
    return banco_de(detalhe::parametros_de_conninfo(conninfo));
}

std::shared_ptr<Armazem> banco_do_escritorio()
{
    const auto parametros = detalhe::parametros_atuais();
    if (!parametros)
        return nullptr;
    return banco_de(*parametros);
}

SituacaoBanco testar(const ConexaoBanco& conexao)
{
    return banco_de(detalhe::parametros_de(conexao))->situacao();
}

SituacaoBanco testar_conexao_atual()
{
    const auto parametros = detalhe::parametros_atuais();
    if (!parametros)
        throw ErroValidacao("Esta pasta de dados não está ligada a um banco de dados do escritório: os dados ficam "
                            "nos arquivos deste computador.");
    return banco_de(*parametros)->situacao();
}

} // namespace lumeva::armazem
