#include "ajuda.hpp"

#include <vector>

namespace lumeva::ajuda {

namespace {

constexpr std::string_view PASTAS_DE_DADOS =
    "Os cadastros das empresas, os certificados e os históricos ficam em ~/.local/share/Pravelin (no Windows, "
    "%APPDATA%\\Pravelin). As pastas das empresas, com as planilhas, as notas emitidas e os XML baixados, ficam em "
    "Lumeva/Empresas dentro da pasta de documentos do usuário (no Windows, ao lado do programa).";

constexpr Item VARIAVEIS[] = {
    {"PRAVELIN_DADOS", "Pasta de dados no lugar da padrão."},
    {"PRAVELIN_PASTA", "Pasta do programa, onde ficam as pastas das empresas, no lugar da padrão."},
    {"LUMEVA_BANCO",
     "Conexão (texto de conexão ou URI do PostgreSQL) com o banco de dados do escritório, no lugar da guardada por "
     "lumeva-cli banco conectar: para execuções agendadas."},
    {"LUMEVA_SERVICOS",
     "Arquivo JSON com outros endereços dos serviços da NFS-e, só para testes. Em produção é recusado, a menos que "
     "o próprio arquivo diga \"permitir_producao\": true."},
};

constexpr Item ARQUIVOS[] = {
    {"~/.local/share/Pravelin", "Cadastros, certificados e históricos de emissão das empresas."},
    {"~/Documentos/Lumeva/Empresas", "Pastas das empresas: planilhas, notas emitidas, XML e PDF baixados."},
    {"/usr/share/lumeva", "Arquivos do programa: tabela de municípios, modelo do DANFSe e imagens."},
};

// ---------------------------------------------------------------- lumeva

constexpr std::string_view USOS_LUMEVA[] = {"[--help | --version]"};

constexpr Item OPCOES_LUMEVA[] = {
    {"--help", "Mostra esta ajuda e sai."},
    {"--version", "Mostra a versão e sai."},
};

constexpr Secao SECOES_LUMEVA[] = {
    {"Opções", {}, OPCOES_LUMEVA},
    {"Variáveis de ambiente", {}, VARIAVEIS},
    {"Arquivos", PASTAS_DE_DADOS, ARQUIVOS},
};

constexpr std::string_view VEJA_LUMEVA[] = {"lumeva-cli", "gerar_pdf_danfse"};

// ---------------------------------------------------------------- lumeva-cli

constexpr Item COMANDOS_CLI[] = {
    {"empresas",
     "Lista as empresas cadastradas, uma linha JSON por empresa, com o id, o CNPJ (\"cnpj\"), o nome "
     "(\"razao_social\") e, por último, a validade do certificado que a empresa usa (\"certificado\": "
     "\"situacao\" valido, vencido, sem_certificado ou ilegivel; \"validade\" em UTC; \"dias\" que faltam, "
     "negativo depois de vencido; \"via_escritorio\" quando é o do escritório, por procuração; \"erro\" com a "
     "frase do problema). Um cadastro que não pode ser lido sai como uma linha com \"id\" e \"erro\", depois das "
     "outras, e o comando sai com 3."},
    {"certificado ARQUIVO  (senha pela entrada padrão)",
     "Lê um certificado A1 (.pfx ou .p12) e mostra em JSON o titular, o CNPJ, se é de pessoa física, a validade e se "
     "está vencido."},
    {"dps --empresa EMPRESA.json --nota NOTA.json --ndps N [--producao] [--leiaute NT009|v1.01] [--pfx ARQUIVO]",
     "Monta o XML da DPS de uma nota com o número N e o escreve na saída padrão, sem enviar nada. Com --pfx, o XML "
     "sai assinado com esse certificado (senha pela entrada padrão)."},
    {"danfse XML [PDF]", "Desenha o DANFSe em PDF de um XML de NFS-e; sem PDF, grava ao lado do XML."},
    {"modelo SAIDA.xlsx [--regime simples|presumido]",
     "Grava a planilha modelo em que se preenchem as notas, do Simples Nacional (o padrão) ou do Lucro Presumido."},
    {"validar PLANILHA.xlsx [--regime simples|presumido]",
     "Lê e confere a planilha sem emitir nada: uma linha JSON por nota, com os problemas encontrados em \"erros\"."},
    {"modelo-clientes SAIDA.xlsx", "Grava a planilha modelo da lista de clientes do escritório."},
    {"ler-clientes LISTA.xlsx", "Lê a lista de clientes do escritório: uma linha JSON por cliente."},
    {"baixar --de AAAA-MM --ate AAAA-MM [--empresa ID] [--so-emitidas|--so-tomadas] [--todas]",
     "Baixa do sistema nacional o XML das notas emitidas e recebidas nos meses pedidos (AAAA-MM ou MM/AAAA, como na "
     "janela) e as guarda, com o PDF, por mês na pasta da empresa. Com --todas (só no cadastro do escritório), baixa "
     "as de todas as empresas clientes. "
     "Escreve uma linha JSON de resumo por empresa e sai com 1 se alguma não pôde ser baixada, ou com 3 quando tudo "
     "foi baixado mas fica um aviso: um cadastro que não pode ser lido, documentos danificados (guardados na pasta "
     "Danificados) ou uma leitura incompleta."},
    {"emitir [--empresa ID] [--planilha ARQUIVO] [--permitir-repetidas] [--enviar-email]",
     "Emite as notas prontas da planilha da empresa (ou da indicada), como o botão da janela. Escreve uma linha JSON "
     "por nota (linha, situacao, texto, numero, chave e, quando os arquivos da nota não puderam ser gravados, aviso) e "
     "uma linha final com a pasta do lote, o relatório "
     "(vazio quando nenhuma nota foi enviada: só então não se grava a planilha de resultado) e a contagem de cada "
     "desfecho: emitidas, conferir (emitidas com retenção a conferir), duplicadas (já emitidas antes ou repetidas na "
     "planilha), invalidas (com erro na planilha), rejeitadas, incertas e puladas (não enviadas). Sai com 0 quando "
     "todas as linhas estão emitidas, agora ou antes, e com 3 quando alguma não foi emitida (também a duplicada de "
     "uma nota de resultado incerto), ficou a conferir ou fica um aviso (em \"aviso\"; por exemplo uma nota emitida "
     "cujos arquivos não puderam ser "
     "gravados, com o disco cheio: o XML é baixado de novo e gravado, com o PDF, na próxima emissão ou conferência). "
     "Antes das notas, grava os arquivos que ficaram pendentes e redesenha a marca CANCELADA ou SUBSTITUÍDA que "
     "faltou em algum PDF. Uma nota de resultado "
     "incerto ou não enviada sai de novo com a mesma DPS, nunca com número novo. Quando o sistema nacional para de "
     "responder, o lote para e a linha final traz a frase em \"parada\" e a saída é 3. Ctrl+C (ou SIGTERM) termina a "
     "nota em "
     "envio e marca as demais como não enviadas. Num terminal, a saída de erros mostra o andamento (\"12 de 300 — "
     "faltam cerca de 4 min\") numa linha que se reescreve; fora de um terminal (arquivo, pipe, tarefa agendada) "
     "nada disso é escrito. Com --enviar-email, depois do lote (sem atrasar nem mudar a "
     "emissão) manda a cada tomador com e-mail a sua nota, como enviar-email: uma linha JSON por mensagem, com "
     "\"email\": true, e na linha final emails_enviados, emails_nao_enviados e emails_sem_endereco (ou, quando o "
     "envio não pôde começar, a frase em \"aviso_email\"); um e-mail não enviado dá saída 3."},
    {"emitir --todas [--permitir-repetidas]",
     "Emite, uma empresa depois da outra, as notas prontas da planilha de cada empresa cadastrada (a \"Planilha "
     "NFS-e - {regime}.xlsx\" da pasta da empresa), como \"Emitir todas as prontas\" no Painel. Cada linha de nota "
     "traz primeiro a empresa (\"empresa\", o id). Cada empresa tem a sua linha final, com \"empresa\", "
     "\"razao_social\", \"cnpj\", \"estado\" da planilha (prontas, nada_a_emitir, sem_planilha ou ilegivel), "
     "\"planilha\", a pasta, o relatório e a contagem da emissão de uma empresa, mais \"erro\" quando a planilha "
     "não pôde ser lida ou o lote não pôde rodar (sem certificado, por exemplo; as outras empresas seguem). A última "
     "linha é a da execução: \"empresas\" (quantas foram vistas) e a soma das contagens. Sai com 0 quando todas as "
     "linhas de todas as planilhas estão emitidas, agora ou antes (empresas sem planilha não contam), e com 3 nos "
     "demais casos, como a emissão de uma empresa. Ctrl+C (ou SIGTERM) termina a nota em envio; as demais notas, "
     "desta e das empresas seguintes, saem como não enviadas. Num terminal, a saída de erros mostra o andamento "
     "(\"empresa 2 de 3 — nota 4 de 10\") numa linha que se reescreve."},
    {"conferir [--empresa ID]",
     "Confere no sistema nacional as notas de resultado incerto do histórico da empresa e escreve o que achou de "
     "cada uma; passados 15 minutos do último envio, reenvia a mesma DPS de uma nota ainda não encontrada. Também "
     "baixa e grava o XML e o PDF das notas emitidas cujos arquivos não puderam ser gravados e redesenha a marca que "
     "faltou no PDF de uma nota cancelada ou substituída."},
    {"conferir --todas",
     "Faz o mesmo em cada empresa cadastrada que tem o que conferir, uma depois da outra; cada linha começa pelo nome "
     "da empresa. Uma empresa que não pôde ser conferida (sem certificado, por exemplo) tem a sua frase na saída de "
     "erro, as outras seguem, e o comando sai com 3."},
    {"cancelar CHAVE --motivo 1|2|9 --texto JUSTIFICATIVA [--empresa ID]",
     "Cancela no sistema nacional a nota emitida de chave CHAVE, do histórico da empresa no ambiente em uso. Motivo 1 "
     "(Erro na emissão), 2 (Serviço não prestado) ou 9 (Outros); justificativa de 15 a 255 caracteres. Guarda o "
     "evento ao lado do XML da nota e redesenha o PDF com a marca CANCELADA. Escreve uma linha JSON (chave, situacao, "
     "texto, evento, pdf); sai com 0 quando o cancelamento foi registrado e com 1, com a frase do motivo, quando não. "
     "Um envio interrompido é consultado antes de qualquer reenvio."},
    {"historico [--empresa ID | --todas] [--competencia MM/AAAA | --de DD/MM/AAAA --ate DD/MM/AAAA] [--situacao S] "
     "[--ambiente producao|homologacao] [--busca TEXTO] [--formato tabela|json|csv|xlsx] [--saida ARQUIVO]",
     "Lista o histórico de emissões da empresa (ou das indicadas, --empresa mais de uma vez, ou de todas com --todas), "
     "da mais recente para a mais antiga, como a aba Histórico, e os totais do que foi listado: quantidade, valor, "
     "ISS próprio, ISS retido, retenções federais e líquido, somados só das notas emitidas (não das rejeitadas, "
     "incertas, canceladas ou substituídas). Os filtros: a competência (mês) ou um período de competência, a situação "
     "(emitida, conferir, rejeitada, incerta, nao_emitida, nao_enviada, cancelada, substituida), o ambiente e um "
     "texto buscado no nome e no CPF/CNPJ do tomador, no número, na descrição e na chave. O formato json é um "
     "documento com \"entradas\" e \"totais\"; csv é para o Excel (UTF-8, campos separados por ponto e vírgula, "
     "vírgula decimal); xlsx, que precisa de --saida, tem a linha de totais e uma aba \"Meses\" com o gráfico da "
     "receita e do ISS por competência. Sai com 3 quando o histórico de alguma empresa não pode ser lido (a frase sai "
     "na saída de erro; as outras são listadas)."},
    {"instalar-certificado EMPRESA_ID ARQUIVO  (senha pela entrada padrão)",
     "Instala o certificado A1 na empresa e mostra em JSON o titular, o CNPJ e se está vencido."},
    {"configurar-email [--empresa ID] --servidor SERVIDOR --porta PORTA --seguranca starttls|ssl|nenhuma --usuario "
     "USUARIO --remetente E-MAIL [--nome NOME] [--ca ARQUIVO] --senha-stdin",
     "Guarda no cadastro da empresa o servidor de e-mail (SMTP) com que as notas vão aos tomadores. A senha vem de uma "
     "linha da entrada padrão e fica protegida como a do certificado; sem --senha-stdin, a guardada continua. "
     "--ca aceita o arquivo da autoridade certificadora de um servidor do escritório; o certificado do servidor é "
     "sempre conferido. Também aceita --usar-escritorio (o servidor e o remetente do escritório), --responder-para "
     "E-MAIL, --email-empresa E-MAIL, --copia-empresa sim|nao (cópia oculta de cada e-mail à empresa), --apos-lote "
     "sim|nao (a caixa \"Enviar por e-mail aos tomadores\" já marcada), --intervalo MS (entre dois e-mails; 1000 é "
     "o padrão), --assunto e --corpo com os campos {tomador}, {numero}, {competencia}, {valor}, {empresa}, {chave} e "
     "{link}. Escreve uma linha JSON com o que ficou guardado (sem a senha). Com --seguranca nenhuma, avisa na "
     "saída de erro que nada vai criptografado e sai com 3."},
    {"enviar-email [--empresa ID] (--pendentes | --nota N... [--para E-MAIL] | --teste)",
     "Manda por e-mail aos tomadores o PDF e o XML das notas: com --pendentes, as que esperam envio ou cujo envio "
     "falhou; com --nota, as de número N (de novo, se já foram, ou, com --para, a outro endereço; uma nota cancelada "
     "ou substituída vai como aviso, com o PDF marcado e o evento). Uma mensagem cujo envio foi interrompido fica "
     "\"talvez enviado\" e só sai de novo com --nota. Escreve uma linha JSON por mensagem (numero, situacao, texto, "
     "destinatarios, message_id) e sai com 3 quando alguma não foi enviada. Com --teste, manda um e-mail de teste ao "
     "endereço da empresa e escreve numa linha JSON a resposta do servidor (em \"texto\")."},
    {"banco conectar URI [--senha-na-entrada] | banco situacao | banco migrar [--juntar] | banco desconectar",
     "O banco de dados do escritório (PostgreSQL), para vários computadores emitirem pelas mesmas empresas: o "
     "cadastro das empresas (com os serviços favoritos), o histórico, a numeração das DPS e a trava de emissão de cada "
     "empresa ficam no servidor, que nunca deixa a mesma nota ou o mesmo número sair duas vezes. Ficam em cada "
     "computador o certificado e as senhas (a do certificado e a do e-mail), protegidas para o usuário dele: em cada "
     "computador, instale o certificado uma vez. conectar testa a conexão (URI como "
     "postgresql://usuario@servidor/banco, com ?sslrootcert=ARQUIVO para a autoridade que assinou o certificado do "
     "servidor; com --senha-na-entrada, a senha é lida da entrada padrão), mostra em JSON as versões do servidor e do esquema e guarda a conexão nesta "
     "pasta de dados, com a senha protegida como a do certificado. A conexão confere o certificado do servidor "
     "(sslmode verify-full) a menos que a URI peça outro modo. situacao mostra a conexão em uso (ou que os dados "
     "ficam nos arquivos). migrar copia para o servidor as empresas (uma empresa cujo CNPJ já está lá fica com o "
     "cadastro do servidor), os históricos e a numeração desta pasta de dados; rodar de novo não copia nada duas vezes, e uma empresa cujo histórico no servidor tem notas que o desta "
     "pasta não tem (e vice-versa) fica de fora, com a frase e saída 3, a menos que se peça --juntar. desconectar "
     "volta a usar só os arquivos deste computador. Sem o servidor, nada é emitido: o programa nunca volta aos "
     "arquivos para emitir."},
    {"--help", "Mostra esta ajuda e sai."},
    {"--version", "Mostra a versão e sai."},
};

constexpr std::string_view USOS_CLI[] = {"COMANDO [argumentos]"};

constexpr std::string_view SAIDA_CLI =
    "--empresa aceita o id, o CNPJ ou CPF (com ou sem pontuação) ou o nome exato da empresa, como lumeva-cli "
    "empresas os mostra; quando mais de uma empresa responde, o comando diz quais na saída de erro e sai com 2. Sem "
    "--empresa, vale a empresa ativa na janela e, havendo outras cadastradas, a saída de erro diz qual foi usada. "
    "Códigos de saída: 0, tudo feito; 1, o comando não conseguiu fazer o pedido (a frase do problema sai na saída de "
    "erro); 2, uso errado (o uso é mostrado); 3, o comando rodou, mas alguma linha não foi emitida ou fica um aviso. "
    "Só uma emissão ou conferência por empresa roda de cada vez, entre a janela e lumeva-cli.";

constexpr Secao SECOES_CLI[] = {
    {"Comandos", {}, COMANDOS_CLI, true},
    {"Saída", SAIDA_CLI, {}},
    {"Variáveis de ambiente", {}, VARIAVEIS},
    {"Arquivos", PASTAS_DE_DADOS, ARQUIVOS},
};

constexpr std::string_view VEJA_CLI[] = {"lumeva", "gerar_pdf_danfse"};

// ---------------------------------------------------------------- gerar_pdf_danfse

constexpr std::string_view USOS_DANFSE[] = {"caminho_do_xml.xml"};

constexpr Item OPCOES_DANFSE[] = {
    {"--help", "Mostra esta ajuda e sai."},
};

constexpr Item ARQUIVOS_DANFSE[] = {
    {"/usr/share/lumeva", "Modelo da página do DANFSe e logotipo da NFS-e."},
};

constexpr std::string_view SAIDA_DANFSE =
    "Escreve \"PDF salvo em\" e o caminho do PDF. Quando a descrição do serviço não cabe na página, ela é cortada e "
    "um aviso sai na saída padrão. Quando o XML não pode ser lido, escreve a frase do problema na saída de erro e sai "
    "com um status diferente de zero; um número errado de argumentos mostra o uso e sai com 1.";

constexpr Secao SECOES_DANFSE[] = {
    {"Opções", {}, OPCOES_DANFSE, true},
    {"Saída", SAIDA_DANFSE, {}},
    {"Arquivos", {}, ARQUIVOS_DANFSE},
};

constexpr std::string_view VEJA_DANFSE[] = {"lumeva", "lumeva-cli"};

} // namespace

const Manual LUMEVA{
    "lumeva",
    "emissor de NFS-e do padrão nacional em lote",
    USOS_LUMEVA,
    "Abre a janela do Lumeva, com a qual uma empresa, ou o escritório de contabilidade que atende várias, emite notas "
    "fiscais de serviço eletrônicas (NFS-e) no padrão nacional: em lote a partir de uma planilha XLSX ou uma a uma, "
    "com o certificado digital A1 de cada empresa.\n\n"
    "A janela guarda o cadastro e o histórico de cada empresa, impede que a mesma nota seja emitida duas vezes, "
    "desenha o DANFSe em PDF e baixa do sistema nacional o XML das notas emitidas e recebidas no período.",
    SECOES_LUMEVA,
    VEJA_LUMEVA,
};

const Manual LUMEVA_CLI{
    "lumeva-cli",
    "emissão de NFS-e em lote sem a janela, para rotinas agendadas e scripts",
    USOS_CLI,
    "Faz sem a janela o que a rotina de um escritório agenda (Agendador de Tarefas, cron): emitir a planilha de uma "
    "empresa ou de todas, conferir as notas de resultado incerto e baixar o XML das notas do período. Também lista as empresas, "
    "lê certificados, monta a DPS, desenha o DANFSe e trabalha com as planilhas. Usa os mesmos cadastros, "
    "certificados e históricos que a janela.",
    SECOES_CLI,
    VEJA_CLI,
};

const Manual GERAR_PDF_DANFSE{
    "gerar_pdf_danfse",
    "desenha o DANFSe em PDF de um XML de NFS-e",
    USOS_DANFSE,
    "Lê o XML de uma NFS-e do padrão nacional e grava ao lado dele o DANFSe em PDF, com o mesmo nome e a extensão "
    ".pdf.",
    SECOES_DANFSE,
    VEJA_DANFSE,
};

// ---------------------------------------------------------------- text

namespace {

constexpr std::size_t COLUNAS = 79;

std::size_t largura(std::string_view texto)
{
    std::size_t caracteres = 0;
    for (const char c : texto)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++caracteres;
    return caracteres;
}

// One paragraph filled to COLUNAS, every line indented by `recuo` blanks.
std::string encher(std::string_view paragrafo, std::size_t recuo)
{
    std::string saida;
    std::string linha;
    const auto fechar_linha = [&] {
        saida += std::string(recuo, ' ') + linha + "\n";
        linha.clear();
    };
    while (!paragrafo.empty()) {
        const std::size_t fim = paragrafo.find(' ');
        const std::string_view palavra = paragrafo.substr(0, fim);
        paragrafo.remove_prefix(fim == std::string_view::npos ? paragrafo.size() : fim + 1);
        if (palavra.empty())
            continue;
        if (!linha.empty() && recuo + largura(linha) + 1 + largura(palavra) > COLUNAS)
            fechar_linha();
        if (!linha.empty())
            linha += ' ';
        linha += palavra;
    }
    if (!linha.empty())
        fechar_linha();
    return saida;
}

// Paragraphs are separated by a blank line in the source.
template <typename Funcao> void por_paragrafo(std::string_view texto, Funcao&& funcao)
{
    while (!texto.empty()) {
        const std::size_t fim = texto.find("\n\n");
        funcao(texto.substr(0, fim));
        texto.remove_prefix(fim == std::string_view::npos ? texto.size() : fim + 2);
    }
}

} // namespace

namespace {

std::vector<std::string_view> usos(const Manual& manual)
{
    std::vector<std::string_view> todos(manual.usos.begin(), manual.usos.end());
    for (const Secao& secao : manual.secoes)
        if (secao.na_sinopse)
            for (const Item& item : secao.itens)
                todos.push_back(item.uso);
    return todos;
}

} // namespace

std::string texto_uso(const Manual& manual)
{
    std::string saida;
    for (const std::string_view uso : usos(manual))
        saida += (saida.empty() ? "Uso: " : "  ") + std::string(manual.programa) + " " + std::string(uso) + "\n";
    return saida;
}

std::string texto_ajuda(const Manual& manual)
{
    std::string saida = texto_uso(manual);
    por_paragrafo(manual.descricao, [&](std::string_view paragrafo) { saida += "\n" + encher(paragrafo, 0); });
    for (const Secao& secao : manual.secoes) {
        saida += "\n" + std::string(secao.titulo) + ":\n";
        por_paragrafo(secao.texto, [&](std::string_view paragrafo) { saida += encher(paragrafo, 2); });
        for (const Item& item : secao.itens)
            saida += "  " + std::string(item.uso) + "\n" + encher(item.explicacao, 6);
    }
    saida += "\nVeja também:";
    for (const std::string_view nome : manual.veja_tambem)
        saida += " " + std::string(nome) + "(1)";
    return saida + "\n";
}

// ---------------------------------------------------------------- manual page

namespace {

// Text to roff: the minus sign of options as \-, backslashes as \e, and a
// control character at a line's start made text. The page is UTF-8, as man
// reads it.
std::string roff(std::string_view texto)
{
    std::string saida;
    for (const char c : texto) {
        if (c == '-')
            saida += "\\-";
        else if (c == '\\')
            saida += "\\e";
        else
            saida += c;
    }
    if (!saida.empty() && (saida.front() == '.' || saida.front() == '\''))
        saida.insert(0, "\\&");
    return saida;
}

// Section headings are capitals; the accented small letters of Portuguese
// (U+00E0 to U+00FE, but the division sign) move up by 0x20 as ASCII does.
std::string maiusculas(std::string_view texto)
{
    std::string saida(texto);
    for (std::size_t i = 0; i < saida.size(); ++i) {
        auto& c = saida[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < saida.size()) {
            auto& seguinte = saida[i + 1];
            const auto valor = static_cast<unsigned char>(seguinte);
            if (valor >= 0xA0 && valor <= 0xBE && valor != 0xB7)
                seguinte = static_cast<char>(valor - 0x20);
            ++i;
        }
    }
    return saida;
}

std::string paragrafos_roff(std::string_view texto)
{
    std::string saida;
    bool primeiro = true;
    por_paragrafo(texto, [&](std::string_view paragrafo) {
        if (!primeiro)
            saida += ".PP\n";
        saida += roff(paragrafo) + "\n";
        primeiro = false;
    });
    return saida;
}

} // namespace

std::string pagina_de_manual(const Manual& manual, std::string_view versao)
{
    const std::string nome = roff(manual.programa);
    std::string saida =
        ".TH \"" + maiusculas(nome) + "\" \"1\" \"\" \"lumeva " + roff(versao) + "\" \"Manual do Lumeva\"\n";
    saida += ".SH NOME\n" + nome + " \\- " + roff(manual.resumo) + "\n";
    saida += ".SH SINOPSE\n.nf\n";
    for (const std::string_view uso : usos(manual))
        saida += "\\fB" + nome + "\\fR " + roff(uso) + "\n";
    saida += ".fi\n";
    saida += ".SH " + roff(maiusculas("Descrição")) + "\n" + paragrafos_roff(manual.descricao);
    for (const Secao& secao : manual.secoes) {
        saida += ".SH " + roff(maiusculas(secao.titulo)) + "\n" + paragrafos_roff(secao.texto);
        for (const Item& item : secao.itens)
            saida += ".TP\n\\fB" + roff(item.uso) + "\\fR\n" + roff(item.explicacao) + "\n";
    }
    saida += ".SH " + roff(maiusculas("Veja também")) + "\n";
    for (std::size_t i = 0; i < manual.veja_tambem.size(); ++i)
        saida += ".BR " + roff(manual.veja_tambem[i]) + " (1)" + (i + 1 < manual.veja_tambem.size() ? "," : "") + "\n";
    return saida;
}

} // namespace lumeva::ajuda
