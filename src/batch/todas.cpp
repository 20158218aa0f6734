/*
 * Reads each registered company's spreadsheet and sorts it into a state, issues the ready rows of
 * every company in turn, settles notes left uncertain, and reports how long each certificate stays
 * valid. ler_planilhas builds one PlanilhaEmpresa per company, and emitir_todas takes that list
 * and runs lote::emitir_lote for each company with ready rows. A stop request latches, so every
 * later company has its rows marked as skipped instead of sent. After a batch that ends without an
 * exception, the sheet's size and modification time are stored in the company register. The next
 * read compares against them to show "changed since the last batch".
 */
#include "batch/todas.hpp"

#include "engine/nfse_motor.hpp"
#include "foundation/erros.hpp"
#include "foundation/plataforma.hpp"
#include "spreadsheet/leitura.hpp"

#include <algorithm>
#include <system_error>

namespace lumeva::todas {

using json = nlohmann::ordered_json;

// ---- Each company's sheet ---------------------------------------------------

std::optional<ImpressaoPlanilha> impressao_da_planilha(const std::filesystem::path& caminho)
{
    // The fingerprint is size plus modification time. A missing path, a non-regular file or any
    // filesystem error gives nullopt rather than throwing.
    std::error_code erro;
    if (caminho.empty() || !std::filesystem::is_regular_file(caminho, erro))
        return std::nullopt;
    const auto tamanho = std::filesystem::file_size(caminho, erro);
    if (erro)
        return std::nullopt;
    const auto modificada = std::filesystem::last_write_time(caminho, erro);
    if (erro)
        return std::nullopt;
    // The raw tick count depends on the clock's epoch and is only compared for equality with the
    // stored value.
    return ImpressaoPlanilha{tamanho, static_cast<long long>(modificada.time_since_epoch().count())};
}

bool e_a_planilha_da_empresa(const std::filesystem::path& caminho, const CadastroEmpresa& config)
{
    // Without a files folder the company has no sheet to compare against.
    if (utils::texto_de(config, "pasta_arquivos").empty())
        return false;
    std::error_code erro;
    // Compares the resolved files, so different spellings of one path match. With the error_code
    // overload, a failure such as a missing file yields false.
    return std::filesystem::equivalent(caminho, lote::planilha_da_empresa(config), erro);
}

void registrar_lote_da_planilha(const utils::Empresa& empresa, const ImpressaoPlanilha& impressao)
{
    // "quando" is stored alongside the fingerprint but is not read by
    // alterada_desde_o_ultimo_lote.
    config_empresa::alterar_cadastro(empresa, json{{CHAVE_PLANILHA_DO_ULTIMO_LOTE,
                                                    {{"tamanho", impressao.tamanho},
                                                     {"modificada", impressao.modificada},
                                                     {"quando", utils::momento_iso(utils::agora_local())}}}});
}

bool alterada_desde_o_ultimo_lote(const CadastroEmpresa& config, const std::optional<ImpressaoPlanilha>& atual)
{
    const auto registro = config.find(CHAVE_PLANILHA_DO_ULTIMO_LOTE);
    // No current fingerprint or no stored record means "not changed", so a company's first batch
    // shows no mark.
    if (!atual || registro == config.end() || !registro->is_object())
        return false;
    const auto numero = [&](const char* chave) {
        const auto valor = registro->find(chave);
        // A missing or non-integer field becomes nullopt, which differs from any value, so a
        // malformed record reads as changed. Example: stored size 2048 against a current 2050
        // gives true.
        return valor != registro->end() && valor->is_number_integer() ? std::optional(valor->get<long long>())
                                                                       : std::nullopt;
    };
    return numero("tamanho") != static_cast<long long>(atual->tamanho) || numero("modificada") != atual->modificada;
}

std::string_view codigo(Estado estado)
{
    switch (estado) {
    case Estado::sem_planilha:
        return "sem_planilha";
    case Estado::ilegivel:
        return "ilegivel";
    case Estado::nada_a_emitir:
        return "nada_a_emitir";
    case Estado::prontas:
        break;
    }
    // prontas, and any value outside the listed enumerators, reaches this final return.
    return "prontas";
}

std::string PlanilhaEmpresa::razao_social() const
{
    // A config that is not an object, as when loading failed, gives an empty name rather than
    // throwing.
    return config.is_object() ? utils::texto_de(config, "razao_social") : std::string();
}

bool PlanilhaEmpresa::producao() const
{
    return config.is_object() && utils::verdadeiro(config, "producao");
}

std::vector<Nota> PlanilhaEmpresa::prontas() const
{
    std::vector<Nota> lista;
    // Notes and situations are paired by index, up to the shorter list. Only rows whose situation
    // is OK are returned.
    for (std::size_t i = 0; i < notas.size() && i < situacoes.size(); ++i)
        if (situacoes[i].situacao == lote::situacao::OK)
            lista.push_back(notas[i]);
    return lista;
}

int PlanilhaEmpresa::quantas_prontas() const
{
    // Counts situations alone, so it equals prontas().size() only while both vectors have the same
    // length, as ler_linhas leaves them.
    return static_cast<int>(std::count_if(situacoes.begin(), situacoes.end(), [](const lote::SituacaoInicial& s) {
        return s.situacao == lote::situacao::OK;
    }));
}

utils::Centavos PlanilhaEmpresa::total_prontas() const
{
    utils::Centavos total;
    for (const auto& nota : prontas()) {
        const auto valor = nota.find("valor");
        // A non-numeric valor, or one that does not convert to cents, adds nothing.
        if (valor != nota.end() && valor->is_number())
            total += utils::centavos_de_numero(valor->get<double>()).value_or(utils::Centavos{});
    }
    return total;
}

namespace {

// The rows read and situated against the company's history as it is now.
void ler_linhas(PlanilhaEmpresa& folha, const planilha::Consultas& consultas, bool permitir_repetidas)
{
    // Situations are computed against the notes already issued in the same environment before
    // lida.notas is moved into the folha. The order matters, because the move leaves lida.notas
    // unusable.
    auto lida = planilha::ler_planilha(folha.caminho, {}, planilha::emitente_de(folha.config), consultas);
    const bool producao = folha.producao();
    folha.situacoes = lote::situacoes_iniciais(
        lida.notas, producao, nfse_motor::ja_emitidas(folha.empresa, producao, lida.notas), permitir_repetidas);
    folha.notas = std::move(lida.notas);
    folha.desconsideradas = lida.desconsideradas;
    folha.estado = folha.quantas_prontas() > 0 ? Estado::prontas : Estado::nada_a_emitir;
}

} // namespace

PlanilhaEmpresa ler_planilha_da_empresa(const utils::Empresa& empresa, const planilha::Consultas& consultas,
                                        bool permitir_repetidas)
{
    // With no files folder, or no sheet file, the early returns leave estado at its default value.
    PlanilhaEmpresa folha{.empresa = empresa};
    try {
        folha.config = config_empresa::carregar(empresa);
        if (utils::texto_de(folha.config, "pasta_arquivos").empty())
            return folha;
        folha.caminho = lote::planilha_da_empresa(folha.config);
        folha.impressao = impressao_da_planilha(folha.caminho);
        if (!folha.impressao)
            return folha;
        folha.alterada = alterada_desde_o_ultimo_lote(folha.config, folha.impressao);
        ler_linhas(folha, consultas, permitir_repetidas);
    } catch (const planilha::PlanilhaSemNotas&) {
        folha.estado = Estado::nada_a_emitir;
    } catch (const std::exception& erro) {
        folha.estado = Estado::ilegivel;
        folha.erro = texto_falha(erro);
    }
    return folha;
}

std::vector<utils::Empresa> empresas_cadastradas()
{
    // Readable companies are listed first, then unreadable ones, so the latter still get an entry
    // and their failure shows up when read.
    const auto cadastradas = config_empresa::listar_empresas_e_ilegiveis();
    std::vector<utils::Empresa> empresas;
    for (const auto& entrada : cadastradas.legiveis)
        empresas.push_back(utils::empresa_de(entrada.id));
    for (const auto& ilegivel : cadastradas.ilegiveis)
        empresas.push_back(utils::empresa_de(ilegivel.id));
    return empresas;
}

std::vector<PlanilhaEmpresa> ler_planilhas(const std::vector<utils::Empresa>& empresas,
                                           const planilha::Consultas& consultas, bool permitir_repetidas)
{
    std::vector<PlanilhaEmpresa> planilhas;
    planilhas.reserve(empresas.size());
    // Companies are read one after another. A failure stays in that company's entry and never
    // stops the rest.
    for (const auto& empresa : empresas)
        planilhas.push_back(ler_planilha_da_empresa(empresa, consultas, permitir_repetidas));
    return planilhas;
}

std::string texto_estado(const PlanilhaEmpresa& planilha)
{
    // The "changed" prefix applies to every state except sem_planilha.
    std::string texto = planilha.alterada ? "Alterada desde o último lote — " : "";
    switch (planilha.estado) {
    case Estado::sem_planilha:
        return "Sem planilha";
    case Estado::ilegivel:
        return texto + planilha.erro;
    case Estado::nada_a_emitir:
        return texto + "Nada a emitir";
    case Estado::prontas:
        break;
    }
    const int quantas = planilha.quantas_prontas();
    return texto + std::to_string(quantas) + (quantas == 1 ? " pronta" : " prontas") + " para emitir — " +
           utils::formatar_moeda(planilha.total_prontas());
}

// ---- Issuing every ready sheet -----------------------------------------------

std::string texto_andamento(const Andamento& andamento)
{
    // Positions are shown 1-based, and the note position is clamped to the total, so a position at
    // the end still shows "n de n".
    return "empresa " + std::to_string(andamento.empresa + 1) + " de " + std::to_string(andamento.empresas) +
           " — nota " + std::to_string(std::min(andamento.nota + 1, andamento.notas)) + " de " +
           std::to_string(andamento.notas);
}

bool ResumoEmpresa::tudo_emitido() const
{
    // Any result whose files were not saved keeps the company from counting as fully issued.
    const bool arquivos_salvos =
        std::none_of(lote.resultados.begin(), lote.resultados.end(),
                     [](const lote::ResultadoNota& resultado) { return !resultado.arquivos_nao_salvos.empty(); });
    // Besides clean counts, it also needs no error, no stop and no warning from the batch.
    return contagem.tudo_emitido() && erro.empty() && lote.parada.empty() && lote.aviso.empty() && arquivos_salvos;
}

namespace {

void somar(lote::ContagemLote& total, const lote::ContagemLote& parcela)
{
    total.emitidas += parcela.emitidas;
    total.conferir += parcela.conferir;
    total.duplicadas += parcela.duplicadas;
    total.invalidas += parcela.invalidas;
    total.rejeitadas += parcela.rejeitadas;
    total.incertas += parcela.incertas;
    total.puladas += parcela.puladas;
    total.duplicadas_incertas += parcela.duplicadas_incertas;
}

ResumoEmpresa resumo_de(const PlanilhaEmpresa& planilha)
{
    // Only identity and state are copied; the batch and the counts start empty.
    return {.empresa = planilha.empresa,
            .razao_social = planilha.razao_social(),
            .cnpj = utils::texto_de(planilha.config, "cnpj"),
            .producao = planilha.producao(),
            .planilha = planilha.caminho,
            .estado = planilha.estado,
            .erro = planilha.erro};
}

// One company of the run: where it stands, and how its notes are told.
struct Vez {
    // Holds references to the sheet and options, so a Vez must not outlive them, which
    // emitir_todas ensures by keeping it inside one loop pass.
    const PlanilhaEmpresa& planilha;
    std::vector<Nota> prontas;
    // indice counts only companies with ready rows, matching the empresas total shown in progress.
    std::size_t indice;
    std::size_t empresas;
    const OpcoesTodas& opcoes;

