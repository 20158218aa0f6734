// Sending a batch's 300 notes by e-mail to the tests' local SMTP server
// (aiosmtpd, STARTTLS and AUTH) over one connection, without pacing:
// messages per second and the process's memory peak.

#include "email/email.hpp"
#include "support/ambiente.hpp"
#include "support/smtp_local.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <string>

namespace {

namespace motor = lumeva::nfse_motor;
namespace teste = lumeva::teste;
using json = nlohmann::ordered_json;

constexpr int MENSAGENS = 300;

long memoria_pico_kib()
{
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}

// The sample NFS-e under a key of its own: "NFS" and 50 characters.
std::string nfse_com_chave(const std::string& modelo, const std::string& chave)
{
    std::string xml = modelo;
    const auto inicio = xml.find("Id=\"NFS") + 7;
    xml.replace(inicio, 50, chave);
    return xml;
}

std::vector<lumeva::email::PedidoEnvio> notas_emitidas(const std::filesystem::path& pasta_notas)
{
    const auto empresa = teste::empresa_ativa();
    const std::string modelo =
        teste::ler_arquivo(teste::dados_de_teste() / "danfse" / "nfse-v1.01-homolog-signed-synthetic.xml");
    const std::string pdf(60 * 1024, '%'); // the size of a real DANFSe
    const auto pasta_mes = pasta_notas / "HOMOLOGACAO (teste)" / "2026-10";
    std::filesystem::create_directories(pasta_mes);
    std::vector<lumeva::email::PedidoEnvio> pedidos;
    for (int i = 0; i < MENSAGENS; ++i) {
        const std::string numero = std::to_string(i + 1);
        const std::string indice = std::to_string(1'000'000'000'000LL + i);
        const std::string chave = std::string("3303302121122233300018100000000000102") + indice;
        const std::string base = "NFSe " + numero + " - CLIENTE DA NOTA " + numero;
        teste::escrever_arquivo(pasta_mes / (base + ".xml"), nfse_com_chave(modelo, chave));
        teste::escrever_arquivo(pasta_mes / (base + ".pdf"), pdf);
        const json entrada{{"quando", "2026-10-05T10:00:00"}, {"producao", false},
                           {"assinatura", "H|33000167000101|" + numero + ".00|SERVICO|2026-10-01"},
                           {"documento", "33000167000101"}, {"nome", "CLIENTE DA NOTA " + numero},
                           {"valor", 100 + i}, {"situacao", "emitida"}, {"chave", chave}, {"numero", numero},
                           {"email", {{"situacao", "pendente"}, {"destinatarios", {"cliente" + numero + "@exemplo.com.br"}}}}};
        pedidos.push_back({motor::registrar_historico(empresa, entrada)});
    }
    return pedidos;
}

void BM_TrezentasMensagensNumaConexao(benchmark::State& state)
{
    if (!teste::ServidorSmtpLocal::disponivel()) {
        state.SkipWithError("sem python3-aiosmtpd");
        return;
    }
    const teste::AmbienteIsolado ambiente;
    teste::ServidorSmtpLocal servidor(ambiente.raiz() / "smtp");
    auto config = lumeva::config_empresa::carregar(teste::empresa_ativa());
    config["razao_social"] = "EMPRESA DE TESTE LTDA";
    config["pasta_saida"] = (ambiente.raiz() / "notas").string();
    lumeva::config_empresa::salvar(config, teste::empresa_ativa());
    const auto pedidos = notas_emitidas(ambiente.raiz() / "notas");

    lumeva::email::ConfiguracaoEmail c;
    c.servidor = "127.0.0.1";
    c.porta = servidor.porta();
    c.usuario = std::string(teste::USUARIO_SMTP);
    c.senha = std::string(teste::SENHA_SMTP);
    c.remetente = "notas@escritorio-teste.com.br";
    c.ca = servidor.ca();
    c.intervalo = std::chrono::milliseconds(0);
    lumeva::email::OpcoesEnvio opcoes;
    opcoes.configuracao = c;

    const long antes = memoria_pico_kib();
    std::size_t enviadas = 0;
    double segundos = 0;
    for (auto _ : state) {
        const auto inicio = std::chrono::steady_clock::now();
        for (const auto& r : lumeva::email::enviar(teste::empresa_ativa(), config, pedidos, opcoes))
            enviadas += r.situacao == lumeva::email::estado::ENVIADO;
        segundos += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    }
    if (enviadas != static_cast<std::size_t>(MENSAGENS) * state.iterations())
        state.SkipWithError("nem todas as mensagens foram aceitas");
    state.counters["mensagens_por_segundo"] = static_cast<double>(enviadas) / segundos;
    state.counters["memoria_pico_kib"] = static_cast<double>(memoria_pico_kib());
    state.counters["memoria_acrescida_kib"] = static_cast<double>(memoria_pico_kib() - antes);
}
BENCHMARK(BM_TrezentasMensagensNumaConexao)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
