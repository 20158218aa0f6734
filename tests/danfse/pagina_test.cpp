#include "danfse/gerar_pdf_danfse.hpp"

#include "support/ambiente.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace danfse = lumeva::gerar_pdf_danfse;
using danfse::Texto;

namespace {

// Advance widths of Helvetica (AFM) for the letters used below.
constexpr double A = 556, B = 556, C = 500, ESPACO = 278;

danfse::DadosDanfse dados_minimos()
{
    danfse::DadosDanfse d;
    d.chave = "41048082211222333000181000000000000725030000000001";
    d.numero_nfse = "7";
    d.ctribnac = "17.19.01";
    d.descricao = "Consultoria";
    d.valor_liquido = "R$ 1.500,00";
    return d;
}

} // namespace

TEST(Texto, LargurasDasFontesPadrao)
{
    EXPECT_DOUBLE_EQ(danfse::largura_texto("abc", "Helvetica", 10), (A + B + C) * 10 / 1000);
    EXPECT_DOUBLE_EQ(danfse::largura_texto("abc", "Helvetica-Bold", 10), (556 + 611 + 556) * 10.0 / 1000);
    EXPECT_DOUBLE_EQ(danfse::largura_texto("ã", "Helvetica", 1), danfse::largura_texto("a", "Helvetica", 1));
}

TEST(Texto, ConversaoParaWinAnsi)
{
    EXPECT_EQ(danfse::para_cp1252("ação €"), "a\xE7\xE3o \x80");
    EXPECT_EQ(danfse::para_cp1252("a\xCC\x83"), "\xE3"); // decomposed accent is composed first
    EXPECT_EQ(danfse::para_cp1252("seta → ✓"), "seta ? ?");
    EXPECT_EQ(danfse::para_cp1252("\xFF"), "?"); // invalid UTF-8
}

TEST(Quebra, ParagrafosEBrancos)
{
    const struct {
        Texto texto;
        std::vector<std::string> linhas;
    } casos[] = {
        {Texto(), {""}},
        {Texto(""), {""}},
        {Texto("   "), {""}},
        {Texto("um   dois\tt"), {"um dois t"}},
        {Texto("a\n\nb\n\n\n"), {"a", "", "b"}},
        {Texto("a\r\nb\rc\xE2\x80\xA8"
               "d"),
         {"a", "b", "c", "d"}},
        {Texto("\nx"), {"", "x"}},
    };
    for (const auto& caso : casos)
        EXPECT_EQ(danfse::quebrar_linhas(caso.texto, "Helvetica", 7, 560), caso.linhas)
            << caso.texto.value_or("(nada)");
}

TEST(Quebra, LimiteDeLarguraEPalavraLonga)
{
    // "ab ab" is exactly (2A + ESPACO + 2A) wide at size 1000/1000.
    const double justo = (A + B + ESPACO + A + B) / 1000;
    EXPECT_EQ(danfse::quebrar_linhas(Texto("ab ab"), "Helvetica", 1, justo), (std::vector<std::string>{"ab ab"}));
    EXPECT_EQ(danfse::quebrar_linhas(Texto("ab ab"), "Helvetica", 1, justo - 0.001),
              (std::vector<std::string>{"ab", "ab"}));
    const std::string longa(300, 'a');
    EXPECT_EQ(danfse::quebrar_linhas(Texto("x " + longa + " y"), "Helvetica", 7, 560),
              (std::vector<std::string>{"x", longa, "y"}));
}

