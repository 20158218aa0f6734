// The download of one company: the whole history read page by page, then the
// period's notes filed by competence month and direction.

#include "download/baixar_xml.hpp"

#include "download/desenhista.hpp"
#include "download/internos.hpp"
#include "engine/nfse_motor.hpp"
#include "foundation/utils.hpp"

#include <nlohmann/json.hpp>

#include <ctime>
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

constexpr std::string_view TEXTO_E_CPF = "o certificado é de pessoa física (e-CPF). Pra baixar as notas da empresa, "
                                         "selecione o e-CNPJ dela em 'Minha empresa'.";
constexpr std::string_view TEXTO_RECUSA =
    "o sistema nacional recusou o acesso. Se é procuração, confira se a empresa deu procuração ao escritório; se é "
    "certificado próprio, se ele é desta empresa e está válido.";

using detail::Candidato;
using detail::Filtro;
using detail::Historico;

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
    std::string texto = "o sistema nacional está recebendo consultas demais e pediu pra esperar antes da próxima. ";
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
        throw ErroValidacao("o sistema nacional respondeu HTTP " + std::to_string(resposta.status) + ": " +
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

std::string texto_do_item(const json& item, const char* chave)
{
    const auto valor = item.find(chave);
    return valor != item.end() && valor->is_string() ? valor->get<std::string>() : std::string();
}

// Base64 then gunzip; no value when the document is damaged.
std::optional<std::string> decodificar(const json& item)
{
    try {
        return nfse_motor::base64_gunzip(texto_do_item(item, "ArquivoXml"));
    } catch (const ErroValidacao&) {
        return std::nullopt;
    }
}

void classificar(const json& item, const Filtro& filtro, Historico& historico)
{
    const std::string tipo = texto_do_item(item, "TipoDocumento");
    if (tipo != "NFSE" && tipo != "EVENTO")
        return;
    std::optional<std::string> xml = decodificar(item);
    if (!xml) {
        ++historico.danificados;
        return;
    }
    if (tipo == "EVENTO") {
        if (std::optional<std::string> chave = chave_cancelada(*xml))
            historico.canceladas.insert(std::move(*chave));
        return;
    }
    std::optional<DadosNotaBaixada> dados = dados_da_nota(*xml);
    if (!dados || dados->competencia < filtro.inicio || dados->competencia > filtro.fim)
        return;
    // The item's key names the office's XML files; the note's own Id stands in
    // when the item has none (or one that is not a key).
    if (std::string chave = texto_do_item(item, "ChaveAcesso"); nfse_motor::chave_acesso_valida(chave))
        dados->chave = std::move(chave);
    std::string_view direcao;
    if (dados->cnpj_emitente == filtro.cnpj)
        direcao = EMITIDAS;
    else if (dados->doc_tomador == filtro.cnpj)
        direcao = TOMADAS;
    else
        return;
    if ((direcao == EMITIDAS && !filtro.emitidas) || (direcao == TOMADAS && !filtro.tomadas))
        return;
    historico.candidatos.push_back(Candidato{std::move(*xml), std::move(*dados), direcao});
}

} // namespace

bool detail::ler_pagina(const detail::Resposta& resposta, const Filtro& filtro, long long& nsu, Historico& historico)
{
    const json corpo = json::parse(resposta.corpo, nullptr, false);
    if (fim_da_historia(resposta, corpo))
        return true;
    if (!corpo.is_object())
        throw ErroValidacao("o sistema nacional mandou uma resposta que não é JSON: " +
                            detail::cortar(resposta.corpo, 300));
    const auto lote = corpo.find("LoteDFe");
    if (lote == corpo.end() || !lote->is_array() || lote->empty())
        return true;
    const long long anterior = nsu;
    for (const json& item : *lote) {
        if (!item.is_object())
            continue;
        nsu = std::max(nsu, nsu_do_item(item));
        classificar(item, filtro, historico);
    }
    const bool ultima = lote->size() < static_cast<std::size_t>(TAMANHO_LOTE);
    // Asking again from the same NSU would bring the same page up to the page limit.
    if (!ultima && nsu <= anterior)
        throw ErroValidacao("o sistema nacional mandou uma página cheia que não avança na sequência (NSU " +
                            std::to_string(nsu) +
                            "), e a leitura foi interrompida pra não repetir a mesma consulta. Tente de novo "
                            "mais tarde.");
    return ultima;
}

