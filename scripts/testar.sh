#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the normal
# build (with the Qt windows offscreen), the Debian package made from it and
# checked unpacked, the Windows branches compiled (syntax only) with mingw-w64,
# then the core tests again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar_dependencias.sh

export QT_QPA_PLATFORM=offscreen
JOBS=$(nproc)

echo "== Compilação normal"
# Explicit switches: a build/ cached without tests or windows must not run nothing.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLUMEVA_BUILD_TESTS=ON -DLUMEVA_BUILD_GUI=ON >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure --no-tests=error -j "$JOBS"

echo "== Pacote Debian"
bash scripts/verificar_pacote.sh build

echo "== Ramos do Windows (mingw-w64, só sintaxe)"
bash scripts/verificar_windows.sh build

if [ "${LUMEVA_SEM_SANITIZER:-0}" != "1" ]; then
  echo "== Testes do núcleo com AddressSanitizer e UBSan"
  cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMEVA_SANITIZE=ON \
        -DLUMEVA_BUILD_TESTS=ON -DLUMEVA_BUILD_GUI=OFF -DLUMEVA_BUILD_BENCH=OFF >/dev/null
  cmake --build build-san -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-san --output-on-failure --no-tests=error -j "$JOBS"
else
  echo "== Testes com AddressSanitizer e UBSan PULADOS (LUMEVA_SEM_SANITIZER=1)"
fi
