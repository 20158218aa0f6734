#include "gerar_pdf_danfse.hpp"

#include "foundation/plataforma.hpp"
#include "foundation/utils.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace lumeva::gerar_pdf_danfse {

namespace {

using nlohmann::json;

[[noreturn]] void modelo_invalido(const std::filesystem::path& arquivo, const std::string& motivo)
{
    throw ErroValidacao("O modelo do DANFSe \"" + utils::texto_utf8(arquivo.filename()) + "\" é inválido: " + motivo +
                        ".");
}

// One item of a template file as read: its keys in file order with flat values
// (texts, numbers, null, lists of numbers). Reading the files straight into
// these, without a JSON tree, keeps the per-page cost of the template low.
struct Valor {
    enum class Tipo { nulo, numero, texto, lista, outro };
    static Valor de(Tipo tipo)
    {
        Valor valor;
        valor.tipo = tipo;
        return valor;
    }
    Tipo tipo = Tipo::outro;
    double numero = 0;
    std::string texto;
    std::vector<double> lista;
};

struct Item {
    bool objeto = true;
    std::vector<std::pair<std::string, Valor>> campos;
};

// SAX handler for "an array of flat objects"; anything else is recorded for
// the checks below (a root that is no array, an item that is no object, a value
// of another shape).
class LeitorItens {
public:
    std::vector<Item> itens;
    bool raiz_lista = false;

