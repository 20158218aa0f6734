// The download of one company: the whole history read page by page, each
// document decided and filed as it arrives, so that the memory a run takes
// does not grow with the month.

#include "download/baixar_xml.hpp"

#include "download/desenhista.hpp"
#include "download/internos.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/utils.hpp"

#include <nlohmann/json.hpp>

#include <climits>
#include <ctime>
#include <functional>
#include <iomanip>
#include <iostream>
#include <locale>
#include <map>
#include <set>
#include <sstream>

namespace lumeva::baixar_xml {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view TEXTO_E_CPF = "o certificado é de pessoa física (e-CPF). Para baixar as notas da empresa, "
                                         "selecione o e-CNPJ dela em 'Minha empresa'.";
constexpr std::string_view TEXTO_RECUSA =
    "o sistema nacional recusou o acesso. Se é procuração, confira se a empresa deu procuração ao escritório; se é "
    "certificado próprio, se ele é desta empresa e está válido.";

// A cancellation arrives after its note: a run that stopped may have left
// notes whose cancellation it never read.
constexpr std::string_view TEXTO_PARCIAL =
    "As notas salvas até aqui ficaram nas pastas; baixe o período de novo para completá-lo e tirar as que tenham "
    "sido canceladas.";

using detail::Arquivamento;
using detail::Filtro;

// Seconds from a Retry-After value (seconds or an HTTP date); no value when unreadable.
std::optional<long long> segundos_de_espera(const std::string& valor)
{
    if (valor.empty())
        return std::nullopt;
    if (valor.find_first_not_of("0123456789") == std::string::npos && valor.size() < 10)
        return std::stoll(valor);
    std::tm tm{};
    std::istringstream leitura(valor);
    leitura.imbue(std::locale::classic());
    leitura >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S");
    if (leitura.fail())
        return std::nullopt;
    const auto quando = std::chrono::sys_days(std::chrono::year(tm.tm_year + 1900) /
                                              std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)) /
                                              std::chrono::day(static_cast<unsigned>(tm.tm_mday))) +
                        std::chrono::hours(tm.tm_hour) + std::chrono::minutes(tm.tm_min) +
                        std::chrono::seconds(tm.tm_sec);
    const auto falta = std::chrono::duration_cast<std::chrono::seconds>(quando - std::chrono::system_clock::now());
    return std::max<long long>(falta.count(), 0);
}

std::string texto_muitas_consultas(const std::string& retry_after)
{
    std::string texto = "o sistema nacional está recebendo consultas demais e pediu para esperar antes da próxima. ";
    const std::optional<long long> segundos = segundos_de_espera(retry_after);
    if (!segundos)
        return texto + "Espere alguns minutos e tente de novo.";
    if (*segundos < 60)
        return texto + "Tente de novo daqui a " + std::to_string(std::max<long long>(*segundos, 1)) + " segundo(s).";
    return texto + "Tente de novo daqui a " + std::to_string((*segundos + 59) / 60) + " minuto(s).";
}

bool tem_documentos(const json& corpo)
{
    const auto lote = corpo.is_object() ? corpo.find("LoteDFe") : corpo.end();
    return corpo.is_object() && lote != corpo.end() && lote->is_array() && !lote->empty();
}

bool codigo_nos_erros(const json& corpo, std::string_view codigo)
{
    for (const char* nome : {"Erros", "erros"}) {
        const auto erros = corpo.find(nome);
        if (erros == corpo.end() || !erros->is_array())
            continue;
        for (const json& erro : *erros) {
            if (!erro.is_object())
                continue;
            for (const char* campo : {"Codigo", "codigo"})
                if (const auto valor = erro.find(campo); valor != erro.end() && *valor == codigo)
                    return true;
        }
    }
    return false;
}

// A page of documents carries them in Base64, where "E2242" turns up by
// chance: there only the answer's error codes count.
bool pede_e_cpf(const detail::Resposta& resposta, const json& corpo)
{
    if (tem_documentos(corpo))
        return codigo_nos_erros(corpo, "E2242");
    return resposta.corpo.find("E2242") != std::string::npos;
}

