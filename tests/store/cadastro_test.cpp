// The company registry and records: the same contract over the data folder and
// the office's server, then what the server adds (several desks, one CNPJ per
// company, the copy of a data folder's companies).

#include "servidor.hpp"

#include "batch/consulta_historico.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/config_empresa.hpp"
#include "store/armazem.hpp"
#include "support/ambiente.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace lumeva::teste {
namespace {

using json = nlohmann::ordered_json;
namespace ce = config_empresa;
namespace motor = nfse_motor;

constexpr const char* CNPJ_A = "11222333000181";
constexpr const char* CNPJ_B = "11444777000161";

// Returns the top-level keys in stored order; ordered_json keeps insertion order, so comparing
// these vectors checks key order as well as the key set.
std::vector<std::string> chaves_de(const json& registro)
{
    std::vector<std::string> chaves;
    for (const auto& [chave, valor] : registro.items())
        chaves.push_back(chave);
    return chaves;
}

// Keeps the listing's order, so the comparisons below also check the order in which companies are
// listed.
std::vector<std::string> ids_de(const std::vector<ce::EntradaEmpresa>& entradas)
{
    std::vector<std::string> ids;
    for (const auto& entrada : entradas)
        ids.push_back(entrada.id);
    return ids;
}

// Another desk of the office: a data folder of its own, for one scope.
class OutraPasta {
public:
    // Members are built in declaration order, so pasta_ exists before dados_ reads its path; the
    // variable then points this scope's reads and writes at a fresh data folder.
    OutraPasta() : dados_("PRAVELIN_DADOS", utils::texto_utf8(pasta_.caminho())) {}

private:
    PastaTemporaria pasta_;
    VariavelTemporaria dados_;
};

// The parameter names the store, so every test of this suite runs once over the data folder
// ("pasta") and once over the server ("postgres").
class Registro : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        // Only the server case needs a connection; for "pasta" ligado_ stays empty and the calls
        // go to the isolated data folder.
        if (GetParam() == "postgres") {
            EXIGIR_SERVIDOR();
            ligado_.emplace();
        }
    }

    // ligado_ is declared after ambiente_, so it is destroyed first and any connection ends before
    // the isolated environment does.
    AmbienteIsolado ambiente_;
    std::optional<BancoLigado> ligado_;
};

TEST_P(Registro, CadastroSobreOPadraoGuardaOrdemChavesDesconhecidasEOQueOutrosMudaram)
{
    const auto empresa =
        utils::empresa_de(ce::criar_empresa({{"cnpj", CNPJ_A}, {"razao_social", "ALFA LTDA"}, {"marca_propria", 7}}));
    // Expected order: every default key in the defaults' own order, then the unknown key at the
    // end.
    auto chaves_esperadas = chaves_de(ce::padrao());
    chaves_esperadas.push_back("marca_propria");
    EXPECT_EQ(chaves_de(ce::carregar(empresa)), chaves_esperadas);

    // A window holds its copy while a batch and lumeva-cli change other fields.
    const auto da_janela = ce::carregar(empresa);
    // This write stands for another writer; the window's copy still holds the older value of
    // ultimo_ndps.
    ce::alterar_cadastro(empresa, {{"ultimo_ndps", 41}});
    auto mudado = da_janela;
    mudado["razao_social"] = "ALFA SERVIÇOS LTDA";
    mudado["servicos_favoritos"] = json::array({{{"descricao", "Consultoria"}, {"codigo", "17.01"}}});
    mudado.erase("tipo");
    // campos_alterados sends only what the window changed, so its stale ultimo_ndps does not
    // overwrite the 41 saved meanwhile.
    const auto salvo = ce::alterar_cadastro(empresa, ce::campos_alterados(da_janela, mudado));

    EXPECT_EQ(salvo["ultimo_ndps"], 41);
    const auto lido = ce::carregar(empresa);
    EXPECT_EQ(lido["ultimo_ndps"], 41);
    EXPECT_EQ(lido["razao_social"], "ALFA SERVIÇOS LTDA");
    EXPECT_EQ(lido["servicos_favoritos"][0]["codigo"], "17.01");
    EXPECT_EQ(lido["tipo"], "empresa"); // a removed key falls back to its default
    EXPECT_EQ(chaves_de(lido), chaves_esperadas);

    // Writers at once each keep their own field.
    std::vector<std::future<void>> escritores;
    // Six concurrent writers with six distinct keys; launch::async forces real threads, and i is
    // captured by value because the loop variable keeps changing.
    for (int i = 0; i < 6; ++i)
        escritores.push_back(std::async(std::launch::async, [&, i] {
            ce::alterar_cadastro(empresa, {{"campo_" + std::to_string(i), i}});
        }));
    // get() waits for each writer and rethrows anything it threw.
    for (auto& escritor : escritores)
        escritor.get();
    const auto final = ce::carregar(empresa);
    // The -1 fallback makes a lost write fail the check instead of passing silently.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(final.value("campo_" + std::to_string(i), -1), i);
}