TEST(Modelo, TemplateInstaladoTemAsLinhasDaDescricaoEmSequencia)
{
    const auto modelo = danfse::carregar_template();
    ASSERT_GE(modelo.spans.size(), 167u);
    const auto& s = modelo.spans;
    const double pitch = s[82].y0 - s[81].y0;
    for (std::size_t k = 1; k < danfse::MAX_LINHAS_DESCRICAO; ++k)
        EXPECT_NEAR(s[81 + k].y0 - s[81 + k - 1].y0, pitch, 1e-6);
    for (const auto indice : {0u, 1u, 2u, 3u})
        EXPECT_GE(s[indice].y0, danfse::Y_CANHOTO) << indice;
    // No template span crosses into the moving zone from above.
    const double y_corte = s[86].y0 - 1;
    for (std::size_t i = 0; i < s.size(); ++i)
        EXPECT_FALSE(s[i].y0 < y_corte && s[i].y1 > y_corte) << i;
    EXPECT_EQ(danfse::fonte_pdf("Arial,Bold"), "Helvetica-Bold");
    EXPECT_EQ(danfse::fonte_pdf("Microsoft Sans Serif"), "Helvetica");
    EXPECT_EQ(danfse::fonte_pdf("Courier"), "Helvetica");
}

TEST(Modelo, DescricaoCurtaSobeAZonaDeBaixoENaoMexeNoCanhoto)
{
    const auto original = danfse::carregar_template();
    auto modelo = original;
    const double pitch = original.spans[82].y0 - original.spans[81].y0;
    const auto layout = danfse::diagramar_descricao(modelo, Texto("Consultoria"));
    EXPECT_EQ(layout.linhas, std::vector<std::string>{"Consultoria"});
    EXPECT_DOUBLE_EQ(layout.tamanho, original.spans[81].tamanho);
    EXPECT_NEAR(layout.deslocamento, pitch - 5 * pitch, 1e-9);
    EXPECT_NEAR(modelo.spans[86].y0, original.spans[86].y0 + layout.deslocamento, 1e-9);
    EXPECT_NEAR(modelo.spans[166].y1, original.spans[166].y1 + layout.deslocamento, 1e-9);
    for (const auto indice : {0u, 3u, 80u, 81u})
        EXPECT_DOUBLE_EQ(modelo.spans[indice].y0, original.spans[indice].y0) << indice;
    for (std::size_t i = 0; i < modelo.desenhos.size(); ++i) {
        if (original.desenhos[i].y0 >= danfse::Y_CANHOTO || original.desenhos[i].y0 < original.spans[86].y0 - 1)
            EXPECT_DOUBLE_EQ(modelo.desenhos[i].y0, original.desenhos[i].y0) << i;
        else
            EXPECT_NEAR(modelo.desenhos[i].y0, original.desenhos[i].y0 + layout.deslocamento, 1e-9) << i;
    }
}

TEST(Modelo, DescricaoVaziaEhUmaLinhaEmBranco)
{
    auto modelo = danfse::carregar_template();
    const double pitch = modelo.spans[82].y0 - modelo.spans[81].y0;
    const auto layout = danfse::diagramar_descricao(modelo, Texto());
    EXPECT_EQ(layout.linhas, std::vector<std::string>{""});
    EXPECT_NEAR(layout.deslocamento, -4 * pitch, 1e-9);
}

TEST(Modelo, DescricaoLongaDesceAPaginaAteOCanhoto)
{
    const auto original = danfse::carregar_template();
    std::string texto;
    for (int i = 0; i < 20; ++i)
        texto += "Linha de descrição número " + std::to_string(i) + "\n";
    auto modelo = original;
    const auto layout = danfse::diagramar_descricao(modelo, Texto(texto));
    EXPECT_EQ(layout.linhas.size(), 20u);
    EXPECT_FALSE(layout.truncada);
    EXPECT_GT(layout.deslocamento, 0);
    // Whatever moved still ends above the stub band.
    double fim = 0;
    for (std::size_t i = 86; i < modelo.spans.size(); ++i)
        fim = std::max(fim, modelo.spans[i].y1);
    EXPECT_LE(fim, danfse::Y_CANHOTO - danfse::MARGEM_CANHOTO + 1e-9);
}

TEST(Modelo, DescricaoMaiorReduzAFonte)
{
    auto modelo = danfse::carregar_template();
    const auto layout = danfse::diagramar_descricao(modelo, Texto(std::string(34, '\n') + "fim"));
    EXPECT_DOUBLE_EQ(layout.tamanho, 5.5);
    EXPECT_EQ(layout.linhas.size(), 35u);
    EXPECT_FALSE(layout.truncada);
}