    void avisar(std::size_t nota, const std::string& situacao, const std::string& texto) const
    {
        // Both forwarders do nothing when the caller set no callback.
        if (opcoes.avisar)
            opcoes.avisar({planilha.empresa.id, indice, empresas, nota, prontas.size(), planilha.razao_social(), situacao,
                           texto});
    }
    void concluir(const lote::ResultadoNota& resultado) const
    {
        if (opcoes.ao_concluir)
            opcoes.ao_concluir(planilha.empresa, resultado);
    }
};

// The company's batch, under its own issuing lock (taken by emitir_lote).
ResumoEmpresa emitir_empresa(const Vez& vez, const lote::DeveParar& parar)
{
    ResumoEmpresa resumo = resumo_de(vez.planilha);
    // Each result is stored as it completes, so when emitir_lote throws the finished notes still
    // appear in the summary.
    std::vector<lote::ResultadoNota> concluidos; // kept should the batch break off
    lote::OpcoesLote como;
    como.avisar = [&](std::size_t nota, const std::string& situacao, const std::string& texto) {
        vez.avisar(nota, situacao, texto);
    };
    como.ao_concluir = [&](std::size_t, const lote::ResultadoNota& resultado) {
        concluidos.push_back(resultado);
        vez.concluir(resultado);
    };
    como.deve_parar = parar;
    como.conexao = vez.opcoes.conexao;
    como.permitir_repetidas = vez.opcoes.permitir_repetidas;
    CadastroEmpresa config = vez.planilha.config;
    resumo.emitida = true;
    try {
        resumo.lote = lote::emitir_lote(vez.planilha.empresa, vez.prontas, config, como);
    } catch (const std::exception& erro) {
        resumo.erro = texto_falha(erro);
        resumo.lote.resultados = std::move(concluidos);
    }
    // Registration follows any batch that did not throw, including one stopped partway. A failed
    // batch leaves the old fingerprint, so the sheet still reads as changed.
    if (resumo.erro.empty() && vez.planilha.impressao) {
        try {
            registrar_lote_da_planilha(vez.planilha.empresa, *vez.planilha.impressao);
        } catch (const std::exception&) {
            // Only the "changed since the last batch" mark is lost; the notes are issued and recorded.
        }
    }
    return resumo;
}

// A company reached after the stop: nothing is sent, every ready row is "pulada".
ResumoEmpresa pular_empresa(const Vez& vez)
{
    // Skipped rows go through the same progress and completion callbacks as issued rows, so
    // callers see every ready row once.
    ResumoEmpresa resumo = resumo_de(vez.planilha);
    for (std::size_t i = 0; i < vez.prontas.size(); ++i) {
        lote::ResultadoNota resultado{vez.prontas[i], std::string(lote::situacao::PULADA),
                                      std::string(lote::TEXTO_CANCELADO), "", ""};
        vez.avisar(i, resultado.situacao, resultado.texto);
        vez.concluir(resultado);
        resumo.lote.resultados.push_back(std::move(resultado));
    }
    return resumo;
}

void contar(ResumoEmpresa& resumo, const PlanilhaEmpresa& planilha, std::size_t prontas)
{
    // Example: 5 ready rows and 2 results add 3 to puladas.
    resumo.contagem = lote::contar(planilha.situacoes, resumo.lote.resultados);
    // Ready rows the batch never reached (it could not run, or broke off) were not sent.
    if (resumo.lote.resultados.size() < prontas)
        resumo.contagem.puladas += static_cast<int>(prontas - resumo.lote.resultados.size());
}

} // namespace

ResultadoTodas emitir_todas(const std::vector<PlanilhaEmpresa>& planilhas, const OpcoesTodas& opcoes)
{
    // Only companies with ready rows are counted, and that count is the denominator in progress
    // text.
    const auto empresas = static_cast<std::size_t>(std::count_if(
        planilhas.begin(), planilhas.end(), [](const PlanilhaEmpresa& planilha) { return planilha.estado == Estado::prontas; }));
    ResultadoTodas resultado;
    // Once asked, the stop holds for the rest of the run.
    const lote::DeveParar parar = [&] {
        if (!resultado.parado && opcoes.deve_parar && opcoes.deve_parar())
            resultado.parado = true;
        return resultado.parado;
    };
    std::size_t indice = 0;
    for (const auto& planilha : planilhas) {
        if (opcoes.ao_comecar_empresa)
            opcoes.ao_comecar_empresa(planilha);
        // Companies without ready rows still get a summary and are counted from their initial
        // situations alone.
        ResumoEmpresa resumo = resumo_de(planilha);
        std::size_t prontas = 0;
        if (planilha.estado == Estado::prontas) {
            const Vez vez{planilha, planilha.prontas(), indice++, empresas, opcoes};
            prontas = vez.prontas.size();
            // The stop is checked before each company starts; a company reached after it is
            // skipped without sending.
            resumo = parar() ? pular_empresa(vez) : emitir_empresa(vez, parar);
        }
        contar(resumo, planilha, prontas);
        somar(resultado.total, resumo.contagem);
        if (opcoes.ao_terminar_empresa)
            opcoes.ao_terminar_empresa(resumo);
        resultado.empresas.push_back(std::move(resumo));
    }
    return resultado;
}

// ---- Settling the uncertain notes of every company ----------------------------

bool tem_algo_a_conferir(const utils::Empresa& empresa)
{
    const auto historico = nfse_motor::carregar_historico(empresa);
    return std::any_of(historico.begin(), historico.end(), [](const nfse_motor::RegistroHistorico& entrada) {
        // Entries that are not objects are ignored. An uncertain entry counts only when it has a
        // DPS id to query.
        if (!entrada.is_object())
            return false;
        const bool incerta = utils::texto_de(entrada, "situacao") == lote::situacao::INCERTA &&
                             !utils::texto_de(entrada, "id_dps").empty();
        return incerta || lote::cancelamento_incerto(entrada) || lote::arquivos_pendentes(entrada);
    });
}

std::vector<ConferenciaEmpresa> conferir_todas(
    const std::vector<utils::Empresa>& empresas, const lote::Conexao& conexao,
    const std::function<void(const ConferenciaEmpresa&, const std::string&)>& a_cada, const lote::DeveParar& deve_parar)
{
    std::vector<ConferenciaEmpresa> conferidas;
    for (const auto& empresa : empresas) {
        // The stop is honoured only between companies, never in the middle of one.
        if (deve_parar && deve_parar())
            break;
        ConferenciaEmpresa conferencia{.empresa = empresa, .razao_social = {}};
        try {
            const CadastroEmpresa config = config_empresa::carregar(empresa);
            conferencia.razao_social = utils::texto_de(config, "razao_social");
            // Companies with nothing to settle are left out of the result entirely, since continue
            // skips the push_back.
            if (!tem_algo_a_conferir(empresa))
                continue;
            // The callback receives conferencia by reference while its textos are still
            // unassigned. Only the name and the text passed along are meaningful then.
            conferencia.textos = lote::verificar_incertas(empresa, config, conexao, [&](const std::string& texto) {
                if (a_cada)
                    a_cada(conferencia, texto);
            });
        } catch (const std::exception& erro) {
            conferencia.erro = texto_falha(erro);
        }
        conferidas.push_back(std::move(conferencia));
    }
    return conferidas;
}

// ---- Certificate validity -------------------------------------------------------

std::string_view codigo(SituacaoCertificado situacao)
{
    switch (situacao) {
    case SituacaoCertificado::sem_certificado:
        return "sem_certificado";
    case SituacaoCertificado::ilegivel:
        return "ilegivel";
    case SituacaoCertificado::vencido:
        return "vencido";
    case SituacaoCertificado::valido:
        break;
    }
    // valido, and any value outside the listed enumerators, ends here.
    return "valido";
}

ValidadeCertificado validade_do_certificado(const CadastroEmpresa& config, const utils::Empresa& empresa,
                                            std::chrono::sys_seconds agora)
{
    ValidadeCertificado validade;
    try {
        const auto certificado = config_empresa::certificado_para(config, empresa);
        validade.via_escritorio = certificado.via_escritorio;
        validade.validade = certificado.info.validade;
        // Flooring gives whole days toward the past: 36 hours left is 1, and one hour past expiry
        // is -1.
        validade.dias = std::chrono::floor<std::chrono::days>(validade.validade - agora).count();
        validade.situacao =
            validade.validade < agora ? SituacaoCertificado::vencido : SituacaoCertificado::valido;
    } catch (const std::exception& erro) {
        // A company that could emit without a readable certificate has one with a problem.
        // Otherwise it simply has none.
        validade.situacao = config_empresa::pode_emitir_e_baixar(config, empresa) ? SituacaoCertificado::ilegivel
                                                                                 : SituacaoCertificado::sem_certificado;
        validade.erro = texto_falha(erro);
    }
    return validade;
}

std::string texto_validade(const ValidadeCertificado& validade)
{
    // The date is formatted even for states that do not print it.
    const std::string data = config_empresa::data_da_validade(validade.validade);
    const std::string de_quem = validade.via_escritorio ? " — certificado do escritório" : "";
    switch (validade.situacao) {
    case SituacaoCertificado::sem_certificado:
        return "sem certificado";
    case SituacaoCertificado::ilegivel:
        return "certificado com problema: " + validade.erro;
    case SituacaoCertificado::vencido:
        return "venceu em " + data + de_quem;
    case SituacaoCertificado::valido:
        break;
    }
    // Day counts 0 and 1 get their own wording; any other valid count is printed as a number of
    // days.
    if (validade.dias == 0)
        return "vence hoje (" + data + ")" + de_quem;
    if (validade.dias == 1)
        return "vence amanhã (" + data + ")" + de_quem;
    return "vence em " + std::to_string(validade.dias) + " dias (" + data + ")" + de_quem;
}

std::vector<CertificadoDaEmpresa> certificados_das_empresas(std::chrono::sys_seconds agora)
{
    std::vector<CertificadoDaEmpresa> certificados;
    // Only readable companies are listed. A failure for one is recorded on its entry and the loop
    // goes on.
    for (const auto& entrada : config_empresa::listar_empresas_e_ilegiveis().legiveis) {
        CertificadoDaEmpresa certificado{entrada.id, entrada.razao_social, entrada.cnpj, {}};
        try {
            const auto empresa = utils::empresa_de(entrada.id);
            certificado.validade = validade_do_certificado(config_empresa::carregar(empresa), empresa, agora);
        } catch (const std::exception& erro) {
            certificado.validade.situacao = SituacaoCertificado::ilegivel;
            certificado.validade.erro = texto_falha(erro);
        }
        certificados.push_back(std::move(certificado));
    }
    return certificados;
}

std::vector<CertificadoDaEmpresa> certificados_em_alerta(const std::vector<CertificadoDaEmpresa>& certificados)
{
    std::vector<CertificadoDaEmpresa> em_alerta;
    for (const auto& certificado : certificados) {
        const auto& validade = certificado.validade;
        // Only expired certificates, or valid ones with fewer than DIAS_ALERTA_CERTIFICADO days
        // left, are kept. Missing or unreadable ones are not included, and the office certificate
        // is left out as well.
        const bool perto = validade.situacao == SituacaoCertificado::vencido ||
                           (validade.situacao == SituacaoCertificado::valido && validade.dias < DIAS_ALERTA_CERTIFICADO);
        if (perto && !validade.via_escritorio)
            em_alerta.push_back(certificado);
    }
    // Earliest expiry comes first. The stable sort keeps listing order among equal dates.
    std::stable_sort(em_alerta.begin(), em_alerta.end(), [](const auto& um, const auto& outro) {
        return um.validade.validade < outro.validade.validade;
    });
    return em_alerta;
}

std::string aviso_de_certificados(const std::vector<CertificadoDaEmpresa>& em_alerta)
{
    // An empty string lets the caller skip the warning altogether.
    if (em_alerta.empty())
        return {};
    std::string texto = "Certificados digitais vencidos ou perto de vencer:\n";
    for (const auto& certificado : em_alerta) {
        // The company id stands in when no legal name is registered.
        const std::string nome = certificado.razao_social.empty() ? certificado.id : certificado.razao_social;
        const std::string documento =
            certificado.cnpj.empty() ? std::string() : " (" + utils::formatar_documento(certificado.cnpj) + ")";
        texto += "\n• " + nome + documento + ": " + texto_validade(certificado.validade);
    }
    return texto + "\n\nSem certificado válido a empresa não emite nem baixa notas. Instale o certificado renovado em "
                   "'Minha empresa'.";
}

} // namespace lumeva::todas
