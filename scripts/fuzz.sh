#!/bin/sh
# Fuzzes one reader of outside input with libFuzzer for a bounded time.
#   scripts/fuzz.sh ALVO [SEGUNDOS]     (default 60 seconds)
# ALVO: xlsx (the spreadsheet reader), validacao (row checks of both regimes),
#       danfse (NFS-e extraction and the DANFSe page), api (the national API's
#       answers as the client reads them).
# Builds in build-fuzz/ with clang, AddressSanitizer and UBSan (one job); the
# corpus grows in build-fuzz/corpus-ALVO, seeded from files committed in the
# repository, and a crashing input is saved in build-fuzz/ as crash-*.
set -eu
cd "$(dirname "$0")/.."
ALVO="${1:?uso: scripts/fuzz.sh xlsx|validacao|danfse|api [SEGUNDOS]}"
SEGUNDOS="${2:-60}"
BUILD=build-fuzz

case "$ALVO" in
  xlsx|validacao|danfse|api) ;;
  *) echo "alvo desconhecido: $ALVO (xlsx, validacao, danfse ou api)" >&2; exit 2 ;;
esac

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLUMEVA_FUZZ=ON -DLUMEVA_BUILD_GUI=OFF -DLUMEVA_BUILD_TESTS=OFF -DLUMEVA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target "${ALVO}_fuzz" -j2

CORPUS="$BUILD/corpus-$ALVO"
mkdir -p "$CORPUS"
OPCOES=""
case "$ALVO" in
  xlsx)
    # The committed workbooks, each as a whole file (first byte 6 selects that mode).
    for arquivo in tests/data/spreadsheet/*.xlsx tests/fuzz/sementes/xlsx/*.xlsx; do
      { printf '\006'; cat "$arquivo"; } > "$CORPUS/semente-$(basename "$arquivo")"
    done
    OPCOES="-max_len=65536 -dict=../tests/fuzz/xlsx.dict" ;;
  danfse)
    cp tests/data/danfse/*.xml "$CORPUS/"
    OPCOES="-max_len=32768 -dict=../tests/fuzz/danfse.dict" ;;
  api)
    cp tests/fuzz/sementes/api/* "$CORPUS/"
    OPCOES="-max_len=16384 -dict=../tests/fuzz/api.dict" ;;
  validacao)
    cp tests/fuzz/sementes/validacao/* "$CORPUS/"
    OPCOES="-max_len=4096" ;;
esac

cd "$BUILD"
# A single input slower than 30 s is a hang; less would flag a loaded machine.
# shellcheck disable=SC2086
./bin/"${ALVO}_fuzz" -max_total_time="$SEGUNDOS" -timeout=30 -rss_limit_mb=2048 $OPCOES "corpus-$ALVO"
