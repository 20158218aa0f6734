#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the normal
# build (with the Qt windows offscreen), the Debian package made from it and
# checked unpacked, the Windows branches compiled (syntax only) with mingw-w64,
# the Windows build with its tests under wine when its SDK is found,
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

echo "== Windows: compilação cruzada e testes no wine"
# Runs wherever the Windows SDK (the libraries cross-built from Debian's
# sources) is found; the SDK itself is never built here (10 to 40 minutes).
# Under CI only when asked (LUMEVA_WINDOWS=1): a cold cross build plus the wine
# run would take the run past its budget on two cores. LUMEVA_WINDOWS=0 skips it.
if [ "${LUMEVA_WINDOWS:-}" = "0" ] || { [ -n "${CI:-}" ] && [ "${LUMEVA_WINDOWS:-}" != "1" ]; }; then
  echo "Parte do Windows PULADA${CI:+ na integração contínua}: para rodá-la, LUMEVA_WINDOWS=1 (com o SDK de bash scripts/windows/dependencias.sh)"
elif (source scripts/windows/sdk.sh && sdk_encontrar >/dev/null); then
  bash scripts/windows/construir.sh build-windows
  bash scripts/windows/testar.sh build-windows
else
  echo "Parte do Windows PULADA: sem o SDK do Windows; compile-o com bash scripts/windows/dependencias.sh (uns 10 minutos em 15 núcleos, 40 em 2)"
fi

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