TEST(Modelo, DescricaoQueNaoCabeEhCortadaNoMenorTamanho)
{
    auto modelo = danfse::carregar_template();
    const auto& s81 = modelo.spans[81];
    const double pitch_original = modelo.spans[82].y0 - s81.y0;
    double fim_conteudo = 0;
    for (const auto& span : modelo.spans)
        if (span.y0 >= modelo.spans[86].y0 - 1 && span.y0 < danfse::Y_CANHOTO)
            fim_conteudo = std::max(fim_conteudo, span.y1);
    const double espaco = 5 * pitch_original + (danfse::Y_CANHOTO - danfse::MARGEM_CANHOTO - fim_conteudo);

    const auto layout = danfse::diagramar_descricao(modelo, Texto(std::string(400, '\n') + "fim"));
    const double pitch = pitch_original * 5.0 / s81.tamanho;
    EXPECT_DOUBLE_EQ(layout.tamanho, 5.0);
    EXPECT_TRUE(layout.truncada);
    EXPECT_EQ(layout.max_linhas, static_cast<std::size_t>(std::floor(espaco / pitch)));
    EXPECT_EQ(layout.linhas.size(), layout.max_linhas);
}

TEST(Modelo, DesenhoQueAtravessaOCorteNaoSeMove)
{
    auto modelo = danfse::carregar_template();
    const double y_corte = modelo.spans[86].y0 - 1;
    danfse::DesenhoTemplate atravessa;
    atravessa.tipo = "l";
    atravessa.x0 = atravessa.x1 = 300;
    atravessa.y0 = y_corte - 20;
    atravessa.y1 = y_corte + 50;
    modelo.desenhos.push_back(atravessa);
    danfse::diagramar_descricao(modelo, Texto("curta"));
    EXPECT_DOUBLE_EQ(modelo.desenhos.back().y0, y_corte - 20);
    EXPECT_DOUBLE_EQ(modelo.desenhos.back().y1, y_corte + 50);
}

TEST(Modelo, TemplateSemLinhasDaDescricaoOuSemConteudoAbaixoEhErro)
{
    auto curto = danfse::carregar_template();
    curto.spans.resize(86);
    EXPECT_THROW(danfse::diagramar_descricao(curto, Texto("x")), lumeva::ErroValidacao);

    auto sem_conteudo = danfse::carregar_template();
    for (auto& span : sem_conteudo.spans)
        if (span.y0 >= sem_conteudo.spans[86].y0 - 1 && span.y0 < danfse::Y_CANHOTO)
            span.y0 = 1000;
    sem_conteudo.spans[86].y0 = 1000;
    EXPECT_THROW(danfse::diagramar_descricao(sem_conteudo, Texto("x")), lumeva::ErroValidacao);
}