// Ends the run unless the page can be read; true when the history is exhausted.
bool fim_da_historia(const detail::Resposta& resposta, const json& corpo)
{
    if (resposta.status == 404 && resposta.corpo.find("NENHUM_DOCUMENTO_LOCALIZADO") != std::string::npos)
        return true;
    if (pede_e_cpf(resposta, corpo))
        throw ErroValidacao(std::string(TEXTO_E_CPF));
    switch (resposta.status) {
    case 200:
        return false;
    case 401:
    case 403:
    case 495:
    case 496:
        throw ErroValidacao(std::string(TEXTO_RECUSA));
    case 429:
        throw ErroValidacao(texto_muitas_consultas(resposta.retry_after));
    default:
        throw ErroValidacao("o sistema nacional não atendeu o download agora (respondeu HTTP " +
                            std::to_string(resposta.status) + "); tente de novo em alguns minutos. Resposta: " +
                            detail::cortar(resposta.corpo, 300));
    }
}

long long nsu_do_item(const json& item)
{
    const auto valor = item.find("NSU");
    if (valor == item.end())
        return 0;
    if (valor->is_number_integer())
        return valor->get<long long>();
    if (valor->is_number_unsigned())
        return static_cast<long long>(std::min<unsigned long long>(valor->get<unsigned long long>(), LLONG_MAX));
    if (valor->is_string()) {
        const std::string texto = utils::aparar(valor->get<std::string>());
        if (!texto.empty() && texto.size() < 19 && texto.find_first_not_of("0123456789") == std::string::npos)
            return std::stoll(texto);
    }
    return 0;
}

std::string_view texto_do_item(const json& item, const char* chave)
{
    const auto valor = item.find(chave);
    return valor != item.end() && valor->is_string() ? std::string_view(valor->get_ref<const std::string&>())
                                                     : std::string_view();
}

// Base64 then gunzip; no value when the document is damaged.
std::optional<std::string> decodificar(std::string_view arquivo_xml)
{
    try {
        return nfse_motor::base64_gunzip(arquivo_xml);
    } catch (const ErroValidacao&) {
        return std::nullopt;
    }
}

void classificar(const json& item, const Filtro& filtro, Arquivamento& arquivamento)
{
    const std::string_view tipo = texto_do_item(item, "TipoDocumento");
    if (tipo != "NFSE" && tipo != "EVENTO")
        return;
    const long long nsu = nsu_do_item(item);
    const std::string_view arquivo_xml = texto_do_item(item, "ArquivoXml");
    std::optional<std::string> xml = decodificar(arquivo_xml);
    if (!xml)
        return arquivamento.danificado(nsu, arquivo_xml, ".txt");
    if (tipo == "EVENTO") {
        if (const std::optional<EventoLido> evento = ler_evento(*xml))
            return arquivamento.evento(*evento);
        return arquivamento.danificado(nsu, *xml, ".xml");
    }
    std::optional<DadosNotaBaixada> dados = dados_da_nota(*xml);
    if (!dados)
        return arquivamento.danificado(nsu, *xml, ".xml");
    if (dados->competencia < filtro.inicio || dados->competencia > filtro.fim)
        return;
    // The item's key names the office's XML files; the note's own Id stands in
    // when the item has none (or one that is not a key).
    if (const std::string_view chave = texto_do_item(item, "ChaveAcesso"); nfse_motor::chave_acesso_valida(chave))
        dados->chave = std::string(chave);
    std::string_view direcao;
    if (dados->cnpj_emitente == filtro.cnpj)
        direcao = EMITIDAS;
    else if (dados->doc_tomador == filtro.cnpj)
        direcao = TOMADAS;
    else
        return;
    if ((direcao == EMITIDAS && !filtro.emitidas) || (direcao == TOMADAS && !filtro.tomadas))
        return;
    arquivamento.nota(std::move(*xml), *dados, direcao);
}

// The page without its documents (a few bytes an item): enough to check the
// answer and the sequence before anything is filed.
json esqueleto(const std::string& corpo)
{
    return json::parse(
        corpo,
        [](int profundidade, json::parse_event_t evento, json& lido) {
            return !(profundidade == 3 && evento == json::parse_event_t::key && lido == "ArquivoXml");
        },
        false);
}

// Each item of "LoteDFe" is handed to `tratar` as soon as it is read, and
// dropped: the page's documents are never all decoded at once.
void percorrer_itens(const std::string& corpo, const std::function<void(const json&)>& tratar)
{
    bool no_lote = false;
    // What is left is the page without its items, a few bytes.
    [[maybe_unused]] const json sem_itens =
        json::parse(corpo, [&](int profundidade, json::parse_event_t evento, json& lido) {
            if (profundidade == 1 && evento == json::parse_event_t::key)
                no_lote = lido == "LoteDFe";
            if (no_lote && profundidade == 2 && evento == json::parse_event_t::object_end) {
                tratar(lido);
                return false;
            }
            return true;
        });
}

} // namespace