TEST_P(Registro, CriaListaEscolheEExclui)
{
    const auto alfa = ce::criar_empresa({{"cnpj", CNPJ_A}, {"razao_social", "Alfa"}});
    const auto escritorio = ce::criar_empresa({{"cnpj", CNPJ_B}, {"razao_social", "Contábil Beta"}, {"tipo", "escritorio"}});
    // A company made with no fields, the blank one checked by em_branco below.
    const auto branca = ce::criar_empresa();
    EXPECT_NE(alfa, escritorio);
    EXPECT_NE(escritorio, branca);

    // The listing follows creation order.
    EXPECT_EQ(ids_de(ce::listar_empresas()), (std::vector<std::string>{alfa, escritorio, branca}));
    ASSERT_TRUE(ce::escritorio());
    EXPECT_EQ(ce::escritorio()->id, escritorio);
    // The formatted CNPJ matches the stored digits, and the name below matches despite the spaces
    // around it.
    EXPECT_EQ(ce::escolher_empresa("11.222.333/0001-81", "").empresa.id, alfa);
    EXPECT_EQ(ce::escolher_empresa(" Contábil Beta ", "").empresa.id, escritorio);
    // With an empty query the second argument picks the company, and the warning starts by naming
    // it.
    EXPECT_EQ(ce::escolher_empresa("", alfa).aviso.find("Empresa usada: Alfa"), 0u);
    EXPECT_THROW(ce::escolher_empresa("Ninguém", ""), ErroValidacao);
    EXPECT_TRUE(ce::em_branco(utils::empresa_de(branca)));
    // Only another company holding the CNPJ counts, so asking on behalf of alfa itself gives
    // false.
    ASSERT_TRUE(ce::outra_com_cnpj(CNPJ_A, branca));
    EXPECT_FALSE(ce::outra_com_cnpj(CNPJ_A, alfa));

    ce::ativar(alfa);
    ce::excluir_empresa(alfa);
    EXPECT_EQ(ids_de(ce::listar_empresas()), (std::vector<std::string>{escritorio, branca}));
    EXPECT_EQ(utils::id_empresa_ativa(), escritorio); // the first of the listing
    // A deleted id no longer resolves to a registered company.
    EXPECT_THROW(ce::empresa_cadastrada(alfa), ErroValidacao);
}

// The name generator suffixes each test with "pasta" or "postgres".
INSTANTIATE_TEST_SUITE_P(Armazens, Registro, ::testing::Values("pasta", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& caso) { return caso.param; });

// ---- the office's server ----------------------------------------------------------

class RegistroNoBanco : public ::testing::Test {
protected:
    void SetUp() override
    {
        EXIGIR_SERVIDOR();
        ligado_.emplace();
    }

    // Valid only after SetUp has emplaced ligado_.
    const BancoTemporario& banco() const { return ligado_->banco(); }

    AmbienteIsolado ambiente_;
    std::optional<BancoLigado> ligado_;
};

