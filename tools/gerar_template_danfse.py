#!/usr/bin/env python3
"""Writes the DANFSe page template (national layout v2.0) used by the PDF renderer.

    python3 tools/gerar_template_danfse.py [resources folder]

The page is described below block by block, top to bottom; the script turns the
description into resources/_template_danfse_spans.json (texts, one per array
index) and resources/_template_danfse_desenhos.json (grey boxes and rules).
Positions are points from the top-left corner of an A4 page, y downwards.

The renderer refers to spans by their array index: value slots must land on the
indices it replaces, and the five description lines must be spans 81 to 85.
The script checks both before writing anything.

Besides the six keys every span has, a span may carry "cor" (text colour),
"largura_max" (the width its text may take; a longer text is cut with an
ellipsis) and "bloco"; a drawing may carry "bloco". The recipient and the
intermediary sections have two forms laid out from the same top: the one-line
strip (items marked "{name}.faixa") and the full block (items marked "{name}"),
each closed by its own bottom rule. The renderer keeps one form; when it keeps
the block it moves everything below the strip's bottom rule down by the
difference of the two bottom rules.
"""

import json
import pathlib
import sys

# --- Fonts (template names; the renderer maps them to Helvetica / Helvetica-Bold)
NEGRITO = "Arial,Bold"
NORMAL = "Microsoft Sans Serif"
TITULO = (NEGRITO, 7.0)        # block titles and identification labels
ROTULO = (NEGRITO, 6.0)        # field labels
VALOR = (NORMAL, 7.0)          # field contents
CABECALHO = (NEGRITO, 9.0)
PEQUENO = (NORMAL, 6.0)
FRASE = (NORMAL, 7.5)          # one-line sentence of a suppressed block
RODAPE = (NORMAL, 6.5)

CINZA = [0.949, 0.949, 0.949]  # 5 % shading of title cells
VERMELHO = [1.0, 0.0, 0.0]
FINA = 0.5                      # block dividers
BORDA = 1.0                     # page border

# --- Grid: four columns of 144.85 pt; text starts 2.27 pt inside its cell
ESQUERDA, DIREITA = 8.504, 586.772
CELULAS = [8.504, 153.354, 297.921, 442.772]
COLUNAS = [c + 2.268 for c in CELULAS]
LARGURA_CELULA = CELULAS[1] - CELULAS[0]


def largura_util(colunas):
    """Room for a value that spans `colunas` cells, 2.27 pt kept free on each side."""
    return round(colunas * LARGURA_CELULA - 2 * 2.268, 3)


# --- Vertical rhythm inside a block (T = the block's top rule)
ROTULO_1 = 6.45           # first-row label baseline below T (clear of the rule)
TITULO_BASE = 8.34        # block title baseline below T
VALOR_ABAIXO = 9.41       # value baseline below its label
ALTURA_TITULO = 17.86     # grey title cell
FOLGA_FINAL = 4.4         # last value baseline to the next block's rule
PASSO_PARTES = 18.14      # row pitch of the party blocks
PASSO_TRIBUTOS = 18.43    # row pitch of the tax blocks
PASSO_TOTAIS = 19.56

# --- Service description: five template lines
LINHAS_DESCRICAO = 5
PASSO_DESCRICAO = 8.4
ABAIXO_DA_ULTIMA_LINHA = 3.28  # last line baseline to the next block's rule

QR = (491.99, 44.76, 536.99, 89.76)
Y_CANHOTO = 790.0
ALTURA_FAIXA = 11.34           # one-line strip of a section without its party
BASE_FAIXA = ALTURA_FAIXA - 2.61
DESTINATARIO, INTERMEDIARIO = "destinatario", "intermediario"
FAIXA = ".faixa"