bool detail::ler_pagina(const detail::Resposta& resposta, const Filtro& filtro, long long& nsu,
                        Arquivamento& arquivamento)
{
    const json corpo = esqueleto(resposta.corpo);
    if (fim_da_historia(resposta, corpo))
        return true;
    if (!corpo.is_object())
        throw ErroValidacao("o sistema nacional mandou uma resposta que não é JSON: " +
                            detail::cortar(resposta.corpo, 300));
    const auto lote = corpo.find("LoteDFe");
    if (lote == corpo.end() || !lote->is_array() || lote->empty())
        return true;
    long long ultimo = nsu;
    for (const json& item : *lote)
        if (item.is_object())
            ultimo = std::max(ultimo, nsu_do_item(item));
    const bool ultima = lote->size() < static_cast<std::size_t>(TAMANHO_LOTE);
    // Asking again from the same NSU would bring the same page up to the page limit.
    if (!ultima && ultimo <= nsu)
        throw ErroValidacao("o sistema nacional mandou uma página cheia que não avança na sequência (NSU " +
                            std::to_string(ultimo) +
                            "), e a leitura foi interrompida para não repetir a mesma consulta. Tente de novo "
                            "mais tarde.");
    percorrer_itens(resposta.corpo, [&](const json& item) { classificar(item, filtro, arquivamento); });
    nsu = ultimo;
    return ultima;
}

namespace {

std::string texto_limite(int max_lotes)
{
    return "o sistema nacional ainda tinha documentos depois das " + std::to_string(max_lotes) + " consultas (" +
           std::to_string(max_lotes * TAMANHO_LOTE) +
           " documentos) que um download faz; as notas do período podem estar incompletas.";
}

std::string texto_danificados(int quantos, const fs::path& pasta)
{
    return std::to_string(quantos) +
           " documento(s) do sistema nacional vieram danificados e não puderam ser lidos; estão guardados como "
           "chegaram em \"" +
           utils::texto_utf8(pasta) +
           "\". Se algum era um cancelamento, uma nota cancelada pode ter ficado salva como válida. Baixe de novo "
           "mais tarde.";
}

// ---- Saving ----------------------------------------------------------------

void remover(const fs::path& caminho)
{
    std::error_code erro;
    fs::remove(caminho, erro);
    if (erro)
        throw ErroValidacao("Não foi possível apagar \"" + utils::texto_utf8(caminho) + "\" (" + erro.message() +
                            "). Feche o arquivo se ele estiver aberto e tente de novo.");
}

struct Caminhos {
    fs::path xml;
    fs::path pdf;
    fs::path antigo; // earlier layout: the XML directly in the direction's folder
    std::string nome_pdf;
};

Caminhos caminhos(const fs::path& pasta, const std::string& nome_xml, const std::string& nome_pdf)
{
    return Caminhos{pasta / "XML" / utils::caminho_utf8(nome_xml + ".xml"),
                    pasta / "PDF" / utils::caminho_utf8(nome_pdf + ".pdf"),
                    pasta / utils::caminho_utf8(nome_xml + ".xml"), nome_pdf};
}

// The names each note of the run took. Two different notes that would still
// share a name (same party and number, a note without a key) never overwrite
// each other: the later gets " (2)", " (3)"... The order of the history is the
// same on every run, so every note keeps its name from one run to the next.
class NomesDaExecucao {
public:
    Caminhos reservar(const fs::path& pasta_base, const DadosNotaBaixada& dados, std::string_view tipo,
                      const std::optional<std::string>& empresa_no_nome, std::size_t posicao)
    {
        const fs::path pasta =
            detail::_longo(pasta_base / detail::pasta_do_mes(dados.competencia) / utils::caminho_utf8(tipo));
        const auto [nome_xml, nome_pdf] = detail::_nomes(dados, tipo, empresa_no_nome);
        const std::string dono = dados.chave.empty() ? "#" + std::to_string(posicao) : dados.chave;
        for (int n = 1;; ++n) {
            const std::string sufixo = n == 1 ? "" : " (" + std::to_string(n) + ")";
            const Caminhos destino = caminhos(pasta, nome_xml + sufixo, nome_pdf + sufixo);
            if (livre(destino.xml, dono) && livre(destino.pdf, dono)) {
                donos_[dobrado(destino.xml)] = dono;
                donos_[dobrado(destino.pdf)] = dono;
                return destino;
            }
        }
    }

private:
    // Windows compares names without regard to letter case.
    static std::string dobrado(const fs::path& caminho) { return utils::maiusculas(utils::texto_utf8(caminho)); }

