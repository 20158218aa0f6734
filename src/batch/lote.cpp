// Issuing a list of notes one by one, and settling uncertain outcomes later.
//
// Every note's history entry is written as "incerta" before its DPS is sent and
// completed once the outcome is known, so a process killed in between leaves an
// entry that blocks a resend until the verification settles it. A batch and a
// verification of the same company never run at once (one OS lock per company).

#include "batch/lote.hpp"
#include "batch/consulta_historico.hpp"
#include "batch/lote_internos.hpp"
#include "danfse/gerar_pdf_danfse.hpp"
#include "foundation/erros.hpp"
#include "foundation/plataforma.hpp"
#include "foundation/trava_arquivo.hpp"
#include "store/armazem.hpp"
#include "foundation/utils.hpp"
#include "spreadsheet/colunas.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include <utility>

namespace lumeva::lote {

bool _eh_erro_de_leiaute(std::string_view mensagem)
{
    if (mensagem.find("E1235") == std::string_view::npos)
        return false;
    for (const std::string_view campo : {"finNFSe", "indDest", "xDescServ", "cNBS", "chNFSeRej", "cLocEmi"})
        if (mensagem.find(campo) != std::string_view::npos)
            return true;
    return false;
}

namespace {

using json = nlohmann::ordered_json;

inline constexpr std::string_view ARQUIVO_TRAVA = "emissao.lock";
inline constexpr std::string_view EMISSAO_OCUPADA =
    "Já há uma emissão de notas ou uma verificação de notas incertas em andamento para esta empresa (nesta ou em "
    "outra janela, ou pelo lumeva-cli). Aguarde ela terminar e tente de novo.";
inline constexpr std::string_view DETALHE_ENVIANDO =
    "Envio em andamento: o programa parou antes de saber se a nota foi emitida.";

// What a batch knows of the national system's health: consecutive sends that
// got no answer, and the sentence that stopped the batch.
struct Andamento {
    int sem_resposta = 0;
    std::string queda;

    void respondeu() { sem_resposta = 0; }
    void falhou(const nfse_motor::ErroComunicacao& falha)
    {
        switch (falha.alcance()) {
        case nfse_motor::AlcanceDoEnvio::nao_saiu:
            queda = "Não foi possível falar com o sistema nacional da NFS-e a partir deste computador (" +
                    std::string(falha.what()) +
                    "): o lote parou sem enviar as notas que faltavam. Verifique a conexão e emita de novo; a nota "
                    "que não saiu vai com a mesma DPS.";
            break;
        case nfse_motor::AlcanceDoEnvio::sem_resposta:
            if (++sem_resposta >= ENVIOS_SEM_RESPOSTA_PARA_PARAR)
                queda = "O sistema nacional da NFS-e não está respondendo (" +
                        std::to_string(ENVIOS_SEM_RESPOSTA_PARA_PARAR) +
                        " envios seguidos sem resposta): o lote parou e as notas que faltavam não foram enviadas nem "
                        "gastaram número. Emita de novo mais tarde; as notas sem resposta vão com a mesma DPS.";
            break;
        case nfse_motor::AlcanceDoEnvio::resposta_ruim:
            respondeu();
            break;
        }
    }
};

// The national system and the company a send or a lookup talks about.
struct Contexto {
    const utils::Empresa& empresa;
    nfse_motor::ClienteNacional& cliente;
    bool producao;
    std::string cnpj;
    std::chrono::seconds assentamento;
    Andamento& andamento;
};

// Everything one note's send needs besides the note: one client of the
// national API serves the whole batch.
struct Envio {
    const utils::Empresa& empresa;
    CadastroEmpresa& config;
    const config_empresa::CertificadoEmUso& certificado;
    bool producao;
    nfse_motor::ClienteNacional& cliente;
    const gerar_pdf_danfse::ModeloDanfse* modelo_pdf; // none: each PDF reads its own (and reports the failure)
    std::chrono::seconds assentamento;
    Andamento& andamento;
    std::string inicio; // the batch's start moment, marked on each entry it writes
    bool repetidas_permitidas = false; // the user asked to issue duplicates again

