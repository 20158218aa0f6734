// One office, several desks: each desk a lumeva-cli process with a data folder
// of its own, all of them on one server, and the national API's stand-in
// counting what reaches it. Two desks issuing the same sheet at once; the
// server stopped, or refusing to write, while a note is in flight; copies into
// the server at once; an open program across a server restart.

#include "servidor.hpp"

#include "batch/comum_lote.hpp"
#include "store/armazem.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace lumeva::teste {
namespace {

using namespace std::chrono_literals;

constexpr const char* CNPJ_EMPRESA = "11222333000181";

// Every file named `nome` under `pasta`.
std::vector<std::filesystem::path> arquivos_chamados(const std::filesystem::path& pasta, const std::string& nome)
{
    std::vector<std::filesystem::path> achados;
    for (const auto& item : std::filesystem::recursive_directory_iterator(pasta))
        if (item.path().filename() == nome)
            achados.push_back(item.path());
    return achados;
}

// The test cluster stopped for one scope, as a server that crashed, and
// started again at its end. Only inside pg_virtualenv, which names the cluster.
class ServidorParado {
public:
    static bool disponivel() { return std::getenv("PGVERSION") && std::getenv("PG_CLUSTER_CONF_ROOT"); }
    ServidorParado() { EXPECT_EQ(std::system(comando("stop -m immediate").c_str()), 0); }
    ~ServidorParado() { EXPECT_EQ(std::system(comando("start").c_str()), 0); }
    ServidorParado(const ServidorParado&) = delete;
    ServidorParado& operator=(const ServidorParado&) = delete;

private:
    static std::string comando(const std::string& acao)
    {
        return "pg_ctlcluster " + std::string(std::getenv("PGVERSION")) + " regress " + acao + " > /dev/null 2>&1";
    }
};

// Skips (or, under CI, fails) a test that stops the server, outside pg_virtualenv.
#define EXIGIR_SERVIDOR_QUE_PARA()                                                                                     \
    do {                                                                                                               \
        if (!ServidorParado::disponivel()) {                                                                           \
            if (em_ci())                                                                                               \
                FAIL() << "O teste precisa parar o servidor de teste: rode-o dentro de pg_virtualenv.";               \
            GTEST_SKIP() << "PULADO: fora de pg_virtualenv não há como parar o servidor de teste.";                  \
        }                                                                                                              \
    } while (false)

// Waits (a few seconds at most) until `pronto` answers yes.
template <typename Condicao> bool esperar_ate(Condicao&& pronto)
{
    const auto limite = std::chrono::steady_clock::now() + 30s;
    while (!pronto()) {
        if (std::chrono::steady_clock::now() > limite)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The test company (record and certificate) in data folder 1, both desks
// connected to a fresh database, folder 1 copied into it, and folder 2 given
// the same company folder, as the office's IT person sets a second desk up.
class Escritorio : public EmpresaNoFalso {
protected:
    void SetUp() override
    {
        EXIGIR_SERVIDOR();
        EmpresaNoFalso::SetUp();
        servicos_.emplace("LUMEVA_SERVICOS", escrever_servicos_cli(ambiente.raiz(), sefin).string());
        banco_.emplace();
        std::filesystem::create_directories(mesa2() / "empresas");
        for (const auto& mesa : {mesa1(), mesa2()}) {
            const auto ligada = na_mesa(mesa, {"banco", "conectar", banco_->uri(),
                                               "--senha-na-entrada"},
                                        std::getenv("PGPASSWORD") ? std::getenv("PGPASSWORD") : "");
            ASSERT_EQ(ligada.status, 0) << ligada.saida << ligada.erros;
        }
        const auto copia = na_mesa(mesa1(), {"banco", "migrar"});
        ASSERT_EQ(copia.status, 0) << copia.saida << copia.erros;
        const auto empresa = lumeva::teste::empresa_ativa();
        std::filesystem::copy(empresa.pasta, mesa2() / "empresas" / empresa.pasta.filename(),
                              std::filesystem::copy_options::recursive);
    }

    std::filesystem::path mesa1() const { return ambiente.dados(); }
    std::filesystem::path mesa2() const { return ambiente.raiz() / "dados_mesa2"; }

    // lumeva-cli at the desk whose data folder is `dados`.
    static SaidaSeparada rodar_na_mesa(const std::filesystem::path& dados, const std::vector<std::string>& argumentos,
                                       const std::string& entrada = "")
    {
        std::vector<std::string> linha{"PRAVELIN_DADOS=" + dados.string(), programa_do_build("lumeva-cli").string()};
        linha.insert(linha.end(), argumentos.begin(), argumentos.end());
        return executar_separado("/usr/bin/env", linha, entrada);
    }

    // The same, for a command that prints one JSON line per item.
    static Execucao na_mesa(const std::filesystem::path& dados, const std::vector<std::string>& argumentos,
                            const std::string& entrada = "")
    {
        const auto rodada = rodar_na_mesa(dados, argumentos, entrada);
        return detalhe::com_linhas_json({rodada.status, {}, rodada.saida, rodada.erros});
    }

    static Execucao emitir_na_mesa(const std::filesystem::path& dados, const std::filesystem::path& planilha)
    {
        return na_mesa(dados, {"emitir", "--empresa", CNPJ_EMPRESA, "--planilha", planilha.string()});
    }

    // The history as the desk lists it.
    static json historico_na_mesa(const std::filesystem::path& dados)
    {
        const auto listado = rodar_na_mesa(dados, {"historico", "--empresa", CNPJ_EMPRESA, "--formato", "json"});
        EXPECT_EQ(listado.status, 0) << listado.erros;
        return json::parse(listado.saida, nullptr, false);
    }

    // The DPS documents the stand-in received, by DPS Id.
    std::map<std::string, int> dps_recebidas() const
    {
        std::map<std::string, int> vezes;
        for (const auto& id : sefin.ids_dps_recebidos())
            ++vezes[id];
        return vezes;
    }

    std::optional<VariavelTemporaria> servicos_;
    std::optional<BancoTemporario> banco_;
};

TEST_F(Escritorio, DuasMesasEmitemAMesmaPlanilhaAoMesmoTempoCadaNotaUmaVez)
{
    constexpr int LINHAS = 5;
    const auto planilha = ambiente.raiz() / "planilha.xlsx";
    escrever_planilha(planilha, LINHAS);
    // Each send takes a while, so the two batches overlap.
    RespostaFalsa lenta;
    lenta.atraso = 100ms;
    lenta.comportamento_padrao = true;
    for (int i = 0; i < 2 * LINHAS; ++i)
        sefin.roteirizar("POST", "/SefinNacional/nfse", lenta);

    auto primeira = std::async(std::launch::async, [&] { return emitir_na_mesa(mesa1(), planilha); });
    auto segunda = std::async(std::launch::async, [&] { return emitir_na_mesa(mesa2(), planilha); });
    const Execucao execucoes[] = {primeira.get(), segunda.get()};

    // One desk issued every row; the other waited for its lock and found them
    // issued (all done), or gave up waiting with the wait sentence.
    int emitidas = 0;
    for (const auto& execucao : execucoes) {
        SCOPED_TRACE(execucao.saida + execucao.erros);
        if (execucao.status == 1) {
            EXPECT_NE(execucao.erros.find("Já há uma emissão de notas"), std::string::npos);
            continue;
        }
        EXPECT_EQ(execucao.status, 0);
        ASSERT_FALSE(execucao.linhas.empty());
        const json& final = execucao.linhas.back();
        EXPECT_EQ(final["emitidas"].get<int>() + final["duplicadas"].get<int>(), LINHAS);
        emitidas += final["emitidas"].get<int>();
    }
    EXPECT_EQ(emitidas, LINHAS);

    const auto recebidas = dps_recebidas();
    EXPECT_EQ(recebidas.size(), static_cast<std::size_t>(LINHAS));
    for (const auto& [id_dps, vezes] : recebidas)
        EXPECT_EQ(vezes, 1) << id_dps;
    std::set<std::string> descricoes;
    for (const auto& nfse : sefin.emitidas())
        descricoes.insert(nfse.dps_xml.substr(nfse.dps_xml.find("<xDescServ>")));
    EXPECT_EQ(descricoes.size(), static_cast<std::size_t>(LINHAS));

    const json lista1 = historico_na_mesa(mesa1());
    ASSERT_FALSE(lista1.is_discarded());
    EXPECT_EQ(lista1, historico_na_mesa(mesa2()));
    EXPECT_NE(lista1.dump().find("\"emitida\""), std::string::npos) << lista1.dump(1);
    EXPECT_EQ(banco_->consultar("SELECT count(*) FROM historico WHERE situacao = 'emitida'"), std::to_string(LINHAS));
    for (const auto& mesa : {mesa1(), mesa2()})
        EXPECT_TRUE(arquivos_chamados(mesa, std::string(motor::ARQUIVO_HISTORICO)).empty()) << mesa;
}

TEST_F(Escritorio, ServidorCaiComNotaNoArOLoteParaEConferirAssentaDepois)
{
    EXIGIR_SERVIDOR_QUE_PARA();
    const auto planilha = ambiente.raiz() / "planilha.xlsx";
    escrever_planilha(planilha, 3);
    RespostaFalsa segurada;
    segurada.segurar = true;
    segurada.comportamento_padrao = true; // issued once let go, whoever still listens
    sefin.roteirizar("POST", "/SefinNacional/nfse", segurada);

    auto lote = std::async(std::launch::async, [&] { return emitir_na_mesa(mesa1(), planilha); });
    ASSERT_TRUE(esperar_ate([&] { return sefin.seguradas() == 1; }));
    {
        const ServidorParado parado;
        sefin.soltar();
        const auto parada = lote.get();
        SCOPED_TRACE(parada.saida + parada.erros);
        EXPECT_EQ(parada.status, 1);
        EXPECT_NE(parada.erros.find("banco de dados do escritório"), std::string::npos);
        EXPECT_NE(parada.erros.find("O lote parou na nota da linha 2 (FULANO DE TAL), que pode ter sido emitida"),
                  std::string::npos);
        EXPECT_EQ(parada.erros.find("Erro inesperado"), std::string::npos);
        EXPECT_EQ(sefin.emitidas().size(), 1u);
        // Without the server nothing settles, and nothing is sent.
        const auto sem_servidor = na_mesa(mesa1(), {"conferir", "--empresa", CNPJ_EMPRESA});
        EXPECT_EQ(sem_servidor.status, 1) << sem_servidor.saida;
        EXPECT_NE(sem_servidor.erros.find("Não foi possível conectar ao banco de dados do escritório"),
                  std::string::npos)
            << sem_servidor.erros;
    }
    EXPECT_EQ(dps_recebidas().size(), 1u);

    const auto conferida = na_mesa(mesa1(), {"conferir", "--empresa", CNPJ_EMPRESA});
    EXPECT_EQ(conferida.status, 0) << conferida.erros;
    const NfseFalsa emitida = sefin.emitidas().at(0);
    EXPECT_NE(conferida.saida.find("FOI emitida — NFS-e nº " + emitida.numero), std::string::npos) << conferida.saida;
    EXPECT_EQ(banco_->consultar("SELECT string_agg(situacao || ' ' || (registro::json->>'chave'), ',') FROM historico"),
              "emitida " + emitida.chave);

    // The rest of the sheet: the row issued before the fall is not sent again.
    const auto resto = emitir_na_mesa(mesa1(), planilha);
    ASSERT_FALSE(resto.linhas.empty()) << resto.erros;
    EXPECT_EQ(resto.status, 0) << resto.saida << resto.erros;
    EXPECT_EQ(resto.linhas.back()["emitidas"], 2);
    EXPECT_EQ(resto.linhas.back()["duplicadas"], 1);
    const auto recebidas = dps_recebidas();
    EXPECT_EQ(recebidas.size(), 3u);
    for (const auto& [id_dps, vezes] : recebidas)
        EXPECT_EQ(vezes, 1) << id_dps;
    EXPECT_EQ(banco_->consultar("SELECT count(*) FROM historico WHERE situacao = 'emitida'"), "3");
}

// The server refuses to write about a note whose DPS may have reached the
// national system (its disk full, say): the batch and the verification stop
// with the server's sentence instead of taking it for the national system's
// refusal, and the note stays uncertain, so no new number is spent on it.
TEST_F(Escritorio, RecusaDoServidorNaoPassaPorRecusaDaNota)
{
    const auto planilha = ambiente.raiz() / "planilha.xlsx";
    escrever_planilha(planilha, 1);
    RespostaFalsa sem_resposta;
    sem_resposta.segurar = true;
    sem_resposta.derrubar = true;
    sefin.roteirizar("POST", "/SefinNacional/nfse", sem_resposta);
    auto primeira = std::async(std::launch::async, [&] { return emitir_na_mesa(mesa1(), planilha); });
    ASSERT_TRUE(esperar_ate([&] { return sefin.seguradas() == 1; }));
    sefin.roteirizar("GET", "/SefinNacional/dps/", {500, "{}"}); // the lookup after the drop fails too
    sefin.soltar();
    const auto incerta = primeira.get();
    ASSERT_FALSE(incerta.linhas.empty()) << incerta.erros;
    ASSERT_EQ(incerta.linhas.front()["situacao"], "incerta") << incerta.saida;

    // From now on the server refuses the program's writes that keep an entry uncertain.
    banco_->consultar(R"sql(
CREATE FUNCTION recusar_incerta() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF current_setting('application_name') = 'Lumeva' AND NEW.situacao = 'incerta' THEN
        RAISE EXCEPTION 'could not extend file: No space left on device';
    END IF;
    RETURN NEW;
END $$;
CREATE TRIGGER recusar_incerta BEFORE UPDATE ON historico FOR EACH ROW EXECUTE FUNCTION recusar_incerta();
)sql");
    const auto situacao_no_servidor = [&] { return banco_->consultar("SELECT string_agg(situacao, ',') FROM historico"); };

    const auto lote = emitir_na_mesa(mesa1(), planilha);
    EXPECT_EQ(lote.status, 1) << lote.saida;
    EXPECT_NE(lote.erros.find("O banco de dados do escritório recusou a operação"), std::string::npos) << lote.erros;
    EXPECT_NE(lote.erros.find("O lote parou na nota da linha 2"), std::string::npos) << lote.erros;
    EXPECT_EQ(situacao_no_servidor(), "incerta");

    // Past the settle period, the verification would resend the same DPS: it stops as well.
    banco_->consultar("UPDATE historico SET registro = jsonb_set(registro::jsonb, '{ultimo_envio}', "
                      "'\"2026-01-01T00:00:00\"')::text");
    const auto conferida = na_mesa(mesa1(), {"conferir", "--empresa", CNPJ_EMPRESA});
    EXPECT_EQ(conferida.status, 1) << conferida.saida;
    EXPECT_NE(conferida.erros.find("O banco de dados do escritório recusou a operação"), std::string::npos)
        << conferida.erros;
    EXPECT_EQ(situacao_no_servidor(), "incerta");
    EXPECT_EQ(dps_recebidas().size(), 1u);
}

// The same for a cancellation the national system registered while the server
// refuses to record it: uncertain, and settled once the server takes it.
TEST_F(Escritorio, CancelamentoRegistradoQueOServidorRecusaFicaIncerto)
{
    const auto planilha = ambiente.raiz() / "planilha.xlsx";
    escrever_planilha(planilha, 1);
    ASSERT_EQ(emitir_na_mesa(mesa1(), planilha).status, 0);
    const std::string chave = sefin.emitidas().at(0).chave;
    banco_->consultar(R"sql(
CREATE FUNCTION recusar_cancelada() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.situacao = 'cancelada' THEN
        RAISE EXCEPTION 'could not extend file: No space left on device';
    END IF;
    RETURN NEW;
END $$;
CREATE TRIGGER recusar_cancelada BEFORE UPDATE ON historico FOR EACH ROW EXECUTE FUNCTION recusar_cancelada();
)sql");
    const std::vector<std::string> cancelar{"cancelar", chave, "--motivo", "1", "--texto",
                                            "Servico nao prestado por desistencia do tomador", "--empresa",
                                            CNPJ_EMPRESA};
    const auto recusado = na_mesa(mesa1(), cancelar);
    EXPECT_EQ(recusado.status, 1) << recusado.saida;
    EXPECT_NE(recusado.erros.find("O banco de dados do escritório recusou a operação"), std::string::npos)
        << recusado.erros;
    EXPECT_EQ(sefin.eventos().size(), 1u);
    EXPECT_EQ(banco_->consultar("SELECT registro::json->'cancelamento'->>'situacao' FROM historico"), "incerta");

    banco_->consultar("DROP TRIGGER recusar_cancelada ON historico");
    const auto conferida = na_mesa(mesa1(), {"conferir", "--empresa", CNPJ_EMPRESA});
    EXPECT_EQ(conferida.status, 0) << conferida.erros;
    EXPECT_EQ(banco_->consultar("SELECT situacao FROM historico"), "cancelada");
    EXPECT_EQ(sefin.eventos().size(), 1u);
}

// The window left open while the server restarts: once it is back, the next
// operations work, instead of failing on the connections the restart closed.
TEST(EscritorioProgramaAberto, ServidorReiniciadoNaoDeixaConexoesMortas)
{
    EXIGIR_SERVIDOR();
    EXIGIR_SERVIDOR_QUE_PARA();
    AmbienteIsolado ambiente;
    BancoTemporario banco;
    const auto armazem = armazem::abrir_banco(banco.conninfo());
    const auto empresa = utils::empresa_de(config_empresa::criar_empresa({{"cnpj", CNPJ_EMPRESA}}));
    armazem->criar_empresa({{"cnpj", CNPJ_EMPRESA}}, empresa.id); // the server's registry names its CNPJ
    std::vector<std::future<std::size_t>> leituras; // a few jobs at once leave a few connections idle
    for (int i = 0; i < 4; ++i)
        leituras.push_back(std::async(std::launch::async, [&] { return armazem->carregar_historico(empresa).size(); }));
    for (auto& leitura : leituras)
        EXPECT_EQ(leitura.get(), 0u);
    {
        const ServidorParado reinicio;
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_NO_THROW(armazem->registrar_historico(
            empresa, {{"quando", "2026-10-01T10:00:00"}, {"producao", false}, {"assinatura", "H|" + std::to_string(i)},
                      {"situacao", "emitida"}, {"id_entrada", "e" + std::to_string(i)}}))
            << i;
}

// Desks that kept their histories in files (a shared folder's copies) copy them
// into the server at the same moment: every entry once, every copy done.
TEST_F(Escritorio, TresCopiasParaOServidorAoMesmoTempoCadaEntradaUmaVez)
{
    const auto empresa = lumeva::teste::empresa_ativa();
    const auto nos_arquivos = [&](const std::filesystem::path& dados, const std::string& assinatura) {
        const VariavelTemporaria mesa("PRAVELIN_DADOS", dados.string());
        motor::armazem_da_pasta()->registrar_historico(
            utils::empresa_de(empresa.id),
            {{"quando", "2026-10-01T10:00:00"}, {"producao", false}, {"assinatura", assinatura},
             {"situacao", "emitida"}, {"id_entrada", "entrada-" + assinatura}});
    };
    constexpr int COMUNS = 20;
    for (int i = 1; i <= COMUNS; ++i)
        nos_arquivos(mesa1(), "H|" + std::to_string(i));
    std::filesystem::copy_file(empresa.pasta / motor::ARQUIVO_HISTORICO,
                               mesa2() / "empresas" / empresa.id / motor::ARQUIVO_HISTORICO);
    nos_arquivos(mesa2(), "H|so-na-mesa-2"); // desk 2 issued one more

    std::vector<std::future<Execucao>> copias;
    for (const auto& mesa : {mesa1(), mesa1(), mesa2()})
        copias.push_back(std::async(std::launch::async, [mesa] { return na_mesa(mesa, {"banco", "migrar"}); }));
    int copiadas = 0;
    for (auto& copia : copias) {
        const auto execucao = copia.get();
        EXPECT_EQ(execucao.status, 0) << execucao.saida << execucao.erros;
        for (const auto& linha : execucao.linhas)
            if (linha.value("cnpj", "") == CNPJ_EMPRESA)
                copiadas += linha["copiadas"].get<int>();
    }
    EXPECT_EQ(copiadas, COMUNS + 1);
    EXPECT_EQ(banco_->consultar("SELECT count(*) FROM historico"), std::to_string(COMUNS + 1));
    EXPECT_EQ(banco_->consultar("SELECT count(DISTINCT id_entrada) FROM historico"), std::to_string(COMUNS + 1));
}

} // namespace
} // namespace lumeva::teste