    bool livre(const fs::path& caminho, const std::string& dono) const
    {
        const auto achado = donos_.find(dobrado(caminho));
        return achado == donos_.end() || achado->second == dono;
    }

    std::map<std::string, std::string> donos_;
};

// Whether the XML file at `caminho` holds this note (its key, or its very
// bytes for a note without a key); an absent or unreadable file does not.
bool guarda_a_nota(const fs::path& caminho, std::string_view xml, const DadosNotaBaixada& nota)
{
    std::string bytes;
    try {
        bytes = utils::ler_arquivo(caminho);
    } catch (const fs::filesystem_error&) {
        return false;
    }
    if (bytes == xml)
        return true;
    const std::optional<DadosNotaBaixada> dados = dados_da_nota(bytes);
    return !nota.chave.empty() && dados && dados->chave == nota.chave;
}

void remover_se_da_nota(const fs::path& caminho, std::string_view xml, const DadosNotaBaixada& nota)
{
    if (guarda_a_nota(caminho, xml, nota))
        remover(caminho);
}

// A note already cancelled when it arrives: only files that hold it go (an
// earlier run's); the PDF beside an XML of another note is that note's.
void apagar_cancelada(const Caminhos& destino, std::string_view xml, const DadosNotaBaixada& nota)
{
    std::error_code erro;
    const bool xml_de_outra = !guarda_a_nota(destino.xml, xml, nota) && fs::exists(destino.xml, erro);
    remover_se_da_nota(destino.xml, xml, nota);
    if (!xml_de_outra)
        remover(destino.pdf);
    remover_se_da_nota(destino.antigo, xml, nota);
}

void gravar(const fs::path& caminho, std::string_view bytes)
{
    try {
        fs::create_directories(caminho.parent_path());
        utils::gravar_atomico(caminho, bytes);
    } catch (const std::exception& erro) {
        throw ErroValidacao(falha_de_arquivo(caminho, erro));
    }
}

void salvar_xml(const Caminhos& destino, std::string_view xml, const DadosNotaBaixada& nota)
{
    try {
        fs::create_directories(destino.pdf.parent_path());
    } catch (const std::exception& erro) {
        throw ErroValidacao(falha_de_arquivo(destino.pdf.parent_path(), erro));
    }
    gravar(destino.xml, xml);
    remover_se_da_nota(destino.antigo, xml, nota);
}

std::string no_singular(std::string_view tipo)
{
    return tipo == EMITIDAS ? "Emitida" : "Tomada";
}

} // namespace

// What a later event on a filed note needs: where it went.
struct detail::Arquivamento::Arquivada {
    Caminhos destino;
    std::string_view tipo;
};

struct detail::Arquivamento::Estado {
    fs::path pasta_base;
    std::optional<std::string> empresa_no_nome;
    Avisar avisar;
    Desenhista desenhista;
    NomesDaExecucao nomes;
    std::map<std::string, Arquivada> arquivadas; // by access key
    std::set<std::string> canceladas;            // keys of the notes a cancellation reached
    std::size_t notas = 0;                       // notes of the period met so far
    ResumoDownload resumo;
};

detail::Arquivamento::Arquivamento(const fs::path& pasta_base, std::optional<std::string> empresa_no_nome,
                                   Avisar avisar)
    : estado_(std::make_unique<Estado>())
{
    estado_->pasta_base = pasta_base;
    estado_->empresa_no_nome = std::move(empresa_no_nome);
    estado_->avisar = avisar ? std::move(avisar) : Avisar([](const std::string&) {});
}

detail::Arquivamento::~Arquivamento() = default;

void detail::Arquivamento::nota(std::string xml, const DadosNotaBaixada& dados, std::string_view tipo)
{
    Estado& e = *estado_;
    const Caminhos destino = e.nomes.reservar(e.pasta_base, dados, tipo, e.empresa_no_nome, e.notas++);
    for (const fs::path& caminho : {destino.xml, destino.pdf, destino.antigo})
        e.desenhista.esperar_por(caminho);
    if (e.canceladas.contains(dados.chave)) {
        apagar_cancelada(destino, xml, dados);
        e.resumo.canceladas.push_back(no_singular(tipo) + " " + destino.nome_pdf);
        return;
    }
    e.avisar("Salvando XML e PDF... " + std::to_string(e.notas) + " nota(s)");
    salvar_xml(destino, xml, dados);
    const std::size_t tamanho = xml.size();
    std::string().swap(xml); // on disk now: a large note is not held twice while it is drawn
    e.desenhista.pedir(destino.xml, destino.pdf, tamanho);
    ++(tipo == EMITIDAS ? e.resumo.emitidas : e.resumo.tomadas);
    if (!dados.chave.empty())
        e.arquivadas.insert_or_assign(dados.chave, Arquivada{destino, tipo});
}