TEST_F(RegistroNoBanco, DuasMesasVeemAsMesmasEmpresasMasNaoASenhaDoCertificado)
{
    const auto id = ce::criar_empresa({{"cnpj", CNPJ_A}, {"razao_social", "Alfa"}});
    const auto empresa = utils::empresa_de(id);
    const std::string protegida = ce::proteger_senha("senha do pfx");
    ce::alterar_cadastro(empresa, {{"senha_cert_protegida", protegida},
                                   {"servicos_favoritos", json::array({{{"descricao", "Auditoria"}}})}});
    EXPECT_EQ(ce::carregar(empresa)["senha_cert_protegida"], protegida);
    EXPECT_EQ(ce::carregar(empresa)["servicos_favoritos"][0]["descricao"], "Auditoria");
    // No row on the server contains the text "protegida", so the protected password stays out of
    // the server's record.
    EXPECT_EQ(banco().consultar("SELECT count(*) FROM empresas WHERE cadastro LIKE '%protegida%'"), "0");

    {
        // A second data folder on the same server stands for another desk for the rest of this
        // block.
        const OutraPasta outra_mesa;
        ASSERT_EQ(ids_de(ce::listar_empresas()), std::vector<std::string>{id});
        const auto la = utils::empresa_de(id); // its local folder made when first used
        EXPECT_EQ(ce::carregar(la)["servicos_favoritos"][0]["descricao"], "Auditoria");
        // The other desk reads an empty password, since that field is kept per desk and not on the
        // server.
        EXPECT_EQ(ce::carregar(la)["senha_cert_protegida"], "");
        ce::alterar_cadastro(la, {{"servicos_favoritos", json::array({{{"descricao", "Perícia"}}})}});
        // A company created from the other desk still gets an id distinct from this desk's.
        const auto nova = ce::criar_empresa({{"cnpj", CNPJ_B}});
        EXPECT_NE(nova, id);
    }
    EXPECT_EQ(ce::carregar(empresa)["servicos_favoritos"][0]["descricao"], "Perícia");
    EXPECT_EQ(ce::carregar(empresa)["senha_cert_protegida"], protegida);
    // The company created from the other desk shows up here too, making two.
    EXPECT_EQ(ce::listar_empresas().size(), 2u);

    // A whole record saved splits the same way.
    auto inteiro = ce::carregar(empresa);
    inteiro["razao_social"] = "Alfa Nova";
    // Saving a whole record splits off the password the same way a partial change does.
    ce::salvar(inteiro, empresa);
    EXPECT_EQ(ce::carregar(empresa), inteiro);
    EXPECT_EQ(banco().consultar("SELECT count(*) FROM empresas WHERE cadastro LIKE '%protegida%'"), "0");
    // The data folder's own record file is not written while connected.
    EXPECT_FALSE(std::filesystem::exists(empresa.pasta / ce::ARQUIVO_CONFIG));
}

TEST_F(RegistroNoBanco, UmCnpjPorEmpresaNoEscritorio)
{
    const auto alfa = ce::criar_empresa({{"cnpj", CNPJ_A}});
    const auto outra = ce::criar_empresa({{"cnpj", CNPJ_B}});
    ce::criar_empresa();
    ce::criar_empresa(); // blank companies share the empty CNPJ

    // Returns the duplicate-CNPJ message, or "aceito" when nothing is thrown; other exceptions
    // propagate and fail the test.
    const auto sentenca = [](auto&& tentar) {
        try {
            tentar();
        } catch (const armazem::CnpjJaCadastrado& erro) {
            return std::string(erro.what());
        }
        return std::string("aceito");
    };
    const std::string esperada = "O CNPJ 11.222.333/0001-81 já está cadastrado em outra empresa do banco de dados "
                                 "do escritório.";
    // The formatted CNPJ collides with the stored digits of alfa.
    EXPECT_EQ(sentenca([] { ce::criar_empresa({{"cnpj", "11.222.333/0001-81"}}); }).find(esperada), 0u);
    EXPECT_EQ(sentenca([&] { ce::alterar_cadastro(utils::empresa_de(outra), {{"cnpj", CNPJ_A}}); }).find(esperada),
              0u);
    // The rejected change leaves the stored CNPJ as it was.
    EXPECT_EQ(ce::carregar(utils::empresa_de(outra))["cnpj"], CNPJ_B);
    // Saving alfa while its own CNPJ is stored does not count as a duplicate.
    EXPECT_EQ(sentenca([&] { ce::alterar_cadastro(utils::empresa_de(alfa), {{"razao_social", "Alfa"}}); }), "aceito");
    // Four: alfa, outra and the two blanks; the rejected creation added nothing.
    EXPECT_EQ(ce::listar_empresas().size(), 4u);
}

