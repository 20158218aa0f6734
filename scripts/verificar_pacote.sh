#!/usr/bin/env bash
# Builds the Debian package from an existing build folder and checks it as a
# user would meet it: unpacked away from the source tree, the DANFSe drawn by
# the unpacked gerar_pdf_danfse (its shipped files found through
# ../share/lumeva), the unpacked program started offscreen on a fresh home
# folder until its window is shown, and lintian without errors or warnings.
# Usage: scripts/verificar_pacote.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
AMOSTRA=tests/data/danfse/nfse-v1.01-ibscbs.xml

falhar() {
  echo "Pacote: $*" >&2
  exit 1
}

versao=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
deb="$BUILD/pacote/lumeva_${versao}_$(dpkg --print-architecture).deb"
rm -f "$deb"
(cd "$BUILD" && cpack -G DEB >/dev/null) || falhar "o cpack não gerou o pacote."
[ -f "$deb" ] || falhar "não achei $deb."

raiz=$(mktemp -d)
trap 'rm -rf "$raiz"' EXIT
dpkg-deb -x "$deb" "$raiz/pacote"
usr="$raiz/pacote/usr"
for arquivo in bin/lumeva bin/lumeva-cli bin/gerar_pdf_danfse share/lumeva/municipios.json \
               share/applications/lumeva.desktop share/icons/hicolor/48x48/apps/lumeva.png \
               share/doc/lumeva/copyright share/doc/lumeva/changelog.gz \
               share/man/man1/lumeva.1.gz share/man/man1/lumeva-cli.1.gz share/man/man1/gerar_pdf_danfse.1.gz; do
  [ -e "$usr/$arquivo" ] || falhar "falta /usr/$arquivo."
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || falhar "as dependências não foram calculadas."
dpkg-deb -f "$deb" Depends | grep -q 'qt6-translations-l10n' || falhar "falta a dependência das traduções do Qt."

[ "$("$usr/bin/lumeva-cli" --version)" = "lumeva-cli $versao" ] || falhar "lumeva-cli --version errado."
# The whole help first: grep -q would stop reading and break the pipe.
for programa in lumeva-cli gerar_pdf_danfse lumeva; do
  ajuda=$(env -u DISPLAY -u WAYLAND_DISPLAY "$usr/bin/$programa" --help) || falhar "$programa --help falhou."
  grep -q "^Uso: $programa " <<<"$ajuda" || falhar "$programa --help sem o uso."
done

cp "$AMOSTRA" "$raiz/nota.xml"
"$usr/bin/gerar_pdf_danfse" "$raiz/nota.xml" >/dev/null || falhar "o gerar_pdf_danfse instalado falhou."
[ -s "$raiz/nota.pdf" ] || falhar "o DANFSe não foi gravado."

# A fresh home folder, none of the program's variables: the folders follow
# the desktop's conventions.
mkdir "$raiz/casa"
saida=$(env -u APPDATA -u PRAVELIN_DADOS -u PRAVELIN_PASTA -u XDG_DATA_HOME -u XDG_CONFIG_HOME \
          HOME="$raiz/casa" QT_QPA_PLATFORM=offscreen LUMEVA_SAIR_AO_MOSTRAR=1 \
          timeout 60 "$usr/bin/lumeva" 2>"$raiz/lumeva.err") || {
  cat "$raiz/lumeva.err" >&2
  falhar "o programa instalado não abriu a janela."
}
[ "$saida" = "Janela principal aberta." ] || falhar "o programa instalado não mostrou a janela."
[ -d "$raiz/casa/.local/share/Pravelin/empresas" ] || falhar "a pasta de dados não ficou em ~/.local/share/Pravelin."

lintian --fail-on error,warning "$deb" || falhar "o lintian achou erros ou avisos."
echo "Pacote verificado: $(basename "$deb")"
