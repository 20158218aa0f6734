#!/bin/sh
# Fuzzes the XLSX reader with libFuzzer for a bounded time.
#   scripts/fuzz_xlsx.sh [SECONDS]     (default 60)
# Builds in build-fuzz/ with clang, AddressSanitizer and UBSan; the corpus
# grows in build-fuzz/corpus-xlsx and any crashing input is saved in
# build-fuzz/ as crash-*.
set -eu
cd "$(dirname "$0")/.."
SEGUNDOS="${1:-60}"
BUILD=build-fuzz

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLUMEVA_FUZZ=ON -DLUMEVA_BUILD_GUI=OFF -DLUMEVA_BUILD_TESTS=OFF -DLUMEVA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target xlsx_fuzz -j2

CORPUS="$BUILD/corpus-xlsx"
mkdir -p "$CORPUS"
# Seeds: the committed workbooks, each as a whole file (first byte 6 selects that mode).
for arquivo in tests/data/spreadsheet/*.xlsx; do
  { printf '\006'; cat "$arquivo"; } > "$CORPUS/semente-$(basename "$arquivo")"
done

cd "$BUILD"
./bin/xlsx_fuzz -max_total_time="$SEGUNDOS" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -dict=../tests/fuzz/xlsx.dict corpus-xlsx
