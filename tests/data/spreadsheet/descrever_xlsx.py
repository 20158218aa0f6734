#!/usr/bin/python3
"""Describes XLSX workbooks as openpyxl sees them, as one JSON object on stdout.

The template tests compare this description with what the templates must
hold, so that an independent reader confirms styles, panes, widths and
validations. Exit status 77 when openpyxl is not installed.
"""
import json
import re
import sys
import zipfile

try:
    import openpyxl
    from openpyxl.utils import get_column_letter
except ImportError:
    sys.exit(77)


def cor(c):
    return c.rgb if c is not None and isinstance(c.rgb, str) else None


def celula(c):
    return {
        "valor": c.value,
        "negrito": bool(c.font.b),
        "italico": bool(c.font.i),
        "cor_fonte": cor(c.font.color),
        "tamanho": c.font.sz,
        "padrao": c.fill.fill_type,
        "fundo": cor(c.fill.fgColor),
        "quebra": bool(c.alignment.wrap_text),
        "horizontal": c.alignment.horizontal,
        "vertical": c.alignment.vertical,
        "formato": c.number_format,
    }


def validacoes_no_xml(arquivo, indice):
    """showErrorMessage as written: openpyxl reads an absent attribute as true."""
    with zipfile.ZipFile(arquivo) as pacote:
        xml = pacote.read(f"xl/worksheets/sheet{indice + 1}.xml").decode()
    resultado = {}
    for elemento in re.findall(r"<dataValidation [^>]*>", xml):
        sqref = re.search(r'sqref="([^"]*)"', elemento).group(1)
        mostra = re.search(r'showErrorMessage="([^"]*)"', elemento)
        resultado[sqref] = mostra.group(1) if mostra else None
    return resultado


# Beyond the first rows only these are described in full, to keep it quick.
LINHAS_AMOSTRA = {500, 1000, 1001}


def aba(arquivo, ws, indice):
    xml = validacoes_no_xml(arquivo, indice)
    return {
        "estado": ws.sheet_state,
        "congelar": ws.freeze_panes,
        "larguras": {letra: d.width for letra, d in ws.column_dimensions.items() if d.width},
        "alturas": {str(n): d.height for n, d in ws.row_dimensions.items() if d.height},
        "linhas": ws.max_row,
        "celulas": {
            c.coordinate: celula(c)
            for linha in ws.iter_rows()
            if linha and (linha[0].row <= 60 or linha[0].row in LINHAS_AMOSTRA)
            for c in linha
        },
        "valores": [c.value for linha in ws.iter_rows() for c in linha if c.value is not None],
        "validacoes": [
            {
                "sqref": str(dv.sqref),
                "tipo": dv.type,
                "formula1": dv.formula1,
                "permite_vazio": bool(dv.allow_blank),
                "mensagem_erro": dv.error,
                "showErrorMessage_xml": xml.get(str(dv.sqref)),
            }
            for dv in ws.data_validations.dataValidation
        ],
    }


def descrever(arquivo):
    wb = openpyxl.load_workbook(arquivo)
    descricao = {"abas": wb.sheetnames}
    for indice, ws in enumerate(wb.worksheets):
        descricao[ws.title] = aba(arquivo, ws, indice)
    return descricao


if __name__ == "__main__":
    # One object keyed by each file named on the command line.
    json.dump({arquivo: descrever(arquivo) for arquivo in sys.argv[1:]}, sys.stdout, ensure_ascii=False, default=str)