class Pagina:
    def __init__(self):
        self.spans = []
        self.nomes = []
        self.desenhos = []

    def texto(self, nome, texto, x, base, estilo, topo=None, largura_max=None, cor=None, bloco=None):
        fonte, tamanho = estilo
        self.nomes.append(nome)
        span = {
            "texto": texto,
            "x0": round(x, 3),
            "y0": round(base - 0.905 * tamanho if topo is None else topo, 3),
            "y1": round(base + 0.2 * tamanho, 3),
            "fonte": fonte,
            "tamanho": tamanho,
        }
        # Optional keys only where they apply.
        for chave, valor in [("largura_max", largura_max), ("cor", cor), ("bloco", bloco)]:
            if valor is not None:
                span[chave] = valor
        self.spans.append(span)

    def caixa(self, x0, y0, x1, y1, cor=CINZA, bloco=None):
        self.desenho({"tipo": "f", "preenchimento": cor, "cor": None, "largura": None}, x0, y0, x1, y1, bloco)

    def linha(self, x0, y0, x1, y1, largura=FINA, bloco=None):
        self.desenho({"tipo": "l", "preenchimento": None, "cor": None, "largura": largura}, x0, y0, x1, y1, bloco)

    def desenho(self, item, x0, y0, x1, y1, bloco):
        item.update({"x0": round(x0, 3), "y0": round(y0, 3), "x1": round(x1, 3), "y1": round(y1, 3)})
        if bloco is not None:
            item["bloco"] = bloco
        self.desenhos.append(item)

    def divisoria(self, y, bloco=None):
        self.linha(ESQUERDA, y, DIREITA, y, bloco=bloco)

    def campo(self, nome, rotulo, valor, coluna, base_rotulo, estilo_rotulo=ROTULO, colunas=1, bloco=None):
        self.texto(nome + ".rotulo", rotulo, COLUNAS[coluna], base_rotulo, estilo_rotulo, bloco=bloco)
        self.texto(nome, valor, COLUNAS[coluna], base_rotulo + VALOR_ABAIXO, VALOR,
                   largura_max=largura_util(colunas), bloco=bloco)

    def bloco(self, nome, titulo, topo, linhas, passo, altura_titulo=ALTURA_TITULO, topo_do_titulo=None,
              bloco=None):
        """A block: grey title cell, divider, then rows of (name, label, default, column[, columns wide]).

        The first row shares the title's line, in columns 2 to 4. Returns the
        top of the next block."""
        self.caixa(CELULAS[0], topo, CELULAS[1], topo + altura_titulo, bloco=bloco)
        self.divisoria(topo, bloco=bloco)
        self.texto(nome, titulo, COLUNAS[0], topo + TITULO_BASE, TITULO, topo=topo_do_titulo, bloco=bloco)
        for r, campos in enumerate(linhas):
            for campo_nome, rotulo, valor, coluna, *largura in campos:
                self.campo(campo_nome, rotulo, valor, coluna, topo + ROTULO_1 + r * passo,
                           colunas=largura[0] if largura else 1, bloco=bloco)
        return topo + ROTULO_1 + (len(linhas) - 1) * passo + VALOR_ABAIXO + FOLGA_FINAL

    def faixa(self, nome, frase, topo, bloco):
        """One centred sentence in a strip; the strip's bottom rule closes it."""
        self.texto(nome, frase, centro(frase, FRASE[1]), topo + BASE_FAIXA, FRASE, bloco=bloco)


# Advance widths of Helvetica (AFM, thousandths) for the centred sentences.
LARGURAS = {" ": 278, "/": 278, "-": 333, "e": 556, "A": 667, "B": 667, "C": 722, "D": 722, "E": 667,
            "F": 611, "G": 778, "H": 722, "I": 278, "J": 500, "K": 667, "L": 556, "M": 833, "N": 722,
            "O": 778, "P": 667, "Q": 778, "R": 722, "S": 667, "T": 611, "U": 722, "V": 667, "W": 944,
            "X": 667, "Y": 667, "Z": 611, "Á": 667, "É": 667, "Í": 278, "Ó": 778, "Ç": 722, "Ã": 667}


