#!/usr/bin/env python3
"""Draws the NFS-e mark of the DANFSe header: resources/_template_logo_nfse.png.

    python3 tools/gerar_logo_nfse.py [output.png]

Our own drawing, with nothing but the standard library: the letters are
strokes of a small line font below, rasterised with 4x4 supersampling onto a
transparent background and written as an 8-bit RGBA PNG. The image fills the
logo box of the page (115.65 x 22.92 pt) at 2 pixels per point.
"""

import math
import pathlib
import struct
import sys
import zlib

LARGURA_PT, ALTURA_PT = 115.65, 22.92
PX_POR_PT = 2
AMOSTRAS = 4

VERDE = (46, 139, 87)
OURO = (236, 184, 34)
AZUL = (28, 84, 160)
CINZA = (80, 84, 90)


def arco(cx, cy, rx, ry, de, ate, passos=18):
    return [(cx + rx * math.cos(math.radians(de + (ate - de) * i / passos)),
             cy + ry * math.sin(math.radians(de + (ate - de) * i / passos))) for i in range(passos + 1)]


# Line font: strokes in units, baseline y = 0, cap height 10, x-height 7, y up.
GLIFOS = {
    " ": (3.2, []),
    "N": (9.0, [[(1, 0), (1, 10), (7.5, 0), (7.5, 10)]]),
    "F": (7.2, [[(6.5, 10), (1, 10), (1, 0)], [(1, 5.3), (5.6, 5.3)]]),
    "S": (8.2, [[(6.8, 8.6), (5.5, 9.8), (3.6, 10), (1.6, 9.5), (0.8, 8.1), (1.2, 6.4), (3.0, 5.4), (5.4, 4.6),
                 (6.9, 3.3), (7.0, 1.6), (5.8, 0.3), (3.6, 0), (1.6, 0.4), (0.3, 1.6)]]),
    "E": (7.8, [[(6.8, 10), (1, 10), (1, 0), (6.8, 0)], [(1, 5.2), (6.0, 5.2)]]),
    "o": (7.8, [arco(3.5, 3.5, 3.0, 3.5, 0, 360, 28)]),
    "a": (7.6, [arco(3.3, 3.5, 2.9, 3.5, 0, 360, 28), [(6.2, 0), (6.2, 7)]]),
    "d": (7.6, [arco(3.3, 3.5, 2.9, 3.5, 0, 360, 28), [(6.2, 0), (6.2, 10)]]),
    "t": (4.6, [[(1.8, 9.4), (1.8, 1.2), (2.4, 0.2), (3.8, 0)], [(0.2, 7), (3.8, 7)]]),
    "i": (2.8, [[(1, 0), (1, 7)], [(1, 9.2), (1, 9.6)]]),
    "l": (2.8, [[(1, 0), (1, 10)]]),
    "s": (6.4, [[(5.6, 6.0), (4.5, 6.9), (2.7, 7), (1.2, 6.3), (1.0, 5.0), (2.0, 4.1), (4.4, 3.2), (5.7, 2.2),
                 (5.5, 0.9), (4.0, 0), (2.0, 0.1), (0.5, 1.1)]]),
    "c": (6.8, [arco(3.5, 3.5, 3.0, 3.5, 45, 315, 24)]),
    "ç": (6.8, [arco(3.5, 3.5, 3.0, 3.5, 45, 315, 24), [(3.4, 0), (3.7, -1.3), (2.6, -2.2)]]),
    "e": (7.4, [[(0.5, 3.6), (6.5, 3.6)] + arco(3.5, 3.5, 3.0, 3.5, 0, 315, 24)[1:]]),
    "r": (5.0, [[(1, 0), (1, 7)], [(1, 4.0), (2.0, 6.0), (3.4, 7), (4.8, 6.8)]]),
    "v": (6.4, [[(0.3, 7), (3.1, 0), (5.9, 7)]]),
    "n": (7.4, [[(1, 0), (1, 7)], [(1, 4.6), (2.4, 6.6), (4.2, 7), (5.7, 6.2), (6.2, 4.6), (6.2, 0)]]),
    "ô": (7.8, [arco(3.5, 3.5, 3.0, 3.5, 0, 360, 28), [(1.8, 8.4), (3.5, 10), (5.2, 8.4)]]),
}