    Contexto contexto() const
    {
        return {empresa, cliente, producao, detail::texto_de(config, "cnpj"), assentamento, andamento};
    }
};

// The send never left this computer: nothing can have reached the national system.
class NaoEnviada : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The DPS number holds another note (issued elsewhere): this DPS can never be
// issued, and the row needs a new number.
class NumeroAlheio : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The lookup found nothing and nothing was resent now.
class AindaNaoEncontrada : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one place that says which history entry an update changes: its own identity.
void atualizar_entrada(const utils::Empresa& empresa, const json& registro, const json& campos)
{
    nfse_motor::atualizar_historico(empresa, nfse_motor::id_da_entrada(registro), campos);
}

std::string agora_texto()
{
    return utils::momento_iso(utils::agora_local());
}

// Seconds since a stored local moment ("YYYY-MM-DDTHH:MM:SS"); no value when it does not read.
std::optional<std::chrono::seconds> desde(std::string_view momento)
{
    const auto campo = [&](std::size_t inicio, std::size_t tamanho) -> std::optional<int> {
        int valor = 0;
        if (momento.size() < inicio + tamanho)
            return std::nullopt;
        const auto [fim, erro] = std::from_chars(momento.data() + inicio, momento.data() + inicio + tamanho, valor);
        if (erro != std::errc{} || fim != momento.data() + inicio + tamanho)
            return std::nullopt;
        return valor;
    };
    const auto ano = campo(0, 4), mes = campo(5, 2), dia = campo(8, 2), hora = campo(11, 2), minuto = campo(14, 2),
               segundo = campo(17, 2);
    if (!ano || !mes || !dia || !hora || !minuto || !segundo)
        return std::nullopt;
    const auto instante = [](int a, int m, int d, int h, int mi, int se) {
        return std::chrono::sys_days{std::chrono::year{a} / m / d} + std::chrono::hours{h} + std::chrono::minutes{mi} +
               std::chrono::seconds{se};
    };
    const std::tm agora = utils::agora_local();
    return std::chrono::duration_cast<std::chrono::seconds>(
        instante(agora.tm_year + 1900, agora.tm_mon + 1, agora.tm_mday, agora.tm_hour, agora.tm_min, agora.tm_sec) -
        instante(*ano, *mes, *dia, *hora, *minuto, *segundo));
}

// When the entry's DPS was last sent (its start, for entries written before
// the moment was kept).
std::optional<std::chrono::seconds> desde_o_ultimo_envio(const json& entrada)
{
    const std::string ultimo = detail::texto_de(entrada, "ultimo_envio");
    return desde(ultimo.empty() ? detail::texto_de(entrada, "quando") : ultimo);
}

bool no_assentamento(const Contexto& contexto, const json& entrada)
{
    const auto passado = desde_o_ultimo_envio(entrada);
    return !passado || *passado < contexto.assentamento;
}

bool eh_e0014(std::string_view texto)
{
    return texto.find("E0014") != std::string_view::npos;
}

// An NFS-e received or found is recorded only when it is about the DPS sent.
void exigir_nossa(const Contexto& contexto, const json& nota, const std::string& id_dps,
                  const nfse_motor::NfseEmitida& emitida)
{
    const auto diferenca = _diferenca_da_nfse(nota, id_dps, contexto.cnpj, emitida.xml);
    if (!diferenca)
        return;
    if (diferenca->mesmo_numero)
        throw NumeroAlheio("O número da DPS " + id_dps + " já está numa nota emitida por outro programa ou pessoa: " +
                           diferenca->texto + ".");
    throw ResultadoIncerto("A resposta do sistema nacional não confere com a nota enviada: " + diferenca->texto +
                               ". Confira no portal.",
                           emitida.chave);
}

// The note the national system holds under the DPS Id (or under the key it
// named before), checked against what was sent; no value when it has none.
std::optional<nfse_motor::NfseEmitida> procurar(const Contexto& contexto, const json& nota,
                                                const std::string& id_dps, const std::string& falha,
                                                std::string chave = {}, bool falha_da_consulta_encerra = false)
{
    const auto prefixo = [&] { return falha.empty() ? std::string() : falha + " — "; };
    if (chave.empty()) {
        std::optional<std::string> achada;
        try {
            achada = contexto.cliente.consultar_dps(id_dps, contexto.producao);
        } catch (const std::exception& erro) {
            if (falha_da_consulta_encerra)
                throw;
            throw ResultadoIncerto(prefixo() + "a consulta da DPS também falhou (" + std::string(erro.what()) + ")");
        }
        if (!achada)
            return std::nullopt;
        chave = *achada;
    }
    nfse_motor::NfseEmitida emitida{chave, {}};
    try {
        emitida.xml = contexto.cliente.baixar_nfse(chave, contexto.producao);
    } catch (const std::exception& erro) {
        // Issued, but not in hand: uncertain, so it blocks a new number and is fetched later.
        throw ResultadoIncerto(prefixo() + "a nota foi registrada com a chave " + chave +
                                   ", mas o XML não pôde ser baixado" + detalhe_tecnico(erro),
                               chave);
    }
    exigir_nossa(contexto, nota, id_dps, emitida);
    return emitida;
}

// Sends one signed DPS and settles what its answer means. `ja_enviada`: an
// earlier send of this very DPS may have reached the national system, so a
// refusal now is only believed once a lookup still finds nothing after the
// settle period. A refusal of a DPS never sent before is thrown as it came.
nfse_motor::NfseEmitida enviar_e_conferir(const Contexto& contexto, const json& nota, const std::string& id_dps,
                                          const std::string& xml, const json* ja_enviada)
{
    try {
        auto emitida = contexto.cliente.enviar_dps(xml, contexto.producao);
        contexto.andamento.respondeu();
        exigir_nossa(contexto, nota, id_dps, emitida);
        return emitida;
    } catch (const NumeroAlheio& alheio) {
        // A 201 cannot carry another note of our own number: the answer is not to be trusted.
        throw ResultadoIncerto(std::string(alheio.what()) + " Confira no portal.");
    } catch (const nfse_motor::ErroComunicacao& falha) {
        contexto.andamento.falhou(falha);
        if (falha.alcance() == nfse_motor::AlcanceDoEnvio::nao_saiu) {
            if (ja_enviada != nullptr)
                throw ResultadoIncerto(falha.what());
            throw NaoEnviada(falha.what());
        }
        if (auto achada = procurar(contexto, nota, id_dps, falha.what()))
            return *achada;
        throw ResultadoIncerto(std::string(falha.what()) +
                               " — a DPS ainda não aparece no sistema nacional; a próxima emissão reenvia a mesma DPS.");
    } catch (const ErroValidacao& recusa) {
        contexto.andamento.respondeu();
        if (ja_enviada == nullptr)
            throw;
        if (auto achada = procurar(contexto, nota, id_dps, recusa.what()))
            return *achada;
        if (eh_e0014(recusa.what()))
            throw ResultadoIncerto(std::string(recusa.what()) +
                                   " — o sistema nacional diz que o número já foi usado, mas a DPS ainda não aparece "
                                   "na consulta.");
        if (no_assentamento(contexto, *ja_enviada))
            throw ResultadoIncerto(std::string(recusa.what()) +
                                   " — um envio anterior desta DPS pode ainda estar em processamento.");
        throw;
    }
}

// The national system's answer about a pending entry: the note it became, or
// the failure that says what is known. `xml` is the signed DPS to resend when
// the lookup finds nothing (empty: nothing is resent now). `consulta_encerra`:
// a failure of the first lookup is thrown as it came.
nfse_motor::NfseEmitida retomar(const Contexto& contexto, const json& nota, const json& entrada,
                                const std::string& xml, const std::function<void()>& antes_de_enviar,
                                bool consulta_encerra = false)
{
    const std::string id_dps = detail::texto_de(entrada, "id_dps");
    const bool pode_ter_chegado = detail::texto_de(entrada, "situacao") == situacao::INCERTA;
    if (pode_ter_chegado)
        if (auto achada =
                procurar(contexto, nota, id_dps, {}, detail::texto_de(entrada, "chave"), consulta_encerra))
            return *achada;
    if (xml.empty())
        throw AindaNaoEncontrada("A DPS " + id_dps + " ainda não aparece no sistema nacional.");
    antes_de_enviar();
    try {
        return enviar_e_conferir(contexto, nota, id_dps, xml, pode_ter_chegado ? &entrada : nullptr);
    } catch (const ErroValidacao& recusa) {
        if (eh_e0014(recusa.what()))
            throw NumeroAlheio("O número da DPS " + id_dps + " já foi usado por outra emissão (" +
                               std::string(recusa.what()) + ").");
        throw;
    }
}

// The entry keeps the signed DPS as it goes over the wire (gzip, Base64) while
// its outcome is open; settled entries drop it, with the moment of its last send.
inline constexpr const char* CAMPO_DPS = "dps_gzip_base64";

json assentada(json campos)
{
    campos[CAMPO_DPS] = nullptr;
    campos["ultimo_envio"] = nullptr;
    return campos;
}

// The signed DPS the entry keeps; no value when it keeps none (or it does not decode).
std::optional<std::string> dps_guardada(const json& entrada)
{
    const std::string guardada = detail::texto_de(entrada, CAMPO_DPS);
    if (guardada.empty())
        return std::nullopt;
    try {
        return nfse_motor::base64_gunzip(guardada);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Writes the provisional entry on the first attempt, moves it to the new Id on
// a later one; either way the entry keeps the signed DPS, so that a send whose
// outcome is not known can be repeated byte for byte.
void marcar_tentativa(const Envio& envio, json& registro, const std::string& id_dps, std::string_view leiaute,
                      const std::string& xml)
{
    const json campos{{"id_dps", id_dps},
                      {"leiaute", leiaute},
                      {"situacao", situacao::INCERTA},
                      {"detalhe", DETALHE_ENVIANDO},
                      {CAMPO_DPS, nfse_motor::gzip_base64(xml)},
                      {"ultimo_envio", agora_texto()}};
    if (nfse_motor::id_da_entrada(registro).empty()) {
        json provisorio = registro;
        provisorio.update(campos);
        registro[nfse_motor::CAMPO_ID_ENTRADA] = nfse_motor::registrar_historico(envio.empresa, provisorio);
    } else {
        atualizar_entrada(envio.empresa, registro, campos);
    }
    // Only once the file holds it: the entry says this Id was sent.
    registro.update(campos);
}

// Before another Id is tried, the entry says that this one was refused: should
// the process stop before the move, a later verification knows the NFS-e it may
// find under this Id is not this note's.
void marcar_recusa(const Envio& envio, const json& registro, std::string_view motivo)
{
    const std::string id_dps = detail::texto_de(registro, "id_dps");
    atualizar_entrada(envio.empresa, registro,
                      json{{"detalhe", "A DPS " + id_dps + " foi recusada (" + std::string(motivo) +
                                           "); o programa parou antes de tentar o número seguinte."}});
}

nfse_motor::NfseEmitida _enviar_nota(const Nota& nota, const Envio& envio, json& registro)
{
    std::string leiaute = detail::texto_de(envio.config, envio.producao ? "leiaute_producao" : "leiaute_homologacao");
    if (leiaute.empty())
        leiaute = nfse_motor::LEIAUTE_NOVO;
    bool trocou_leiaute = false;
    int pulados = 0;

    for (;;) {
        const long long ndps = nfse_motor::armazem_de(envio.empresa)->proximo_ndps(envio.config, envio.empresa);
        auto [dps, id_dps] = nfse_motor::montar_xml_dps(envio.config, nota, ndps, envio.producao, leiaute);
        dps = nfse_motor::assinar_xml(std::move(dps), id_dps, *envio.certificado.info.chave,
                                      *envio.certificado.info.cert);
        const std::string xml = nfse_motor::serializar_xml(*dps);
        marcar_tentativa(envio, registro, id_dps, leiaute, xml);

        try {
            return enviar_e_conferir(envio.contexto(), nota, id_dps, xml, nullptr);
        } catch (const NumeroAlheio&) {
            // Found after a broken send: the number already held another note,
            // so this DPS was refused; the next number is tried.
            if (pulados >= LIMITE_NUMEROS_PULADOS)
                throw;
            marcar_recusa(envio, registro, "número já usado por outra nota");
            ++pulados;
            continue;
        } catch (const ErroValidacao& rejeicao) {
            const std::string_view texto = rejeicao.what();
            if (!trocou_leiaute && _eh_erro_de_leiaute(texto)) {
                marcar_recusa(envio, registro, "E1235");
                leiaute = leiaute == nfse_motor::LEIAUTE_NOVO ? nfse_motor::LEIAUTE_ANTIGO : nfse_motor::LEIAUTE_NOVO;
                trocou_leiaute = true;
                continue;
            }
            if (eh_e0014(texto) && pulados < LIMITE_NUMEROS_PULADOS) {
                marcar_recusa(envio, registro, "E0014");
                ++pulados;
                continue;
            }
            throw;
        }
    }
}

// The signed DPS a pending entry is resent with: the one it keeps, or, for an
// entry written before it was kept, the note built again under the same number
// (the same Id, which the national system never accepts twice).
std::string dps_para_reenviar(const Nota& nota, const Envio& envio, const json& entrada)
{
    if (auto guardada = dps_guardada(entrada))
        return *std::move(guardada);
    const std::string id_dps = detail::texto_de(entrada, "id_dps");
    if (id_dps.size() != 45)
        return {};
    try {
        const long long ndps = std::stoll(id_dps.substr(30));
        std::string leiaute = detail::texto_de(entrada, "leiaute");
        if (leiaute.empty())
            leiaute = nfse_motor::LEIAUTE_NOVO;
        auto [dps, id] = nfse_motor::montar_xml_dps(envio.config, nota, ndps, envio.producao, leiaute);
        if (id != id_dps)
            return {}; // the series or the company's data changed: it cannot be the same DPS
        dps = nfse_motor::assinar_xml(std::move(dps), id, *envio.certificado.info.chave, *envio.certificado.info.cert);
        return nfse_motor::serializar_xml(*dps);
    } catch (const std::exception&) {
        return {};
    }
}

// The layout that worked is remembered for the next note; the note is issued
// whether or not that save succeeds.
void lembrar_leiaute(const Envio& envio, const std::string& leiaute)
{
    const char* chave = envio.producao ? "leiaute_producao" : "leiaute_homologacao";
    if (leiaute.empty() || detail::texto_de(envio.config, chave) == leiaute)
        return;
    try {
        config_empresa::alterar_cadastro(envio.empresa, json{{chave, leiaute}});
        envio.config[chave] = leiaute;
    } catch (const std::exception&) {
        // Not on disk: the next batch finds the layout again with one more refusal.
    }
}

bool tem_letra(std::string_view documento)
{
    return std::any_of(documento.begin(), documento.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The taker's document or the emitter's CNPJ carries letters.
bool tem_cnpj_alfanumerico(const Nota& nota, const CadastroEmpresa& config)
{
    return tem_letra(utils::normalizar_documento(detail::texto_de(nota, "documento"))) ||
           tem_letra(utils::normalizar_documento(detail::texto_de(config, "cnpj")));
}

// The national system cancels the replaced note itself: the history says so
// and its PDF is drawn again with the watermark. A replaced note the history
// does not hold (issued elsewhere) leaves nothing to mark.
void marcar_substituida(const utils::Empresa& empresa, const CadastroEmpresa& config, bool producao,
                        const gerar_pdf_danfse::ModeloDanfse* modelo_pdf, const std::string& substituida,
                        const std::string& nova)
{
    std::optional<RegistroHistorico> antiga;
    try {
        antiga = nfse_motor::entrada_da_nota(empresa, substituida, producao);
        if (!antiga)
            return;
        const json campos{{"situacao", situacao::SUBSTITUIDA}, {"substituida_por", nova}, {"marca_no_pdf", false}};
        nfse_motor::atualizar_historico(empresa, nfse_motor::id_da_entrada(*antiga), campos);
        antiga->update(campos);
    } catch (const ErroValidacao&) {
        return;
    }
    // A PDF left without its mark stays so recorded: the next command redraws it.
    detail::redesenhar_marca(empresa, config, *antiga, modelo_pdf);
}

json entrada_nova(const Nota& nota, const Envio& envio)
{
    const bool producao = envio.producao;
    json registro{{"quando", agora_texto()},
                  {"producao", producao},
                  {"assinatura", nfse_motor::assinatura_nota(nota, producao)},
                  {"documento", detail::texto_de(nota, "documento")},
                  {"nome", detail::texto_de(nota, "nome")},
                  {"valor", nota.contains("valor") ? nota["valor"] : json(0)}};
    const std::string substituida = detail::texto_de(nota, nfse_motor::CAMPO_CHAVE_SUBSTITUIDA);
    if (!substituida.empty())
        registro["substitui"] = substituida;
    registro.update(consulta::campos_da_nota(nota));
    registro[consulta::CAMPO_LOTE] = envio.inicio;
    // Said in the entry, so that a store enforcing one blocking entry per note lets it in.
    if (envio.repetidas_permitidas)
        registro["repetida"] = true;
    return registro;
}

std::string numero_da_dps(const json& entrada)
{
    const std::string id_dps = detail::texto_de(entrada, "id_dps");
    if (id_dps.size() != 45)
        return id_dps;
    const auto inicio = id_dps.find_first_not_of('0', 30);
    return inicio == std::string::npos ? "0" : id_dps.substr(inicio);
}

// A pending entry's DPS resent for its row, or, when its number turns out to
// hold someone else's note, the row issued afresh under a new number.
nfse_motor::NfseEmitida reemitir(const Nota& nota, const Envio& envio, json& registro)
{
    const std::string xml = dps_para_reenviar(nota, envio, registro);
    try {
        return retomar(envio.contexto(), nota, registro, xml, [&] {
            const json campos{{"ultimo_envio", agora_texto()}, {"detalhe", DETALHE_ENVIANDO}};
            atualizar_entrada(envio.empresa, registro, campos);
            registro.update(campos);
        });
    } catch (const AindaNaoEncontrada& nao_achada) {
        throw ResultadoIncerto(std::string(nao_achada.what()) +
                               " Esta DPS não pôde ser montada de novo igual (a série ou os dados da empresa mudaram): "
                               "confira no portal.");
    } catch (const NumeroAlheio& alheio) {
        atualizar_entrada(envio.empresa, registro,
                          assentada({{"situacao", situacao::NAO_EMITIDA}, {"detalhe", alheio.what()}}));
    }
    registro = entrada_nova(nota, envio);
    return _enviar_nota(nota, envio, registro);
}

// One note from "Enviando..." to its final result; the history entry follows
// it. `pendente`: the row's entry whose DPS may be on its way (or never left).
ResultadoNota emitir_nota(const Nota& nota, const Envio& envio, const std::filesystem::path& pasta, bool& parado,
                          const std::optional<json>& pendente)
{
    json registro = pendente ? *pendente : entrada_nova(nota, envio);
    const std::string substituida = detail::texto_de(registro, "substitui");

    const auto atualizar = [&](const json& campos) { atualizar_entrada(envio.empresa, registro, campos); };
    const auto encerrar = [&](std::string_view situacao_final, const std::string& detalhe) {
        if (!nfse_motor::id_da_entrada(registro).empty())
            atualizar(assentada({{"situacao", situacao_final}, {"detalhe", detalhe}}));
        else {
            registro.update(json{{"situacao", situacao_final}, {"detalhe", detalhe}});
            nfse_motor::registrar_historico(envio.empresa, registro);
        }
    };

    nfse_motor::NfseEmitida emitida;
    try {
        emitida = pendente ? reemitir(nota, envio, registro) : _enviar_nota(nota, envio, registro);
    } catch (const NaoEnviada& falha) {
        // Nothing left this computer: the entry keeps its DPS for the next issue.
        const bool ja_incerta = pendente && detail::texto_de(*pendente, "situacao") == situacao::INCERTA;
        atualizar(json{{"situacao", ja_incerta ? situacao::INCERTA : situacao::NAO_ENVIADA}, {"detalhe", falha.what()}});
        if (ja_incerta)
            return {nota, std::string(situacao::INCERTA), std::string(TEXTO_INCERTA), "", ""};
        return {nota, std::string(situacao::PULADA),
                "Não enviada: " + std::string(falha.what()) +
                    " Nada saiu deste computador; a nota vai na próxima emissão, com a mesma DPS (nº " +
                    numero_da_dps(registro) + ").",
                "", ""};
    } catch (const ResultadoIncerto& incerto) {
        json campos{{"situacao", situacao::INCERTA}, {"detalhe", incerto.what()}};
        if (!incerto.chave().empty())
            campos["chave"] = incerto.chave();
        atualizar(campos);
        return {nota, std::string(situacao::INCERTA), std::string(TEXTO_INCERTA), "", incerto.chave()};
    } catch (const armazem::ErroDoBanco&) {
        throw; // the batch stops: the entry, if written, keeps the DPS for a later settle
    } catch (const ErroValidacao& rejeicao) {
        const std::string texto = _com_dica(rejeicao.what(), tem_cnpj_alfanumerico(nota, envio.config));
        encerrar(situacao::REJEITADA, texto);
        return {nota, std::string(situacao::REJEITADA), texto, "", ""};
    } catch (const std::exception& erro) {
        const std::string texto = "Erro inesperado: " + tipo_e_mensagem(erro);
        if (registro.contains(CAMPO_DPS)) {
            // The DPS may have gone out: the entry keeps it, uncertain.
            atualizar(json{{"situacao", situacao::INCERTA}, {"detalhe", texto}});
            return {nota, std::string(situacao::INCERTA), texto, "", ""};
        }
        encerrar(situacao::REJEITADA, texto);
        return {nota, std::string(situacao::REJEITADA), texto, "", ""};
    }

    NotaArquivada arquivada;
    std::string nao_salvos;
    try {
        arquivada = detail::salvar_nota(pasta, nota, emitida.xml, envio.modelo_pdf);
    } catch (const std::exception& erro) {
        // The note exists and is recorded as such; its files come later, fetched again.
        const auto* sistema = dynamic_cast<const std::filesystem::filesystem_error*>(&erro);
        nao_salvos = falha_de_arquivo(sistema != nullptr && !sistema->path1().empty() ? sistema->path1() : pasta, erro);
        try {
            arquivada.numero = _numero_nfse(emitida.xml);
        } catch (const std::exception&) {
        }
    }
    std::optional<std::string> divergencia;
    bool esperada_em_homologacao = false;
    try {
        divergencia = conferir_retencoes(nota, emitida.xml);
        // Homologation never deducts the withheld ISS from the net amount: no alarm for that alone.
        esperada_em_homologacao = divergencia && !envio.producao && so_diferenca_de_homologacao(nota, emitida.xml);
    } catch (const std::exception& erro) {
        divergencia = "não consegui conferir as retenções (" + tipo_e_mensagem(erro) + ")";
    }
    const std::string observacao = esperada_em_homologacao ? std::string(TEXTO_ESPERADO_EM_HOMOLOGACAO) : "";
    if (esperada_em_homologacao)
        divergencia.reset();

    // The provisional "detalhe" goes (a null removes it); a divergence writes its own after "conferir".
    json campos = assentada(
        {{"situacao", situacao::EMITIDA}, {"detalhe", nullptr}, {"chave", emitida.chave}, {"numero", arquivada.numero}});
    campos.update(consulta::campos_da_nfse(emitida.xml));
    if (divergencia)
        campos["conferir"] = true;
    if (!nao_salvos.empty())
        campos["arquivos_pendentes"] = nao_salvos;
    atualizar(campos);
    if (divergencia)
        atualizar(json{{"detalhe", *divergencia}});
    else if (esperada_em_homologacao)
        atualizar(json{{"detalhe", observacao.substr(std::string_view(" — ").size())}});
    lembrar_leiaute(envio, detail::texto_de(registro, "leiaute"));
    if (!substituida.empty())
        marcar_substituida(envio.empresa, envio.config, envio.producao, envio.modelo_pdf, substituida, emitida.chave);

    const std::string aviso_arquivos =
        nao_salvos.empty() ? arquivada.aviso_pdf
                           : " — ATENÇÃO: os arquivos da nota não foram salvos (" + nao_salvos +
                                 "). O programa baixa o XML e grava XML e PDF na próxima emissão ou conferência.";
    const ValoresNota valores = valores_da_nota(nota, emitida.xml);
    if (!divergencia)
        return {nota,          std::string(situacao::EMITIDA),
                "Emitida — NFS-e nº " + arquivada.numero + observacao + aviso_arquivos,
                arquivada.numero, emitida.chave, arquivada.xml, nao_salvos, valores};
    std::string texto = "Emitida — NFS-e nº " + arquivada.numero + " — CONFERIR: " + *divergencia + aviso_arquivos;
    if (envio.producao) {
        texto += ". Lote parado: confira a nota no portal (cancele/substitua se preciso) antes de emitir o resto.";
        parado = true;
    } else if (utils::verdadeiro(nota, "iss_retido")) {
        texto += " (em homologação o ISS retido não entra no líquido — esperado)";
    }
    return {nota, std::string(situacao::CONFERIR), texto, arquivada.numero, emitida.chave, arquivada.xml, nao_salvos,
            valores};
}

bool emitida(std::string_view situacao_final)
{
    return situacao_final == situacao::EMITIDA || situacao_final == situacao::CONFERIR;
}

// What a history entry in this situation blocks: a note issued or perhaps issued.
bool bloqueia(std::string_view situacao_final)
{
    return situacao_final == situacao::EMITIDA || situacao_final == situacao::CONFERIR ||
           situacao_final == situacao::INCERTA;
}

void consultar_ultimo_numero(const Envio& envio)
{
    try {
        const long long no_portal = envio.cliente.ultimo_ndps_no_portal(envio.config, envio.producao);
        nfse_motor::armazem_de(envio.empresa)->elevar_ultimo_ndps(envio.config, envio.empresa, no_portal);
    } catch (const std::exception&) {
        // The stored counter is used; E0014 skips cover a stale one.
    }
}

} // namespace

detail::TravaEmissao::TravaEmissao(const utils::Empresa& empresa)
{
    try {
        trava_ = nfse_motor::armazem_de(empresa)->travar_emissao(empresa);
    } catch (const utils::TravaOcupada&) {
        throw EmissaoEmAndamento(std::string(EMISSAO_OCUPADA));
    }
}

utils::Servicos detail::servicos_de(const Conexao& conexao)
{
    return conexao.servicos ? *conexao.servicos : utils::servicos();
}

// The workbook is the batch's summary, not its outcome: the notes are
// issued and recorded whether or not it can be written.
void salvar_relatorio(ResultadoLote& lote, bool producao)
{
    try {
        lote.relatorio = _salvar_relatorio(lote.pasta, lote.resultados, producao);
    } catch (const std::exception& erro) {
        lote.relatorio.clear();
        if (!lote.aviso.empty())
            lote.aviso += "\n";
        lote.aviso += "As notas foram processadas, mas a planilha de resultado não pôde ser gravada em \"" +
                     utils::texto_utf8(lote.pasta) + "\" (" + sentenca_falha(erro) +
                     "). Veja o resultado de cada nota no Histórico.";
    }
}

namespace {

// The server failed with a note under way: that note may have gone out (its
// entry, when written, keeps it uncertain) and the rest were not sent.
std::string parado_pelo_banco(const armazem::ErroDoBanco& falha, const Nota& nota)
{
    std::string quem = detail::texto_de(nota, "nome");
    if (quem.empty())
        quem = utils::formatar_documento(detail::texto_de(nota, "documento"));
    const std::string linha = detail::texto_de(nota, "linha");
    return std::string(falha.what()) + "\n\nO lote parou na nota " +
           (linha.empty() ? "de " + quem : "da linha " + linha + " (" + quem + ")") +
           ", que pode ter sido emitida; as notas seguintes não foram enviadas. Quando o banco voltar, confira as "
           "notas incertas (no Histórico ou com lumeva-cli conferir) antes de emitir de novo.";
}

// Entries whose DPS a resend may settle: uncertain ones (a send may have
// reached the national system) and those whose send never left this computer.
bool pendente(const RegistroHistorico& registro)
{
    const std::string situacao_registro = detail::texto_de(registro, "situacao");
    return (situacao_registro == situacao::INCERTA || situacao_registro == situacao::NAO_ENVIADA) &&
           !detail::texto_de(registro, "id_dps").empty();
}

// The pending entries of the notes by duplicate key, later entries winning.
std::map<std::string, RegistroHistorico> pendentes(const utils::Empresa& empresa, bool producao,
                                                   const std::vector<Nota>& notas)
{
    std::map<std::string, RegistroHistorico> achados;
    for (auto& registro : nfse_motor::historico_das_notas(empresa, producao, notas))
        if (registro.is_object() && pendente(registro))
            achados.insert_or_assign(detail::texto_de(registro, "assinatura"), std::move(registro));
    return achados;
}

} // namespace

ResultadoLote emitir_lote(const utils::Empresa& empresa, const std::vector<Nota>& notas, CadastroEmpresa& config,
                          const OpcoesLote& opcoes)
{
    const bool producao = utils::verdadeiro(config, "producao");
    const auto certificado = config_empresa::certificado_para(config, empresa);
    if (certificado.info.vencido)
        throw ErroValidacao("Certificado vencido em " + config_empresa::data_da_validade(certificado.info.validade) +
                            ".");
    const detail::TravaEmissao trava(empresa);
    // Read again under the lock: what another window or a scheduled run issued
    // since these notes were checked is not sent twice.
    auto bloqueios = opcoes.permitir_repetidas ? std::map<std::string, RegistroHistorico>{}
                                               : nfse_motor::ja_emitidas(empresa, producao, notas);
    auto a_reenviar = pendentes(empresa, producao, notas);
    nfse_motor::ClienteNacional cliente(certificado.pfx, certificado.senha, detail::servicos_de(opcoes.conexao),
                                        opcoes.conexao.prazos);
    std::optional<gerar_pdf_danfse::ModeloDanfse> modelo_pdf;
    try {
        modelo_pdf = gerar_pdf_danfse::carregar_modelo();
    } catch (const std::exception&) {
    }
    Andamento andamento;
    const Envio envio{empresa, config,       certificado, producao, cliente, modelo_pdf ? &*modelo_pdf : nullptr,
                      opcoes.conexao.assentamento, andamento, agora_texto(), opcoes.permitir_repetidas};
    const auto anunciar = [&](std::size_t indice, std::string_view situacao_nota, std::string_view texto) {
        if (opcoes.avisar)
            opcoes.avisar(indice, std::string(situacao_nota), std::string(texto));
    };

    ResultadoLote lote;
    lote.pasta = pasta_do_lote(config);
    lote.pendencias = detail::salvar_arquivos_pendentes(empresa, config, [&]() -> nfse_motor::ClienteNacional& {
        return cliente;
    });
    for (auto& texto : redesenhar_marcas(empresa, config))
        lote.pendencias.push_back(std::move(texto));
    // What the national system would certainly refuse is marked before any number is spent.
    std::vector<Nota> conferidas = notas;
    for (const auto& aviso : conferir_antes_de_emitir(conferidas, config, detail::servicos_de(opcoes.conexao),
                                                      certificado.pfx, certificado.senha))
        lote.aviso += (lote.aviso.empty() ? "" : "\n") + aviso;
    if (!notas.empty()) {
        anunciar(0, situacao::ENVIANDO, TEXTO_CONSULTANDO);
        consultar_ultimo_numero(envio);
    }

    bool parado = false;
    for (std::size_t indice = 0; indice < notas.size(); ++indice) {
        const Nota& nota = notas[indice];
        std::optional<RegistroHistorico> reenvio;
        if (const auto achado = a_reenviar.find(nfse_motor::assinatura_nota(nota, producao));
            achado != a_reenviar.end()) {
            reenvio = std::move(achado->second);
            a_reenviar.erase(achado); // one row per pending DPS
        }
        ResultadoNota resultado;
        if (const auto repetida = situacao_inicial(nota, producao, bloqueios); repetida.situacao == situacao::DUPLICADA)
            resultado = {nota, repetida.situacao, repetida.texto, "", ""};
        else if (const auto invalida = erro_substituicao(nota))
            resultado = {nota, std::string(situacao::ERRO), "ERRO: " + *invalida, "", ""};
        else if (const auto conferida = situacao_inicial(conferidas[indice], producao, {}, true);
                 conferida.situacao == situacao::ERRO)
            resultado = {conferidas[indice], conferida.situacao, conferida.texto, "", ""};
        else if (parado)
            resultado = {nota, std::string(situacao::PULADA), std::string(TEXTO_LOTE_PARADO), "", ""};
        else if (!andamento.queda.empty())
            resultado = {nota, std::string(situacao::PULADA), std::string(TEXTO_LOTE_SEM_RESPOSTA), "", ""};
        else if (opcoes.deve_parar && opcoes.deve_parar())
            resultado = {nota, std::string(situacao::PULADA), std::string(TEXTO_CANCELADO), "", ""};
        else {
            anunciar(indice, situacao::ENVIANDO, TEXTO_ENVIANDO);
            try {
                resultado = emitir_nota(nota, envio, lote.pasta, parado, reenvio);
            } catch (const armazem::BancoIndisponivel& queda) {
                throw armazem::BancoIndisponivel(parado_pelo_banco(queda, nota));
            } catch (const armazem::ErroDoBanco& recusa) {
                throw armazem::ErroDoBanco(parado_pelo_banco(recusa, nota));
            }
            // The same note further down the list is not sent again.
            if (!opcoes.permitir_repetidas && bloqueia(resultado.situacao))
                bloqueios.insert_or_assign(nfse_motor::assinatura_nota(nota, producao),
                                           json{{"quando", utils::momento_iso(utils::agora_local())},
                                                {"numero", resultado.numero}});
        }
        if (!emitida(resultado.situacao))
            resultado.valores = valores_da_nota(resultado.nota);
        anunciar(indice, resultado.situacao, resultado.texto);
        if (opcoes.ao_concluir)
            opcoes.ao_concluir(indice, resultado);
        lote.resultados.push_back(std::move(resultado));
    }
    lote.parada = andamento.queda;
    // A run that sent nothing leaves no workbook: a scheduled run would
    // otherwise fill the folder with empty reports.
    if (algo_enviado(lote.resultados))
        salvar_relatorio(lote, producao);
    return lote;
}

namespace {

// One uncertain entry looked up, and resent when the settle period is over;
// gives the user's text and writes what was learnt.
std::string conferir_incerta(const Contexto& contexto, const CadastroEmpresa& config, const json& entrada)
{
    const utils::Empresa& empresa = contexto.empresa;
    std::string quem = detail::texto_de(entrada, "nome");
    if (quem.empty())
        quem = detail::texto_de(entrada, "documento");
    const auto atualizar = [&](const json& campos) { atualizar_entrada(empresa, entrada, campos); };
    const std::string xml = no_assentamento(contexto, entrada) ? std::string() : dps_guardada(entrada).value_or("");
    const auto antes_de_enviar = [&] { atualizar(json{{"ultimo_envio", agora_texto()}}); };

    nfse_motor::NfseEmitida emitida;
    try {
        // A lookup that fails ends the verification: the user learns the server's state.
        emitida = retomar(contexto, entrada, entrada, xml, antes_de_enviar, true);
    } catch (const AindaNaoEncontrada&) {
        return quem + ": ainda não encontrada no sistema nacional. A próxima emissão desta nota reenvia a mesma DPS "
                      "(nº " +
               numero_da_dps(entrada) + "), que o sistema nacional nunca aceita duas vezes: não emita esta nota por fora.";
    } catch (const NumeroAlheio& alheio) {
        atualizar(assentada({{"situacao", situacao::NAO_EMITIDA}, {"detalhe", alheio.what()}}));
        return quem + ": NÃO foi emitida — o número da DPS foi usado por outra emissão; pode emitir de novo.";
    } catch (const ResultadoIncerto& incerto) {
        json campos{{"detalhe", incerto.what()}};
        if (!incerto.chave().empty())
            campos["chave"] = incerto.chave();
        atualizar(campos);
        return quem + ": continua incerta — " + incerto.what();
    } catch (const NaoEnviada& falha) {
        return quem + ": continua incerta — " + falha.what();
    } catch (const armazem::ErroDoBanco&) {
        throw; // the server, not the national system: the entry stays as it is
    } catch (const ErroValidacao& recusa) {
        const std::string texto = _com_dica(recusa.what());
        atualizar(assentada({{"situacao", situacao::REJEITADA}, {"detalhe", texto}}));
        return quem + ": NÃO foi emitida — o sistema nacional recusou a DPS: " + texto;
    }

    CadastroEmpresa no_ambiente = config;
    no_ambiente["producao"] = contexto.producao;
    const auto arquivada = _salvar_nota(pasta_do_lote(no_ambiente), json{{"nome", quem}}, emitida.xml);
    json emitida_agora = assentada(
        {{"situacao", situacao::EMITIDA}, {"detalhe", nullptr}, {"chave", emitida.chave}, {"numero", arquivada.numero}});
    emitida_agora.update(consulta::campos_da_nfse(emitida.xml));
    atualizar(emitida_agora);
    const std::string substituida = detail::texto_de(entrada, "substitui");
    if (!substituida.empty())
        marcar_substituida(empresa, config, contexto.producao, nullptr, substituida, emitida.chave);
    return quem + ": FOI emitida — NFS-e nº " + arquivada.numero + " (XML/PDF salvos).";
}

} // namespace

std::vector<std::string> verificar_incertas(const utils::Empresa& empresa, const CadastroEmpresa& config,
                                            const Conexao& conexao,
                                            const std::function<void(const std::string&)>& a_cada)
{
    const auto certificado = config_empresa::certificado_para(config, empresa);
    const detail::TravaEmissao trava(empresa);
    std::optional<nfse_motor::ClienteNacional> cliente; // opened at the first entry to settle
    Andamento andamento;
    std::vector<std::string> textos;
    const auto informar = [&](std::string texto) {
        if (a_cada)
            a_cada(texto);
        textos.push_back(std::move(texto));
    };
    const auto abrir_cliente = [&]() -> nfse_motor::ClienteNacional& {
        if (!cliente)
            cliente.emplace(certificado.pfx, certificado.senha, detail::servicos_de(conexao), conexao.prazos);
        return *cliente;
    };
    for (auto& texto : detail::salvar_arquivos_pendentes(empresa, config, abrir_cliente))
        informar(std::move(texto));
    for (auto& texto : redesenhar_marcas(empresa, config))
        informar(std::move(texto));
    for (const auto& registro : nfse_motor::carregar_historico(empresa)) {
        if (registro.is_object() && cancelamento_incerto(registro)) {
            if (!cliente)
                cliente.emplace(certificado.pfx, certificado.senha, detail::servicos_de(conexao), conexao.prazos);
            const auto cancelamento = detail::consultar_cancelamento(*cliente, empresa, config, registro);
            informar(detail::texto_de(registro, "nome") + ": " + cancelamento.texto);
            continue;
        }
        if (!registro.is_object() || detail::texto_de(registro, "situacao") != situacao::INCERTA)
            continue;
        if (detail::texto_de(registro, "id_dps").empty())
            continue; // nothing was built, so nothing can have been sent
        if (!cliente)
            cliente.emplace(certificado.pfx, certificado.senha, detail::servicos_de(conexao), conexao.prazos);
        const Contexto contexto{empresa,
                                *cliente,
                                utils::verdadeiro(registro, "producao"),
                                detail::texto_de(config, "cnpj"),
                                conexao.assentamento,
                                andamento};
        informar(conferir_incerta(contexto, config, registro));
    }
    return textos;
}

SituacaoInicial situacao_inicial(const Nota& nota, bool producao,
                                 const std::map<std::string, RegistroHistorico>& bloqueios, bool permitir_repetidas)
{
    const auto erros = nota.find("erros");
    if (erros != nota.end() && erros->is_array() && !erros->empty()) {
        std::string texto = "ERRO: ";
        for (std::size_t i = 0; i < erros->size(); ++i)
            texto += (i > 0 ? "; " : "") + detail::texto_de(json{{"e", (*erros)[i]}}, "e");
        return {std::string(situacao::ERRO), texto};
    }
    if (!permitir_repetidas) {
        const auto achada = bloqueios.find(nfse_motor::assinatura_nota(nota, producao));
        // A replacement usually repeats the note it replaces: that one does not block it.
        const std::string substituida = detail::texto_de(nota, nfse_motor::CAMPO_CHAVE_SUBSTITUIDA);
        const bool substitui_a_achada = achada != bloqueios.end() && !substituida.empty() &&
                                        detail::texto_de(achada->second, "chave") == substituida;
        if (achada != bloqueios.end() && !substitui_a_achada && pendente(achada->second))
            return {std::string(situacao::OK), "Pronta para emitir — reenvia a mesma DPS (nº " +
                                                   numero_da_dps(achada->second) +
                                                   "), que ainda não teve resposta definitiva"};
        if (achada != bloqueios.end() && !substitui_a_achada) {
            const std::string quando = detail::texto_de(achada->second, "quando").substr(0, 10);
            std::string texto =
                "Já emitida em " + (quando.size() == 10
                                        ? quando.substr(8, 2) + "/" + quando.substr(5, 2) + "/" + quando.substr(0, 4)
                                        : quando);
            const std::string numero = detail::texto_de(achada->second, "numero");
            texto += numero.empty() ? " (resultado incerto — veja o Histórico)" : " (NFS-e nº " + numero + ")";
            return {std::string(situacao::DUPLICADA), texto + " — não será enviada",
                    detail::texto_de(achada->second, "situacao") == situacao::INCERTA};
        }
    }
    const std::string aviso = detail::texto_de(nota, "aviso");
    return {std::string(situacao::OK), aviso.empty() ? "Pronta para emitir" : "Pronta para emitir — atenção: " + aviso};
}

std::vector<SituacaoInicial> situacoes_iniciais(const std::vector<Nota>& notas, bool producao,
                                                const std::map<std::string, RegistroHistorico>& bloqueios,
                                                bool permitir_repetidas)
{
    std::vector<SituacaoInicial> situacoes;
    situacoes.reserve(notas.size());
    std::map<std::string, std::string> prontas; // duplicate key -> the sheet row of the first ready note
    for (const auto& nota : notas) {
        auto inicial = situacao_inicial(nota, producao, bloqueios, permitir_repetidas);
        if (inicial.situacao == situacao::OK && !permitir_repetidas) {
            const auto [primeira, nova] =
                prontas.try_emplace(nfse_motor::assinatura_nota(nota, producao), detail::texto_de(nota, "linha"));
            if (!nova)
                inicial = {std::string(situacao::DUPLICADA), std::string(TEXTO_REPETIDA) + primeira->second};
        }
        situacoes.push_back(std::move(inicial));
    }
    return situacoes;
}

ContagemLote contar(const std::vector<SituacaoInicial>& iniciais, const std::vector<ResultadoNota>& resultados)
{
    ContagemLote contagem;
    const std::pair<std::string_view, int ContagemLote::*> contadores[] = {
        {situacao::EMITIDA, &ContagemLote::emitidas},     {situacao::CONFERIR, &ContagemLote::conferir},
        {situacao::DUPLICADA, &ContagemLote::duplicadas}, {situacao::ERRO, &ContagemLote::invalidas},
        {situacao::REJEITADA, &ContagemLote::rejeitadas}, {situacao::INCERTA, &ContagemLote::incertas},
        {situacao::PULADA, &ContagemLote::puladas},
    };
    const auto contar_situacao = [&](std::string_view situacao_final) {
        const auto achado = std::find_if(std::begin(contadores), std::end(contadores),
                                         [&](const auto& par) { return par.first == situacao_final; });
        // A situation no batch ends in is still a row that was not issued.
        ++(contagem.*(achado == std::end(contadores) ? &ContagemLote::puladas : achado->second));
    };
    for (const auto& inicial : iniciais) {
        if (inicial.situacao == situacao::OK)
            continue; // handed to the batch: its result counts
        contar_situacao(inicial.situacao);
        contagem.duplicadas_incertas += inicial.bloqueada_por_incerta ? 1 : 0;
    }
    for (const auto& resultado : resultados)
        contar_situacao(resultado.situacao);
    return contagem;
}

bool algo_enviado(const std::vector<ResultadoNota>& resultados)
{
    return std::any_of(resultados.begin(), resultados.end(), [](const ResultadoNota& resultado) {
        return resultado.situacao == situacao::EMITIDA || resultado.situacao == situacao::CONFERIR ||
               resultado.situacao == situacao::REJEITADA || resultado.situacao == situacao::INCERTA;
    });
}

std::filesystem::path planilha_da_empresa(const CadastroEmpresa& config)
{
    const std::string nome =
        "Planilha NFS-e - " + std::string(planilha::nome_regime(detail::texto_de(config, "regime"))) + ".xlsx";
    return utils::caminho_utf8(detail::texto_de(config, "pasta_arquivos")) / utils::caminho_utf8(nome);
}

} // namespace lumeva::lote