TEST(Modelo, ArquivosDoTemplateInvalidos)
{
    lumeva::teste::PastaTemporaria pasta;
    const auto spans = pasta.caminho() / std::string(danfse::ARQUIVO_SPANS);
    const auto desenhos = pasta.caminho() / std::string(danfse::ARQUIVO_DESENHOS);
    EXPECT_THROW(danfse::carregar_template(pasta.caminho()), lumeva::ErroValidacao); // missing

    const std::string span_ok = R"({"texto":"A","x0":1,"y0":2,"y1":3,"fonte":"Arial,Bold","tamanho":7})";
    const std::string desenho_ok =
        R"({"tipo":"f","preenchimento":null,"cor":null,"largura":0,"x0":1,"y0":2,"x1":3,"y1":4})";
    lumeva::teste::escrever_arquivo(spans, "[" + span_ok + "]");
    lumeva::teste::escrever_arquivo(desenhos, "[" + desenho_ok + "]");
    const auto lido = danfse::carregar_template(pasta.caminho());
    ASSERT_EQ(lido.desenhos.size(), 1u);
    EXPECT_TRUE(lido.desenhos[0].preenchimento.empty());
    EXPECT_EQ(lido.desenhos[0].largura, 0.0);

    for (const auto* invalido : {R"({"a":1})", "[1]", R"([{"texto":"A","x0":1,"y0":2,"y1":3,"tamanho":7}])",
                                 R"([{"texto":"A","x0":"1","y0":2,"y1":3,"fonte":"F","tamanho":7}])", "[{"}) {
        lumeva::teste::escrever_arquivo(spans, invalido);
        EXPECT_THROW(danfse::carregar_template(pasta.caminho()), lumeva::ErroValidacao) << invalido;
    }
    lumeva::teste::escrever_arquivo(spans, "[" + span_ok + "]");
    lumeva::teste::escrever_arquivo(
        desenhos, R"([{"tipo":"f","preenchimento":[1,2,3],"cor":null,"largura":null,"x0":1,"y0":2,"x1":3,"y1":4}])");
    EXPECT_THROW(danfse::carregar_template(pasta.caminho()), lumeva::ErroValidacao);
    lumeva::teste::escrever_arquivo(desenhos,
                                    R"([{"tipo":"l","cor":null,"largura":null,"x0":1,"y0":2,"x1":3,"y1":4}])");
    EXPECT_THROW(danfse::carregar_template(pasta.caminho()), lumeva::ErroValidacao);
}

TEST(Substituicoes, SemIbsCbsUsaTextosNeutros)
{
    const auto mapa = danfse::montar_substituicoes(dados_minimos());
    EXPECT_EQ(mapa.at(126), "-");
    EXPECT_EQ(mapa.at(161), "R$ 0,00");
    EXPECT_EQ(mapa.at(163), "R$ 0,00");
    EXPECT_FALSE(mapa.contains(122));
    EXPECT_FALSE(mapa.contains(148));
    EXPECT_EQ(mapa.at(3), "7 / 41048082211222333000181000000000000725030000000001");
    EXPECT_EQ(mapa.at(74), "17.19.01 / -");
    EXPECT_EQ(mapa.at(81), "Consultoria");
    for (const auto indice : {82u, 83u, 84u, 85u, 165u})
        EXPECT_FALSE(mapa.at(indice)) << indice;
}

TEST(Substituicoes, ComIbsCbsRepeteOLiquidoECamposSemValorNaoSaoDesenhados)
{
    auto dados = dados_minimos();
    dados.ibscbs = danfse::DadosIbsCbs{};
    dados.ibscbs->total_ibscbs = "R$ 252,72";
    dados.ibscbs->cst_cclasstrib = "000 / 000001";
    dados.numero_nfse.reset();
    dados.prest_nome.reset();
    const auto mapa = danfse::montar_substituicoes(dados);
    EXPECT_EQ(mapa.at(163), "R$ 1.500,00");
    EXPECT_EQ(mapa.at(161), "R$ 252,72");
    EXPECT_EQ(mapa.at(122), "000 / 000001");
    EXPECT_FALSE(mapa.at(15));
    EXPECT_FALSE(mapa.at(40));
}

TEST(Substituicoes, CabecalhoLinhaQuatroEAvisoDeHomologacao)
{
    auto dados = dados_minimos();
    dados.municipio_emissao = "Niterói - RJ";
    dados.ambiente_gerador = "Prefeitura";
    dados.tipo_ambiente = "Produção";
    dados.emitente_nfse = "Prestador";
    dados.situacao_nfse = "NFS-e Gerada";
    auto mapa = danfse::montar_substituicoes(dados);
    EXPECT_EQ(mapa.at(6), "Município: Niterói - RJ");
    EXPECT_EQ(mapa.at(7), "Ambiente Gerador: Prefeitura");
    EXPECT_EQ(mapa.at(8), "Tipo de Ambiente: Produção");
    EXPECT_EQ(mapa.at(27), "Prestador");
    EXPECT_EQ(mapa.at(29), "NFS-e Gerada");
    dados.tributacao_issqn = "Imunidade";
    dados.desconto_incondicionado = "R$ 100,00";
    dados.desconto_condicionado = "R$ 50,00";
    mapa = danfse::montar_substituicoes(dados);
    EXPECT_EQ(mapa.at(88), "Imunidade");
    EXPECT_EQ(mapa.at(98), "R$ 100,00");
    EXPECT_EQ(mapa.at(153), "R$ 100,00");
    EXPECT_EQ(mapa.at(155), "R$ 50,00");
    EXPECT_FALSE(mapa.at(danfse::IDX_HOMOLOGACAO)); // production: no warning

    dados.homologacao = true;
    mapa = danfse::montar_substituicoes(dados);
    EXPECT_FALSE(mapa.contains(danfse::IDX_HOMOLOGACAO)); // drawn with the template's own text
}

