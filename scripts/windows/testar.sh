#!/usr/bin/env bash
# Runs the Windows build's tests under wine, in a fresh wine prefix:
#   1. every core test executable, through the project's CTest (wine as the
#      emulator, headless);
#   2. the window tests on Qt's offscreen platform, each one's report written
#      to a file in BUILD/resultados-ui;
#   3. lumeva-cli.exe end to end: a two-note batch over mutual TLS against the
#      loopback fake of the national API, DPAPI-protected certificate password;
#   4. lumeva-cli.exe connecting to the office's server: a throw-away
#      PostgreSQL cluster of the host (pg_virtualenv) over verified TLS; the
#      server window's tests run against one too;
#   5. a silent install and uninstall of the installer.
# Ends with "N passed, N failed" over all of it; exits non-zero on any failure.
#   scripts/windows/testar.sh [BUILD]     (default build-windows, made by construir.sh)
#   LUMEVA_JOBS=N                         tests run at once (default 4)
set -uo pipefail
RAIZ=$(cd "$(dirname "$0")/../.." && pwd)
cd "$RAIZ"
BUILD=$(realpath -m "${1:-build-windows}")
BIN=$BUILD/bin
JOBS=${LUMEVA_JOBS:-4}
WINE="$RAIZ/scripts/windows/wine.sh"

if [ ! -f "$BIN/lumeva-cli.exe" ]; then
  echo "Nada compilado em $BUILD: rode antes scripts/windows/construir.sh $BUILD" >&2
  exit 1
fi

passaram=0
falharam=0
contar() { # PASSED FAILED STEP
  passaram=$((passaram + $1))
  falharam=$((falharam + $2))
  echo "   $3: $1 passaram, $2 falharam"
}

# A fresh prefix each run: nothing of an earlier run (a DPAPI key, an
# installed Lumeva) can make a test pass.
export WINEPREFIX=$BUILD/wine
# No Mono or Gecko prompts, and no menu entries of the host desktop for the
# shortcuts the installer makes.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEARCH=win64
# The tools the tests look for on CI (pdftotext, openpyxl, xmlsec1) are Linux
# programs, absent inside Windows: there they skip instead of failing.
unset CI
# The test certificates' own OpenSSL context finds the legacy provider here
# (the program points its own at the same folder).
export OPENSSL_MODULES="Z:${BIN//\//\\}\\ossl-modules" # wine's Z: is /
rm -rf "$WINEPREFIX"
inicio=$SECONDS
if ! timeout 180 /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1; then
  echo "Não consegui criar o prefixo do wine em $WINEPREFIX" >&2
  exit 1
fi
# wineboot leaves its server running; stopped when this script ends.
trap 'timeout 20 /usr/lib/wine/wineserver -k >/dev/null 2>&1' EXIT

echo "== Testes do núcleo no wine"
# The pt_BR.* entries repeat the plain ones under LC_ALL, which the Windows C
# runtime ignores; the window tests and the command's end-to-end run come
# below, each on its own.
ctest --test-dir "$BUILD" -j "$JOBS" --timeout 300 -E '^(ui|pt_BR)\.|^EmitirPeloCli\.' --output-on-failure \
      --output-junit "$BUILD/resultados-nucleo.xml" >"$BUILD/resultados-nucleo.txt" 2>&1
total=$(grep -o 'tests="[0-9]*"' "$BUILD/resultados-nucleo.xml" | head -n 1 | grep -o '[0-9]*')
falhos=$(grep -o 'failures="[0-9]*"' "$BUILD/resultados-nucleo.xml" | head -n 1 | grep -o '[0-9]*')
pulados=$(grep -o 'skipped="[0-9]*"' "$BUILD/resultados-nucleo.xml" | head -n 1 | grep -o '[0-9]*')
if [ -z "$total" ]; then
  tail -n 20 "$BUILD/resultados-nucleo.txt"
  contar 0 1 "ctest (não terminou)"
else
  grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|Not Run|Exception)' "$BUILD/resultados-nucleo.txt" | sed 's/^/   /'
  contar $((total - falhos - ${pulados:-0})) "$falhos" "núcleo (${pulados:-0} pulados; relatório em $BUILD/resultados-nucleo.txt)"
fi

