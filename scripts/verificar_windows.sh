#!/usr/bin/env bash
# Compiles the Windows branches (#ifdef _WIN32) of the core, syntax only, with
# mingw-w64, so they are checked on every run although the program is built on
# Linux. Usage: scripts/verificar_windows.sh [build folder]
#
# The libraries' headers come from the host through a scratch folder that
# holds only them, so the host's C headers never shadow mingw's. libxml2's
# host configuration asks for <iconv.h>, which mingw lacks: a one-line stub
# stands in for it (only its type name is used by the headers).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
CXX=x86_64-w64-mingw32-g++-posix # std::mutex and std::thread need the posix threads variant
MULTIARCH=$(gcc -print-multiarch)

cabecalhos=$(mktemp -d)
trap 'rm -rf "$cabecalhos"' EXIT
mkdir "$cabecalhos/openssl"
ln -s /usr/include/openssl/* "$cabecalhos/openssl/"
ln -sf "/usr/include/$MULTIARCH/openssl/"* "$cabecalhos/openssl/"
ln -s /usr/include/nlohmann "$cabecalhos/nlohmann"
ln -s "/usr/include/$MULTIARCH/curl" "$cabecalhos/curl"
ln -s /usr/include/libxml2/libxml "$cabecalhos/libxml"
ln -s /usr/include/xmlsec1/xmlsec "$cabecalhos/xmlsec"
ln -s /usr/include/unicode "$cabecalhos/unicode"
ln -s /usr/include/xlsxwriter.h "$cabecalhos/xlsxwriter.h"
ln -s /usr/include/xlsxwriter "$cabecalhos/xlsxwriter"
printf 'typedef void* iconv_t;\n' >"$cabecalhos/iconv.h"

# The project's own warnings (cmake/Warnings.cmake), as errors here.
mapfile -t avisos < <(sed -n '/target_compile_options/,/)/p' cmake/Warnings.cmake | grep -o -- '-W[A-Za-z0-9=-]*')
# Besides the files with Windows branches, those whose Windows behaviour rests
# on the platform layer: the local clock of the CNPJ cache and the workbook
# paths handed to libxlsxwriter.
mapfile -t arquivos < <({
  grep -rl --include='*.cpp' '_WIN32' src | grep -v '^src/ui/'
  printf '%s\n' src/spreadsheet/consultas.cpp src/spreadsheet/modelo_escrita.cpp
} | sort -u)

falhas=0
for arquivo in "${arquivos[@]}"; do
  if ! "$CXX" -std=c++20 -fsyntax-only -Werror "${avisos[@]}" -D_UNICODE -DUNICODE \
       -Isrc -I"$BUILD/generated" -isystem "$cabecalhos" "$arquivo"; then
    echo "Falhou no Windows (mingw-w64): $arquivo" >&2
    falhas=1
  fi
done
[ "$falhas" -eq 0 ] && echo "Ramos do Windows compilam com mingw-w64: ${#arquivos[@]} arquivos."
exit "$falhas"