TEST(Substituicoes, FrasesEBlocosDoDestinatarioEDoIntermediario)
{
    auto dados = dados_minimos();
    auto mapa = danfse::montar_substituicoes(dados);
    EXPECT_FALSE(mapa.contains(danfse::IDX_DESTINATARIO_PROPRIO_TOMADOR));
    EXPECT_FALSE(mapa.at(danfse::IDX_DESTINATARIO_NAO_IDENTIFICADO));
    EXPECT_FALSE(mapa.contains(danfse::IDX_DESTINATARIO.nome));

    dados.destinatario_eh_tomador = false;
    mapa = danfse::montar_substituicoes(dados);
    EXPECT_FALSE(mapa.at(danfse::IDX_DESTINATARIO_PROPRIO_TOMADOR));
    EXPECT_FALSE(mapa.contains(danfse::IDX_DESTINATARIO_NAO_IDENTIFICADO));

    dados.destinatario = danfse::DadosParte{"60.316.817/0001-03",    "-",     "(21) 2222-3333", "Destino", "Rio / RJ",
                                            "33.04557 / 20.040-030", "Rua X", "A@B.C"};
    dados.intermediario = danfse::DadosParte{"77.150.344/0001-01", "123456", "-", "Corretor", "-", "-", "-", "-"};
    mapa = danfse::montar_substituicoes(dados);
    EXPECT_EQ(mapa.at(danfse::IDX_DESTINATARIO.doc), "60.316.817/0001-03");
    EXPECT_EQ(mapa.at(danfse::IDX_DESTINATARIO.nome), "Destino");
    EXPECT_EQ(mapa.at(danfse::IDX_DESTINATARIO.email), "A@B.C");
    EXPECT_EQ(mapa.at(*danfse::IDX_INTERMEDIARIO.inscricao), "123456");
    EXPECT_EQ(mapa.at(danfse::IDX_INTERMEDIARIO.nome), "Corretor");
}