TEST_F(RegistroNoBanco, CnpjsAlfanumericosTemHistoricosSeparados)
{
    // The same digits, other letters.
    const auto alfa = utils::empresa_de(ce::criar_empresa({{"cnpj", "12.ABC.345/01DE-35"}}));
    // The two CNPJs differ only in one letter, so the history key must keep the letters.
    const auto outra = utils::empresa_de(ce::criar_empresa({{"cnpj", "12ABD34501DE35"}}));
    motor::registrar_historico(alfa, {{"quando", "2026-10-01T10:00:00"}, {"producao", false},
                                      {"assinatura", "H|1"}, {"situacao", "emitida"}});
    EXPECT_EQ(motor::carregar_historico(alfa).size(), 1u);
    EXPECT_TRUE(motor::carregar_historico(outra).empty());
}

TEST_F(RegistroNoBanco, ListagemDosHistoricosVeOQueOutraMesaGravouDepois)
{
    // The window keeps one reader for its whole life; on the server no file tells it that a history changed.
    const auto id = ce::criar_empresa({{"cnpj", CNPJ_A}, {"razao_social", "Alfa"}});
    consulta::LeitorHistoricos leitor;
    const auto empresas = ce::listar_empresas();
    // The first read of the only company's history is empty.
    EXPECT_TRUE(leitor.ler(empresas).empresas.at(0)->entradas.empty());
    {
        const OutraPasta outra_mesa;
        motor::registrar_historico(utils::empresa_de(id), {{"quando", "2026-10-01T10:00:00"}, {"producao", false},
                                                           {"assinatura", "H|1"}, {"situacao", "emitida"}});
    }
    // The same reader, read again, shows the entry another desk wrote, so it does not keep serving
    // its earlier result.
    EXPECT_EQ(leitor.ler(empresas).empresas.at(0)->entradas.size(), 1u);
}

TEST_F(RegistroNoBanco, ExclusaoEOQueOutraMesaFezNoServidor)
{
    const auto empresa = utils::empresa_de(ce::criar_empresa({{"cnpj", CNPJ_A}}));
    const auto excluida = ce::criar_empresa({{"cnpj", CNPJ_B}});
    {
        // A batch of the company runs on another desk.
        const auto outra_mesa = armazem::abrir_banco(banco().conninfo("outra_mesa"));
        const auto emissao = outra_mesa->travar_emissao(utils::empresa_de(excluida));
        try {
            // Deleting while the lock is held must fail with the exact EXCLUSAO_DURANTE_EMISSAO
            // message; reaching the next line is a failure.
            ce::excluir_empresa(excluida);
            ADD_FAILURE() << "excluída durante a emissão";
        } catch (const ErroValidacao& erro) {
            EXPECT_EQ(erro.what(), std::string(ce::EXCLUSAO_DURANTE_EMISSAO));
        }
    }
    // Once the block ends, deletion goes through.
    ce::excluir_empresa(excluida);
    // Another desk may still hold the deleted company's folder and certificate.
    EXPECT_NE(ce::criar_empresa(), excluida);

    // Deleting the row directly stands for another desk removing the company.
    banco().consultar("DELETE FROM empresas WHERE id = '" + empresa.id + "'"); // by another desk
    // Writes to the deleted company fail both for server fields and for the password kept on this
    // desk.
    EXPECT_THROW(ce::alterar_cadastro(empresa, {{"razao_social", "Alfa"}}), ErroValidacao);
    EXPECT_THROW(ce::alterar_cadastro(empresa, {{"senha_cert_protegida", "x"}}), ErroValidacao);
    // The failed write of the password leaves no file of this desk behind.
    EXPECT_FALSE(std::filesystem::exists(empresa.pasta / ce::ARQUIVO_DESTE_COMPUTADOR));
    // The only row left is the blank company created just above; empresa and excluida are both
    // gone.
    EXPECT_EQ(banco().consultar("SELECT count(*) FROM empresas"), "1");

    // A record someone damaged on the server is set apart, not hiding the others.
    banco().consultar("UPDATE empresas SET cadastro = '{quebrado'");
    // Unreadable records are listed apart with their error instead of making the whole listing
    // fail.
    const auto cadastradas = ce::listar_empresas_e_ilegiveis();
    EXPECT_TRUE(cadastradas.legiveis.empty());
    ASSERT_EQ(cadastradas.ilegiveis.size(), 1u);
    EXPECT_NE(cadastradas.ilegiveis[0].erro.find("está danificado"), std::string::npos);
}

