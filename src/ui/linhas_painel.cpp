/*
 * Builds one panel row per registered company from its history summary, its sheet and its
 * certificate's validity. LeitorPainel::ler lists the records, reads the histories through a cache
 * kept in Caches, and reads the office's record and certificate stamp once per call. It then fills
 * each readable company's row in turn, and appends the unreadable records last as rows holding
 * only an id and an error. Certificate validity goes through ValidadesGuardadas, which keeps one
 * result per company id and reuses it while the record fields, the file stamps and the hour stay
 * the same. Sheets are read with lookups that never reach the network.
 */
#include "linhas_painel.hpp"

#include "batch/consulta_historico.hpp"
#include "batch/todas.hpp"
#include "foundation/config_empresa.hpp"
#include "foundation/erros.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/consultas.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <string_view>
#include <utility>

namespace lumeva::app {

namespace ce = config_empresa;

namespace {

// What tells one saved version of a file from another; none when it is absent.
struct Carimbo {
    // Size and write time together. A rewrite that keeps the size still differs by its time.
    std::uintmax_t tamanho = 0;
    std::filesystem::file_time_type gravado{};
    bool operator==(const Carimbo&) const = default;
};

std::optional<Carimbo> carimbo(const std::filesystem::path& arquivo)
{
    // The error_code overloads never throw. A missing or unreadable file gives nullopt, and two
    // nullopts compare equal, so a certificate that stays absent keeps the cached result valid.
    std::error_code erro;
    Carimbo lido;
    lido.tamanho = std::filesystem::file_size(arquivo, erro);
    // The time is only read when the size was read; either failure ends as nullopt.
    if (!erro)
        lido.gravado = std::filesystem::last_write_time(arquivo, erro);
    return erro ? std::nullopt : std::optional(lido);
}

// What of a record the certificate it uses hangs on: the password, the access
// by proxy. Read from the record itself, which may live on the office's server.
std::string marca_do_certificado(const ce::CadastroEmpresa& cadastro)
{
    // Joining the three fields with a newline makes a change in any one of them change the key.
    // The separator keeps ("ab", "c") apart from ("a", "bc").
    return utils::texto_de(cadastro, "senha_cert_protegida") + '\n' + utils::texto_de(cadastro, "acesso") + '\n' +
           utils::texto_de(cadastro, "tipo");
}

// A certificate's validity is read again when the company's record or
// certificate file changes, or the office's (whose certificate a company by
// proxy uses), and every hour, for the days left.
struct ChaveValidade {
    std::string cadastro, cadastro_escritorio;
    std::optional<Carimbo> certificado, certificado_escritorio;
    // Whole hours since the epoch. The key changes at each new hour, so the days left shown are at
    // most an hour late.
    long long hora = 0;
    bool operator==(const ChaveValidade&) const = default;
};

class ValidadesGuardadas {
public:
    // The key is built, and the certificate file checked, without holding the mutex; the lock only
    // guards the map. Two threads may read the same company at once, and the later store simply
    // replaces the earlier one.
    todas::ValidadeCertificado validade(const ce::CadastroEmpresa& cadastro, const utils::Empresa& empresa,
                                        const ChaveValidade& do_escritorio, std::chrono::sys_seconds agora)
    {
        ChaveValidade chave = do_escritorio;
        chave.cadastro = marca_do_certificado(cadastro);
        chave.certificado = carimbo(ce::caminho_certificado(empresa));
        chave.hora = std::chrono::floor<std::chrono::hours>(agora).time_since_epoch().count();
        {
            const std::lock_guard trava(mutex_);
            // A stored result is reused only when every part of the key matches: both records,
            // both file stamps and the hour.
            if (const auto achada = guardadas_.find(empresa.id); achada != guardadas_.end() && achada->second.first == chave)
                return achada->second.second;
        }
        // The slow read runs unlocked, so other companies' lookups are not held up by it.
        auto lida = todas::validade_do_certificado(cadastro, empresa, agora);
        const std::lock_guard trava(mutex_);
        guardadas_[empresa.id] = {chave, lida};
        return lida;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::pair<ChaveValidade, todas::ValidadeCertificado>> guardadas_;
};

} // namespace

// Lives behind a unique_ptr so the header needs none of these types. It lasts as long as the
// LeitorPainel, which is what lets later calls to ler reuse histories and validities.
struct LeitorPainel::Caches {
    consulta::LeitorHistoricos historicos;
    ValidadesGuardadas validades;
};

namespace {

// The panel never waits for the network: a taker's CNPJ comes from the shared
// cache, and one not there yet, like a postal code, counts as found. Only the
// panel's counts come from this reading; "Emitir todas as prontas" reads every
// sheet again with the real lookups before it asks.
planilha::Consultas consultas_sem_rede()
{
    // Built once and returned for any CNPJ not in the local cache, so reading a sheet never blocks
    // on a lookup.
    static const planilha::DadosReceita ainda_nao_consultado{.nome = {}, .situacao = {}, .cep = "00000000",
                                                             .logradouro = "-", .numero = {}, .complemento = {},
                                                             .bairro = {}, .cidade = {}, .uf = {}, .ibge = "0000000"};
    planilha::Consultas consultas;
    consultas.cnpj = [](const std::string& cnpj) {
        return planilha::cnpj_guardado(cnpj).value_or(ainda_nao_consultado);
    };
    // Postal codes are never looked up at all; every one gets this same fixed address.
    consultas.cep = [](const std::string&) {
        return planilha::EnderecoCep{.logradouro = "-", .bairro = {}, .cidade = {}, .uf = {}, .ibge = "0000000"};
    };
    return consultas;
}

EstadoPlanilha estado_de(const todas::PlanilhaEmpresa& folha)
{
    switch (folha.estado) {
    case todas::Estado::sem_planilha:
        return EstadoPlanilha::sem_planilha;
    case todas::Estado::ilegivel:
        return EstadoPlanilha::ilegivel;
    case todas::Estado::nada_a_emitir:
        return EstadoPlanilha::nada_a_emitir;
    case todas::Estado::prontas:
        break;
    }
    // Only prontas reaches here. A sheet with notes ready that was changed shows as mudou instead
    // of prontas.
    return folha.alterada ? EstadoPlanilha::mudou : EstadoPlanilha::prontas;
}

void ler_planilha(LinhaPainel& linha, const todas::PlanilhaEmpresa& folha)
{
    linha.planilha = estado_de(folha);
    linha.prontas = folha.quantas_prontas();
    linha.total_prontas = folha.total_prontas();
    linha.planilha_texto = todas::texto_estado(folha);
    linha.planilha_erro = folha.erro;
}

void ler_certificado(LinhaPainel& linha, const todas::ValidadeCertificado& validade)
{
    linha.certificado_texto = todas::texto_validade(validade);
    // dias_certificado is set only for a valid or expired certificate; in any other situation it
    // keeps its default. An expired one is clamped to at most -1, so dias 0 becomes -1 and reads
    // as negative, while -5 stays -5.
    if (validade.situacao == todas::SituacaoCertificado::valido ||
        validade.situacao == todas::SituacaoCertificado::vencido)
        linha.dias_certificado = validade.situacao == todas::SituacaoCertificado::vencido
                                     ? std::min<long long>(validade.dias, -1)
                                     : validade.dias;
}

// "2026-10" as (2026, 10); (0, 0) for anything else.
std::pair<int, int> ano_e_mes(std::string_view aaaa_mm)
{
    int ano = 0, mes = 0;
    // The input needs exactly seven characters with a dash at index 4. "2026-10" gives (2026, 10),
    // but "2026/10" and "2026-1" both give (0, 0).
    if (aaaa_mm.size() != 7 || aaaa_mm[4] != '-' ||
        std::from_chars(aaaa_mm.data(), aaaa_mm.data() + 4, ano).ec != std::errc() ||
        std::from_chars(aaaa_mm.data() + 5, aaaa_mm.data() + 7, mes).ec != std::errc())
        return {0, 0};
    return {ano, mes};
}

void ler_historico(LinhaPainel& linha, const consulta::HistoricoEmpresa& historico, const std::string& mes)
{
    // With a history error only erro_historico is set and the month's counts stay at their
    // defaults. The sheet and the certificate are still read by the caller.
    if (!historico.erro.empty()) {
        linha.erro_historico = historico.erro;
        return;
    }
    const auto resumo = consulta::resumir(historico, mes);
    linha.notas_mes = resumo.emitidas_no_mes;
    linha.total_mes = resumo.total_no_mes;
    linha.iss_proprio_mes = resumo.iss_proprio_no_mes;
    linha.iss_retido_mes = resumo.iss_retido_no_mes;
    linha.incertas = resumo.incertas;
    if (resumo.ultimo_lote)
        linha.ultimo_lote = LotePainel{resumo.ultimo_lote->quando, resumo.ultimo_lote->emitidas,
                                       resumo.ultimo_lote->rejeitadas};
    // The months are copied in the summary's order. A label that does not parse gives a month of
    // (0, 0) rather than being dropped.
    for (const auto& mes_lido : resumo.ultimos_12_meses) {
        const auto [ano, mes_do_ano] = ano_e_mes(mes_lido.mes);
        linha.meses.push_back({ano, mes_do_ano, mes_lido.receita, mes_lido.iss});
    }
}

// What one reading shares between its companies.
struct Leitura {
    std::string mes;
    planilha::Consultas consultas;
    std::chrono::sys_seconds agora;
    ChaveValidade escritorio; // the office's record and certificate as they are now
    // A reference to the cache owned by Caches, so every company in one reading shares it.
    ValidadesGuardadas& validades;
};

LinhaPainel linha_da_empresa(const ce::EntradaEmpresa& entrada, const consulta::HistoricoEmpresa& historico,
                             Leitura& leitura)
{
    LinhaPainel linha;
    linha.id = entrada.id;
    linha.nome = entrada.razao_social;
    linha.cnpj = entrada.cnpj;
    linha.producao = entrada.producao;
    // Both checks are exact string matches on the record.
    linha.escritorio = entrada.tipo == "escritorio";
    linha.procuracao = entrada.acesso == "procuracao";
    ler_historico(linha, historico, leitura.mes);
    // A std::exception from the sheet or the certificate becomes the row's erro. The history
    // fields filled above are kept.
    try {
        const auto empresa = utils::empresa_de(entrada.id);
        const auto folha = todas::ler_planilha_da_empresa(empresa, leitura.consultas);
        ler_planilha(linha, folha);
        // regime and the certificate are read only when the sheet's config is an object.
        if (folha.config.is_object()) {
            linha.regime = utils::texto_de(folha.config, "regime");
            ler_certificado(linha,
                            leitura.validades.validade(folha.config, empresa, leitura.escritorio, leitura.agora));
        }
    } catch (const std::exception& erro) {
        linha.erro = sentenca_falha(erro);
    }
    return linha;
}

} // namespace

LeitorPainel::LeitorPainel() : caches_(std::make_unique<Caches>()) {}
// Defaulted here, where Caches is a complete type, as unique_ptr's deleter requires.
LeitorPainel::~LeitorPainel() = default;

std::vector<LinhaPainel> LeitorPainel::ler(const std::string& mes)
{
    const auto cadastradas = ce::listar_empresas_e_ilegiveis();
    // historicos.empresas is indexed in parallel with legiveis below, so it must hold one entry
    // per readable company, in the same order.
    const auto historicos = caches_->historicos.ler(cadastradas.legiveis);
    // Time is floored to whole seconds. The office part of the key starts empty and stays so when
    // no record is of the office kind.
    Leitura leitura{mes, consultas_sem_rede(),
                    std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), {},
                    caches_->validades};
    // The first record of kind "escritorio" is used. Its record is loaded again through
    // ce::carregar rather than taken from the list entry.
    const auto escritorio = std::find_if(cadastradas.legiveis.begin(), cadastradas.legiveis.end(),
                                         [](const ce::EntradaEmpresa& e) { return e.tipo == "escritorio"; });
    if (escritorio != cadastradas.legiveis.end()) {
        const auto empresa = utils::empresa_de(escritorio->id);
        leitura.escritorio.cadastro_escritorio = marca_do_certificado(ce::carregar(empresa));
        leitura.escritorio.certificado_escritorio = carimbo(ce::caminho_certificado(empresa));
    }

    std::vector<LinhaPainel> linhas;
    linhas.reserve(cadastradas.legiveis.size() + cadastradas.ilegiveis.size());
    for (std::size_t i = 0; i < cadastradas.legiveis.size(); ++i)
        linhas.push_back(linha_da_empresa(cadastradas.legiveis[i], *historicos.empresas[i], leitura));
    for (const auto& ilegivel : cadastradas.ilegiveis) {
        LinhaPainel linha;
        linha.id = ilegivel.id;
        linha.erro = ilegivel.erro;
        linhas.push_back(std::move(linha));
    }
    return linhas;
}

std::string mes_corrente()
{
    // The first seven characters of the day's text, the year and the month.
    return utils::hoje_em_brasilia().substr(0, 7);
}

} // namespace lumeva::app
