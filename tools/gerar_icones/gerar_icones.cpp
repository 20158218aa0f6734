// Draws Lumeva's mark (a note sheet with a green check on the brand's dark blue)
// and writes the window icon "lumeva.ico" and the header logo "logo_lumeva.png"
// into the folder given on the command line; with --hicolor, the desktop's
// icon theme tree instead ({N}x{N}/apps/lumeva.png), for the Linux package.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const QColor AZUL_MARCA(0x12, 0x28, 0x4A);
const QColor VERDE_MARCA(0x1F, 0x9D, 0x6B);
const QColor AZUL_CLARO_MARCA(0x9F, 0xB3, 0xD1);

// The mark on a 100×100 grid, scaled to `lado` pixels.
QImage desenhar_marca(int lado)
{
    QImage imagem(lado, lado, QImage::Format_ARGB32_Premultiplied);
    imagem.fill(Qt::transparent);
    QPainter pintor(&imagem);
    pintor.setRenderHint(QPainter::Antialiasing);
    pintor.scale(lado / 100.0, lado / 100.0);
    const bool pequeno = lado < 32;

    // Background: rounded square in the brand's dark blue.
    pintor.setPen(Qt::NoPen);
    pintor.setBrush(AZUL_MARCA);
    pintor.drawRoundedRect(QRectF(2, 2, 96, 96), 22, 22);

    // The note: a white sheet with its top-right corner folded.
    const qreal esquerda = pequeno ? 22 : 24, topo = 16, direita = pequeno ? 70 : 68, base = 84, dobra = 14;
    QPainterPath folha;
    folha.moveTo(esquerda + 4, topo);
    folha.lineTo(direita - dobra, topo);
    folha.lineTo(direita, topo + dobra);
    folha.lineTo(direita, base - 4);
    folha.quadTo(direita, base, direita - 4, base);
    folha.lineTo(esquerda + 4, base);
    folha.quadTo(esquerda, base, esquerda, base - 4);
    folha.lineTo(esquerda, topo + 4);
    folha.quadTo(esquerda, topo, esquerda + 4, topo);
    pintor.setBrush(Qt::white);
    pintor.drawPath(folha);

    QPainterPath canto;
    canto.moveTo(direita - dobra, topo);
    canto.lineTo(direita - dobra, topo + dobra);
    canto.lineTo(direita, topo + dobra);
    canto.closeSubpath();
    pintor.setBrush(AZUL_CLARO_MARCA);
    pintor.drawPath(canto);

    // Lines of text on the sheet, left out where they would only blur.
    if (!pequeno) {
        pintor.setBrush(AZUL_CLARO_MARCA);
        const qreal x = esquerda + 8;
        pintor.drawRoundedRect(QRectF(x, 31, 22, 5), 2.5, 2.5);
        pintor.drawRoundedRect(QRectF(x, 42, 30, 5), 2.5, 2.5);
        pintor.drawRoundedRect(QRectF(x, 53, 18, 5), 2.5, 2.5);
    }

    // The green seal with a white check, ringed in the background colour so it
    // stands clear of the sheet.
    const QPointF centro(pequeno ? 70 : 69, pequeno ? 70 : 71);
    const qreal raio = pequeno ? 24 : 21;
    pintor.setBrush(VERDE_MARCA);
    pintor.setPen(QPen(AZUL_MARCA, pequeno ? 5 : 4.5));
    pintor.drawEllipse(centro, raio, raio);

    QPainterPath visto;
    visto.moveTo(centro + QPointF(-raio * 0.46, raio * 0.02));
    visto.lineTo(centro + QPointF(-raio * 0.12, raio * 0.36));
    visto.lineTo(centro + QPointF(raio * 0.50, -raio * 0.30));
    pintor.setBrush(Qt::NoBrush);
    pintor.setPen(QPen(Qt::white, pequeno ? 8 : 6.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    pintor.drawPath(visto);
    pintor.end();
    return imagem.convertToFormat(QImage::Format_ARGB32);
}

void anexar_u16(QByteArray& saida, unsigned valor)
{
    saida.append(static_cast<char>(valor & 0xFFu));
    saida.append(static_cast<char>((valor >> 8) & 0xFFu));
}

void anexar_u32(QByteArray& saida, std::uint32_t valor)
{
    for (int deslocamento = 0; deslocamento < 32; deslocamento += 8)
        saida.append(static_cast<char>((valor >> deslocamento) & 0xFFu));
}

// One icon image as a 32-bit DIB: header, bottom-up BGRA rows, an empty AND mask.
QByteArray imagem_dib(const QImage& imagem)
{
    const auto lado = static_cast<std::uint32_t>(imagem.width());
    const std::uint32_t linha_mascara = ((lado + 31) / 32) * 4;
    QByteArray dib;
    anexar_u32(dib, 40);
    anexar_u32(dib, lado);
    anexar_u32(dib, lado * 2); // colour rows plus mask rows
    anexar_u16(dib, 1);
    anexar_u16(dib, 32);
    anexar_u32(dib, 0);
    anexar_u32(dib, lado * lado * 4 + linha_mascara * lado);
    for (int i = 0; i < 4; ++i)
        anexar_u32(dib, 0);
    for (int y = imagem.height() - 1; y >= 0; --y) // Format_ARGB32 is B, G, R, A in memory here
        dib.append(reinterpret_cast<const char*>(imagem.constScanLine(y)), static_cast<qsizetype>(lado * 4));
    dib.append(QByteArray(static_cast<qsizetype>(linha_mascara * lado), '\0'));
    return dib;
}

QByteArray imagem_png(const QImage& imagem)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    imagem.save(&buffer, "PNG");
    return png;
}

// Small sizes as DIBs (read everywhere), 256 as PNG (as Windows stores it).
QByteArray arquivo_ico(const std::vector<int>& lados)
{
    std::vector<QByteArray> imagens;
    for (const int lado : lados) {
        const QImage imagem = desenhar_marca(lado);
        imagens.push_back(lado >= 256 ? imagem_png(imagem) : imagem_dib(imagem));
    }
    QByteArray ico;
    anexar_u16(ico, 0);
    anexar_u16(ico, 1);
    anexar_u16(ico, static_cast<unsigned>(lados.size()));
    auto deslocamento = static_cast<std::uint32_t>(6 + 16 * lados.size());
    for (std::size_t i = 0; i < lados.size(); ++i) {
        const auto lado = static_cast<char>(lados[i] >= 256 ? 0 : lados[i]);
        ico.append(lado);
        ico.append(lado);
        ico.append('\0');
        ico.append('\0');
        anexar_u16(ico, 1);
        anexar_u16(ico, 32);
        anexar_u32(ico, static_cast<std::uint32_t>(imagens[i].size()));
        anexar_u32(ico, deslocamento);
        deslocamento += static_cast<std::uint32_t>(imagens[i].size());
    }
    for (const auto& imagem : imagens)
        ico.append(imagem);
    return ico;
}

bool gravar(const QString& caminho, const QByteArray& conteudo)
{
    QFile arquivo(caminho);
    return arquivo.open(QIODevice::WriteOnly | QIODevice::Truncate) && arquivo.write(conteudo) == conteudo.size();
}

// The sizes a desktop asks the hicolor theme for.
bool gravar_hicolor(const QString& pasta)
{
    for (const int lado : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString apps = QStringLiteral("%1/%2x%2/apps").arg(pasta).arg(lado);
        if (!QDir().mkpath(apps) || !desenhar_marca(lado).save(apps + QStringLiteral("/lumeva.png"), "PNG"))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication aplicacao(argc, argv);
    const bool hicolor = argc == 3 && QByteArray(argv[1]) == "--hicolor";
    if (argc != 2 && !hicolor) {
        std::fprintf(stderr, "uso: gerar_icones <pasta resources>\n     gerar_icones --hicolor <pasta>\n");
        return 2;
    }
    const char* destino = argv[argc - 1];
    const QString pasta = QString::fromLocal8Bit(destino);
    const bool ok =
        hicolor ? gravar_hicolor(pasta)
                : gravar(pasta + QStringLiteral("/lumeva.ico"), arquivo_ico({16, 20, 24, 32, 40, 48, 64, 256})) &&
                      desenhar_marca(224).save(pasta + QStringLiteral("/logo_lumeva.png"), "PNG");
    if (!ok) {
        std::fprintf(stderr, "não consegui gravar os ícones em %s\n", destino);
        return 1;
    }
    return 0;
}