TEST_F(RegistroNoBanco, ServidorDaVersaoUmGanhaOCadastroEGuardaOHistorico)
{
    const auto empresa = utils::empresa_de(ce::criar_empresa({{"cnpj", CNPJ_A}}));
    motor::registrar_historico(empresa, {{"quando", "2026-10-01T10:00:00"}, {"producao", false},
                                         {"assinatura", "H|1"}, {"situacao", "emitida"}});
    // The server as the first version of the schema left it.
    banco().consultar("DROP TABLE empresas; DROP SEQUENCE empresas_numero; UPDATE lumeva_esquema SET versao = 1");

    const auto programa_novo = armazem::abrir_banco(banco().conninfo("programa_novo"));
    // The second argument asks for the company's existing id, which the server grants.
    const auto id = programa_novo->criar_empresa({{"cnpj", CNPJ_A}}, empresa.id);
    EXPECT_EQ(id, empresa.id);
    EXPECT_EQ(programa_novo->carregar_historico(empresa).size(), 1u);
    // After opening and creating through the new connection, the schema row carries the current
    // version.
    EXPECT_EQ(banco().consultar("SELECT versao FROM lumeva_esquema"), std::to_string(armazem::VERSAO_ESQUEMA));
}

TEST(RegistroForaDoAr, ListarDizQueOServidorNaoResponde)
{
    AmbienteIsolado ambiente;
    const VariavelTemporaria banco(std::string(armazem::VARIAVEL_BANCO),
                                   "host=127.0.0.1 port=1 dbname=lumeva sslmode=disable connect_timeout=2");
    try {
        ce::listar_empresas();
        ADD_FAILURE() << "listou sem servidor";
    } catch (const armazem::BancoIndisponivel& erro) {
        // The message begins with host, port and database name.
        EXPECT_EQ(std::string(erro.what()).find("Não foi possível conectar ao banco de dados do escritório (127.0.0.1:1/lumeva"),
                  0u)
            << erro.what();
    }
    // Reading a record fails the same way, rather than falling back to the data folder.
    EXPECT_THROW(ce::carregar(utils::empresa_de("empresa_1")), armazem::BancoIndisponivel);
    EXPECT_NO_THROW(ce::preparar()); // the window still opens, and says so at its first read
    // Nothing was written to the local folder as a substitute for the server.
    EXPECT_FALSE(std::filesystem::exists(ambiente.dados() / "empresas" / "empresa_1" / ce::ARQUIVO_CONFIG));

    // Nor does a damaged connection file stop the start, nor is it read as "no server".
    const VariavelTemporaria sem_variavel(std::string(armazem::VARIAVEL_BANCO), "");
    utils::gravar_atomico(armazem::arquivo_banco(), "{quebrado");
    EXPECT_NO_THROW(ce::preparar());
    // The damaged file surfaces as a validation error at the first listing.
    EXPECT_THROW(ce::listar_empresas(), ErroValidacao);
}

// ---- banco migrar: the data folder's companies into the server --------------------------

std::string ler(const std::filesystem::path& caminho)
{
    // Binary read of the whole file; a missing file yields an empty string.
    std::ifstream arquivo(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(arquivo), {}};
}