echo "== Testes das janelas no wine"
# Real windows, clicks and keystrokes on Qt's offscreen platform, as on Linux:
# under Xvfb wine's window manager refuses some of the many windows a suite
# opens (CreateWindowEx fails) and the suite hangs. The Windows platform
# itself is what the program uses; its drawing is looked at by hand
# (LUMEVA_CAPTURAS with capturas_test.exe under Xvfb).
RESULTADOS=$BUILD/resultados-ui
rm -rf "$RESULTADOS"
mkdir -p "$RESULTADOS"
# The office's server: a throw-away cluster of the Linux host, reached over
# loopback by the Windows build's libpq as an office's PC reaches its server.
PG_VIRTUALENV=$(command -v pg_virtualenv || true)
rodar_janelas() { # NAME: its report in RESULTADOS/NAME.txt
  local cluster=()
  [ "$1" != banco_test ] || [ -z "$PG_VIRTUALENV" ] || cluster=("$PG_VIRTUALENV" -t)
  # Qt Test writes nothing on wine's console: its report goes to a file.
  (cd "$BIN" && LUMEVA_WINE_TEMPO=240 "${cluster[@]}" "$WINE" "./$1.exe" -platform offscreen \
     -o "$RESULTADOS/$1.txt,txt" >"$RESULTADOS/$1.saida" 2>&1)
  echo $? >"$RESULTADOS/$1.status"
}
suites=()
for fonte in tests/ui/*_test.cpp; do
  nome=$(basename "$fonte" .cpp)
  [ "$nome" != capturas_test ] || continue # screenshots by hand only
  suites+=("$nome")
done
for nome in "${suites[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
  rodar_janelas "$nome" &
done
wait
for nome in "${suites[@]}"; do
  relatorio=$RESULTADOS/$nome.txt
  status=$(cat "$RESULTADOS/$nome.status")
  totais=$(grep -E '^Totals:' "$relatorio" 2>/dev/null | tail -n 1)
  if [ -z "$totais" ]; then
    echo "   $nome: não terminou (status $status)"
    contar 0 1 "$nome"
    continue
  fi
  ok=$(echo "$totais" | sed -E 's/^Totals: ([0-9]+) passed.*/\1/')
  ruins=$(echo "$totais" | sed -E 's/.* ([0-9]+) failed.*/\1/')
  [ "$status" -eq 0 ] || [ "$ruins" -gt 0 ] || ruins=1 # ended badly after its report
  grep -E '^FAIL!' "$relatorio" | sed 's/^/     /'
  contar "$ok" "$ruins" "$nome"
done

echo "== lumeva-cli.exe de ponta a ponta (lote de duas notas, TLS mútuo, DPAPI)"
# The command runs as a user's scheduled batch would: its own process, its own
# reading of the protected password, against the fake national API.
if (cd "$BUILD/tests" && LUMEVA_WINE_TEMPO=240 "$WINE" "$BIN/batch_tests.exe" \
      --gtest_filter='EmitirPeloCli.*' >"$BUILD/resultados-cli.txt" 2>&1) &&
   grep -q '\[  PASSED  \] 1 test' "$BUILD/resultados-cli.txt"; then
  contar 1 0 "emissão pelo lumeva-cli.exe"
else
  tail -n 20 "$BUILD/resultados-cli.txt"
  contar 0 1 "emissão pelo lumeva-cli.exe"
fi