TEST(Modelo, TemplateInstaladoTemOsBlocosOpcionaisNosIndices)
{
    const auto modelo = danfse::carregar_template();
    const auto& s = modelo.spans;
    ASSERT_GT(s.size(), danfse::IDX_INTERMEDIARIO.email);
    EXPECT_EQ(s[danfse::IDX_HOMOLOGACAO].texto, "NFS-e SEM VALIDADE JURÍDICA");
    EXPECT_EQ(s[danfse::IDX_HOMOLOGACAO].cor, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(s[danfse::IDX_DESTINATARIO_PROPRIO_TOMADOR].texto,
              "O DESTINATÁRIO É O PRÓPRIO TOMADOR/ADQUIRENTE DA OPERAÇÃO");
    EXPECT_EQ(s[danfse::IDX_DESTINATARIO_NAO_IDENTIFICADO].texto, "DESTINATÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e");
    EXPECT_EQ(s[danfse::IDX_INTERMEDIARIO_NAO_IDENTIFICADO].texto,
              "INTERMEDIÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e");
    // Each party block is laid out like the taker's: same columns, same offsets from its title.
    for (const auto& [indices, titulo] : {std::pair{danfse::IDX_DESTINATARIO, std::size_t{169}},
                                          std::pair{danfse::IDX_INTERMEDIARIO, std::size_t{184}}}) {
        const auto& t = danfse::IDX_TOMADOR;
        for (const auto& [meu, do_tomador] : {std::pair{indices.doc, t.doc}, std::pair{indices.nome, t.nome},
                                              std::pair{indices.email, t.email}, std::pair{indices.fone, t.fone}}) {
            EXPECT_EQ(s[meu].x0, s[do_tomador].x0) << meu;
            EXPECT_NEAR(s[meu].y0 - s[titulo].y0, s[do_tomador].y0 - s[53].y0, 1e-6) << meu;
            EXPECT_EQ(s[meu].largura_max, s[do_tomador].largura_max) << meu;
            EXPECT_GT(s[meu].largura_max, 0) << meu;
        }
    }
}

TEST(Modelo, BlocoMostradoEmpurraOQueVemDepoisEFaixaSome)
{
    const auto original = danfse::carregar_template();
    auto modelo = original;
    danfse::MapaSubstituicoes mapa;
    danfse::encaixar_bloco(modelo, mapa, danfse::BLOCO_DESTINATARIO, true);

    // The strip's items are gone, the block's stay where the template puts them.
    EXPECT_FALSE(mapa.at(danfse::IDX_DESTINATARIO_PROPRIO_TOMADOR));
    EXPECT_FALSE(mapa.at(danfse::IDX_DESTINATARIO_NAO_IDENTIFICADO));
    EXPECT_FALSE(mapa.contains(danfse::IDX_DESTINATARIO.nome));
    EXPECT_EQ(modelo.spans[danfse::IDX_DESTINATARIO.nome].y0, original.spans[danfse::IDX_DESTINATARIO.nome].y0);
    for (const auto& desenho : modelo.desenhos)
        EXPECT_NE(desenho.bloco, "destinatario.faixa");

    const auto fim = [](const danfse::Template& t, std::string_view bloco) {
        double y = 0;
        for (const auto& desenho : t.desenhos)
            if (desenho.bloco == bloco)
                y = std::max(y, desenho.y1);
        return y;
    };
    const double deslocamento = fim(original, "destinatario") - fim(original, "destinatario.faixa");
    EXPECT_GT(deslocamento, 40);
    // The intermediary's strip, the service block and the rest move; the stub and the taker do not.
    for (const auto indice : {danfse::IDX_INTERMEDIARIO_NAO_IDENTIFICADO, std::size_t{72}, std::size_t{81},
                              std::size_t{166}, danfse::IDX_INTERMEDIARIO.nome})
        EXPECT_NEAR(modelo.spans[indice].y0, original.spans[indice].y0 + deslocamento, 1e-9) << indice;
    for (const auto indice : {std::size_t{0}, std::size_t{3}, std::size_t{61}, std::size_t{69}})
        EXPECT_EQ(modelo.spans[indice].y0, original.spans[indice].y0) << indice;
    EXPECT_NEAR(fim(modelo, "intermediario"), fim(original, "intermediario") + deslocamento, 1e-9);
}

TEST(Modelo, BlocoOmitidoDeixaAFaixaEOPaginaNoLugar)
{
    const auto original = danfse::carregar_template();
    auto modelo = original;
    danfse::MapaSubstituicoes mapa;
    danfse::encaixar_bloco(modelo, mapa, danfse::BLOCO_INTERMEDIARIO, false);
    EXPECT_FALSE(mapa.contains(danfse::IDX_INTERMEDIARIO_NAO_IDENTIFICADO));
    EXPECT_FALSE(mapa.at(danfse::IDX_INTERMEDIARIO.nome));
    EXPECT_FALSE(mapa.at(184)); // the block's title
    for (const auto& desenho : modelo.desenhos)
        EXPECT_NE(desenho.bloco, "intermediario");
    for (std::size_t i = 0; i < original.spans.size(); ++i)
        EXPECT_EQ(modelo.spans[i].y0, original.spans[i].y0) << i;

    auto sem_bloco = danfse::carregar_template();
    std::erase_if(sem_bloco.desenhos, [](const auto& d) { return d.bloco == "intermediario"; });
    EXPECT_THROW(danfse::encaixar_bloco(sem_bloco, mapa, danfse::BLOCO_INTERMEDIARIO, true), lumeva::ErroValidacao);
}

TEST(Texto, CorteComReticenciasDentroDaLargura)
{
    const auto largura = [](const std::string& cp1252) {
        // Measured as WinAnsi bytes: the ellipsis is 0x85, 1000/1000 wide in Helvetica.
        double total = 0;
        for (const char c : cp1252)
            total += c == '\x85' ? 1000 : danfse::largura_texto(std::string(1, c), "Helvetica", 1000);
        return total * 7 / 1000;
    };
    EXPECT_EQ(danfse::cortar_cp1252("curto", "Helvetica", 7, 100), "curto");
    const std::string longo = "Nome empresarial bem comprido que nao cabe na coluna";
    const auto cortado = danfse::cortar_cp1252(longo, "Helvetica", 7, 100);
    ASSERT_FALSE(cortado.empty());
    EXPECT_EQ(cortado.back(), '\x85');
    EXPECT_LE(largura(cortado), 100.0);
    EXPECT_EQ(longo.rfind(cortado.substr(0, cortado.size() - 1), 0), 0u);
    // Blanks before the ellipsis are dropped: "ab cd" cut after "ab " ends "ab…".
    const double ate_ab_espaco = danfse::largura_texto("ab ", "Helvetica", 7) + 7.0;
    EXPECT_EQ(danfse::cortar_cp1252("ab cd", "Helvetica", 7, ate_ab_espaco), "ab\x85");
    EXPECT_EQ(danfse::cortar_cp1252("abc", "Helvetica-Bold", 7, 1), "\x85");
}

TEST(Modelo, ChavesOpcionaisDoTemplate)
{
    lumeva::teste::PastaTemporaria pasta;
    const auto spans = pasta.caminho() / std::string(danfse::ARQUIVO_SPANS);
    const auto desenhos = pasta.caminho() / std::string(danfse::ARQUIVO_DESENHOS);
    const std::string base = R"("texto":"A","x0":1,"y0":2,"y1":3,"fonte":"Arial,Bold","tamanho":7)";
    const std::string desenho_ok =
        R"({"tipo":"l","preenchimento":null,"cor":null,"largura":null,"x0":1,"y0":2,"x1":3,"y1":4,"bloco":"x"})";
    lumeva::teste::escrever_arquivo(desenhos, "[" + desenho_ok + "]");
    lumeva::teste::escrever_arquivo(spans, "[{" + base + R"(,"cor":[1,0,0],"largura_max":50.5,"bloco":"x.faixa"},)" +
                                               "{" + base + R"(,"cor":null,"largura_max":null,"bloco":null}])");
    const auto lido = danfse::carregar_template(pasta.caminho());
    ASSERT_EQ(lido.spans.size(), 2u);
    EXPECT_EQ(lido.spans[0].cor, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(lido.spans[0].largura_max, 50.5);
    EXPECT_EQ(lido.spans[0].bloco, "x.faixa");
    EXPECT_TRUE(lido.spans[1].cor.empty());
    EXPECT_EQ(lido.spans[1].largura_max, 0);
    EXPECT_EQ(lido.spans[1].bloco, "");
    EXPECT_EQ(lido.desenhos[0].bloco, "x");

    for (const auto* invalido : {R"("cor":[1,0])", R"("cor":[[1],0,0])", R"("cor":"vermelho")", R"("largura_max":-1)",
                                 R"("largura_max":"10")", R"("bloco":7)", R"("bloco":["x"])"}) {
        lumeva::teste::escrever_arquivo(spans, "[{" + base + "," + invalido + "}]");
        EXPECT_THROW(danfse::carregar_template(pasta.caminho()), lumeva::ErroValidacao) << invalido;
    }
}