LARGURA_TOTAL = round(DIREITA - COLUNAS[0] - 2.268, 3)
FRASE_PROPRIO_TOMADOR = "O DESTINATÁRIO É O PRÓPRIO TOMADOR/ADQUIRENTE DA OPERAÇÃO"


def centro(texto, tamanho):
    largura = sum(LARGURAS[c] for c in texto) * tamanho / 1000
    return (ESQUERDA + DIREITA) / 2 - largura / 2


def montar():
    p = Pagina()

    # Stub (canhoto) at the foot: first in the array, never moves.
    canhoto_topo, canhoto_base = 796.535, 815.527
    p.texto("canhoto.data", "DATA CIENTIFICAÇÃO:", CELULAS[0] + 2.0, 803.967, ROTULO)
    p.texto("canhoto.assinatura", "IDENTIFICAÇÃO E ASSINATURA", CELULAS[1] + 2.0, 803.967, ROTULO)
    p.texto("canhoto.rotulo", "Nº NFS-e / CHAVE NFS-e", CELULAS[2] + 2.0, 803.967, ROTULO)
    p.texto("canhoto.numero_chave", "-", CELULAS[2] + 2.0, 812.925, RODAPE,
            largura_max=round(DIREITA - CELULAS[2] - 4.0, 3))

    # Header band: logo (drawn by the renderer), title, issuing place.
    p.caixa(ESQUERDA, 8.504, DIREITA, 41.386)
    p.divisoria(41.953)
    p.texto("cabecalho.danfse", "DANFSe v2.0", 269.952, 18.093, CABECALHO)
    p.texto("cabecalho.documento", "Documento Auxiliar da NFS-e", 234.654, 26.597, CABECALHO)
    cabecalho = round(DIREITA - CELULAS[3] - 2.268, 3)
    p.texto("cabecalho.municipio", "Município: -", CELULAS[3], 20.02, (NORMAL, 8.0), largura_max=cabecalho)
    p.texto("cabecalho.ambiente", "Ambiente Gerador: -", CELULAS[3], 32.944, PEQUENO, largura_max=cabecalho)
    p.texto("cabecalho.tipo_ambiente", "Tipo de Ambiente: -", CELULAS[3], 40.03, PEQUENO, largura_max=cabecalho)

    # Identification: the key, three rows of three fields, QR code in column 4.
    p.campo("chave", "CHAVE DE ACESSO DA NFS-E", "-", 0, 48.309, TITULO, colunas=3)
    legenda = ["A autenticidade desta NFS-e pode ser verificada",
               "pela leitura deste código QR ou pela consulta da",
               "chave de acesso no portal nacional da NFS-e"]
    for i, linha in enumerate(legenda):
        p.texto(f"qr.legenda{i}", linha, 452.976, QR[3] + 7.6 + i * 5.955, PEQUENO)
    p.caixa(CELULAS[0], 103.89, CELULAS[1], 123.023)
    for base, campos in [
        (70.702, [("numero_nfse", "NÚMERO DA NFS-E"), ("competencia", "COMPETÊNCIA DA NFS-E"),
                  ("dh_emissao_nfse", "DATA E HORA DA EMISSÃO DA NFS-E")]),
        (90.261, [("n_dps", "NÚMERO DA DPS"), ("serie_dps", "SÉRIE DA DPS"),
                  ("dh_emissao_dps", "DATA E HORA DA EMISSÃO DA DPS")]),
        (111.521, [("emitente", "EMITENTE DA NFS-e"), ("situacao", "SITUAÇÃO DA NFS-e"),
                   ("finalidade", "FINALIDADE")]),
    ]:
        for coluna, (nome, rotulo) in enumerate(campos):
            p.campo(nome, rotulo, "-", coluna, base, TITULO)

    topo = p.bloco("prestador", "PRESTADOR / FORNECEDOR", 123.023, [
        [("prest_doc", "CNPJ / CPF / NIF", "-", 1), ("prest_im", "Indicador Municipal (Inscrição)", "-", 2),
         ("prest_fone", "Telefone", "-", 3)],
        [("prest_nome", "Nome / Nome Empresarial", "-", 0, 2), ("prest_municipio_uf", "Município / Sigla UF", "-", 2),
         ("prest_ibge_cep", "Código IBGE / CEP", "-", 3)],
        [("prest_endereco", "Endereço", "-", 0, 2), ("prest_email", "E-mail", "-", 2, 2)],
        [("simples_nacional", "Simples Nacional na Data de Competência", "-", 0, 2),
         ("regime_apuracao", "Regime de Apuração Tributária pelo SN", "-", 2, 2)],
    ], PASSO_PARTES)

    topo = p.bloco("tomador", "TOMADOR / ADQUIRENTE", topo, linhas_parte("tomador", True), PASSO_PARTES)

    # Recipient and intermediary as strips; their blocks come after span 166,
    # laid out from the same tops (see secoes_opcionais).
    topo_destinatario = topo
    p.divisoria(topo)
    p.faixa("destinatario", FRASE_PROPRIO_TOMADOR, topo, DESTINATARIO + FAIXA)
    topo += ALTURA_FAIXA
    p.divisoria(topo, bloco=DESTINATARIO + FAIXA)
    topo_intermediario = topo
    p.faixa("intermediario", "INTERMEDIÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e", topo, INTERMEDIARIO + FAIXA)
    topo += ALTURA_FAIXA
    p.divisoria(topo, bloco=INTERMEDIARIO + FAIXA)

    servico = topo
    p.caixa(CELULAS[0], servico, CELULAS[1], servico + ALTURA_TITULO)
    p.divisoria(servico)
    p.texto("servico", "SERVIÇO PRESTADO", COLUNAS[0], servico + TITULO_BASE, TITULO)
    for nome, rotulo, coluna in [("ctribnac", "Código de Tributação Nacional / Municipal", 1),
                                 ("nbs", "Código da NBS", 2),
                                 ("local_prestacao", "Local da Prestação / Sigla UF / País", 3)]:
        p.campo(nome, rotulo, "-", coluna, servico + ROTULO_1)
    p.texto("xtribnac", "-", COLUNAS[0], servico + 24.79, VALOR, largura_max=LARGURA_TOTAL)
    p.texto("descricao.rotulo", "Descrição do Serviço", COLUNAS[0], servico + 35.22, ROTULO)
    primeira_linha = servico + 44.63
    for k in range(LINHAS_DESCRICAO):
        p.texto(f"descricao.{k}", "-" if k == 0 else "", COLUNAS[0], primeira_linha + k * PASSO_DESCRICAO, VALOR)
    ultima_linha = primeira_linha + (LINHAS_DESCRICAO - 1) * PASSO_DESCRICAO

    # Everything from here down to the stub moves with the description; the
    # zone starts 1 pt above the top of the next span, so that span's box
    # starts at the block's rule.
    topo = ultima_linha + ABAIXO_DA_ULTIMA_LINHA
    topo = p.bloco("issqn", "TRIBUTAÇÃO MUNICIPAL (ISSQN)", topo, [
        [("tipo_tributacao", "Tipo de Tributação do ISSQN", "-", 1),
         ("local_incidencia", "Município / Sigla UF / País de Incidência do ISSQN", "-", 2, 2)],
        [("beneficio", "Benefício Municipal", "-", 0), ("calculo_bm", "Cálculo do BM", "-", 1),
         ("total_deducoes", "Total Deduções/Reduções", "-", 2),
         ("desconto_incondicionado_issqn", "Desconto Incondicionado", "-", 3)],
        [("bc_issqn", "BC ISSQN", "-", 0), ("aliquota_aplicada", "Alíquota Aplicada", "-", 1),
         ("retencao_issqn", "Retenção do ISSQN", "-", 2), ("issqn_apurado", "ISSQN Apurado", "-", 3)],
    ], PASSO_TRIBUTOS, topo_do_titulo=topo + 0.5)

    topo = p.bloco("federal", "TRIBUTAÇÃO FEDERAL (EXCETO CBS)", topo, [
        [("irrf", "IRRF", "-", 1), ("contrib_prev", "Contribuição Previdenciária - Retida", "-", 2),
         ("csll", "Contribuições Sociais - Retidas", "-", 3)],
        [("pis", "PIS - Débito Apuração Própria", "-", 0), ("cofins", "COFINS - Débito Apuração Própria", "-", 1),
         ("desc_contrib_sociais", "Descrição Contrib. Sociais - Retidas", "-", 2, 2)],
    ], PASSO_TRIBUTOS)

    # Neutral texts for notes without the IBS/CBS groups.
    topo = p.bloco("ibscbs", "TRIBUTAÇÃO IBS / CBS", topo, [
        [("cst_cclasstrib", "CST / cClassTrib", "-", 1),
         ("indicador_operacao",
          "Indicador de Operação / Código IBGE Incidência / Município Incidência / Sigla UF", "-", 2, 2)],
        [("exclusoes_base", "Exclusões e Reduções da Base de Cálculo", "-", 0),
         ("base_apos_exclusoes", "Base de Cálculo Após Exclusões e Reduções", "-", 1),
         ("red_aliq", "Red. Alíquota IBS / Red. Alíquota CBS", "-", 2),
         ("aliq_ibs_uf_mun", "Alíquota IBS UF / IBS Mun", "-", 3)],
        [("aliq_efet_mun_ibs", "Alíq. Efetiva Municipal - IBS", "-", 0),
         ("valor_apurado_mun_ibs", "Valor Apurado Municipal - IBS", "-", 1),
         ("aliq_efet_est_ibs", "Alíq. Efetiva Estadual - IBS", "-", 2),
         ("valor_apurado_est_ibs", "Valor Apurado Estadual - IBS", "-", 3)],
        [("valor_total_ibs", "Valor Total Apurado - IBS", "-", 0), ("aliq_cbs", "Alíquota - CBS", "-", 1),
         ("aliq_efet_cbs", "Alíquota Efetiva - CBS", "-", 2),
         ("valor_total_cbs", "Valor Total Apurado - CBS", "-", 3)],
    ], PASSO_TRIBUTOS)

    totais = topo
    p.caixa(CELULAS[3], totais + ROTULO_1 + PASSO_TOTAIS - 4.92, DIREITA, totais + ROTULO_1 + PASSO_TOTAIS + 12.79)
    topo = p.bloco("valor_total", "VALOR TOTAL DA NFS-E", totais, [
        [("valor_servico", "VALOR DA OPERAÇÃO / SERVIÇO", "-", 1),
         ("desconto_incondicionado", "Desconto Incondicionado", "-", 2),
         ("desconto_condicionado", "Desconto Condicionado", "-", 3)],
        [("total_retencoes", "Total das Retenções (ISSQN / Federais)", "-", 0),
         ("valor_liquido", "VALOR LÍQUIDO DA NFS-e", "-", 1), ("total_ibscbs", "Total do IBS/CBS", "-", 2),
         ("valor_liquido_ibscbs", "VALOR LÍQUIDO DA NFS-e + IBS/CBS", "-", 3)],
    ], PASSO_TOTAIS, altura_titulo=18.99)

    p.divisoria(topo)
    p.texto("informacoes", "INFORMAÇÕES COMPLEMENTARES", COLUNAS[0], topo + TITULO_BASE, TITULO)
    p.texto("informacoes.texto", "-", COLUNAS[0], topo + 18.5, RODAPE, largura_max=LARGURA_TOTAL)
    p.texto("totais_aproximados", "-", COLUNAS[0], topo + 18.5, RODAPE, largura_max=LARGURA_TOTAL)

    # Stub band and page border.
    p.divisoria(canhoto_topo)
    p.divisoria(canhoto_base)
    for x in [ESQUERDA, CELULAS[1], CELULAS[2], DIREITA]:
        p.linha(x, canhoto_topo, x, canhoto_base)
    p.linha(4.252, 4.252, 591.024, 4.252, BORDA)
    p.linha(4.252, 837.638, 591.024, 837.638, BORDA)
    p.linha(4.252, 4.252, 4.252, 837.638, BORDA)
    p.linha(591.024, 4.252, 591.024, 837.638, BORDA)

    secoes_opcionais(p, topo_destinatario, topo_intermediario)
    return p


