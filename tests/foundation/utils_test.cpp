/*
 * Tests for the shared helpers: CPF/CNPJ checks and masks, text normalization, currency and
 * decimals that ignore the process locale, file-name cleaning, municipality lookup, data and
 * program folder resolution, the active company, atomic writes and service endpoint overrides.
 * Tests that touch the environment build their state from the support helpers: scratch folders,
 * environment variables scoped to a block, and an isolated environment. Lookups through the
 * environment are re-run after each change, so every expectation reflects the state set just
 * before it.
 */
#include "foundation/utils.hpp"
#include "support/ambiente.hpp"
#include "support/ferramentas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include <unistd.h>

namespace lumeva {
namespace {

using namespace utils;

TEST(Documentos, ValidaCpfECnpjPelosDigitosVerificadores)
{
    // A valid CPF; changing only the last check digit makes it fail.
    EXPECT_TRUE(cpf_valido("529.982.247-25"));
    EXPECT_FALSE(cpf_valido("529.982.247-24"));
    // 111.111.111-11 passes the check-digit arithmetic (weights 10..2 sum to 54, 54 % 11 = 10, 11
    // - 10 = 1; likewise for the second digit), so its rejection comes from a separate rule
    // against repeated digits.
    EXPECT_FALSE(cpf_valido("111.111.111-11"));
    EXPECT_FALSE(cpf_valido("5299822472")); // lost leading zero: callers pad first
    EXPECT_TRUE(cnpj_valido("11.222.333/0001-81"));
    EXPECT_FALSE(cnpj_valido("11.222.333/0001-82"));
    // Fourteen zeros also satisfy the arithmetic (sum 0 gives digit 0) and are still refused,
    // while the empty string must be refused without failing.
    EXPECT_FALSE(cnpj_valido("00000000000000"));
    EXPECT_FALSE(cnpj_valido(""));
}

// The mask is picked by length: 14 characters get the CNPJ mask, 11 the CPF mask, and any other
// length, here 12, comes back unchanged.
TEST(Documentos, FormataPelaQuantidadeDeDigitos)
{
    EXPECT_EQ(formatar_documento("11222333000181"), "11.222.333/0001-81");
    EXPECT_EQ(formatar_documento("52998224725"), "529.982.247-25");
    EXPECT_EQ(formatar_documento("112223330001"), "112223330001");
}

// One row per document as a user may type it: what the program keeps, whether
// it is a valid CPF or CNPJ, and how it is shown.
struct CasoDocumento {
    // Raw text as typed, passed unchanged to every function under test.
    const char* digitado;
    // Expected result of normalizar_documento: separators and spaces dropped, letters uppercased.
    const char* normalizado;
    bool cpf;
    bool cnpj;
    // Expected display form; the mask depends on length and character class, not on validity.
    const char* exibido;
};

TEST(Documentos, TabelaDeDocumentosNumericosEAlfanumericos)
{
    // Fourteen-character values get the CNPJ mask even when invalid (…0182, all A's), letters are
    // allowed in the CNPJ body, and an eleven-character value with a letter keeps no mask.
    const CasoDocumento casos[] = {
        {"11.222.333/0001-81", "11222333000181", false, true, "11.222.333/0001-81"},
        {"11222333000182", "11222333000182", false, false, "11.222.333/0001-82"},
        {"12.ABC.345/01DE-35", "12ABC34501DE35", false, true, "12.ABC.345/01DE-35"},
        {"12abc34501de35", "12ABC34501DE35", false, true, "12.ABC.345/01DE-35"},
        {" 12 abc.345/01de-35 ", "12ABC34501DE35", false, true, "12.ABC.345/01DE-35"},
        {"AB12CD34EF5602", "AB12CD34EF5602", false, true, "AB.12C.D34/EF56-02"},
        {"12ABC34501DE36", "12ABC34501DE36", false, false, "12.ABC.345/01DE-36"},
        {"12ABC34501DF35", "12ABC34501DF35", false, false, "12.ABC.345/01DF-35"},
        {"12ABC34501DEA5", "12ABC34501DEA5", false, false, "12.ABC.345/01DE-A5"}, // check digits stay digits
        {"AAAAAAAAAAAAAA", "AAAAAAAAAAAAAA", false, false, "AA.AAA.AAA/AAAA-AA"},
        {"529.982.247-25", "52998224725", true, false, "529.982.247-25"},
        {"529.982.247-24", "52998224724", false, false, "529.982.247-24"},
        {"529.982.24A-25", "52998224A25", false, false, "52998224A25"}, // a CPF never takes letters
        {"5299822472A5", "5299822472A5", false, false, "5299822472A5"},
        {"", "", false, false, ""},
    };
    // Each function receives the raw text, so each one must normalize on its own rather than rely
    // on the caller.
    for (const auto& caso : casos) {
        // Labels any failure inside the loop with the typed input, since one row drives four
        // checks.
        SCOPED_TRACE(caso.digitado);
        EXPECT_EQ(normalizar_documento(caso.digitado), caso.normalizado);
        EXPECT_EQ(cpf_valido(caso.digitado), caso.cpf);
        EXPECT_EQ(cnpj_valido(caso.digitado), caso.cnpj);
        EXPECT_EQ(formatar_documento(caso.digitado), caso.exibido);
    }
}

TEST(Texto, SomenteDigitos)
{
    EXPECT_EQ(somente_digitos("85810-000"), "85810000");
    // JSON null gives an empty string rather than failing.
    EXPECT_EQ(somente_digitos_valor(nlohmann::ordered_json()), "");
    EXPECT_EQ(somente_digitos_valor(nlohmann::ordered_json(12345)), "12345");
    // A double with no fraction must print as plain digits, with no ".0" or exponent, as a postal
    // code stored as a number would be.
    EXPECT_EQ(somente_digitos_valor(nlohmann::ordered_json(85810000.0)), "85810000");
}

TEST(Texto, RemoverAcentosDecompoeMaiusculizaEApara)
{
    // Accents are removed by decomposition, the result is uppercased, and surrounding spaces and
    // tabs are trimmed.
    EXPECT_EQ(remover_acentos("  São Paulo \t"), "SAO PAULO");
    // Compatibility forms expand too: the fi ligature becomes "FI", and the ordinal signs become
    // "O" and "A".
    EXPECT_EQ(remover_acentos("ﬁscal nº 1ª"), "FISCAL NO 1A");
    // Uppercasing may lengthen the text: ß becomes "SS".
    EXPECT_EQ(remover_acentos("straße"), "STRASSE");
    EXPECT_EQ(remover_acentos("istanbul"), "ISTANBUL"); // root locale, no dotted İ
    EXPECT_EQ(remover_acentos(""), "");
}

TEST(Moeda, ArredondaODecimalDoValorEAgrupaMilhares)
{
    // The pairs fit half-to-even rounding of the value's shortest decimal form: 2.675 gives 2.68
    // and 2.665 gives 2.66, though the binary doubles lie just below and just above those halves.
    const std::pair<double, const char*> casos[] = {
        {1234.5, "R$ 1.234,50"}, {0.0, "R$ 0,00"},         {-1234.5, "R$ -1.234,50"}, {1234567.891, "R$ 1.234.567,89"},
        {2.675, "R$ 2,68"},      {999.999, "R$ 1.000,00"}, {100.0, "R$ 100,00"},        {2.665, "R$ 2,66"},
    };
    // 999.999 checks that rounding carries into a new thousands group ("1.000,00"), and the
    // negative case keeps the sign after "R$ ".
    for (const auto& [valor, esperado] : casos)
        EXPECT_EQ(formatar_moeda(valor), esperado) << valor;
}

// The window runs under the user's locale; the core's numbers must not follow it.
TEST(Localidade, NumerosNaoDependemDaLocalidadeDoProcesso)
{
    // A process locale with a comma decimal separator is switched on here; if it cannot be, the
    // test is handed to LUMEVA_FERRAMENTA_AUSENTE instead of running.
    const teste::LocalidadeBrasileira brasileira;
    if (!brasileira.ativa())
        LUMEVA_FERRAMENTA_AUSENTE("locale pt_BR.UTF-8 ausente (scripts/instalar_dependencias.sh o gera)");
    EXPECT_EQ(formatar_moeda(1500.0), "R$ 1.500,00");
    EXPECT_EQ(formatar_moeda(-1234567.891), "R$ -1.234.567,89");
    // texto_decimal always uses a point and no grouping, whatever the locale.
    EXPECT_EQ(texto_decimal(1234.5, 2), "1234.50");
    // 0.125 is exact in binary, so "0.12" shows ties going to the even digit.
    EXPECT_EQ(texto_decimal(0.125, 2), "0.12");
    // Exact double equality: the result must be the same double as the literal 2.68.
    EXPECT_EQ(arredondar_centavos(2.675), 2.68);
    EXPECT_EQ(arredondar_centavos(1500.004), 1500.0);
}

TEST(NomeArquivo, TrocaProibidosAparaECorta)
{
    // Each forbidden character becomes "-", and the trailing "-" from "?" is kept because only
    // spaces and dots are trimmed.
    EXPECT_EQ(nome_arquivo_seguro("A/B: C?"), "A-B- C-");
    // Names are cut to 80 characters.
    EXPECT_EQ(nome_arquivo_seguro(std::string(100, 'x')), std::string(80, 'x'));
    // The limit counts code points, not bytes: 79 x's plus "ç" is 80 characters but 81 bytes, and
    // a multibyte character is never split.
    EXPECT_EQ(nome_arquivo_seguro(std::string(79, 'x') + "ção"), std::string(79, 'x') + "ç");
    EXPECT_EQ(nome_arquivo_seguro("  \\*|<>\"  "), "------");
}

TEST(NomeArquivo, NomeQueOWindowsCriaEAbreComoUmaSoParte)
{
    // texto is the input, nome is the expected full file name, and parte is the expected text for
    // use inside a longer name.
    struct Caso {
        std::string texto;
        std::string nome;
        std::string parte; // inside a longer name: trailing dots and device names stay
    };
    // 81 characters: the cut at 80 leaves a trailing space, which the final trim removes, giving
    // 79 x's.
    const std::string oitenta_com_espaco = std::string(79, 'x') + " y";
    // Full names lose leading and trailing dots and spaces, and CON, NUL, COMn and LPTn get "_"
    // before any extension; COM0 and CONSULTORIA are not reserved. Both forms turn control and
    // path characters into "-" and drop invisible bidi and zero-width marks.
    const std::vector<Caso> casos{
        {std::string("a\0b", 3), "a-b", "a-b"},
        {"x\x01y\x7Fz\tw", "x-y-z-w", "x-y-z-w"},
        {"ABC S.A.", "ABC S.A", "ABC S.A."},
        {"Loja . . .", "Loja", "Loja . . ."},
        {"CON", "CON_", "CON"},
        {"nul.txt", "nul_.txt", "nul.txt"},
        {"Com1", "Com1_", "Com1"},
        {"LPT9.tar.gz", "LPT9_.tar.gz", "LPT9.tar.gz"},
        {"CONSULTORIA", "CONSULTORIA", "CONSULTORIA"},
        {"COM0", "COM0", "COM0"},
        {"../..", "-", "..-.."},
        {".oculto", "oculto", ".oculto"},
        {" . .Fornecedor", "Fornecedor", ". .Fornecedor"},
        // A right-to-left override would show "Fatura fdp.exe" as "Fatura exe.pdf".
        {"Fatura \u202Efdp.exe", "Fatura fdp.exe", "Fatura fdp.exe"},
        {"\u2067A\u2069\u200EB\u200F\u061C", "AB", "AB"},
        {"Ac\u200Bme\u200C\u200D\u2060 \uFEFFLtda\u180E", "Acme Ltda", "Acme Ltda"},
        {"\u2065\u2070", "\u2065\u2070", "\u2065\u2070"}, // neighbours of the invisible ones stay
        {"..", "", ".."},
        {oitenta_com_espaco, std::string(79, 'x'), std::string(79, 'x')},
        {std::string(79, 'x') + ".y", std::string(79, 'x'), std::string(79, 'x') + "."},
    };
    for (const auto& caso : casos) {
        EXPECT_EQ(nome_arquivo_seguro(caso.texto), caso.nome) << caso.texto;
        EXPECT_EQ(parte_nome_arquivo(caso.texto), caso.parte) << caso.texto;
    }
    // The optional limit counts characters too: the first nine, "Comércio ", lose the trailing
    // space.
    EXPECT_EQ(nome_arquivo_seguro("Comércio Irmãos", 9), "Comércio");
}

TEST(Texto, CaracteresDeControleForaTabulacaoEQuebraDeLinha)
{
    // CR, LF and tab are allowed.
    EXPECT_FALSE(tem_caractere_de_controle("Linha 1\r\nLinha 2\tfim"));
    // NUL, vertical tab, 0x1F and DEL each count as control characters.
    for (const std::string& texto : {std::string("a\0b", 3), std::string("a\x0B"), std::string("\x1F"), std::string("\x7F")})
        EXPECT_TRUE(tem_caractere_de_controle(texto)) << texto.size();
    // The explicit length 15 keeps the embedded NUL; NUL and 0x01 are removed while the space and
    // the final newline stay.
    EXPECT_EQ(sem_caracteres_de_controle(std::string("EMPRESA\0 \x01LTDA\n", 15)), "EMPRESA LTDA\n");
}

TEST(Numeros, ParteInteiraSoDoQueCabe)
{
    // Conversion truncates toward zero, so -1.5 gives -1.
    EXPECT_EQ(parte_inteira(99.9), 99);
    EXPECT_EQ(parte_inteira(-1.5), -1);
    // 9.2e18 still fits in a signed 64-bit integer (limit about 9.22e18).
    EXPECT_EQ(parte_inteira(9.2e18), 9'200'000'000'000'000'000LL);
    // Values past that range, NaN and infinity give nullopt rather than undefined conversion.
    for (const double fora : {9.3e18, -9.3e18, 1e300, std::nan(""), HUGE_VAL})
        EXPECT_EQ(parte_inteira(fora), std::nullopt) << fora;
}

TEST(Municipios, BuscaPorCodigoENomeSemDiferencaDeGrafia)
{
    EXPECT_EQ(municipio_por_codigo("4104808"), (Municipio{"Cascavel", "PR"}));
    // Empty and unknown codes both give the placeholder {"?", "?"}, not an empty optional.
    EXPECT_EQ(municipio_por_codigo(""), (Municipio{"?", "?"}));
    EXPECT_EQ(municipio_por_codigo("9999999"), (Municipio{"?", "?"}));

    // Name and state match ignoring case, outer spaces, repeated inner spaces, accents, and hyphen
    // versus space.
    EXPECT_EQ(codigo_municipio("cascavel", "pr"), "4104808");
    EXPECT_EQ(codigo_municipio("  CASCAVEL  ", " PR "), "4104808");
    EXPECT_EQ(codigo_municipio("São  Paulo", "SP"), "3550308");
    EXPECT_EQ(codigo_municipio("Embu-Guaçu", "SP"), codigo_municipio("Embu Guacu", "SP"));
    // An apostrophe is dropped rather than treated as a space, so "d Oeste" finds nothing while
    // "dOeste" matches "d'Oeste".
    EXPECT_EQ(codigo_municipio("Santa Bárbara d Oeste", "SP"), std::nullopt);
    EXPECT_EQ(codigo_municipio("Santa Bárbara dOeste", "SP"), codigo_municipio("Santa Bárbara d'Oeste", "SP"));
    EXPECT_TRUE(codigo_municipio("Santa Bárbara d'Oeste", "SP").has_value());
    // The state must match as well; a known name under another state gives nullopt.
    EXPECT_EQ(codigo_municipio("Cascavel", "SP"), std::nullopt);
}

TEST(Municipios, ListaOrdenadaPorCodigoDeCaractere)
{
    const auto lista = lista_municipios_texto();
    // One "Name/UF" entry per municipality in the table.
    EXPECT_EQ(lista.size(), 5571u);
    EXPECT_TRUE(std::is_sorted(lista.begin(), lista.end()));
    EXPECT_NE(std::find(lista.begin(), lista.end(), "Cascavel/PR"), lista.end());
    // std::string compares bytes as unsigned, so entries starting with a UTF-8 accented capital
    // sort after every ASCII letter and may end the list.
    EXPECT_EQ(lista.back().rfind("Ó", 0) == 0 || lista.back().rfind("Á", 0) == 0 || lista.back() > "Z", true);
}

TEST(Municipios, CargaConcorrenteDaMesmaTabela)
{
    // Eight threads look up the same code at once to exercise the first-use table load under
    // concurrency.
    std::vector<std::thread> threads;
    std::vector<std::string> nomes(8);
    for (std::size_t i = 0; i < nomes.size(); ++i)
        threads.emplace_back([&, i] { nomes[i] = municipio_por_codigo("4104808").nome; });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(std::all_of(nomes.begin(), nomes.end(), [](const auto& n) { return n == "Cascavel"; }));
}

TEST(Pastas, DadosPorVariavelOuAppdata)
{
    teste::PastaTemporaria tmp;
    {
        // With both variables set, the program's own data variable wins and the APPDATA folder
        // must not be created.
        teste::VariavelTemporaria appdata("APPDATA", (tmp.caminho() / "appdata").string());
        teste::VariavelTemporaria dados("PRAVELIN_DADOS", (tmp.caminho() / "meus dados").string());
        EXPECT_EQ(pasta_dados(), tmp.caminho() / "meus dados");
        EXPECT_FALSE(std::filesystem::exists(tmp.caminho() / "appdata"));
    }
    teste::VariavelTemporaria appdata("APPDATA", (tmp.caminho() / "appdata").string());
    // An empty value counts as unset, so the data folder falls back to a subfolder of APPDATA,
    // which is created.
    teste::VariavelTemporaria dados("PRAVELIN_DADOS", "");
    EXPECT_EQ(pasta_dados(), tmp.caminho() / "appdata" / "Pravelin");
    EXPECT_TRUE(std::filesystem::is_directory(tmp.caminho() / "appdata" / "Pravelin"));
}

#ifndef _WIN32
// Outside Windows the folders follow the desktop's conventions. Each case
// builds a fresh home folder and sets (or leaves empty) every variable involved.
TEST(Pastas, SeguemAsConvencoesDoDesktop)
{
    struct Caso {
        // Label shown by SCOPED_TRACE for the case.
        const char* nome;
        const char* pravelin_dados = ""; // relative to the scratch folder when set
        const char* appdata = "";
        const char* xdg_data_home = "";  // "rel:" marks a relative (invalid) value
        bool xdg_config_home = false;    // user-dirs.dirs under <tmp>/config rather than ~/.config
        const char* user_dirs = nullptr; // contents of user-dirs.dirs
        // Folders created under the home folder before the lookup.
        std::vector<const char*> pastas_pessoais = {};
        // Value for the program-folder variable, anchored to the scratch folder when not empty.
        const char* pravelin_pasta = "";
        const char* dados_esperados;   // relative to the scratch folder
        const char* programa_esperado; // relative to the scratch folder
    };
    // Data folder precedence: the program's variable, then APPDATA, then an absolute
    // XDG_DATA_HOME, then ~/.local/share. Program folder: its variable, then XDG_DOCUMENTS_DIR,
    // then Documentos before Documents, then home; the result always ends in the program's
    // subfolder.
    const Caso casos[] = {
        {.nome = "nada definido, sem pasta de documentos",
         .dados_esperados = "casa/.local/share/Pravelin",
         .programa_esperado = "casa/Lumeva"},
        {.nome = "variáveis do Pravelin vencem tudo",
         .pravelin_dados = "meus dados",
         .appdata = "appdata",
         .xdg_data_home = "xdg",
         .user_dirs = "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n",
         .pastas_pessoais = {"Documentos"},
         .pravelin_pasta = "minha pasta",
         .dados_esperados = "meus dados",
         .programa_esperado = "minha pasta"},
        {.nome = "APPDATA antes do XDG",
         .appdata = "appdata",
         .xdg_data_home = "xdg",
         .dados_esperados = "appdata/Pravelin",
         .programa_esperado = "casa/Lumeva"},
        {.nome = "XDG_DATA_HOME absoluto",
         .xdg_data_home = "xdg",
         .dados_esperados = "xdg/Pravelin",
         .programa_esperado = "casa/Lumeva"},
        {.nome = "XDG_DATA_HOME relativo é ignorado",
         .xdg_data_home = "rel:xdg",
         .dados_esperados = "casa/.local/share/Pravelin",
         .programa_esperado = "casa/Lumeva"},
        {.nome = "Documentos antes de Documents",
         .pastas_pessoais = {"Documents", "Documentos"},
         .dados_esperados = "casa/.local/share/Pravelin",
         .programa_esperado = "casa/Documentos/Lumeva"},
        {.nome = "só Documents",
         .pastas_pessoais = {"Documents"},
         .dados_esperados = "casa/.local/share/Pravelin",
         .programa_esperado = "casa/Documents/Lumeva"},
        {.nome = "user-dirs.dirs com $HOME vence as pastas presentes",
         .user_dirs = "# escrito pelo xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Mesa\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/Meus \\\"Docs\\\"\"\n",
         .pastas_pessoais = {"Documentos"},
         .dados_esperados = "casa/.local/share/Pravelin",
         .programa_esperado = "casa/Meus \"Docs\"/Lumeva"},
        {.nome = "user-dirs.dirs em XDG_CONFIG_HOME",
         .xdg_config_home = true,
         .user_dirs = "XDG_DOCUMENTS_DIR=\"$HOME/Papeis\"\n",
         .dados_esperados = "casa/.local/share/Pravelin",
         .programa_esperado = "casa/Papeis/Lumeva"},
        {.nome = "user-dirs.dirs com $HOME sozinho",
         .user_dirs = "XDG_DOCUMENTS_DIR=\"$HOME\"\n",
         .pastas_pessoais = {"Documentos"},
         .dados_esperados = "casa/.local/share/Pravelin",
         .programa_esperado = "casa/Lumeva"},
        {.nome = "user-dirs.dirs sem a chave ou com valor inválido cai para as pastas",
         .user_dirs = "XDG_MUSIC_DIR=\"$HOME/Musica\"\nXDG_DOCUMENTS_DIR=relativo\nXDG_DOCUMENTS_DIR=\"Docs\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/aberto\n",
         .pastas_pessoais = {"Documents"},
         .dados_esperados = "casa/.local/share/Pravelin",
         .programa_esperado = "casa/Documents/Lumeva"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        teste::PastaTemporaria tmp;
        const auto raiz = tmp.caminho();
        const auto casa = raiz / "casa";
        std::filesystem::create_directories(casa);
        for (const char* pasta : caso.pastas_pessoais)
            std::filesystem::create_directories(casa / pasta);
        // user-dirs.dirs is read from XDG_CONFIG_HOME when set, otherwise from ~/.config.
        const auto configuracao = caso.xdg_config_home ? raiz / "config" : casa / ".config";
        if (caso.user_dirs)
            teste::escrever_arquivo(configuracao / "user-dirs.dirs", caso.user_dirs);
        // An empty value stays empty so the variable is set but blank, "rel:" yields the bare
        // relative text, and anything else is anchored to the scratch root.
        const auto absoluto = [&](std::string_view valor) {
            if (valor.empty())
                return std::string();
            if (valor.starts_with("rel:"))
                return std::string(valor.substr(4));
            return (raiz / valor).string();
        };

        // Every variable is set in each case, so neither the outer environment nor an earlier case
        // can leak into the lookup.
        teste::VariavelTemporaria home("HOME", casa.string());
        teste::VariavelTemporaria pravelin_dados("PRAVELIN_DADOS", absoluto(caso.pravelin_dados));
        teste::VariavelTemporaria appdata("APPDATA", absoluto(caso.appdata));
        teste::VariavelTemporaria xdg_data("XDG_DATA_HOME", absoluto(caso.xdg_data_home));
        teste::VariavelTemporaria xdg_config("XDG_CONFIG_HOME", caso.xdg_config_home ? configuracao.string() : "");
        teste::VariavelTemporaria pravelin_pasta("PRAVELIN_PASTA", absoluto(caso.pravelin_pasta));

        EXPECT_EQ(pasta_dados(), raiz / caso.dados_esperados);
        // Resolving the data folder also creates it.
        EXPECT_TRUE(std::filesystem::is_directory(raiz / caso.dados_esperados));
        EXPECT_EQ(pasta_programa(), raiz / caso.programa_esperado);
        EXPECT_FALSE(std::filesystem::exists(raiz / caso.programa_esperado)); // not created
    }
}

// An absolute XDG_DOCUMENTS_DIR outside the home folder is used as written.
TEST(Pastas, DocumentosDoDesktopComCaminhoAbsoluto)
{
    teste::PastaTemporaria tmp;
    teste::VariavelTemporaria home("HOME", tmp.caminho().string());
    teste::VariavelTemporaria xdg_config("XDG_CONFIG_HOME", "");
    teste::VariavelTemporaria pravelin_pasta("PRAVELIN_PASTA", "");
    teste::escrever_arquivo(tmp.caminho() / ".config" / "user-dirs.dirs",
                            "XDG_DOCUMENTS_DIR=\"" + (tmp.caminho() / "outro disco" / "docs").string() + "\"\n");
    EXPECT_EQ(pasta_programa(), tmp.caminho() / "outro disco" / "docs" / "Lumeva");
}
#endif

TEST(Pastas, EmpresaAtivaLidaDoArquivo)
{
    teste::AmbienteIsolado ambiente;
    // With no file, the active company is "empresa_1".
    EXPECT_EQ(id_empresa_ativa(), "empresa_1");
    // The trailing CR LF is trimmed from the id read back.
    teste::escrever_arquivo(ambiente.dados() / "empresa_ativa.txt", "empresa_7\r\n");
    EXPECT_EQ(id_empresa_ativa(), "empresa_7");
    // An empty file falls back to the default id.
    teste::escrever_arquivo(ambiente.dados() / "empresa_ativa.txt", "");
    EXPECT_EQ(id_empresa_ativa(), "empresa_1");
    const Empresa empresa = empresa_de("empresa_3");
    EXPECT_EQ(empresa.id, "empresa_3");
    EXPECT_EQ(empresa.pasta, ambiente.dados() / "empresas" / "empresa_3");
    // empresa_de creates the company folder under dados/empresas.
    EXPECT_TRUE(std::filesystem::is_directory(empresa.pasta));
    // An empty id throws std::invalid_argument.
    EXPECT_THROW(empresa_de(""), std::invalid_argument);
    EXPECT_EQ(pasta_programa(), ambiente.programa());
}

// A shared folder where anyone may create files: links planted at the names a
// writer used to pick (".tmp", ".tmp-<pid>-<n>") are never written through,
// and the file still lands whole in place.
TEST(GravarAtomico, NuncaGravaAtravesDeUmLinkPlantado)
{
    // Skipped where symbolic links cannot be made.
    LUMEVA_EXIGE_LINKS_SIMBOLICOS();
    const teste::PastaTemporaria tmp;
    const auto pasta = tmp.caminho() / "compartilhada";
    const auto alvo = tmp.caminho() / "fora.txt";
    std::filesystem::create_directories(pasta);
    teste::escrever_arquivo(alvo, "original");
    const auto destino = pasta / "empresa.json";
    // 42 links: ".tmp" plus ".tmp-<pid>-0" through "-40", all pointing at a file outside the
    // folder.
    std::vector<std::filesystem::path> plantados{destino.string() + ".tmp"};
    for (int n = 0; n <= 40; ++n)
        plantados.emplace_back(destino.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    for (const auto& link : plantados)
        std::filesystem::create_symlink(alvo, link);

    // Twenty writes, so several temporary names are needed while the links stay in place.
    for (int vez = 0; vez < 20; ++vez)
        gravar_atomico(destino, "conteudo " + std::to_string(vez));

    // The link target keeps its content: no write went through a link.
    EXPECT_EQ(teste::ler_arquivo(alvo), "original");
    EXPECT_EQ(teste::ler_arquivo(destino), "conteudo 19");
    EXPECT_FALSE(std::filesystem::is_symlink(destino));
    std::size_t entradas = 0;
    for (const auto& entrada : std::filesystem::directory_iterator(pasta)) {
        ++entradas;
        EXPECT_TRUE(entrada.path() == destino || std::filesystem::is_symlink(entrada.symlink_status()))
            << entrada.path();
    }
    // Only the 42 links and the destination remain, so no temporary file is left behind.
    EXPECT_EQ(entradas, plantados.size() + 1);

    // A private scratch folder is fresh and the owner's alone.
    const auto rascunho = criar_pasta_temporaria(pasta / "Relatorio.xlsx");
    EXPECT_TRUE(std::filesystem::is_directory(rascunho));
    // The scratch folder has mode 0700, with no group or other bits.
    EXPECT_EQ(std::filesystem::status(rascunho).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // A second call for the same name gives a different folder.
    EXPECT_NE(rascunho, criar_pasta_temporaria(pasta / "Relatorio.xlsx"));
}

TEST(Servicos, AjustesSubstituemSoOQueNomeiam)
{
    const auto base = servicos_padrao();
    // Only the named key changes; every other endpoint keeps its default.
    const auto ajustado = aplicar_ajustes(base, {{"sefin_homologacao", "https://127.0.0.1:9/SefinNacional"}});
    EXPECT_EQ(ajustado.sefin_homologacao, "https://127.0.0.1:9/SefinNacional");
    EXPECT_EQ(ajustado.sefin_producao, base.sefin_producao);
    // An unknown key throws ErroValidacao rather than being ignored.
    EXPECT_THROW(aplicar_ajustes(base, {{"desconhecida", "x"}}), ErroValidacao);
}

TEST(Servicos, SubstitutosSoValemEmProducaoQuandoOArquivoPermite)
{
    const teste::PastaTemporaria tmp;
    const auto arquivo = tmp.caminho() / "servicos.json";
    // LUMEVA_SERVICOS points at a JSON file whose endpoints override the defaults.
    const teste::VariavelTemporaria variavel("LUMEVA_SERVICOS", arquivo.string());
    const std::string falso = "https://127.0.0.1:9/SefinNacional";

    teste::escrever_arquivo(arquivo, nlohmann::json{{"sefin_producao", falso}, {"sefin_homologacao", falso}}.dump());
    const auto sem_permissao = servicos();
    // The override applies at once for homologation (false).
    EXPECT_EQ(sem_permissao.sefin(false), falso);
    // Asking for production must throw, and the message must name the file and state that it does
    // not apply in production.
    try {
        (void)sem_permissao.sefin(true);
        ADD_FAILURE() << "production reached through LUMEVA_SERVICOS";
    } catch (const ErroValidacao& erro) {
        EXPECT_NE(std::string(erro.what()).find("não vale em produção"), std::string::npos) << erro.what();
        EXPECT_NE(std::string(erro.what()).find(arquivo.string()), std::string::npos) << erro.what();
    }
    // The same rule guards the adn endpoint.
    EXPECT_THROW((void)sem_permissao.adn(true), ErroValidacao);

    // With "permitir_producao": true in the file, the production override takes effect.
    teste::escrever_arquivo(arquivo, nlohmann::json{{"sefin_producao", falso}, {"permitir_producao", true}}.dump());
    EXPECT_EQ(servicos().sefin(true), falso);
    EXPECT_EQ(servicos_padrao().sefin(true), servicos_padrao().sefin_producao);
}

TEST(Servicos, ParametrosMunicipaisNosDoisAmbientesEFora_DoArquivoQueNaoOsNomeia)
{
    const auto padrao = servicos_padrao();
    // parametros(true) gives the production URL and false the restricted one.
    EXPECT_EQ(padrao.parametros(true), "https://adn.nfse.gov.br/parametrizacao");
    EXPECT_EQ(padrao.parametros(false), "https://adn.producaorestrita.nfse.gov.br/parametrizacao");

    teste::AmbienteIsolado ambiente;
    const auto arquivo = ambiente.raiz() / "servicos.json";
    const teste::VariavelTemporaria variavel("LUMEVA_SERVICOS", arquivo.string());
    teste::escrever_arquivo(arquivo, R"({"sefin_homologacao": "https://127.0.0.1:9/SefinNacional"})");
    // A file that names no parameter endpoint leaves both empty instead of taking the defaults.
    EXPECT_TRUE(servicos().parametros_producao.empty());
    EXPECT_TRUE(servicos().parametros_homologacao.empty());
    teste::escrever_arquivo(arquivo, R"({"parametros_homologacao": "https://127.0.0.1:9/parametrizacao"})");
    EXPECT_EQ(servicos().parametros(false), "https://127.0.0.1:9/parametrizacao");
    // Naming only homologation leaves production empty.
    EXPECT_TRUE(servicos().parametros(true).empty());
}

} // namespace
} // namespace lumeva
