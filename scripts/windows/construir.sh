#!/usr/bin/env bash
# Cross-builds Lumeva for Windows against the SDK of dependencias.sh: program,
# CLI and tests, every DLL they load placed beside them, and the per-user
# installer "Lumeva-<versão>-instalador.exe" in the build folder.
#   scripts/windows/construir.sh [BUILD]     (default build-windows)
#   LUMEVA_JOBS=N                            parallel jobs (default: all cores)
set -euo pipefail
shopt -s inherit_errexit
RAIZ=$(cd "$(dirname "$0")/../.." && pwd)
LUMEVA_RAIZ=$RAIZ
# shellcheck source=sdk.sh
source "$RAIZ/scripts/windows/sdk.sh"
cd "$RAIZ"
BUILD=$(realpath -m "${1:-build-windows}")
JOBS=${LUMEVA_JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32

if ! SDK=$(sdk_encontrar); then
  echo "SDK do Windows não encontrado (chave $(sdk_chave)): compile-o antes com scripts/windows/dependencias.sh" >&2
  echo "(uns 10 minutos em 15 núcleos, 40 em 2; fica em ~/.cache/lumeva/windows-sdk)." >&2
  exit 1
fi
echo "SDK do Windows: $SDK"
export LUMEVA_WINDOWS_SDK=$SDK CCACHE_BASEDIR=${CCACHE_BASEDIR:-$RAIZ}

inicio=$SECONDS
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$RAIZ/cmake/mingw-w64.cmake" \
      -DLUMEVA_WINDOWS_SDK="$SDK" -DCMAKE_BUILD_TYPE=Release \
      -DLUMEVA_BUILD_TESTS=ON -DLUMEVA_BUILD_GUI=ON -DLUMEVA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"
echo "Compilado em $((SECONDS - inicio)) s"

BIN=$BUILD/bin
# Where the DLLs come from: the SDK, then the compiler's own runtime.
PASTAS_DLL=("$SDK/bin" "$SDK/lib" "$(dirname "$($HOST-g++-posix -print-file-name=libstdc++-6.dll)")" "/usr/$HOST/lib")

achar_dll() { # NAME: the file, or nothing for a DLL of Windows itself
  local pasta achado
  for pasta in "${PASTAS_DLL[@]}"; do
    achado=$(find "$pasta" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null || true)
    [ -z "$achado" ] || { echo "$achado"; return; }
  done
}

importadas() { $HOST-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }

# Every DLL the files load, directly or through another DLL, not of Windows.
fechamento() {
  local -A vistas=()
  local fila=("$@") arquivo dll caminho
  while [ ${#fila[@]} -gt 0 ]; do
    arquivo=${fila[0]}
    fila=("${fila[@]:1}")
    for dll in $(importadas "$arquivo"); do
      [ -z "${vistas[${dll,,}]:-}" ] || continue
      vistas[${dll,,}]=1
      caminho=$(achar_dll "$dll")
      [ -n "$caminho" ] || continue
      echo "$caminho"
      fila+=("$caminho")
    done
  done
}

# Qt loads these itself: the window platforms (offscreen for headless tests),
# the native style, the icon reader.
PLUGINS=(platforms/qwindows.dll platforms/qoffscreen.dll styles/qwindowsvistastyle.dll imageformats/qico.dll)
for plugin in "${PLUGINS[@]}"; do
  install -D -m 644 "$SDK/plugins/$plugin" "$BIN/$plugin"
done
# OpenSSL's legacy provider: the ciphers of old Windows certificate exports.
install -D -m 644 "$SDK/lib/ossl-modules/legacy.dll" "$BIN/ossl-modules/legacy.dll"
PLUGINS+=(ossl-modules/legacy.dll)
mapfile -t dlls < <(fechamento "$BIN"/*.exe "${PLUGINS[@]/#/$BIN/}" | sort -u)
cp -u "${dlls[@]}" "$BIN/"
# Qt's own dialogs and buttons in Portuguese, as in the Debian package.
install -D -m 644 /usr/share/qt6/translations/qtbase_pt_BR.qm "$BIN/translations/qtbase_pt_BR.qm"
# The window tests run on Qt's offscreen platform, which reads fonts from the
# folder beside Qt (Windows' own fonts are the program's); not installed.
for fonte in DejaVuSans DejaVuSans-Bold DejaVuSans-Oblique DejaVuSans-BoldOblique; do
  install -D -m 644 "/usr/share/fonts/truetype/dejavu/$fonte.ttf" "$BIN/lib/fonts/$fonte.ttf"
done
echo "${#dlls[@]} DLLs ao lado dos programas"

# What the installer ships: the programs, their DLLs and files, stripped.
VERSAO=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
PACOTE=$BUILD/instalar
rm -rf "$PACOTE"
mkdir -p "$PACOTE"
PROGRAMAS=(lumeva.exe lumeva-cli.exe gerar_pdf_danfse.exe)
DO_PROGRAMA=(platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll ossl-modules/legacy.dll)
mapfile -t dlls_programa < <(fechamento "${PROGRAMAS[@]/#/$BIN/}" "${DO_PROGRAMA[@]/#/$BIN/}" | sort -u)
for arquivo in "${PROGRAMAS[@]}" "${DO_PROGRAMA[@]}"; do
  install -D -m 755 "$BIN/$arquivo" "$PACOTE/$arquivo"
done
cp "${dlls_programa[@]}" "$PACOTE/"
find "$PACOTE" -iname '*.dll' -o -iname '*.exe' | xargs $HOST-strip --strip-unneeded
cp -r "$BIN/resources" "$BIN/translations" "$PACOTE/"
cp "$RAIZ/packaging/copyright" "$PACOTE/copyright.txt"

INSTALADOR=$BUILD/Lumeva-$VERSAO-instalador.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSAO="$VERSAO" -DORIGEM="$PACOTE" -DSAIDA="$INSTALADOR" \
  "$RAIZ/packaging/windows/lumeva.nsi"
echo "Instalador: $INSTALADOR ($(du -h "$INSTALADOR" | cut -f1)), pronto em $((SECONDS - inicio)) s"