    bool null() { return escalar(Valor::de(Valor::Tipo::nulo)); }
    bool boolean(bool) { return escalar(Valor{}); }
    bool number_integer(json::number_integer_t v) { return numero(static_cast<double>(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return numero(static_cast<double>(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return numero(v); }
    bool string(json::string_t& v)
    {
        auto valor = Valor::de(Valor::Tipo::texto);
        valor.texto = std::move(v);
        return escalar(std::move(valor));
    }
    bool binary(json::binary_t&) { return escalar(Valor{}); }
    bool key(json::string_t& chave)
    {
        if (abertos_.size() == 2)
            itens.back().campos.emplace_back(std::move(chave), Valor{});
        return true;
    }
    bool start_object(std::size_t) { return abrir('o'); }
    bool end_object() { return fechar(); }
    bool start_array(std::size_t) { return abrir('a'); }
    bool end_array() { return fechar(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool abrir(char tipo)
    {
        abertos_.push_back(tipo);
        if (abertos_.size() == 1) {
            raiz_lista = tipo == 'a';
        } else if (abertos_.size() == 2) {
            itens.emplace_back();
            itens.back().objeto = tipo == 'o';
        } else if (abertos_.size() == 3 && abertos_[1] == 'o' && !itens.back().campos.empty()) {
            itens.back().campos.back().second.tipo = tipo == 'a' ? Valor::Tipo::lista : Valor::Tipo::outro;
        } else if (abertos_.size() == 4 && abertos_[1] == 'o' && !itens.back().campos.empty()) {
            itens.back().campos.back().second.tipo = Valor::Tipo::outro; // a list of lists
        }
        return true;
    }

    bool fechar()
    {
        abertos_.pop_back();
        return true;
    }

    bool numero(double v)
    {
        if (abertos_.size() == 3 && abertos_[1] == 'o' && !itens.back().campos.empty()) {
            auto& valor = itens.back().campos.back().second;
            if (valor.tipo == Valor::Tipo::lista)
                valor.lista.push_back(v);
            return true;
        }
        auto valor = Valor::de(Valor::Tipo::numero);
        valor.numero = v;
        return escalar(std::move(valor));
    }

    bool escalar(Valor valor)
    {
        if (abertos_.size() == 1) {
            itens.emplace_back();
            itens.back().objeto = false;
        } else if (abertos_.size() == 2 && abertos_[1] == 'o' && !itens.back().campos.empty()) {
            itens.back().campos.back().second = std::move(valor);
        } else if (abertos_.size() == 3 && abertos_[1] == 'o' && !itens.back().campos.empty()) {
            itens.back().campos.back().second.tipo = Valor::Tipo::outro; // a list with a non-number
        }
        return true;
    }

    std::vector<char> abertos_; // 'a' or 'o' for each open container
};

std::vector<Item> ler_json(const std::filesystem::path& arquivo)
{
    std::ifstream entrada(arquivo, std::ios::binary);
    if (!entrada)
        throw ErroValidacao("O modelo do DANFSe \"" + utils::texto_utf8(arquivo) + "\" não foi encontrado.");
    const std::string bytes((std::istreambuf_iterator<char>(entrada)), std::istreambuf_iterator<char>());
    LeitorItens leitor;
    bool legivel = false;
    try {
        legivel = json::sax_parse(bytes, &leitor);
    } catch (const json::exception&) {
        legivel = false;
    }
    if (!legivel)
        modelo_invalido(arquivo, "não é um JSON legível");
    if (!leitor.raiz_lista)
        modelo_invalido(arquivo, "não é uma lista");
    return std::move(leitor.itens);
}

// The value of `chave` in `item` (the last one when repeated); null when absent.
const Valor* campo(const Item& item, std::string_view chave)
{
    const auto it =
        std::find_if(item.campos.rbegin(), item.campos.rend(), [&](const auto& par) { return par.first == chave; });
    return it == item.campos.rend() ? nullptr : &it->second;
}

double numero(const Item& item, const char* chave, const std::filesystem::path& arquivo, std::size_t indice)
{
    const auto* valor = campo(item, chave);
    if (valor == nullptr || valor->tipo != Valor::Tipo::numero)
        modelo_invalido(arquivo, "o item " + std::to_string(indice) + " não tem o número \"" + chave + "\"");
    return valor->numero;
}

std::string texto(const Item& item, const char* chave, const std::filesystem::path& arquivo, std::size_t indice)
{
    const auto* valor = campo(item, chave);
    if (valor == nullptr || valor->tipo != Valor::Tipo::texto)
        modelo_invalido(arquivo, "o item " + std::to_string(indice) + " não tem o texto \"" + chave + "\"");
    return valor->texto;
}

std::vector<double> cor(const Item& item, const char* chave, const std::filesystem::path& arquivo, std::size_t indice)
{
    const auto* valor = campo(item, chave);
    if (valor == nullptr)
        modelo_invalido(arquivo, "o item " + std::to_string(indice) + " não tem \"" + chave + "\"");
    if (valor->tipo == Valor::Tipo::nulo)
        return {};
    const auto valida = [](double c) { return c >= 0 && c <= 1; };
    const auto& lista = valor->lista;
    if (valor->tipo != Valor::Tipo::lista ||
        (!lista.empty() && (lista.size() != 3 || !std::all_of(lista.begin(), lista.end(), valida))))
        modelo_invalido(arquivo, "a cor \"" + std::string(chave) + "\" do item " + std::to_string(indice) +
                                     " não tem três componentes de 0 a 1");
    return lista;
}

// The optional keys: absent or null mean "no value".
std::string bloco(const Item& item, const std::filesystem::path& arquivo, std::size_t indice)
{
    const auto* valor = campo(item, "bloco");
    if (valor == nullptr || valor->tipo == Valor::Tipo::nulo)
        return {};
    if (valor->tipo != Valor::Tipo::texto)
        modelo_invalido(arquivo, "o \"bloco\" do item " + std::to_string(indice) + " não é um texto");
    return valor->texto;
}

double largura_max(const Item& item, const std::filesystem::path& arquivo, std::size_t indice)
{
    const auto* valor = campo(item, "largura_max");
    if (valor == nullptr || valor->tipo == Valor::Tipo::nulo)
        return 0;
    if (valor->tipo != Valor::Tipo::numero || valor->numero < 0)
        modelo_invalido(arquivo, "a \"largura_max\" do item " + std::to_string(indice) + " não é um número positivo");
    return valor->numero;
}

std::vector<SpanTemplate> ler_spans(const std::filesystem::path& arquivo)
{
    const auto lista = ler_json(arquivo);
    std::vector<SpanTemplate> spans;
    spans.reserve(lista.size());
    for (std::size_t i = 0; i < lista.size(); ++i) {
        const auto& item = lista[i];
        if (!item.objeto)
            modelo_invalido(arquivo, "o item " + std::to_string(i) + " não é um objeto");
        SpanTemplate span;
        span.texto = texto(item, "texto", arquivo, i);
        span.x0 = numero(item, "x0", arquivo, i);
        span.y0 = numero(item, "y0", arquivo, i);
        span.y1 = numero(item, "y1", arquivo, i);
        span.fonte = texto(item, "fonte", arquivo, i);
        span.tamanho = numero(item, "tamanho", arquivo, i);
        if (campo(item, "cor") != nullptr)
            span.cor = cor(item, "cor", arquivo, i);
        span.largura_max = largura_max(item, arquivo, i);
        span.bloco = bloco(item, arquivo, i);
        spans.push_back(std::move(span));
    }
    return spans;
}

std::vector<DesenhoTemplate> ler_desenhos(const std::filesystem::path& arquivo)
{
    const auto lista = ler_json(arquivo);
    std::vector<DesenhoTemplate> desenhos;
    desenhos.reserve(lista.size());
    for (std::size_t i = 0; i < lista.size(); ++i) {
        const auto& item = lista[i];
        if (!item.objeto)
            modelo_invalido(arquivo, "o item " + std::to_string(i) + " não é um objeto");
        DesenhoTemplate desenho;
        desenho.tipo = texto(item, "tipo", arquivo, i);
        desenho.preenchimento = cor(item, "preenchimento", arquivo, i);
        desenho.cor = cor(item, "cor", arquivo, i);
        const auto* largura = campo(item, "largura");
        if (largura == nullptr || (largura->tipo != Valor::Tipo::nulo && largura->tipo != Valor::Tipo::numero))
            modelo_invalido(arquivo, "o item " + std::to_string(i) + " não tem \"largura\"");
        if (largura->tipo == Valor::Tipo::numero)
            desenho.largura = largura->numero;
        desenho.x0 = numero(item, "x0", arquivo, i);
        desenho.y0 = numero(item, "y0", arquivo, i);
        desenho.x1 = numero(item, "x1", arquivo, i);
        desenho.y1 = numero(item, "y1", arquivo, i);
        desenho.bloco = bloco(item, arquivo, i);
        desenhos.push_back(std::move(desenho));
    }
    return desenhos;
}

bool na_zona_movel(double y0, double y_corte)
{
    return y0 >= y_corte && y0 < Y_CANHOTO;
}

void parte(MapaSubstituicoes& mapa, const IndicesParte& indices, const DadosParte& dados)
{
    mapa[indices.doc] = dados.doc;
    if (indices.inscricao)
        mapa[*indices.inscricao] = dados.inscricao;
    mapa[indices.fone] = dados.fone;
    mapa[indices.nome] = dados.nome;
    mapa[indices.cidade_uf] = dados.cidade_uf;
    mapa[indices.ibge_cep] = dados.ibge_cep;
    mapa[indices.endereco] = dados.endereco;
    mapa[indices.email] = dados.email;
}

// Bottom of a form of an optional section: its lowest drawing (the rule that closes it).
std::optional<double> fim_da_forma(const std::vector<DesenhoTemplate>& desenhos, std::string_view forma)
{
    std::optional<double> fim;
    for (const auto& desenho : desenhos) {
        if (desenho.bloco == forma)
            fim = std::max(fim.value_or(desenho.y1), desenho.y1);
    }
    return fim;
}

} // namespace

Template carregar_template(const std::filesystem::path& pasta)
{
    return {ler_spans(pasta / utils::caminho_utf8(ARQUIVO_SPANS)),
            ler_desenhos(pasta / utils::caminho_utf8(ARQUIVO_DESENHOS))};
}

Template carregar_template()
{
    return carregar_template(utils::pasta_recursos());
}

std::string fonte_pdf(std::string_view fonte_template)
{
    return fonte_template == "Arial,Bold" ? "Helvetica-Bold" : "Helvetica";
}

MapaSubstituicoes montar_substituicoes(const DadosDanfse& d)
{
    const auto ou_traco = [](const Texto& t) { return t ? *t : std::string("-"); };
    MapaSubstituicoes mapa{
        {10, d.chave},
        {15, d.numero_nfse},
        {17, d.competencia},
        {19, d.dh_emissao_nfse},
        {21, d.n_dps},
        {23, d.serie_dps},
        {25, d.dh_emissao_dps},
        {31, d.finalidade},
        {34, d.prest_doc},
        {38, d.prest_fone},
        {40, d.prest_nome},
        {42, d.prest_municipio_uf},
        {44, d.prest_ibge_cep},
        {46, d.prest_endereco},
        {48, d.prest_email},
        {50, d.texto_simples_nacional},
        {52, d.texto_regime_apuracao},
        {55, d.tomador_doc},
        {61, d.tomador_nome},
        {63, d.tomador_cidade_uf},
        {65, d.tomador_ibge_cep},
        {67, d.tomador_endereco},
        {74, d.ctribnac + " / -"},
        {76, d.nbs},
        {78, d.local_prestacao_uf},
        {79, d.xtribnac},
        {81, d.descricao},
        {82, std::nullopt},
        {83, std::nullopt},
        {84, std::nullopt},
        {85, std::nullopt},
        {90, d.local_incidencia_uf},
        {96, d.total_deducoes},
        {100, d.bc_issqn},
        {102, d.aliquota_aplicada},
        {104, d.retencao_issqn},
        {106, d.issqn_apurado},
        {109, d.irrf},
        {111, d.contrib_prev},
        {113, d.csll},
        {115, d.pis},
        {117, d.cofins},
        {119, d.desc_contrib_sociais},
        {151, d.valor_fmt},
        {157, d.total_retencoes},
        {159, d.valor_liquido},
        {165, std::nullopt},
        {166, d.totais_aproximados},
    };
    mapa[3] = ou_traco(d.numero_nfse) + " / " + d.chave;
    mapa[6] = "Município: " + d.municipio_emissao;
    mapa[7] = "Ambiente Gerador: " + d.ambiente_gerador;
    mapa[8] = "Tipo de Ambiente: " + d.tipo_ambiente;
    mapa[27] = d.emitente_nfse;
    mapa[29] = d.situacao_nfse;
    mapa[36] = d.prest_inscricao;
    mapa[IDX_TOMADOR.inscricao.value()] = d.tomador_inscricao;
    mapa[IDX_TOMADOR.fone] = d.tomador_fone;
    mapa[IDX_TOMADOR.email] = d.tomador_email;
    mapa[88] = d.tributacao_issqn;
    mapa[98] = d.desconto_incondicionado;
    mapa[153] = d.desconto_incondicionado;
    mapa[155] = d.desconto_condicionado;
    if (!d.homologacao)
        mapa[IDX_HOMOLOGACAO] = std::nullopt;
    // Of the recipient's two sentences only the true one is drawn.
    mapa[d.destinatario_eh_tomador ? IDX_DESTINATARIO_NAO_IDENTIFICADO : IDX_DESTINATARIO_PROPRIO_TOMADOR] =
        std::nullopt;
    if (d.destinatario)
        parte(mapa, IDX_DESTINATARIO, *d.destinatario);
    if (d.intermediario)
        parte(mapa, IDX_INTERMEDIARIO, *d.intermediario);
    if (d.ibscbs) {
        const auto& i = *d.ibscbs;
        mapa.insert({{122, i.cst_cclasstrib},
                     {124, i.indicador_operacao},
                     {126, i.exclusoes_base},
                     {128, i.base_apos_exclusoes},
                     {130, i.red_aliq},
                     {132, i.aliq_ibs_uf_mun},
                     {134, i.aliq_efet_mun_ibs},
                     {136, i.valor_apurado_mun_ibs},
                     {138, i.aliq_efet_est_ibs},
                     {140, i.valor_apurado_est_ibs},
                     {142, i.valor_total_ibs},
                     {144, i.aliq_cbs},
                     {146, i.aliq_efet_cbs},
                     {148, i.valor_total_cbs},
                     {161, i.total_ibscbs},
                     {163, d.valor_liquido}});
    } else {
        mapa.insert({{126, "-"}, {161, "R$ 0,00"}, {163, "R$ 0,00"}});
    }
    return mapa;
}

LayoutDescricao diagramar_descricao(Template& modelo, const Texto& descricao)
{
    auto& spans = modelo.spans;
    const auto primeira = IDX_PRIMEIRA_LINHA_DESCRICAO;
    const auto abaixo = primeira + MAX_LINHAS_DESCRICAO;
    if (spans.size() <= abaixo)
        throw ErroValidacao("O modelo do DANFSe é inválido: faltam as linhas da descrição do serviço.");
    const auto& s81 = spans[primeira];
    const auto& s82 = spans[primeira + 1];
    const auto& s86 = spans[abaixo];

    const double pitch_original = s82.y0 - s81.y0;
    const double y_corte = s86.y0 - 1.0;
    if (!(pitch_original > 0) || !(s81.tamanho > 0))
        throw ErroValidacao("O modelo do DANFSe é inválido: as linhas da descrição não estão em sequência.");

    std::optional<double> fim_conteudo;
    for (const auto& span : spans) {
        if (na_zona_movel(span.y0, y_corte))
            fim_conteudo = std::max(fim_conteudo.value_or(span.y1), span.y1);
    }
    if (!fim_conteudo)
        throw ErroValidacao("O modelo do DANFSe é inválido: não há conteúdo abaixo da descrição do serviço.");

    const double espaco_total =
        static_cast<double>(MAX_LINHAS_DESCRICAO) * pitch_original + (Y_CANHOTO - MARGEM_CANHOTO - *fim_conteudo);

    LayoutDescricao layout;
    layout.fonte = fonte_pdf(s81.fonte);
    layout.x0 = s81.x0;
    layout.base_primeira_linha = s81.y1;
    for (const double tamanho : {s81.tamanho, 6.0, 5.5, 5.0}) {
        layout.tamanho = tamanho;
        layout.pitch = pitch_original * tamanho / s81.tamanho;
        layout.linhas = quebrar_linhas(descricao, layout.fonte, tamanho, LARGURA_MAX_DESCRICAO);
        if (static_cast<double>(layout.linhas.size()) * layout.pitch <= espaco_total)
            break;
    }
    layout.max_linhas = static_cast<std::size_t>(std::max(0.0, std::floor(espaco_total / layout.pitch)));
    if (layout.linhas.size() > layout.max_linhas) {
        layout.linhas.resize(layout.max_linhas);
        layout.truncada = true;
    }

    layout.deslocamento = static_cast<double>(layout.linhas.size()) * layout.pitch -
                          static_cast<double>(MAX_LINHAS_DESCRICAO) * pitch_original;
    if (layout.deslocamento != 0.0) {
        for (auto& desenho : modelo.desenhos) {
            if (na_zona_movel(desenho.y0, y_corte)) {
                desenho.y0 += layout.deslocamento;
                desenho.y1 += layout.deslocamento;
            }
        }
        for (auto& span : spans) {
            if (na_zona_movel(span.y0, y_corte)) {
                span.y0 += layout.deslocamento;
                span.y1 += layout.deslocamento;
            }
        }
    }
    return layout;
}

void encaixar_bloco(Template& modelo, MapaSubstituicoes& mapa, std::string_view bloco, bool mostrar)
{
    const auto faixa = std::string(bloco) + std::string(SUFIXO_FAIXA);
    if (mostrar) {
        const auto fim_faixa = fim_da_forma(modelo.desenhos, faixa);
        const auto fim_bloco = fim_da_forma(modelo.desenhos, bloco);
        if (!fim_faixa || !fim_bloco)
            throw ErroValidacao("O modelo do DANFSe é inválido: falta o bloco \"" + std::string(bloco) + "\".");
        const double deslocamento = *fim_bloco - *fim_faixa;
        // What starts where the strip ends (1 point of slack) moves with the block.
        const double y_corte = *fim_faixa - 1.0;
        const auto mover = [&](auto& item) {
            if (item.bloco != bloco && item.bloco != faixa && na_zona_movel(item.y0, y_corte)) {
                item.y0 += deslocamento;
                item.y1 += deslocamento;
            }
        };
        std::for_each(modelo.desenhos.begin(), modelo.desenhos.end(), mover);
        std::for_each(modelo.spans.begin(), modelo.spans.end(), mover);
    }
    const std::string_view omitida = mostrar ? std::string_view(faixa) : bloco;
    std::erase_if(modelo.desenhos, [&](const DesenhoTemplate& desenho) { return desenho.bloco == omitida; });
    for (std::size_t i = 0; i < modelo.spans.size(); ++i) {
        if (modelo.spans[i].bloco == omitida)
            mapa[i] = std::nullopt;
    }
}

std::filesystem::path caminho_pdf_ao_lado(const std::filesystem::path& caminho_xml)
{
    auto caminho = caminho_xml;
    caminho.replace_extension(".pdf");
    return caminho;
}

std::filesystem::path caminho_cancelamento_ao_lado(const std::filesystem::path& caminho_xml)
{
    auto caminho = caminho_xml;
    caminho.replace_extension();
    caminho += utils::caminho_utf8(" - CANCELAMENTO.xml");
    return caminho;
}

} // namespace lumeva::gerar_pdf_danfse
