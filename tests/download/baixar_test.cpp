// The whole download against the loopback distribution API over mutual TLS.

#include "comum.hpp"

#include <algorithm>
#include <regex>

namespace lumeva::baixar_xml {
namespace {

namespace fs = std::filesystem;
using teste::RespostaFalsa;

// Months are filed as "MM-YYYY" folders, each split by direction into Emitidas and Tomadas, and
// each of those into XML and PDF subfolders. Every test here downloads September 2026, so these
// two paths are where most of their files land.
const fs::path EMITIDAS_09 = fs::path("09-2026") / "Emitidas";
const fs::path TOMADAS_09 = fs::path("09-2026") / "Tomadas";

// Builds a scripted answer with a status, a body and optional headers. The tests hand it to
// adn.roteirizar so the fake serves this answer in place of the page it would build from its
// stored documents.
RespostaFalsa resposta(int status, std::string corpo, std::vector<std::pair<std::string, std::string>> cabecalhos = {})
{
    RespostaFalsa r;
    r.status = status;
    r.corpo = std::move(corpo);
    r.cabecalhos = std::move(cabecalhos);
    return r;
}

// With derrubar set, the server drops the connection instead of answering. The retry test below
// shows the download treating this as a connection failure and trying again.
RespostaFalsa queda()
{
    RespostaFalsa r;
    r.derrubar = true;
    r.comportamento_padrao = true;
    return r;
}

// The tests draw all their shared state from ComAdnFalsa: the fake distribution API adn, the TLS
// server servidor, the output folder pasta, and the recorded progress messages avisos and waits
// esperas.
class Baixar : public ComAdnFalsa {};

TEST_F(Baixar, EmpresaSemDocumentosTerminaNoPrimeiro404)
{
    // With no documents, the one request made at NSU 0 ends the loop without error. No files are
    // written, and the only progress message reports 0 documents read.
    const ResumoDownload resumo = baixar_periodo({2026, 9}, {2026, 9});
    EXPECT_EQ(resumo.emitidas, 0);
    EXPECT_EQ(resumo.tomadas, 0);
    EXPECT_EQ(resumo.sem_pdf, 0);
    EXPECT_TRUE(resumo.canceladas.empty());
    EXPECT_TRUE(resumo.aviso.empty());
    EXPECT_EQ(adn.nsus_pedidos(), (std::vector<long long>{0}));
    EXPECT_TRUE(arquivos(pasta.caminho()).empty());
    EXPECT_EQ(avisos, (std::vector<std::string>{"Consultando o sistema nacional... 0 documento(s) lidos"}));

    // Checks the first request on the wire. The path ends in the starting NSU, the query carries
    // the company's CNPJ and lote=true, the client certificate's holder is seen, and it goes to
    // the production environment.
    const auto pedido = servidor.recebidas().front();
    EXPECT_EQ(pedido.caminho, "/contribuintes/DFe/0");
    EXPECT_EQ(pedido.consulta, "cnpjConsulta=" + CNPJ + "&lote=true");
    EXPECT_EQ(pedido.titular_cliente, "EMPRESA DE TESTE LTDA");
    EXPECT_EQ(pedido.ambiente, teste::PRODUCAO);
}

TEST_F(Baixar, CinquentaDocumentosPedemASegundaPaginaEGravamOsBytesRecebidos)
{
    // Switches the fake to its nsu_como_texto mode, so the page reading is exercised with NSUs in
    // that form.
    adn.nsu_como_texto(true);
    // Fifty notes fill exactly one page. A full page may have more behind it, so a second request
    // starts at NSU 50; it finds nothing, which gives nsus_pedidos {0, 50}.
    for (int i = 1; i <= 50; ++i)
        adn.acrescentar_nota(CNPJ, emitida(std::to_string(i)));
    const ResumoDownload resumo = baixar_periodo({2026, 9}, {2026, 9});
    EXPECT_EQ(resumo.emitidas, 50);
    EXPECT_EQ(resumo.tomadas, 0);
    EXPECT_EQ(resumo.sem_pdf, 0);
    EXPECT_EQ(adn.nsus_pedidos(), (std::vector<long long>{0, 50}));

    const auto lista = arquivos(pasta.caminho());
    // 100 files means one XML and one PDF per note. The XML must match the server's bytes exactly,
    // and each PDF must begin with the %PDF- signature.
    EXPECT_EQ(lista.size(), 100u);
    for (const teste::DocumentoAdn& doc : adn.documentos(CNPJ)) {
        const std::string nome = "NFSe " + std::to_string(doc.nsu) + " - Cliente S.A.";
        EXPECT_EQ(teste::ler_arquivo(pasta.caminho() / EMITIDAS_09 / "XML" / (nome + ".xml")), doc.xml);
        const std::string pdf = teste::ler_arquivo(pasta.caminho() / EMITIDAS_09 / "PDF" / (nome + ".pdf"));
        EXPECT_TRUE(pdf.starts_with("%PDF-")) << nome;
    }
    // No file name ending in .tmp is left behind once the run finishes.
    EXPECT_TRUE(std::none_of(lista.begin(), lista.end(), [](const std::string& a) { return a.ends_with(".tmp"); }));

    // Each note is filed as its page is read.
    ASSERT_EQ(avisos.size(), 52u);
    EXPECT_EQ(avisos[1], "Salvando XML e PDF... 1 nota(s)");
    EXPECT_EQ(avisos[50], "Salvando XML e PDF... 50 nota(s)");
    EXPECT_EQ(avisos[51], "Consultando o sistema nacional... 50 documento(s) lidos");
}

TEST_F(Baixar, CancelamentoPosteriorApagaOsArquivosDeAntesENomeiaANota)
{
    const teste::NotaAdn a = emitida("1");
    const teste::NotaAdn b = tomada("2");
    const teste::NotaAdn c = emitida("3");
    adn.acrescentar_nota(CNPJ, a);
    adn.acrescentar_nota(CNPJ, b);
    adn.acrescentar_nota(CNPJ, c);
    // The first run files a and c under Emitidas and b under Tomadas. The two copies written next
    // place XML in the old spot, so the second run also has to clear that layout.
    ASSERT_EQ(baixar_periodo({2026, 9}, {2026, 9}).emitidas, 2);
    // An earlier layout kept the XML directly in the direction's folder.
    teste::escrever_arquivo(pasta.caminho() / EMITIDAS_09 / "NFSe 1 - Cliente S.A..xml", a.xml());
    teste::escrever_arquivo(pasta.caminho() / EMITIDAS_09 / "NFSe 3 - Cliente S.A..xml", c.xml());

    // The second run reads these events. a and b become cancelled, and their files are removed,
    // including the old-layout copy. c's confirmation is not reported, its request and refusal go
    // to com_evento, and c keeps its files. Only c counts as emitida.
    adn.acrescentar_evento(CNPJ, a.chave_de_acesso(), "e101101", "Cancelamento de NFS-e");
    adn.acrescentar_evento(CNPJ, b.chave_de_acesso(), "e105102", "Cancelamento de NFS-e");
    adn.acrescentar_evento(CNPJ, c.chave_de_acesso(), "e202201", "Confirmação do Prestador");
    // Only asked for, then refused: the note stands.
    adn.acrescentar_evento(CNPJ, c.chave_de_acesso(), "e101103",
                           "Solicitação de Análise Fiscal para Cancelamento de NFS-e");
    adn.acrescentar_evento(CNPJ, c.chave_de_acesso(), "e105105", "Cancelamento de NFS-e Indeferido por Análise Fiscal");
    const ResumoDownload resumo = baixar_periodo({2026, 9}, {2026, 9});
    EXPECT_EQ(resumo.emitidas, 1);
    EXPECT_EQ(resumo.tomadas, 0);
    EXPECT_EQ(resumo.canceladas,
              (std::vector<std::string>{"Emitida NFSe 1 - Cliente S.A.", "Tomada Fornecedor Ltda - NFSe 2"}));
    EXPECT_EQ(resumo.com_evento,
              (std::vector<std::string>{
                  "Emitida NFSe 3 - Cliente S.A.: Solicitação de Análise Fiscal para Cancelamento de NFS-e",
                  "Emitida NFSe 3 - Cliente S.A.: Cancelamento de NFS-e Indeferido por Análise Fiscal"}));
    EXPECT_EQ(arquivos(pasta.caminho()), (std::vector<std::string>{"09-2026/Emitidas/PDF/NFSe 3 - Cliente S.A..pdf",
                                                                   "09-2026/Emitidas/XML/NFSe 3 - Cliente S.A..xml"}));
    // Both runs report saving all 3 notes. So in the second run a and b are still written, and are
    // only removed afterwards.
    EXPECT_EQ(std::count_if(avisos.begin(), avisos.end(),
                            [](const std::string& aviso) { return aviso == "Salvando XML e PDF... 3 nota(s)"; }),
              2);
}

TEST_F(Baixar, ArquivosDeMesmoNomeTerminamComoNumaGravacaoUmaAUma)
{
    // Two notes that would share the file names (PDF drawing still running);
    // the later one is cancelled, and its clean-up leaves the earlier one's
    // files alone.
    const teste::NotaAdn primeira = emitida("5");
    // Same number and names as primeira, so the file names collide; only the key differs. The 20
    // notes ahead of them give the PDF drawing time to be busy when these two arrive.
    teste::NotaAdn segunda = emitida("5");
    segunda.chave = std::string(50, '8');
    for (int i = 0; i < 20; ++i)
        adn.acrescentar_nota(CNPJ, emitida(std::to_string(100 + i)));
    adn.acrescentar_nota(CNPJ, primeira);
    adn.acrescentar_nota(CNPJ, segunda);
    adn.acrescentar_evento(CNPJ, segunda.chave, "e101101", "Cancelamento de NFS-e");
    const ResumoDownload resumo = baixar_periodo({2026, 9}, {2026, 9});
    // 20 filler notes plus primeira make 21. The cancelled segunda is named with its " (2)"
    // suffix. The 42 files are 21 pairs, with primeira's XML left intact.
    EXPECT_EQ(resumo.emitidas, 21);
    EXPECT_EQ(resumo.canceladas, (std::vector<std::string>{"Emitida NFSe 5 - Cliente S.A. (2)"}));
    EXPECT_EQ(teste::ler_arquivo(pasta.caminho() / EMITIDAS_09 / "XML" / "NFSe 5 - Cliente S.A..xml"), primeira.xml());
    EXPECT_TRUE(fs::exists(pasta.caminho() / EMITIDAS_09 / "PDF" / "NFSe 5 - Cliente S.A..pdf"));
    EXPECT_EQ(arquivos(pasta.caminho()).size(), 42u);
}

// Brazilian company names often pass the name limits: every note of one
// supplier keeps its own files, in both folder modes, run after run.
TEST_F(Baixar, FornecedorDeNomeLongoTemUmParDeArquivosPorNota)
{
    // The loop files two notes of the same supplier, under this long name, with numbers 1 and 2.
    const std::string longo = "Companhia Brasileira de Distribuição de Produtos Farmacêuticos e Hospitalares S.A.";
    for (const char* numero : {"1", "2"}) {
        teste::NotaAdn nota = tomada(numero);
        nota.emitente = longo;
        adn.acrescentar_nota(CNPJ, nota);
    }
    // Same supplier, same number, another key: the later takes " (2)".
    teste::NotaAdn repetida = tomada("2");
    repetida.emitente = longo;
    repetida.chave = std::string(50, '7');
    adn.acrescentar_nota(CNPJ, repetida);

    // Runs in the company-folder mode (no name) and the office mode ("Escr"), twice each. The
    // second run must find its own files again: the count stays at 6, with no extra " (3)" pair
    // and no name cut down to the same thing for different notes.
    for (const std::optional<std::string>& empresa : {std::optional<std::string>(), std::optional<std::string>("Escr")}) {
        SCOPED_TRACE(empresa.value_or("pasta da empresa"));
        for (int execucao = 0; execucao < 2; ++execucao) {
            EXPECT_EQ(baixar_periodo({2026, 9}, {2026, 9}, empresa).tomadas, 3);
            const auto lista = arquivos(pasta.caminho());
            ASSERT_EQ(lista.size(), 6u);
            const auto pdfs = std::count_if(lista.begin(), lista.end(), [](const std::string& nome) {
                return nome.find("/PDF/") != std::string::npos &&
                       (nome.ends_with(" - NFSe 1.pdf") || nome.ends_with(" - NFSe 2.pdf") ||
                        nome.ends_with(" - NFSe 2 (2).pdf"));
            });
            EXPECT_EQ(pdfs, 3);
        }
        // Empties the month so the office mode starts from a bare folder.
        fs::remove_all(pasta.caminho() / "09-2026");
    }
}

// In the office folder an item without "ChaveAcesso" is named by the key in
// the note's own Id, not "{empresa} - .xml" for all of them.
TEST_F(Baixar, ItemSemChaveAcessoUsaAChaveDaNota)
{
    const teste::NotaAdn um = emitida("1");
    const teste::NotaAdn dois = emitida("2");
    // One item has an empty key and the other a key that climbs out of the folder. Both are named
    // from the key inside their own XML, for example "Escr - " followed by chave_de_acesso() and
    // ".xml".
    adn.acrescentar(CNPJ, "NFSE", "", um.xml());
    adn.acrescentar(CNPJ, "NFSE", "../../x", dois.xml());
    EXPECT_EQ(baixar_periodo({2026, 9}, {2026, 9}, "Escr").emitidas, 2);
    EXPECT_EQ(teste::ler_arquivo(pasta.caminho() / EMITIDAS_09 / "XML" / ("Escr - " + um.chave_de_acesso() + ".xml")),
              um.xml());
    EXPECT_EQ(teste::ler_arquivo(pasta.caminho() / EMITIDAS_09 / "XML" / ("Escr - " + dois.chave_de_acesso() + ".xml")),
              dois.xml());
}

// A number from the server never leaves the month's folder nor makes an
// alternate data stream: the note is filed as SEMNUMERO.
TEST_F(Baixar, NumeroQueNaoENumeroViraSemNumero)
{
    adn.acrescentar_nota(CNPJ, emitida("1"));
    const std::string xml = emitida("1").xml();
    teste::NotaAdn outra = emitida("1");
    outra.chave = std::string(50, '6');
    std::string perigosa = outra.xml();
    // "<nNFSe>1<" is 9 characters, so exactly that span becomes "<nNFSe>../x<". This turns the
    // number into a relative path. The note also has its own key, so it is not taken for a
    // duplicate of the first.
    perigosa.replace(perigosa.find("<nNFSe>1<"), 9, "<nNFSe>../x<");
    adn.acrescentar(CNPJ, "NFSE", outra.chave, perigosa);
    EXPECT_EQ(baixar_periodo({2026, 9}, {2026, 9}).emitidas, 2);
    EXPECT_EQ(arquivos(pasta.caminho()), (std::vector<std::string>{"09-2026/Emitidas/PDF/NFSe 1 - Cliente S.A..pdf",
                                                                   "09-2026/Emitidas/PDF/NFSe SEMNUMERO - Cliente S.A..pdf",
                                                                   "09-2026/Emitidas/XML/NFSe 1 - Cliente S.A..xml",
                                                                   "09-2026/Emitidas/XML/NFSe SEMNUMERO - Cliente S.A..xml"}));
}

// "E2242" can turn up by chance in the Base64 of a document; only the
// answer's error codes mean an e-CPF.
TEST_F(Baixar, E2242DentroDeUmDocumentoNaoEUmErro)
{
    adn.acrescentar_nota(CNPJ, emitida("1"));
    adn.acrescentar_nota(CNPJ, emitida("2"));
    // Overwrites the first 5 characters of the first document's encoded content with "E2242", then
    // scripts a page built from the altered list. The second note still saves; the first is
    // counted as damaged.
    auto documentos = adn.documentos(CNPJ);
    documentos.front().arquivo = "E2242" + documentos.front().arquivo.substr(5); // its gzip header is gone
    adn.roteirizar(CNPJ, resposta(200, teste::AdnFalsa::corpo_da_pagina(documentos)));
    const ResumoDownload resumo = baixar_periodo({2026, 9}, {2026, 9});
    EXPECT_EQ(resumo.emitidas, 1);
    EXPECT_EQ(resumo.danificados, 1);
    // Kept as it came, since it did not even decode.
    EXPECT_EQ(teste::ler_arquivo(pasta.caminho() / "Danificados" / "NSU 1.txt"), documentos.front().arquivo);
}

// A document that does not read is never dropped without a word: counted,
// named in the warning and kept as it came, beside the months.
TEST_F(Baixar, DocumentoQueNaoSeLeEContadoEGuardado)
{
    // The issuer name totals 12,000,005 characters: two runs of 6,000,000 around an escaped
    // ampersand.
    teste::NotaAdn enorme = emitida("2");
    // One text past the XML reader's limit (10 MB), before the competence.
    enorme.emitente = std::string(6'000'000, 'x') + "&amp;" + std::string(6'000'000, 'x');
    const teste::NotaAdn valida = emitida("1");
    adn.acrescentar_nota(CNPJ, valida);
    adn.acrescentar_nota(CNPJ, enorme);
    // Besides the oversized note come an NFSE whose XML is cut off and an EVENTO whose XML is cut
    // off. Together with the oversized one they make the 3 damaged items; only valida is filed.
    adn.acrescentar(CNPJ, "NFSE", "", "<NFSe><infNFSe>quebrado");
    adn.acrescentar(CNPJ, "EVENTO", valida.chave_de_acesso(), "<evento>sem fim");

    // In office mode the name ".Escr" loses its leading dot in the prefix, giving "Escr - NSU
    // 2.xml". The damaged folder sits directly under the chosen folder, beside the months, and the
    // warning quotes its path.
    for (const std::optional<std::string>& empresa :
         {std::optional<std::string>(), std::optional<std::string>(".Escr")}) {
        const ResumoDownload resumo = baixar_periodo({2026, 9}, {2026, 9}, empresa);
        EXPECT_EQ(resumo.emitidas, 1);
        EXPECT_EQ(resumo.danificados, 3);
        const fs::path danificados = pasta.caminho() / "Danificados";
        EXPECT_EQ(resumo.pasta_danificados, danificados);
        EXPECT_EQ(resumo.aviso, "3 documento(s) do sistema nacional vieram danificados e não puderam ser lidos; estão "
                                "guardados como chegaram em \"" +
                                    utils::texto_utf8(danificados) +
                                    "\". Se algum era um cancelamento, uma nota cancelada pode ter ficado salva "
                                    "como válida. Baixe de novo mais tarde.");
        const std::string prefixo = empresa ? "Escr - " : "";
        EXPECT_EQ(teste::ler_arquivo(danificados / (prefixo + "NSU 2.xml")), enorme.xml());
        EXPECT_EQ(teste::ler_arquivo(danificados / (prefixo + "NSU 3.xml")), "<NFSe><infNFSe>quebrado");
        EXPECT_EQ(teste::ler_arquivo(danificados / (prefixo + "NSU 4.xml")), "<evento>sem fim");
    }
}

TEST_F(Baixar, PaginaCheiaQueNaoAvancaParaComFrase)
{
    // Fifty notes make a full page. Then every NSU is set to 0 and the same page is scripted three
    // times, so no answer ever moves past the NSU asked for.
    for (int i = 1; i <= 50; ++i)
        adn.acrescentar_nota(CNPJ, emitida(std::to_string(i)));
    auto documentos = adn.documentos(CNPJ);
    for (auto& documento : documentos)
        documento.nsu = 0;
    for (int i = 0; i < 3; ++i)
        adn.roteirizar(CNPJ, resposta(200, teste::AdnFalsa::corpo_da_pagina(documentos)));
    try {
        baixar_periodo({2026, 9}, {2026, 9});
        ADD_FAILURE() << "sem falha";
    } catch (const ErroValidacao& erro) {
        EXPECT_STREQ(erro.what(), "o sistema nacional mandou uma página cheia que não avança na sequência (NSU 0), e "
                                  "a leitura foi interrompida para não repetir a mesma consulta. Tente de novo mais "
                                  "tarde.");
    }
    // The stall is caught on the first page: one request is made and none of that page's notes is
    // written before the error.
    EXPECT_EQ(adn.nsus_pedidos(), (std::vector<long long>{0}));
    EXPECT_TRUE(arquivos(pasta.caminho()).empty());
}

TEST_F(Baixar, DirecaoPeloDocumentoEFiltroDasDirecoes)
{
    // para_si also names the company as taker and is filed once, under Emitidas. de_terceiros,
    // whose issuer becomes another CNPJ, is filed nowhere. por_cpf has an 11-digit issuer and
    // lands in Tomadas as "Fulano".
    teste::NotaAdn para_si = emitida("1");
    para_si.doc_tomador = CNPJ;
    teste::NotaAdn de_terceiros = emitida("2");
    de_terceiros.cnpj_emitente = "33000167000101";
    teste::NotaAdn por_cpf = tomada("3");
    por_cpf.cnpj_emitente = "52998224725";
    por_cpf.emitente = "Fulano";
    for (const auto& nota : {para_si, de_terceiros, por_cpf})
        adn.acrescentar_nota(CNPJ, nota);
    // A DPS item is present in the feed but produces no file.
    adn.acrescentar(CNPJ, "DPS", "x", "<DPS/>");

    ResumoDownload resumo = baixar_periodo({2026, 9}, {2026, 9});
    EXPECT_EQ(resumo.emitidas, 1);
    EXPECT_EQ(resumo.tomadas, 1);
    EXPECT_EQ(arquivos(pasta.caminho()), (std::vector<std::string>{"09-2026/Emitidas/PDF/NFSe 1 - Cliente S.A..pdf",
                                                                   "09-2026/Emitidas/XML/NFSe 1 - Cliente S.A..xml",
                                                                   "09-2026/Tomadas/PDF/Fulano - NFSe 3.pdf",
                                                                   "09-2026/Tomadas/XML/Fulano - NFSe 3.xml"}));

    teste::PastaTemporaria outra;
    // The two flags after the folder are passed as false and true. With the first false, nothing
    // goes to Emitidas: 0 emitidas, 1 tomada, and one pair of files in the fresh folder.
    resumo = baixar(
        CNPJ, servidor.pfx(), servidor.senha(), {2026, 9}, {2026, 9}, outra.caminho(), false, true, std::nullopt,
        [](const std::string&) {}, {}, conexao());
    EXPECT_EQ(resumo.emitidas, 0);
    EXPECT_EQ(resumo.tomadas, 1);
    EXPECT_EQ(arquivos(outra.caminho()).size(), 2u);
}

TEST_F(Baixar, SoOsMesesDoPeriodoCadaUmNaSuaPasta)
{
    // Each note's number is its month, taken from characters 5 and 6 of the date; "2026-08-31"
    // becomes "08". The period September to October drops 08-31 and 11-01 at its edges and files
    // the other two under their own months.
    for (const char* mes : {"2026-08-31", "2026-09-01", "2026-10-31", "2026-11-01"})
        adn.acrescentar_nota(CNPJ, emitida(std::string(mes).substr(5, 2), mes));
    const ResumoDownload resumo = baixar_periodo({2026, 9}, {2026, 10});
    EXPECT_EQ(resumo.emitidas, 2);
    EXPECT_EQ(arquivos(pasta.caminho()), (std::vector<std::string>{"09-2026/Emitidas/PDF/NFSe 09 - Cliente S.A..pdf",
                                                                   "09-2026/Emitidas/XML/NFSe 09 - Cliente S.A..xml",
                                                                   "10-2026/Emitidas/PDF/NFSe 10 - Cliente S.A..pdf",
                                                                   "10-2026/Emitidas/XML/NFSe 10 - Cliente S.A..xml"}));
}

TEST_F(Baixar, PastaDoEscritorioComNomeLongo)
{
    const teste::NotaAdn nota = emitida("7");
    adn.acrescentar_nota(CNPJ, nota);
    const std::string nome = "Comércio de Peças e Serviços Automotivos Irmãos Oliveira Limitada";
    const ResumoDownload resumo = baixar_periodo({2026, 9}, {2026, 9}, nome);
    EXPECT_EQ(resumo.emitidas, 1);
    // The cut keeps the first 50 characters of the name, counting each accented letter once. The
    // paths are built from UTF-8 text through caminho_utf8.
    const std::string cortado = "Comércio de Peças e Serviços Automotivos Irmãos Ol";
    EXPECT_EQ(teste::ler_arquivo(pasta.caminho() / EMITIDAS_09 / "XML" /
                                 utils::caminho_utf8(cortado + " - " + nota.chave_de_acesso() + ".xml")),
              nota.xml());
    EXPECT_TRUE(fs::exists(pasta.caminho() / EMITIDAS_09 / "PDF" /
                           utils::caminho_utf8(cortado + " - NFSe 7 - Cliente S.A..pdf")));
}

// A company whose CNPJ has letters, given as typed: it is asked for in the
// normalised form, its notes are told apart by that form and the key with
// letters names the office's XML.
TEST_F(Baixar, EmpresaComCnpjAlfanumerico)
{
    // The company is given with dots, slash, dash and lower case. Its requests and its notes'
    // matching use this upper-case form without punctuation. sua is issued by it, recebida is
    // taken by it, and alheia, taken by another, is not counted.
    const std::string alfanumerico = "12ABC34501DE35";
    teste::NotaAdn sua = emitida("1");
    sua.cnpj_emitente = alfanumerico;
    teste::NotaAdn recebida = tomada("2");
    recebida.doc_tomador = alfanumerico;
    teste::NotaAdn alheia = tomada("3");
    alheia.doc_tomador = "AB1CD2EF3GH490";
    for (const auto& nota : {sua, recebida, alheia})
        adn.acrescentar_nota(alfanumerico, nota);
    // The fixture's certificate is the office's: it acts for the company.
    servidor.registrar_procuracao(alfanumerico, CNPJ);

    // alfanumerico is also passed as the office name, so it becomes the prefix of the office's
    // file names.
    const ResumoDownload resumo = baixar(
        "12.abc.345/01de-35", servidor.pfx(), servidor.senha(), {2026, 9}, {2026, 9}, pasta.caminho(), true, true,
        alfanumerico, [](const std::string&) {}, {}, conexao());
    EXPECT_EQ(resumo.emitidas, 1);
    EXPECT_EQ(resumo.tomadas, 1);
    EXPECT_EQ(servidor.recebidas().front().consulta, "cnpjConsulta=" + alfanumerico + "&lote=true");
    EXPECT_EQ(teste::ler_arquivo(pasta.caminho() / EMITIDAS_09 / "XML" /
                                 (alfanumerico + " - " + sua.chave_de_acesso() + ".xml")),
              sua.xml());
    EXPECT_NE(sua.chave_de_acesso().find(alfanumerico), std::string::npos);
    EXPECT_TRUE(fs::exists(pasta.caminho() / TOMADAS_09 / "PDF" / (alfanumerico + " - Fornecedor Ltda - NFSe 2.pdf")));
}

TEST_F(Baixar, RespostasDeErroViramFrasesENadaEGravado)
{
    struct Caso {
        RespostaFalsa resposta;
        std::string mensagem;
    };
    const std::string recusa = "o sistema nacional recusou o acesso. Se é procuração, confira se a empresa deu "
                               "procuração ao escritório; se é certificado próprio, se ele é desta empresa e está "
                               "válido.";
    const std::string e_cpf = "o certificado é de pessoa física (e-CPF). Para baixar as notas da empresa, selecione o "
                              "e-CNPJ dela em 'Minha empresa'.";
    const std::string espera = "o sistema nacional está recebendo consultas demais e pediu para esperar antes da "
                               "próxima. ";
    // 403, 401 and 496 all become the same refusal. An E2242 in the answer's Erros means an e-CPF,
    // whether the status is 400 or 200. Retry-After 120 is shown as 2 minutes and 30 as 30
    // seconds, while a 429 without the header gets the generic wait. The 400-character body is
    // quoted only up to 300 characters, and a 200 whose body is not JSON gets its own sentence.
    const std::vector<Caso> casos{
        {resposta(403, "{}"), recusa},
        {resposta(401, ""), recusa},
        {resposta(496, "sem certificado"), recusa},
        {resposta(400, R"({"Erros":[{"Codigo":"E2242","Descricao":"x"}]})"), e_cpf},
        {resposta(200, R"({"Erros":[{"Codigo":"E2242"}]})"), e_cpf},
        {resposta(429, "", {{"Retry-After", "120"}}), espera + "Tente de novo daqui a 2 minuto(s)."},
        {resposta(429, "", {{"Retry-After", "30"}}), espera + "Tente de novo daqui a 30 segundo(s)."},
        {resposta(429, "Too Many Requests"), espera + "Espere alguns minutos e tente de novo."},
        {resposta(500, std::string(400, 'x')),
         "o sistema nacional não atendeu o download agora (respondeu HTTP 500); tente de novo em alguns minutos. "
         "Resposta: " + std::string(300, 'x')},
        {resposta(404, "<html>Not Found</html>"),
         "o sistema nacional não atendeu o download agora (respondeu HTTP 404); tente de novo em alguns minutos. "
         "Resposta: <html>Not Found</html>"},
        {resposta(200, "<html/>"), "o sistema nacional mandou uma resposta que não é JSON: <html/>"},
    };
    adn.acrescentar_nota(CNPJ, emitida("1"));
    // Each case is scripted and then met by one download, which must throw exactly the case's
    // sentence. The note added before the loop gives the fake something to serve, so the
    // empty-folder check shows the failing answers stopped any filing.
    for (const Caso& caso : casos) {
        adn.roteirizar(CNPJ, caso.resposta);
        try {
            baixar_periodo({2026, 9}, {2026, 9});
            ADD_FAILURE() << "sem falha: " << caso.mensagem;
        } catch (const ErroValidacao& erro) {
            EXPECT_EQ(erro.what(), caso.mensagem);
        }
    }
    EXPECT_TRUE(arquivos(pasta.caminho()).empty());
    EXPECT_TRUE(esperas.empty()); // an answer, whatever its status, is never retried
}

TEST_F(Baixar, TresQuedasEsperam5_10_15SegundosEAQuartaDesiste)
{
    // Three dropped connections are followed by the fake's normal page. The fourth attempt
    // succeeds and files the note, after waits of 5, 10 and 15 seconds.
    adn.acrescentar_nota(CNPJ, emitida("1"));
    for (int i = 0; i < 3; ++i)
        servidor.roteirizar("GET", teste::ROTA_ADN, queda());
    EXPECT_EQ(baixar_periodo({2026, 9}, {2026, 9}).emitidas, 1);
    using std::chrono::seconds;
    EXPECT_EQ(esperas, (std::vector<seconds>{seconds(5), seconds(10), seconds(15)}));

    // Clears the recorded waits and the month so the second half is judged on its own.
    esperas.clear();
    fs::remove_all(pasta.caminho() / "09-2026");
    // Four drops exhaust the attempts. The waits are still only 5, 10 and 15 seconds, with no wait
    // after the last attempt, and nothing is written.
    for (int i = 0; i < 4; ++i)
        servidor.roteirizar("GET", teste::ROTA_ADN, queda());
    try {
        baixar_periodo({2026, 9}, {2026, 9});
        ADD_FAILURE() << "sem falha";
    } catch (const ErroValidacao& erro) {
        // The kind and the user's sentence; of curl's report only its code.
        EXPECT_TRUE(std::regex_match(erro.what(),
                                     std::regex(R"(Não foi possível falar com o sistema nacional depois de 4 )"
                                                R"(tentativas\. Falha de conexão: a conexão com o servidor caiu no )"
                                                R"(meio da comunicação\. Verifique a conexão com a internet\. )"
                                                R"(\(curl \d+\))")))
            << erro.what();
    }
    EXPECT_EQ(esperas, (std::vector<seconds>{seconds(5), seconds(10), seconds(15)}));
    EXPECT_TRUE(arquivos(pasta.caminho()).empty());
}

// Each page is filed as it is read: a failure later keeps what was filed and
// says that the period must be fetched again.
TEST_F(Baixar, FalhaDepoisDaPrimeiraPaginaGuardaOQueJaFoiSalvo)
{
    // 51 notes need two pages. The first page is scripted with the first 50 and the second request
    // gets a 500. The error gains the sentence about notes already saved, and the first page's 100
    // files remain.
    for (int i = 1; i <= 50; ++i)
        adn.acrescentar_nota(CNPJ, emitida(std::to_string(i)));
    adn.acrescentar_nota(CNPJ, emitida("51"));
    auto primeira = adn.documentos(CNPJ);
    primeira.resize(50);
    adn.roteirizar(CNPJ, resposta(200, teste::AdnFalsa::corpo_da_pagina(primeira)));
    adn.roteirizar(CNPJ, resposta(500, "fora do ar"));
    try {
        baixar_periodo({2026, 9}, {2026, 9});
        ADD_FAILURE() << "sem falha";
    } catch (const ErroValidacao& erro) {
        EXPECT_STREQ(erro.what(), "o sistema nacional não atendeu o download agora (respondeu HTTP 500); tente de "
                                  "novo em alguns minutos. Resposta: fora do ar. As notas salvas até aqui ficaram "
                                  "nas pastas; baixe o período de novo para completá-lo e tirar as que tenham sido "
                                  "canceladas.");
    }
    EXPECT_EQ(arquivos(pasta.caminho()).size(), 100u);
}

TEST_F(Baixar, LimiteDePaginasSalvaOQueLeuEAvisa)
{
    // One note plus 149 fillers makes 150 documents, three pages' worth. The last argument allows
    // 2 requests, so only NSU 0 and 50 are asked for, and the warning reports the 100 documents
    // that limit covers.
    adn.acrescentar_nota(CNPJ, emitida("1"));
    adn.acrescentar_enchimento(CNPJ, 149);
    const ResumoDownload resumo = baixar_periodo({2026, 9}, {2026, 9}, std::nullopt, true, true, 2);
    EXPECT_EQ(adn.nsus_pedidos(), (std::vector<long long>{0, 50}));
    EXPECT_EQ(resumo.emitidas, 1);
    EXPECT_EQ(resumo.aviso, "o sistema nacional ainda tinha documentos depois das 2 consultas (100 documentos) que "
                            "um download faz; as notas do período podem estar incompletas.");

    // When the answer is an empty LoteDFe, the run ends within the limit and carries no warning.
    adn.roteirizar(CNPJ, resposta(200, R"({"LoteDFe":[]})"));
    EXPECT_TRUE(baixar_periodo({2026, 9}, {2026, 9}, std::nullopt, true, true, 2).aviso.empty());
}

TEST_F(Baixar, PararAntesDaPrimeiraPagina)
{
    adn.acrescentar_nota(CNPJ, emitida("1"));
    try {
        // The stop callback already returns true, so the download throws "Download interrompido."
        // before any request reaches the server.
        baixar(
            CNPJ, servidor.pfx(), servidor.senha(), {2026, 9}, {2026, 9}, pasta.caminho(), true, true, std::nullopt,
            [](const std::string&) {}, [] { return true; }, conexao());
        ADD_FAILURE() << "sem falha";
    } catch (const ErroValidacao& erro) {
        EXPECT_STREQ(erro.what(), "Download interrompido.");
    }
    EXPECT_TRUE(servidor.recebidas().empty());
}

TEST_F(Baixar, PdfQueNaoSaiSoEContado)
{
    teste::NotaAdn nota = emitida("1");
    // A service value that is not a number stops only the PDF. The XML is still filed, the note
    // still counts as emitida, and sem_pdf counts the missing PDF.
    nota.v_serv = "mil reais";
    adn.acrescentar_nota(CNPJ, nota);
    const ResumoDownload resumo = baixar_periodo({2026, 9}, {2026, 9});
    EXPECT_EQ(resumo.emitidas, 1);
    EXPECT_EQ(resumo.sem_pdf, 1);
    EXPECT_EQ(arquivos(pasta.caminho()), (std::vector<std::string>{"09-2026/Emitidas/XML/NFSe 1 - Cliente S.A..xml"}));
}

TEST_F(Baixar, FalhaAoGravarParaNaquelaNotaEDeixaSoArquivosInteiros)
{
    adn.acrescentar_nota(CNPJ, emitida("1"));
    adn.acrescentar_nota(CNPJ, emitida("2"));
    adn.acrescentar_nota(CNPJ, emitida("3"));
    // A folder where the second note's XML should go.
    fs::create_directories(pasta.caminho() / EMITIDAS_09 / "XML" / "NFSe 2 - Cliente S.A..xml" / "ocupada");
    try {
        baixar_periodo({2026, 9}, {2026, 9});
        ADD_FAILURE() << "sem falha";
    } catch (const ErroValidacao& erro) {
        EXPECT_TRUE(std::string(erro.what()).starts_with("Não foi possível gravar \"")) << erro.what();
        EXPECT_NE(std::string(erro.what()).find("NFSe 2 - Cliente S.A..xml"), std::string::npos) << erro.what();
    }
    // Only note 1's pair is left. Note 2 keeps no PDF without its XML, and note 3 is never
    // written.
    EXPECT_EQ(arquivos(pasta.caminho()), (std::vector<std::string>{"09-2026/Emitidas/PDF/NFSe 1 - Cliente S.A..pdf",
                                                                   "09-2026/Emitidas/XML/NFSe 1 - Cliente S.A..xml"}));
}

} // namespace
} // namespace lumeva::baixar_xml