def linhas_parte(nome, com_inscricao):
    """The rows of a party block (taker, recipient, intermediary)."""
    primeira = [(f"{nome}_doc", "CNPJ / CPF / NIF", "-", 1)]
    if com_inscricao:
        primeira.append((f"{nome}_im", "Indicador Municipal (Inscrição)", "-", 2))
    primeira.append((f"{nome}_fone", "Telefone", "-", 3))
    return [
        primeira,
        [(f"{nome}_nome", "Nome / Nome Empresarial", "-", 0, 2), (f"{nome}_cidade_uf", "Município / Sigla UF", "-", 2),
         (f"{nome}_ibge_cep", "Código IBGE / CEP", "-", 3)],
        [(f"{nome}_endereco", "Endereço", "-", 0, 2), (f"{nome}_email", "E-mail", "-", 2, 2)],
    ]


def secoes_opcionais(p, topo_destinatario, topo_intermediario):
    """Spans from 167 on: the homologation warning and the optional sections.

    Each block starts at its strip's top and, like the strip, ends with its own
    bottom rule; its grey cell and top rule are its own too, so that the rule is
    drawn over the grey as everywhere else."""
    p.texto("homologacao", "NFS-e SEM VALIDADE JURÍDICA", 227.926, 35.101, CABECALHO, cor=VERMELHO)
    p.faixa("destinatario.nao_identificado", "DESTINATÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e",
            topo_destinatario, DESTINATARIO + FAIXA)
    for nome, titulo, topo, com_inscricao in [
            (DESTINATARIO, "DESTINATÁRIO DA OPERAÇÃO", topo_destinatario, False),
            (INTERMEDIARIO, "INTERMEDIÁRIO DA OPERAÇÃO", topo_intermediario, True)]:
        fim = p.bloco(nome, titulo, topo, linhas_parte(nome, com_inscricao), PASSO_PARTES, bloco=nome)
        p.divisoria(fim, bloco=nome)