class Tela:
    def __init__(self, largura, altura):
        self.largura, self.altura = largura, altura
        self.rgba = [[0.0, 0.0, 0.0, 0.0] for _ in range(largura * altura)]  # premultiplied

    def pintar(self, tracos, espessura, cor):
        """Composites one glyph: the union of its strokes, each a polyline in pixels."""
        raio = espessura / 2
        acertos = {}
        for traco in tracos:
            for (ax, ay), (bx, by) in zip(traco, traco[1:]):
                self._segmento(ax, ay, bx, by, raio, acertos)
        total = AMOSTRAS * AMOSTRAS
        for indice, mascara in acertos.items():
            alfa = bin(mascara).count("1") / total
            pixel = self.rgba[indice]
            for c in range(3):
                pixel[c] = cor[c] / 255 * alfa + pixel[c] * (1 - alfa)
            pixel[3] = alfa + pixel[3] * (1 - alfa)

    def _segmento(self, ax, ay, bx, by, raio, acertos):
        dx, dy = bx - ax, by - ay
        comprimento2 = dx * dx + dy * dy or 1e-12
        x0, x1 = int(min(ax, bx) - raio - 1), int(max(ax, bx) + raio + 2)
        y0, y1 = int(min(ay, by) - raio - 1), int(max(ay, by) + raio + 2)
        for py in range(max(0, y0), min(self.altura, y1)):
            for px in range(max(0, x0), min(self.largura, x1)):
                mascara = 0
                bit = 1
                for sy in range(AMOSTRAS):
                    qy = py + (sy + 0.5) / AMOSTRAS
                    for sx in range(AMOSTRAS):
                        qx = px + (sx + 0.5) / AMOSTRAS
                        t = max(0.0, min(1.0, ((qx - ax) * dx + (qy - ay) * dy) / comprimento2))
                        ex, ey = ax + t * dx - qx, ay + t * dy - qy
                        if ex * ex + ey * ey <= raio * raio:
                            mascara |= bit
                        bit <<= 1
                if mascara:
                    indice = py * self.largura + px
                    acertos[indice] = acertos.get(indice, 0) | mascara

    def png(self):
        linhas = bytearray()
        for y in range(self.altura):
            linhas.append(0)
            for x in range(self.largura):
                r, g, b, a = self.rgba[y * self.largura + x]
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                linhas += bytes(round(v * 255) for v in (r, g, b, a))

        def bloco(tipo, dados):
            return struct.pack(">I", len(dados)) + tipo + dados + struct.pack(">I", zlib.crc32(tipo + dados))

        cabecalho = struct.pack(">IIBBBBB", self.largura, self.altura, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + bloco(b"IHDR", cabecalho) +
                bloco(b"IDAT", zlib.compress(bytes(linhas), 9)) + bloco(b"IEND", b""))


def escrever(tela, texto, x_pt, base_pt, escala, espessura_pt, cor, cores=None):
    """Writes `texto` from (x, baseline) in points; `escala` is points per font unit."""
    x = x_pt
    for i, letra in enumerate(texto):
        avanco, tracos = GLIFOS[letra]
        em_pixels = [[((x + px * escala) * PX_POR_PT, (base_pt - py * escala) * PX_POR_PT) for px, py in traco]
                     for traco in tracos]
        tela.pintar(em_pixels, espessura_pt * PX_POR_PT, cores[i] if cores else cor)
        x += avanco * escala
    return x


def main():
    destino = (pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else
               pathlib.Path(__file__).resolve().parent.parent / "resources" / "_template_logo_nfse.png")
    tela = Tela(round(LARGURA_PT * PX_POR_PT), round(ALTURA_PT * PX_POR_PT))

    # The mark: "NFS" in heavy strokes, a gold stripe across the N, a blue "e".
    base, escala, grosso = 20.0, 1.68, 3.3
    x = escrever(tela, "NFS", 2.2, base, escala, grosso, VERDE)
    n_esq, n_dir = 2.2 + 1 * escala, 2.2 + 7.5 * escala
    tela.pintar([[(n_esq * PX_POR_PT, (base - 10 * escala) * PX_POR_PT),
                  (n_dir * PX_POR_PT, base * PX_POR_PT)]], grosso * PX_POR_PT, OURO)
    x = escrever(tela, "e", x - 0.4, base, escala * 1.05, grosso * 0.9, AZUL)

    # The name, in two lines.
    texto_x = x + 2.6
    escala_texto, fino = 0.50, 0.62
    escrever(tela, "Nota Fiscal de", texto_x, 10.2, escala_texto, fino, CINZA)
    escrever(tela, "Serviço Eletrônica", texto_x, 19.4, escala_texto, fino, CINZA)

    destino.write_bytes(tela.png())
    print(f"{tela.largura}x{tela.altura} logo written to {destino}")


if __name__ == "__main__":
    main()