TEST_F(RegistroNoBanco, CopiaAsEmpresasDaPastaUmaVez)
{
    // Another desk registered the company of CNPJ B first, as empresa_1.
    std::string b_no_banco;
    {
        const OutraPasta outra_mesa;
        b_no_banco = ce::criar_empresa({{"cnpj", CNPJ_B}, {"razao_social", "BETA DO BANCO"}});
    }
    // The server's first company gets empresa_1.
    ASSERT_EQ(b_no_banco, "empresa_1");

    // This folder numbered its own the other way round, before it was connected.
    std::string a_local;
    std::string b_local;
    {
        // With the variable empty, the companies below go to the data folder only.
        const VariavelTemporaria sem_banco(std::string(armazem::VARIAVEL_BANCO), "");
        a_local = ce::criar_empresa({{"cnpj", CNPJ_A}, {"razao_social", "ALFA"}, {"ultimo_ndps", 30},
                                     {"senha_cert_protegida", ce::proteger_senha("pfx de alfa")}});
        b_local = ce::criar_empresa({{"cnpj", CNPJ_B}, {"razao_social", "BETA LOCAL"}});
        ce::criar_empresa(); // blank: nothing to copy
        const auto a = utils::empresa_de(a_local);
        std::ofstream(ce::caminho_certificado(a), std::ios::binary) << "pfx-de-alfa";
        motor::registrar_historico(a, {{"quando", "2026-10-01T10:00:00"}, {"producao", false},
                                       {"assinatura", "H|1"}, {"situacao", "emitida"}});
    }
    // Local numbering starts anew, so A's local id is the same as B's id on the server.
    ASSERT_EQ(a_local, "empresa_1");
    ASSERT_EQ(b_local, "empresa_2");

    // One summary per non-blank company: A and B, two in all.
    const auto resumos = motor::copiar_para_o_banco();
    ASSERT_EQ(resumos.size(), 2u);
    // The summaries' order is not fixed, so each is picked by CNPJ.
    const bool a_primeiro = resumos[0].cnpj == CNPJ_A;
    const auto& a = resumos[a_primeiro ? 0 : 1];
    const auto& b = resumos[a_primeiro ? 1 : 0];
    EXPECT_EQ(a.erro, "");
    EXPECT_EQ(b.erro, "");
    EXPECT_EQ(a.cadastro, "copiado");
    // B is matched by CNPJ to the server's empresa_1, and its local record is not copied over it.
    EXPECT_EQ(b.cadastro, "ja_no_banco");
    EXPECT_EQ(b.id_no_banco, b_no_banco);
    // A cannot keep empresa_1, so it is stored under another id.
    EXPECT_NE(a.id_no_banco, a_local); // its id is another company's on the server
    // One history entry copied; the counter travels with the record.
    EXPECT_EQ(a.copiadas, 1u);
    EXPECT_EQ(a.ultimo_ndps, 30);

    const auto alfa = utils::empresa_de(a.id_no_banco);
    EXPECT_EQ(ce::carregar(alfa)["razao_social"], "ALFA");
    // The password round-trips on this desk though the server never stores it.
    EXPECT_EQ(ce::recuperar_senha(ce::carregar(alfa)["senha_cert_protegida"].get<std::string>()), "pfx de alfa");
    // The certificate file follows the company to its new id.
    EXPECT_EQ(ler(ce::caminho_certificado(alfa)), "pfx-de-alfa");
    EXPECT_EQ(motor::carregar_historico(alfa).size(), 1u);
    // The server's record of B keeps its own name, not the folder's "BETA LOCAL".
    EXPECT_EQ(ce::carregar(utils::empresa_de(b_no_banco))["razao_social"], "BETA DO BANCO");
    EXPECT_EQ(ce::listar_empresas().size(), 2u);
    // After the copy, no row on the server holds the password.
    EXPECT_EQ(banco().consultar("SELECT count(*) FROM empresas WHERE cadastro LIKE '%protegida%'"), "0");

    // Again: nothing more, nothing moved.
    const auto de_novo = motor::copiar_para_o_banco();
    ASSERT_EQ(de_novo.size(), 2u);
    for (const auto& resumo : de_novo) {
        EXPECT_EQ(resumo.erro, "");
        EXPECT_EQ(resumo.cadastro, "ja_no_banco");
        // Each local id now equals its server id, so nothing is renumbered again.
        EXPECT_EQ(resumo.id, resumo.id_no_banco);
        EXPECT_EQ(resumo.copiadas, 0u);
    }
    EXPECT_EQ(ce::listar_empresas().size(), 2u);
    // The certificate is still in place after the second run.
    EXPECT_EQ(ler(ce::caminho_certificado(alfa)), "pfx-de-alfa");
}

} // namespace
} // namespace lumeva::teste