namespace {

Historico ler_historico(detail::Sessao& sessao, const Filtro& filtro, const Avisar& avisar, const Parar& parar,
                        int max_lotes)
{
    Historico historico;
    long long nsu = 0;
    for (int pagina = 0; pagina < max_lotes; ++pagina) {
        if (parar && parar())
            throw ErroValidacao("Download interrompido.");
        avisar("Consultando o sistema nacional... " + std::to_string(pagina * TAMANHO_LOTE) + " documento(s) lidos");
        const detail::Resposta resposta = detail::_get(sessao, sessao.endereco(nsu, filtro.cnpj));
        if (detail::ler_pagina(resposta, filtro, nsu, historico)) {
            historico.completo = true;
            break;
        }
    }
    return historico;
}

std::string texto_limite(int max_lotes)
{
    return "o sistema nacional ainda tinha documentos depois das " + std::to_string(max_lotes) + " consultas (" +
           std::to_string(max_lotes * TAMANHO_LOTE) +
           " documentos) que um download faz; as notas do período podem estar incompletas.";
}

std::string texto_danificados(int quantos)
{
    return std::to_string(quantos) +
           " documento(s) do sistema nacional vieram danificados e não puderam ser lidos; se algum era um "
           "cancelamento, uma nota cancelada pode ter ficado salva como válida. Baixe de novo mais tarde.";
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
    Caminhos reservar(const fs::path& pasta_base, const Candidato& candidato,
                      const std::optional<std::string>& empresa_no_nome, std::size_t posicao)
    {
        const fs::path pasta = detail::_longo(pasta_base / detail::pasta_do_mes(candidato.dados.competencia) /
                                              utils::caminho_utf8(candidato.tipo));
        const auto [nome_xml, nome_pdf] = detail::_nomes(candidato.dados, candidato.tipo, empresa_no_nome);
        const std::string dono =
            candidato.dados.chave.empty() ? "#" + std::to_string(posicao) : candidato.dados.chave;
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
bool guarda_a_nota(const fs::path& caminho, const Candidato& candidato)
{
    std::string bytes;
    try {
        bytes = utils::ler_arquivo(caminho);
    } catch (const fs::filesystem_error&) {
        return false;
    }
    if (bytes == candidato.xml)
        return true;
    const std::optional<DadosNotaBaixada> dados = dados_da_nota(bytes);
    return !candidato.dados.chave.empty() && dados && dados->chave == candidato.dados.chave;
}

void remover_se_da_nota(const fs::path& caminho, const Candidato& candidato)
{
    if (guarda_a_nota(caminho, candidato))
        remover(caminho);
}

// Only files that hold the cancelled note go; the PDF beside an XML of another
// note is that note's.
void apagar_cancelada(const Caminhos& destino, const Candidato& candidato)
{
    std::error_code erro;
    const bool xml_de_outra = !guarda_a_nota(destino.xml, candidato) && fs::exists(destino.xml, erro);
    remover_se_da_nota(destino.xml, candidato);
    if (!xml_de_outra)
        remover(destino.pdf);
    remover_se_da_nota(destino.antigo, candidato);
}

void salvar_xml(const Caminhos& destino, const Candidato& candidato)
{
    try {
        fs::create_directories(destino.xml.parent_path());
        fs::create_directories(destino.pdf.parent_path());
        utils::gravar_atomico(destino.xml, candidato.xml);
    } catch (const std::exception& erro) {
        std::error_code ignorado;
        fs::remove(fs::path(destino.xml) += ".tmp", ignorado);
        throw ErroValidacao(falha_de_arquivo(destino.xml, erro));
    }
    remover_se_da_nota(destino.antigo, candidato);
}

} // namespace

void detail::salvar(const Historico& historico, const fs::path& pasta_base,
                    const std::optional<std::string>& empresa_no_nome, const Avisar& avisar, ResumoDownload& resumo)
{
    Desenhista desenhista;
    NomesDaExecucao nomes;
    const std::size_t total = historico.candidatos.size();
    for (std::size_t p = 0; p < total; ++p) {
        const Candidato& candidato = historico.candidatos[p];
        const Caminhos destino = nomes.reservar(pasta_base, candidato, empresa_no_nome, p);
        for (const fs::path& caminho : {destino.xml, destino.pdf, destino.antigo})
            desenhista.esperar_por(caminho);
        const bool emitida = candidato.tipo == EMITIDAS;
        if (historico.canceladas.contains(candidato.dados.chave)) {
            apagar_cancelada(destino, candidato);
            resumo.canceladas.push_back((emitida ? "Emitida " : "Tomada ") + destino.nome_pdf);
            continue;
        }
        avisar("Salvando XML e PDF... " + std::to_string(p + 1) + " de " + std::to_string(total));
        salvar_xml(destino, candidato);
        desenhista.pedir(destino.xml, destino.pdf);
        ++(emitida ? resumo.emitidas : resumo.tomadas);
    }
    resumo.sem_pdf += desenhista.concluir();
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
    const std::string documento = utils::normalizar_documento(cnpj);
    detail::Sessao sessao(dados_pfx, senha, conexao);
    const Historico historico =
        ler_historico(sessao, Filtro{documento, inicio, fim, emitidas, tomadas}, aviso, parar, conexao.max_lotes);
    ResumoDownload resumo;
    if (!historico.completo)
        resumo.aviso = texto_limite(conexao.max_lotes);
    if (historico.danificados > 0)
        resumo.aviso += (resumo.aviso.empty() ? "" : " ") + texto_danificados(historico.danificados);
    detail::salvar(historico, pasta_base, empresa_no_nome, aviso, resumo);
    return resumo;
}

} // namespace lumeva::baixar_xml
