// The listing of many companies' histories: reading (kept while files stay
// as they were), the filter, the totals and the per-company summaries.

#include "batch/consulta_historico.hpp"

#include "batch/lote.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/utils.hpp"
#include "store/armazem.hpp"

#include <algorithm>
#include <limits>
#include <future>
#include <thread>

namespace lumeva::consulta {

namespace {

using json = nlohmann::ordered_json;
using utils::texto_de;
using utils::verdadeiro;

// True for empty text; every byte of a multibyte UTF-8 sequence is 0x80 or above, so any accented
// letter sends the text down the slower path in dobrar.
bool so_ascii(std::string_view texto)
{
    return std::all_of(texto.begin(), texto.end(), [](unsigned char c) { return c < 0x80; });
}

// Upper case without accents; plain ASCII (most names) skips ICU.
std::string dobrar(std::string_view texto)
{
    if (!so_ascii(texto))
        return utils::remover_acentos(texto);
    std::string dobrado(texto);
    // Only a–z change, byte by byte; digits, punctuation and separators stay as they are, so
    // "ab-1" gives "AB-1".
    for (char& c : dobrado)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return dobrado;
}

// A missing key, a value that is neither number nor text, or a value that fails to convert all
// give zero Centavos, so totals never see a gap.
Centavos centavos_do_campo(const json& registro, std::string_view chave)
{
    const auto it = registro.find(chave);
    if (it == registro.end())
        return {};
    if (it->is_number())
        return utils::centavos_de_numero(it->get<double>()).value_or(Centavos{});
    if (it->is_string())
        return utils::centavos_de_texto(it->get_ref<const std::string&>()).value_or(Centavos{});
    return {};
}

// Entries written before the listing kept description and competence still
// carry both in their duplicate key: P|documento|valor|DESCRIÇÃO|AAAA-MM-DD.
struct PartesDaAssinatura {
    std::string descricao;
    std::string competencia;
};
// Skips the first three '|'-separated fields, then takes everything up to the last '|' as the
// description, so a description that itself contains '|' stays whole. For "P|123|10.00|SERVIÇO
// A|2024-03-01" this gives "SERVIÇO A" and "2024-03-01". With three bars or fewer, the last bar
// lies before the description's start and both parts come back empty.
PartesDaAssinatura partes_da_assinatura(std::string_view assinatura)
{
    std::size_t inicio = 0;
    for (int campo = 0; campo < 3; ++campo) {
        const auto barra = assinatura.find('|', inicio);
        if (barra == std::string_view::npos)
            return {};
        inicio = barra + 1;
    }
    const auto ultima = assinatura.rfind('|');
    if (ultima == std::string_view::npos || ultima < inicio)
        return {};
    const std::string_view data = assinatura.substr(ultima + 1);
    // The description is kept even when the tail is not a date; only the competence is dropped
    // then.
    return {std::string(assinatura.substr(inicio, ultima - inicio)),
            detail::parece_data(data) ? std::string(data) : std::string()};
}

// The motive's text of a cancellation code ("1" gives "Erro na emissão").
std::string texto_do_motivo(const std::string& codigo)
{
    // Linear search over the known motives; an unknown code is returned as given, so the user
    // still sees something.
    for (const auto& motivo : lote::MOTIVOS_CANCELAMENTO)
        if (motivo.codigo == codigo)
            return std::string(motivo.texto);
    return codigo;
}

// What the user should know beside the note's key.
std::string texto_do_detalhe(const json& registro)
{
    const std::string chave = texto_de(registro, "chave");
    const std::string detalhe = texto_de(registro, "detalhe");
    const std::string situacao = texto_de(registro, "situacao");
    // Checked first, so an uncertain or to-be-checked note shows its raw detail even when its
    // situation reads cancelled.
    if (lote::cancelamento_incerto(registro) || verdadeiro(registro, "conferir"))
        return detalhe;
    if (situacao == lote::situacao::CANCELADA) {
        const auto cancelamento = registro.find("cancelamento");
        // A cancelled note without a cancellation object, or with one of another type, still gets
        // the bare word.
        if (cancelamento == registro.end() || !cancelamento->is_object())
            return "cancelada";
        return "cancelada (" + texto_do_motivo(texto_de(*cancelamento, "motivo")) +
               "): " + texto_de(*cancelamento, "texto");
    }
    if (situacao == lote::situacao::SUBSTITUIDA)
        return "substituída pela nota de chave " + texto_de(registro, "substituida_por");
    // Needs both keys: a replacing note that has no key of its own falls through to the last case.
    if (const std::string substituida = texto_de(registro, "substitui"); !substituida.empty() && !chave.empty())
        return "substitui a nota de chave " + substituida;
    // A note with a key and none of the cases above needs no detail; one without a key (never
    // issued) shows the stored detail.
    return chave.empty() ? detalhe : std::string();
}

constexpr char SEPARADOR_BUSCA = '\x1f'; // no query matches across two fields

// The folded name comes first, then the description, document, number and key, each preceded by
// the separator; nome_dobrado relies on the name leading.
std::string texto_de_busca(const Entrada& entrada)
{
    std::string busca = dobrar(entrada.nome);
    for (const std::string* campo : {&entrada.descricao, &entrada.documento, &entrada.numero, &entrada.chave}) {
        busca += SEPARADOR_BUSCA;
        busca += dobrar(*campo);
    }
    return busca;
}

// ---- Moments and months, as text --------------------------------------------

bool digitos(std::string_view texto)
{
    // False for empty text, so callers also reject an empty field.
    return !texto.empty() && std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Does no checking: callers must first confirm digits, through digitos or parece_data.
int numero(std::string_view texto)
{
    int n = 0;
    for (const char c : texto)
        n = n * 10 + (c - '0');
    return n;
}

// Keeps the last two digits of a non-negative number: 7 gives "07" and 123 gives "23".
std::string dois(int n)
{
    return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

std::string texto_do_mes(int ano, int mes)
{
    // The year is not padded, so only years of four digits give the YYYY-MM form used elsewhere.
    return std::to_string(ano) + "-" + dois(mes);
}

// The month `meses` months before YYYY-MM.
std::string mes_antes(std::string_view mes, int meses)
{
    // Counts months from year zero, then subtracts. For "2024-02" and 3: 2024*12 + 2 - 1 - 3 =
    // 24286, and 24286/12 = 2023 with remainder 10, giving "2023-11". The text must already be
    // YYYY-MM.
    int indice = numero(mes.substr(0, 4)) * 12 + numero(mes.substr(5, 2)) - 1 - meses;
    return texto_do_mes(indice / 12, indice % 12 + 1);
}

bool bissexto(int ano)
{
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    return (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
}

int dias_no_mes(int ano, int mes)
{
    static constexpr std::array<int, 12> DIAS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // mes must be 1 to 12, or the index leaves the table.
    return mes == 2 && bissexto(ano) ? 29 : DIAS[static_cast<std::size_t>(mes - 1)];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long dias_desde_1970(int ano, int mes, int dia)
{
    // Years start in March, so February's leap day falls at a year's end. Eras of 400 years hold
    // 146097 days. Tracing 1970-01-01: ano becomes 1969, era 4, year of era 369, day of year 306,
    // day of era 135080, and 4*146097 + 135080 - 719468 = 0.
    ano -= mes <= 2 ? 1 : 0;
    const long long era = (ano >= 0 ? ano : ano - 399) / 400;
    const long long ano_da_era = ano - era * 400;
    // Days since 1 March: March gives (0+2)/5 = 0 and January gives (1530+2)/5 = 306.
    const long long dia_do_ano = (153 * (mes + (mes > 2 ? -3 : 9)) + 2) / 5 + dia - 1;
    const long long dia_da_era = ano_da_era * 365 + ano_da_era / 4 - ano_da_era / 100 + dia_do_ano;
    return era * 146097 + dia_da_era - 719468;
}

// Seconds of a stored moment YYYY-MM-DDTHH:MM:SS; no value for other text.
std::optional<long long> segundos(std::string_view quando)
{
    // Checks only the shape; hour and minute ranges are not checked. Anything after the nineteenth
    // character is ignored, so a suffix on the moment is not applied.
    if (quando.size() < 19 || !detail::parece_data(quando.substr(0, 10)) || quando[13] != ':' || quando[16] != ':' ||
        !digitos(quando.substr(11, 2)) || !digitos(quando.substr(14, 2)) || !digitos(quando.substr(17, 2)))
        return std::nullopt;
    const long long dias =
        dias_desde_1970(numero(quando.substr(0, 4)), numero(quando.substr(5, 2)), numero(quando.substr(8, 2)));
    return dias * 86400 + numero(quando.substr(11, 2)) * 3600 + numero(quando.substr(14, 2)) * 60 +
           numero(quando.substr(17, 2));
}

// ---- Reading -----------------------------------------------------------------

struct Estado {
    // Size and last write time are both left at their defaults whenever either cannot be read.
    std::uintmax_t tamanho = 0;
    std::filesystem::file_time_type gravado{};
};

Estado estado_do_arquivo(const std::filesystem::path& arquivo)
{
    std::error_code erro;
    Estado estado;
    estado.tamanho = std::filesystem::file_size(arquivo, erro);
    if (erro)
        return {};
    estado.gravado = std::filesystem::last_write_time(arquivo, erro);
    return erro ? Estado{} : estado;
}

HistoricoLido ler_historico(const config_empresa::EntradaEmpresa& empresa)
{
    // A read that throws still yields a history: its entries are emptied and the message goes in
    // erro, which listar reports and LeitorHistoricos::ler never reuses.
    auto historico = std::make_shared<HistoricoEmpresa>();
    historico->empresa = empresa;
    try {
        const auto registros = nfse_motor::carregar_historico(utils::empresa_de(empresa.id));
        historico->entradas.reserve(registros.size());
        // Records that are not objects are skipped silently.
        for (const auto& registro : registros)
            if (registro.is_object())
                historico->entradas.push_back(entrada_de(registro));
    } catch (const std::exception& erro) {
        historico->entradas.clear();
        historico->erro = erro.what();
    }
    return historico;
}

} // namespace

bool detail::parece_data(std::string_view texto)
{
    // Shape only, not range: "2024-13-45" passes.
    if (texto.size() != 10 || texto[4] != '-' || texto[7] != '-')
        return false;
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (texto[i] < '0' || texto[i] > '9')
            return false;
    return true;
}

// ---- Entries ---------------------------------------------------------------------

nlohmann::ordered_json campos_da_nota(const nlohmann::ordered_json& nota)
{
    Centavos federais;
    // The three federal withholdings are summed; the field is written only when the sum is not
    // zero, which keeps records without withholdings short.
    for (const char* chave : {"v_ret_inss", "v_ret_irrf", "v_ret_csll"})
        federais += centavos_do_campo(nota, chave);
    json campos{{CAMPO_DESCRICAO, texto_de(nota, "descricao")},
                {CAMPO_COMPETENCIA, texto_de(nota, "competencia").substr(0, 10)},
                {CAMPO_ISS_RETIDO, verdadeiro(nota, "iss_retido")}};
    if (federais != Centavos{})
        campos[CAMPO_RETENCOES_FEDERAIS] = federais.reais();
    return campos;
}

nlohmann::ordered_json campos_da_nfse(std::string_view nfse_xml)
{
    try {
        const auto documento = nfse_motor::ler_xml_externo(nfse_xml);
        // Reads the ISS value from the note's XML. When it is missing, the caller gets no ISS
        // field at all; when it fails to convert, the caller gets zero.
        const auto iss = lote::_valor_xml(xmlDocGetRootElement(documento.get()), "infNFSe/valores/vISSQN");
        if (!iss)
            return json::object();
        return json{{CAMPO_VALOR_ISS, utils::centavos_de_numero(*iss).value_or(Centavos{}).reais()}};
    } catch (const std::exception&) {
        return json::object(); // the note stays issued; the listing counts no ISS for it
    }
}

bool Entrada::em_vigor() const
{
    // Only issued notes count as in force: cancelled and replaced ones stay out of totals and
    // summaries.
    return situacao == lote::situacao::EMITIDA;
}

Entrada entrada_de(const nlohmann::ordered_json& registro)
{
    Entrada entrada;
    entrada.id = texto_de(registro, nfse_motor::CAMPO_ID_ENTRADA);
    entrada.quando = texto_de(registro, "quando");
    // An unreadable moment becomes the lowest value, so listar's newest-first sort puts such rows
    // last.
    entrada.instante = segundos(entrada.quando).value_or(std::numeric_limits<long long>::min());
    entrada.lote = texto_de(registro, CAMPO_LOTE);
    entrada.producao = verdadeiro(registro, "producao");
    entrada.situacao = texto_de(registro, "situacao");
    entrada.conferir = verdadeiro(registro, "conferir");
    entrada.cancelamento_incerto = lote::cancelamento_incerto(registro);
    entrada.falta_marca = lote::falta_marca_no_pdf(registro);
    entrada.nome = texto_de(registro, "nome");
    entrada.documento = texto_de(registro, "documento");
    entrada.numero = texto_de(registro, "numero");
    entrada.chave = texto_de(registro, "chave");
    entrada.detalhe = texto_do_detalhe(registro);
    if (const auto email = registro.find("email"); email != registro.end() && email->is_object())
        entrada.email = *email;

    // Newer records carry description and competence in their own fields; older ones fall back to
    // the signature, field by field.
    entrada.descricao = texto_de(registro, CAMPO_DESCRICAO);
    entrada.competencia = texto_de(registro, CAMPO_COMPETENCIA).substr(0, 10);
    if (entrada.descricao.empty() || entrada.competencia.empty()) {
        auto partes = partes_da_assinatura(texto_de(registro, "assinatura"));
        if (entrada.descricao.empty())
            entrada.descricao = std::move(partes.descricao);
        if (entrada.competencia.empty())
            entrada.competencia = std::move(partes.competencia);
    }
    // A competence not shaped like a date is cleared, so competence filters and summaries treat it
    // as absent.
    if (!detail::parece_data(entrada.competencia))
        entrada.competencia.clear();

    entrada.valor = centavos_do_campo(registro, "valor");
    entrada.iss = centavos_do_campo(registro, CAMPO_VALOR_ISS);
    entrada.iss_retido = verdadeiro(registro, CAMPO_ISS_RETIDO);
    entrada.retencoes_federais = centavos_do_campo(registro, CAMPO_RETENCOES_FEDERAIS);
    // Built last, so the search text includes a description recovered from the signature.
    entrada.busca = texto_de_busca(entrada);
    return entrada;
}

std::string texto_situacao(const Entrada& entrada)
{
    // Priority: uncertain cancellation, then checking, then replacement, then the stored situation
    // with underscores made spaces and folded, so "a_b" shows as "A B".
    if (entrada.cancelamento_incerto)
        return "CANCELAMENTO INCERTO";
    if (entrada.conferir)
        return "EMITIDA — CONFERIR";
    if (entrada.situacao == lote::situacao::SUBSTITUIDA)
        return "SUBSTITUÍDA";
    std::string texto = entrada.situacao;
    std::replace(texto.begin(), texto.end(), '_', ' ');
    return dobrar(texto);
}

std::string situacao_da_cor(const Entrada& entrada)
{
    // Same priority as texto_situacao, without a case of its own for replacement.
    if (entrada.cancelamento_incerto)
        return std::string(lote::situacao::INCERTA);
    return entrada.conferir ? std::string(lote::situacao::CONFERIR) : entrada.situacao;
}

std::string data_hora_exibida(std::string_view quando)
{
    // "2024-03-05T14:30:00" becomes "05/03/2024 14:30"; text of another shape is shown unchanged.
    if (quando.size() < 16 || !detail::parece_data(quando.substr(0, 10)) || quando[13] != ':')
        return std::string(quando);
    return std::string(quando.substr(8, 2)) + "/" + std::string(quando.substr(5, 2)) + "/" +
           std::string(quando.substr(0, 4)) + " " + std::string(quando.substr(11, 5));
}

std::string competencia_exibida(std::string_view competencia)
{
    // "2024-03-01" gives "03/2024"; only the length is checked, and text shorter than seven
    // characters gives nothing.
    if (competencia.size() < 7)
        return {};
    return std::string(competencia.substr(5, 2)) + "/" + std::string(competencia.substr(0, 4));
}

std::string tomador_exibido(const Entrada& entrada)
{
    return entrada.nome.empty() ? utils::formatar_documento(entrada.documento) : entrada.nome;
}

std::string_view nome_dobrado(const Entrada& entrada)
{
    // The view points into entrada.busca and lives only as long as that entry. Without a
    // separator, the whole text is returned.
    const std::string_view busca = entrada.busca; // it starts with the folded name
    return busca.substr(0, busca.find(SEPARADOR_BUSCA));
}

// ---- Reading many histories -------------------------------------------------------

namespace {

// A history on the office's server has no file whose size and time tell one
// version from another: it is read afresh each time. In doubt, too.
bool historicos_sem_arquivo()
{
    try {
        return armazem::banco_do_escritorio() != nullptr;
    } catch (const std::exception&) {
        // When the store cannot tell, histories are treated as having no file, so they are read
        // afresh rather than risk a stale copy.
        return true;
    }
}

} // namespace

// Three steps. Under the lock, each company's file state is compared with the cache. Without the
// lock, the histories that changed are read in parallel. Under the lock again, the new ones are
// stored. Reused histories are shared pointers, so callers may hold the same object.
Historicos LeitorHistoricos::ler(const std::vector<config_empresa::EntradaEmpresa>& empresas)
{
    const bool sem_arquivo = historicos_sem_arquivo();
    Historicos historicos;
    historicos.empresas.resize(empresas.size());
    std::vector<std::size_t> a_ler;
    // Taken before reading, so a file rewritten during the read is stored with its older state,
    // and the next call sees the difference and reads it again.
    std::vector<Estado> estados(empresas.size());
    {
        const std::lock_guard guarda(mutex_);
        for (std::size_t i = 0; i < empresas.size(); ++i) {
            estados[i] = estado_do_arquivo(utils::empresa_de(empresas[i].id).pasta / nfse_motor::ARQUIVO_HISTORICO);
            const auto it = guardados_.find(empresas[i].id);
            // A history that failed to read is never reused, so a later call retries it.
            const bool igual = !sem_arquivo && it != guardados_.end() && it->second.tamanho == estados[i].tamanho &&
                               it->second.gravado == estados[i].gravado && it->second.historico->erro.empty();
            if (!igual) {
                a_ler.push_back(i);
            } else if (it->second.historico->empresa == empresas[i]) {
                historicos.empresas[i] = it->second.historico;
            } else {
                // The record changed (a new name), the history did not.
                auto renomeado = std::make_shared<HistoricoEmpresa>(*it->second.historico);
                renomeado->empresa = empresas[i];
                it->second.historico = renomeado;
                historicos.empresas[i] = std::move(renomeado);
            }
        }
    }

    // Each history parses on its own: the cores share the cold start.
    const std::size_t tarefas =
        std::min<std::size_t>(a_ler.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::future<void>> trabalhos;
    for (std::size_t t = 0; t < tarefas; ++t)
        trabalhos.push_back(std::async(std::launch::async, [&, t] {
            // Each task writes only its own slots of a vector sized beforehand, so the tasks need
            // no lock.
            for (std::size_t k = t; k < a_ler.size(); k += tarefas)
                historicos.empresas[a_ler[k]] = ler_historico(empresas[a_ler[k]]);
        }));
    // get waits for each task and rethrows anything a task let escape.
    for (auto& trabalho : trabalhos)
        trabalho.get();

    const std::lock_guard guarda(mutex_);
    for (const std::size_t i : a_ler)
        guardados_[empresas[i].id] = Guardado{estados[i].tamanho, estados[i].gravado, historicos.empresas[i]};
    return historicos;
}

std::optional<nlohmann::ordered_json> registro_da_entrada(const utils::Empresa& empresa, std::string_view id)
{
    // Loads the whole history each time; errors from loading reach the caller.
    auto registros = nfse_motor::carregar_historico(empresa);
    // Scans from the end, so the newest record with that id wins.
    for (auto it = registros.rbegin(); it != registros.rend(); ++it)
        if (it->is_object() && nfse_motor::id_da_entrada(*it) == id)
            return std::move(*it);
    return std::nullopt;
}

// ---- Filter and listing ------------------------------------------------------------

BuscaPreparada preparar_busca(std::string_view busca)
{
    BuscaPreparada preparada;
    // Trimmed and folded like the entries' search text, so case and accents do not matter.
    preparada.texto = dobrar(utils::aparar(busca));
    std::string sem_pontuacao;
    for (const char c : preparada.texto)
        if (c != '.' && c != '/' && c != '-' && c != ' ')
            sem_pontuacao += c;
    const bool tem_digito =
        std::any_of(sem_pontuacao.begin(), sem_pontuacao.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The digit-only variant exists only when the query has a digit and punctuation was actually
    // removed: "12.345.678/0001-90" also tries "12345678000190", while "ACME LTDA" gets no
    // variant.
    if (tem_digito && sem_pontuacao != preparada.texto)
        preparada.digitos = std::move(sem_pontuacao);
    return preparada;
}

namespace {

bool na_situacao(const Entrada& entrada, std::string_view situacao)
{
    // An empty situation accepts every entry.
    if (situacao.empty())
        return true;
    // Only notes still in force count as to be checked; an INCERTA filter also takes notes whose
    // cancellation is uncertain.
    if (situacao == lote::situacao::CONFERIR)
        return entrada.em_vigor() && entrada.conferir;
    if (situacao == lote::situacao::INCERTA)
        return entrada.situacao == situacao || entrada.cancelamento_incerto;
    return entrada.situacao == situacao;
}

bool na_competencia(const Filtro& filtro, const Entrada& entrada)
{
    // The month filter compares the first seven characters, so an empty competence never matches.
    // The range bounds compare whole YYYY-MM-DD text, which orders like the dates themselves.
    if (filtro.competencia && entrada.competencia.compare(0, 7, *filtro.competencia) != 0)
        return false;
    if (filtro.de && (entrada.competencia.empty() || entrada.competencia < *filtro.de))
        return false;
    if (filtro.ate && (entrada.competencia.empty() || entrada.competencia > *filtro.ate))
        return false;
    return true;
}

bool na_busca(const BuscaPreparada& busca, const Entrada& entrada)
{
    if (busca.texto.empty())
        return true;
    // A plain substring match; the separator keeps a query from spanning two fields.
    return entrada.busca.find(busca.texto) != std::string::npos ||
           (!busca.digitos.empty() && entrada.busca.find(busca.digitos) != std::string::npos);
}

} // namespace

bool aceita(const Filtro& filtro, const BuscaPreparada& busca, const HistoricoEmpresa& empresa, const Entrada& entrada)
{
    // An empty company list accepts every company; a production filter that is not set accepts
    // both environments.
    if (!filtro.empresas.empty() &&
        std::find(filtro.empresas.begin(), filtro.empresas.end(), empresa.empresa.id) == filtro.empresas.end())
        return false;
    if (filtro.producao && entrada.producao != *filtro.producao)
        return false;
    return na_situacao(entrada, filtro.situacao) && na_competencia(filtro, entrada) && na_busca(busca, entrada);
}

void Totais::somar(const Entrada& entrada)
{
    // Every accepted row is counted, but only notes in force add to the amounts.
    ++quantidade;
    if (!entrada.em_vigor())
        return;
    ++em_vigor;
    valor += entrada.valor;
    iss_proprio += entrada.iss_proprio();
    iss_retido += entrada.iss_retido_valor();
    retencoes_federais += entrada.retencoes_federais;
    liquido += entrada.liquido();
}

Listagem listar(Historicos historicos, const Filtro& filtro)
{
    Listagem listagem;
    // The listing takes ownership of the histories, so its row pointers stay valid for as long as
    // the listing lives.
    listagem.fontes = std::move(historicos);
    const BuscaPreparada busca = preparar_busca(filtro.busca);
    for (const auto& empresa : listagem.fontes.empresas) {
        if (!empresa->erro.empty()) {
            const std::string& nome = empresa->empresa.razao_social;
            // The company name prefixes the error only when several companies are listed and the
            // name is known.
            const bool varias = listagem.fontes.empresas.size() > 1;
            listagem.erros.push_back(varias && !nome.empty() ? nome + ": " + empresa->erro : empresa->erro);
            continue;
        }
        // Newest first within the company: equal moments keep the file's order reversed.
        for (auto it = empresa->entradas.rbegin(); it != empresa->entradas.rend(); ++it)
            if (aceita(filtro, busca, *empresa, *it)) {
                listagem.linhas.push_back({empresa.get(), &*it});
                listagem.totais.somar(*it);
            }
    }
    // The moments sorted beside the rows: comparing them through the pointers costs a cache miss each.
    std::vector<std::pair<long long, Linha>> ordem;
    ordem.reserve(listagem.linhas.size());
    for (const Linha& linha : listagem.linhas)
        ordem.emplace_back(linha.entrada->instante, linha);
    // Stable, so rows with equal moments keep the order gathered above: company order, then newest
    // file position first. Rows without a moment sort last.
    std::stable_sort(ordem.begin(), ordem.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < ordem.size(); ++i)
        listagem.linhas[i] = ordem[i].second;
    return listagem;
}

std::optional<std::string> mes_de_texto(std::string_view mm_aaaa)
{
    const auto barra = mm_aaaa.find('/');
    // The slash must come after one or two characters, and the year must have exactly four digits:
    // "3/2024" gives "2024-03".
    if (barra == std::string_view::npos || barra == 0 || barra > 2)
        return std::nullopt;
    const std::string_view mes = mm_aaaa.substr(0, barra);
    const std::string_view ano = mm_aaaa.substr(barra + 1);
    if (!digitos(mes) || !digitos(ano) || ano.size() != 4 || numero(mes) < 1 || numero(mes) > 12)
        return std::nullopt;
    return texto_do_mes(numero(ano), numero(mes));
}

std::optional<std::string> data_de_texto(std::string_view dd_mm_aaaa)
{
    const auto barra = dd_mm_aaaa.find('/');
    if (barra == std::string_view::npos || barra == 0 || barra > 2)
        return std::nullopt;
    const std::string_view dia = dd_mm_aaaa.substr(0, barra);
    const auto mes = mes_de_texto(dd_mm_aaaa.substr(barra + 1));
    if (!digitos(dia) || !mes)
        return std::nullopt;
    const int d = numero(dia);
    // The day is checked against the real month: "29/02/2023" fails, while "29/02/2024" gives
    // "2024-02-29".
    if (d < 1 || d > dias_no_mes(numero(mes->substr(0, 4)), numero(mes->substr(5, 2))))
        return std::nullopt;
    return *mes + "-" + dois(d);
}

// ---- Summaries -------------------------------------------------------------------

namespace {

constexpr long long INTERVALO_DE_UM_LOTE = 30 * 60; // seconds between two sends of one batch, at most

bool foi_emitida(const Entrada& entrada)
{
    // A note counts as issued even if it was later cancelled or replaced.
    return entrada.situacao == lote::situacao::EMITIDA || entrada.situacao == lote::situacao::CANCELADA ||
           entrada.situacao == lote::situacao::SUBSTITUIDA;
}

// The entries of the newest batch in the environment, newest first.
std::vector<const Entrada*> ultimo_lote(const std::vector<Entrada>& entradas, bool producao)
{
    std::vector<const Entrada*> doambiente;
    for (auto it = entradas.rbegin(); it != entradas.rend(); ++it)
        if (it->producao == producao)
            doambiente.push_back(&*it);
    std::vector<const Entrada*> lote;
    if (doambiente.empty())
        return lote;
    // When the newest entry of the environment carries a batch mark, every entry with that mark
    // belongs to the batch, wherever it sits in the history.
    const std::string& marca = doambiente.front()->lote;
    if (!marca.empty()) {
        for (const Entrada* entrada : doambiente)
            if (entrada->lote == marca)
                lote.push_back(entrada);
        return lote;
    }
    lote.push_back(doambiente.front());
    // Without a mark, the batch is the run of unmarked entries whose neighbours are at most 30
    // minutes apart. For 10:00, 09:50 and 09:10, the 40-minute gap stops the run after two. A
    // moment that cannot be read also ends it.
    for (std::size_t i = 1; i < doambiente.size() && doambiente[i]->lote.empty(); ++i) {
        const auto depois = segundos(doambiente[i - 1]->quando);
        const auto antes = segundos(doambiente[i]->quando);
        if (!depois || !antes || *depois - *antes > INTERVALO_DE_UM_LOTE)
            break;
        lote.push_back(doambiente[i]);
    }
    return lote;
}

} // namespace

ResumoEmpresa resumir(const HistoricoEmpresa& historico, std::string_view mes)
{
    ResumoEmpresa resumo;
    // Month labels run oldest first, with the last slot being mes itself: for "2024-03" the first
    // is "2023-04". mes must be YYYY-MM.
    for (std::size_t i = 0; i < resumo.ultimos_12_meses.size(); ++i)
        resumo.ultimos_12_meses[i].mes = mes_antes(mes, static_cast<int>(resumo.ultimos_12_meses.size() - 1 - i));
    const std::string& primeiro_mes = resumo.ultimos_12_meses.front().mes;

    const bool producao = historico.empresa.producao;
    for (const Entrada& entrada : historico.entradas) {
        // Uncertain notes are counted in every environment and situation, before the filter below.
        if (entrada.situacao == lote::situacao::INCERTA || entrada.cancelamento_incerto)
            ++resumo.incertas;
        if (entrada.producao != producao || !entrada.em_vigor() || entrada.competencia.size() < 7)
            continue;
        const std::string_view mes_da_nota = std::string_view(entrada.competencia).substr(0, 7);
        if (mes_da_nota == mes) {
            ++resumo.emitidas_no_mes;
            resumo.total_no_mes += entrada.valor;
            resumo.iss_proprio_no_mes += entrada.iss_proprio();
            resumo.iss_retido_no_mes += entrada.iss_retido_valor();
        }
        if (mes_da_nota < primeiro_mes || mes_da_nota > mes)
            continue;
        // Slot position from the month difference: a note of "2023-06" with first month "2023-04"
        // gives 0*12 + 6 - 4 = 2.
        const int indice = (numero(mes_da_nota.substr(0, 4)) - numero(primeiro_mes.substr(0, 4))) * 12 +
                           numero(mes_da_nota.substr(5, 2)) - numero(primeiro_mes.substr(5, 2));
        auto& receita = resumo.ultimos_12_meses[static_cast<std::size_t>(indice)];
        receita.receita += entrada.valor;
        receita.iss += entrada.iss;
    }

    const auto lote = ultimo_lote(historico.entradas, producao);
    if (!lote.empty()) {
        UltimoLote ultimo;
        // The batch is listed newest first, so its last entry gives the moment the batch began.
        ultimo.quando = lote.back()->quando;
        for (const Entrada* entrada : lote) {
            ultimo.emitidas += foi_emitida(*entrada) ? 1 : 0;
            // Entries neither issued nor rejected are counted in neither field.
            ultimo.rejeitadas += entrada->situacao == lote::situacao::REJEITADA ? 1 : 0;
        }
        resumo.ultimo_lote = ultimo;
    }
    return resumo;
}

} // namespace lumeva::consulta