# Index of every slot the renderer fills, as the renderer numbers them.
SLOTS = {
    3: "canhoto.numero_chave", 10: "chave", 15: "numero_nfse", 17: "competencia", 19: "dh_emissao_nfse",
    21: "n_dps", 23: "serie_dps", 25: "dh_emissao_dps", 31: "finalidade", 34: "prest_doc", 38: "prest_fone",
    40: "prest_nome", 42: "prest_municipio_uf", 44: "prest_ibge_cep", 46: "prest_endereco", 48: "prest_email",
    50: "simples_nacional", 52: "regime_apuracao", 55: "tomador_doc", 57: "tomador_im", 59: "tomador_fone",
    61: "tomador_nome", 63: "tomador_cidade_uf", 65: "tomador_ibge_cep", 67: "tomador_endereco", 69: "tomador_email",
    70: "destinatario", 71: "intermediario", 74: "ctribnac", 76: "nbs", 78: "local_prestacao",
    79: "xtribnac", 81: "descricao.0", 82: "descricao.1", 83: "descricao.2", 84: "descricao.3", 85: "descricao.4",
    86: "issqn", 90: "local_incidencia", 96: "total_deducoes", 100: "bc_issqn", 102: "aliquota_aplicada",
    104: "retencao_issqn", 106: "issqn_apurado", 109: "irrf", 111: "contrib_prev", 113: "csll", 115: "pis",
    117: "cofins", 119: "desc_contrib_sociais", 122: "cst_cclasstrib", 124: "indicador_operacao",
    126: "exclusoes_base", 128: "base_apos_exclusoes", 130: "red_aliq", 132: "aliq_ibs_uf_mun",
    134: "aliq_efet_mun_ibs", 136: "valor_apurado_mun_ibs", 138: "aliq_efet_est_ibs", 140: "valor_apurado_est_ibs",
    142: "valor_total_ibs", 144: "aliq_cbs", 146: "aliq_efet_cbs", 148: "valor_total_cbs",
    151: "valor_servico", 157: "total_retencoes", 159: "valor_liquido", 161: "total_ibscbs",
    163: "valor_liquido_ibscbs", 165: "informacoes.texto", 166: "totais_aproximados",
    6: "cabecalho.municipio", 7: "cabecalho.ambiente", 8: "cabecalho.tipo_ambiente", 27: "emitente",
    29: "situacao", 36: "prest_im", 88: "tipo_tributacao", 98: "desconto_incondicionado_issqn",
    153: "desconto_incondicionado", 155: "desconto_condicionado", 167: "homologacao", 168: "destinatario.nao_identificado",
    171: "destinatario_doc", 173: "destinatario_fone", 175: "destinatario_nome", 177: "destinatario_cidade_uf",
    179: "destinatario_ibge_cep", 181: "destinatario_endereco", 183: "destinatario_email",
    186: "intermediario_doc", 188: "intermediario_im", 190: "intermediario_fone", 192: "intermediario_nome",
    194: "intermediario_cidade_uf", 196: "intermediario_ibge_cep", 198: "intermediario_endereco",
    200: "intermediario_email",
}