echo "== lumeva-cli.exe e o banco do escritório (servidor no 127.0.0.1, TLS verificado)"
# A certificate of a test CA for 127.0.0.1, the key readable by the cluster's user only.
certificados_do_servidor() { # FOLDER
  local pasta=$1
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Lumeva teste CA" \
    -keyout "$pasta/ca.key" -out "$pasta/ca.pem" &&
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$pasta/servidor.key" -out "$pasta/servidor.csr" &&
  openssl x509 -req -in "$pasta/servidor.csr" -CA "$pasta/ca.pem" -CAkey "$pasta/ca.key" -CAcreateserial \
    -days 1 -extfile <(echo "subjectAltName=IP:127.0.0.1") -out "$pasta/servidor.pem" &&
  chmod 600 "$pasta/servidor.key" &&
  { [ "$(id -u)" -ne 0 ] || chown postgres "$pasta/servidor.key"; }
}
# banco conectar in the program's own mode (verify-full against the CA file),
# then banco situacao through the stored connection: both show the server's
# version and a schema the program made and reads.
conectar_ao_banco() {
  local tls dados saida=$BUILD/resultados-banco.txt linhas
  tls=$(mktemp -d) # the cluster's user reads its certificate here
  chmod 755 "$tls"
  dados=$BUILD/dados-banco
  rm -rf "$dados"
  mkdir -p "$dados"
  if ! certificados_do_servidor "$tls" >"$saida" 2>&1; then
    rm -rf "$tls"
    return 1
  fi
  PRAVELIN_DADOS="Z:$dados" CA="Z:$tls/ca.pem" WINE="$WINE" CLI="$BIN/lumeva-cli.exe" \
    "$PG_VIRTUALENV" -t -o "ssl_cert_file=$tls/servidor.pem" -o "ssl_key_file=$tls/servidor.key" \
    bash -c 'uri="postgresql://$PGUSER@127.0.0.1:$PGPORT/$PGDATABASE?sslmode=verify-full&sslrootcert=$CA"
             # pg_createcluster sets ssl itself, from the system certificate it finds.
             psql -qc "ALTER SYSTEM SET ssl = on" && pg_ctlcluster "$PGVERSION" regress restart &&
             LUMEVA_WINE_TEMPO=120 "$WINE" "$CLI" banco conectar "$uri" &&
             LUMEVA_WINE_TEMPO=120 "$WINE" "$CLI" banco situacao' >"$saida" 2>&1
  local estado=$?
  rm -rf "$tls"
  [ "$estado" -eq 0 ] || return 1
  linhas=$(grep -cE '"versao_servidor":"[0-9]+[^"]*","versao_esquema":([0-9]+),"versao_esquema_programa":\1\}' "$saida")
  [ "$linhas" -eq 2 ]
}
if [ -z "$PG_VIRTUALENV" ]; then
  echo "   pulado: sem pg_virtualenv (instale postgresql e postgresql-common)"
elif conectar_ao_banco; then
  sed 's/^/   /' "$BUILD/resultados-banco.txt"
  contar 1 0 "banco conectar e banco situacao pelo lumeva-cli.exe"
else
  tail -n 20 "$BUILD/resultados-banco.txt"
  contar 0 1 "banco conectar e banco situacao pelo lumeva-cli.exe"
fi

echo "== Instalador: instalação e desinstalação silenciosas"
INSTALADOR=$(ls "$BUILD"/Lumeva-*-instalador.exe 2>/dev/null | head -n 1)
if [ -z "$INSTALADOR" ]; then
  contar 0 1 "instalador ausente"
else
  DESTINO_WIN=$(LUMEVA_WINE_TEMPO=30 "$WINE" cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
  INSTALADO=$(LUMEVA_WINE_TEMPO=30 /usr/lib/wine/wine64 winepath -u "$DESTINO_WIN\\Programs\\Lumeva" 2>/dev/null)
  if LUMEVA_WINE_TEMPO=120 "$WINE" "$INSTALADOR" /S && [ -f "$INSTALADO/lumeva.exe" ] &&
     [ -f "$INSTALADO/lumeva-cli.exe" ] && [ -f "$INSTALADO/Desinstalar.exe" ] &&
     (cd "$INSTALADO" && LUMEVA_WINE_TEMPO=60 "$WINE" ./lumeva-cli.exe --version | grep -q '^lumeva-cli ') &&
     ls "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs/Lumeva/Lumeva.lnk >/dev/null 2>&1
  then
    contar 1 0 "instalação por usuário em $DESTINO_WIN\\Programs\\Lumeva"
  else
    contar 0 1 "instalação"
  fi
  # The companies' folders beside the program are the user's: they stay.
  mkdir -p "$INSTALADO/Empresas/empresa_1"
  echo guardado >"$INSTALADO/Empresas/empresa_1/nota.xml"
  # The uninstaller copies itself to the temporary folder and returns at once.
  LUMEVA_WINE_TEMPO=120 "$WINE" "$INSTALADO/Desinstalar.exe" /S
  for _ in $(seq 1 30); do [ -f "$INSTALADO/lumeva.exe" ] || break; sleep 1; done
  if [ ! -e "$INSTALADO/lumeva.exe" ] && [ ! -e "$INSTALADO/Desinstalar.exe" ] &&
     [ -f "$INSTALADO/Empresas/empresa_1/nota.xml" ]; then
    contar 1 0 "desinstalação (Empresas ficou)"
  else
    contar 0 1 "desinstalação"
  fi
fi

echo "Windows, em $((SECONDS - inicio)) s:"
echo "$passaram passed, $falharam failed"
[ "$falharam" -eq 0 ]
