#!/usr/bin/python3
"""Writes the openpyxl-made workbooks the XLSX reader tests read back.

Run with Debian's python3 (it has python3-openpyxl):
    /usr/bin/python3 tests/data/spreadsheet/gerar_fixtures.py
"""
import datetime
import os

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904

AQUI = os.path.dirname(os.path.abspath(__file__))


def tipos():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Dados"
    ws["A1"] = "texto"
    ws["B1"] = 1500
    ws["C1"] = 2.5
    ws["D1"] = True
    ws["E1"] = False
    ws["A2"] = datetime.date(2026, 10, 5)
    ws["A2"].number_format = "DD/MM/YYYY"
    ws["B2"] = datetime.datetime(2026, 10, 5, 13, 45, 30)
    ws["C2"] = "=B1*2"  # openpyxl stores no cached value
    ws["D2"] = "#N/A"
    ws["E2"] = "linha 1\nlinha 2"
    ws["C5"] = "esparsa"  # rows 3 and 4 empty, A5 and B5 empty
    ws["A7"] = "  com espaços  "
    ws["B7"] = 11222333000181
    outra = wb.create_sheet("Notas")
    outra["A1"] = "na aba Notas"
    wb.save(os.path.join(AQUI, "openpyxl_tipos.xlsx"))


def mac_1904():
    wb = openpyxl.Workbook()
    wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws["A1"] = datetime.date(2026, 1, 31)
    ws["A1"].number_format = "yyyy-mm-dd"
    ws["A2"] = datetime.datetime(1904, 1, 2, 6, 0, 0)
    wb.save(os.path.join(AQUI, "openpyxl_1904.xlsx"))


if __name__ == "__main__":
    tipos()
    mac_1904()