def verificar(p):
    erros = [f"span {i} is {p.nomes[i] if i < len(p.nomes) else 'missing'}, expected {nome}"
             for i, nome in SLOTS.items() if i >= len(p.nomes) or p.nomes[i] != nome]
    linhas = [p.spans[81 + k]["y0"] for k in range(LINHAS_DESCRICAO)]
    passos = {round(b - a, 3) for a, b in zip(linhas, linhas[1:])}
    if len(passos) != 1:
        erros.append(f"description lines are not equally spaced: {passos}")
    corte = p.spans[86]["y0"] - 1
    acima = [n for n, s in zip(p.nomes, p.spans) if s["y0"] < corte and s["y1"] > corte]
    if acima:
        erros.append(f"spans straddle the moving zone's edge: {acima}")
    for nome, s in zip(p.nomes, p.spans):
        if nome.startswith("canhoto") and s["y0"] < Y_CANHOTO:
            erros.append(f"stub span {nome} above the stub band")
    # Each optional section: both forms closed by a rule, and no span of the
    # fixed page straddles the line from which the block pushes the page down.
    for secao in (DESTINATARIO, INTERMEDIARIO):
        fins = {forma: [d["y1"] for d in p.desenhos if d.get("bloco") == forma] for forma in (secao, secao + FAIXA)}
        if not all(fins.values()):
            erros.append(f"section {secao} lacks a form: {fins}")
            continue
        corte = max(fins[secao + FAIXA]) - 1
        fora = [n for n, s in zip(p.nomes, p.spans) if "bloco" not in s and s["y0"] < corte < s["y1"]]
        if fora:
            erros.append(f"spans straddle the edge of section {secao}: {fora}")
    if erros:
        sys.exit("template not written:\n  " + "\n  ".join(erros))


def main():
    pasta = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "resources"
    p = montar()
    verificar(p)
    for nome, conteudo in [("_template_danfse_spans.json", p.spans), ("_template_danfse_desenhos.json", p.desenhos)]:
        # One item per line: small to parse, still readable in a diff.
        linhas = ",\n".join(json.dumps(item, ensure_ascii=False, separators=(",", ":")) for item in conteudo)
        (pasta / nome).write_text("[\n" + linhas + "\n]\n", encoding="utf-8")
    print(f"{len(p.spans)} spans, {len(p.desenhos)} drawings written to {pasta}")


if __name__ == "__main__":
    main()