void detail::Arquivamento::evento(const EventoLido& evento)
{
    Estado& e = *estado_;
    const auto arquivada = e.arquivadas.find(evento.chave);
    if (evento.efeito == EfeitoEvento::cancela) {
        e.canceladas.insert(evento.chave);
        if (arquivada == e.arquivadas.end())
            return;
        const Caminhos& destino = arquivada->second.destino;
        for (const fs::path& caminho : {destino.xml, destino.pdf})
            e.desenhista.esperar_por(caminho);
        remover(destino.xml);
        remover(destino.pdf);
        e.desenhista.esquecer_falha(destino.pdf);
        --(arquivada->second.tipo == EMITIDAS ? e.resumo.emitidas : e.resumo.tomadas);
        e.resumo.canceladas.push_back(no_singular(arquivada->second.tipo) + " " + destino.nome_pdf);
        e.arquivadas.erase(arquivada);
    } else if (evento.efeito == EfeitoEvento::avisa && arquivada != e.arquivadas.end()) {
        e.resumo.com_evento.push_back(no_singular(arquivada->second.tipo) + " " + arquivada->second.destino.nome_pdf +
                                      ": " + nome_do_evento(evento.codigo));
    }
}

void detail::Arquivamento::danificado(long long nsu, std::string_view bytes, std::string_view extensao)
{
    Estado& e = *estado_;
    // Written through the long form; shown to the user (and opened) in the plain one.
    const fs::path pasta = e.pasta_base / "Danificados";
    const std::string empresa =
        e.empresa_no_nome ? utils::nome_arquivo_seguro(*e.empresa_no_nome, 50) + " - " : std::string();
    const std::string numero =
        nsu > 0 ? "NSU " + std::to_string(nsu) : "sem NSU " + std::to_string(e.resumo.danificados + 1);
    gravar(detail::_longo(pasta) / utils::caminho_utf8(empresa + numero + std::string(extensao)), bytes);
    ++e.resumo.danificados;
    e.resumo.pasta_danificados = pasta;
}

bool detail::Arquivamento::salvou_algo() const
{
    return estado_->notas > 0 || estado_->resumo.danificados > 0;
}

ResumoDownload detail::Arquivamento::concluir()
{
    estado_->resumo.sem_pdf += estado_->desenhista.concluir();
    return estado_->resumo;
}

void avisar_na_saida(const std::string& texto)
{
    std::cout << texto << std::endl;
}

ResumoDownload baixar(std::string_view cnpj, std::string_view dados_pfx, std::string_view senha, AnoMes inicio,
                      AnoMes fim, const std::filesystem::path& pasta_base, bool emitidas, bool tomadas,
                      const std::optional<std::string>& empresa_no_nome, const Avisar& avisar, const Parar& parar,
                      const Conexao& conexao)
{
    const Avisar& aviso = avisar ? avisar : Avisar(avisar_na_saida);
    const Filtro filtro{utils::normalizar_documento(cnpj), inicio, fim, emitidas, tomadas};
    detail::Sessao sessao(dados_pfx, senha, conexao);
    Arquivamento arquivamento(pasta_base, empresa_no_nome, aviso);
    bool completo = false;
    long long nsu = 0;
    try {
        for (int pagina = 0; pagina < conexao.max_lotes && !completo; ++pagina) {
            if (parar && parar())
                throw ErroValidacao("Download interrompido.");
            aviso("Consultando o sistema nacional... " + std::to_string(pagina * TAMANHO_LOTE) + " documento(s) lidos");
            completo =
                detail::ler_pagina(detail::_get(sessao, sessao.endereco(nsu, filtro.cnpj)), filtro, nsu, arquivamento);
        }
    } catch (const ErroValidacao& erro) {
        if (!arquivamento.salvou_algo())
            throw;
        const std::string_view texto = erro.what();
        throw ErroValidacao(std::string(texto) + (texto.ends_with('.') ? " " : ". ") + std::string(TEXTO_PARCIAL));
    }
    ResumoDownload resumo = arquivamento.concluir();
    if (!completo)
        resumo.aviso = texto_limite(conexao.max_lotes);
    if (resumo.danificados > 0)
        resumo.aviso +=
            (resumo.aviso.empty() ? "" : " ") + texto_danificados(resumo.danificados, resumo.pasta_danificados);
    return resumo;
}

} // namespace lumeva::baixar_xml
