#!/usr/bin/env bash
# Builds the Windows SDK: every library Lumeva links, cross-built with
# mingw-w64 from Debian's source packages of the versions the Linux build uses,
# into one prefix outside the repository. Nothing comes from anywhere but
# Debian's archive.
#
#   scripts/windows/dependencias.sh        build it unless a complete one exists
#   LUMEVA_JOBS=N                           parallel jobs (default: all cores)
#
# The prefix lands in $LUMEVA_WINDOWS_SDK when set, otherwise in
# ~/.cache/lumeva/windows-sdk/<key> (scripts/windows/sdk.sh makes the key).
# It is built under a temporary name and renamed when complete, so an
# interrupted build never leaves a half SDK behind. About 10 minutes on 15
# cores, 40 on 2.
set -euo pipefail
shopt -s inherit_errexit
RAIZ=$(cd "$(dirname "$0")/../.." && pwd)
LUMEVA_RAIZ=$RAIZ
# shellcheck source=sdk.sh
source "$RAIZ/scripts/windows/sdk.sh"

HOST=x86_64-w64-mingw32
CC_W=$HOST-gcc-posix   # the -win32 thread model lacks std::mutex and std::thread
CXX_W=$HOST-g++-posix
JOBS=${LUMEVA_JOBS:-$(nproc)}
RECEITAS=$RAIZ/packaging/windows/sdk

if existente=$(sdk_encontrar); then
  echo "SDK do Windows já está pronto: $existente"
  exit 0
fi
CHAVE=$(sdk_chave)
DESTINO=${LUMEVA_WINDOWS_SDK:-$HOME/.cache/lumeva/windows-sdk/$CHAVE}
FONTES=$HOME/.cache/lumeva/windows-src # downloaded source packages, kept between builds

PACOTES_HOST=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  qt6-base-dev-tools cmake ninja-build pkg-config autoconf automake libtool make patch dpkg-dev)

instalar_ferramentas() {
  local faltando=() pacote sudo=""
  for pacote in "${PACOTES_HOST[@]}" "${LUMEVA_SDK_PACOTES[@]}"; do
    dpkg-query -W -f='${Status}' "$pacote" 2>/dev/null | grep -q "install ok installed" || faltando+=("$pacote")
  done
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  if [ ${#faltando[@]} -gt 0 ]; then
    echo "Instalando: ${faltando[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${faltando[@]}"
  fi
  # A fresh machine lists no source packages: add the deb-src twin of its
  # Debian archive entries (same archive, same suites) in a file of its own.
  if ! apt-get source --print-uris -qq zlib >/dev/null 2>&1; then
    local lista=/etc/apt/sources.list.d/lumeva-deb-src.sources
    echo "Acrescentando as fontes do arquivo Debian (deb-src) em $lista"
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
      cat /etc/apt/sources.list.d/*.sources | grep -v '^#' |
        awk -v RS= '/URIs:[^\n]*debian/ && /Types: deb/ { sub(/Types: deb/, "Types: deb-src"); print; print "" }' |
        $sudo tee "$lista" >/dev/null
    else
      grep -E '^deb .*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        $sudo tee "${lista%.sources}.list" >/dev/null
    fi
    $sudo apt-get update -qq
  fi
}

# Downloads (once) and unpacks the source package of a host -dev package, the
# same version first; when the archive no longer holds that one (security
# updates come and go), the one of the bookworm suite. Prints the unpacked
# folder; the version used goes into the SDK's manifest.
fonte() {
  local pacote=$1 nome versao pasta dsc original
  read -r nome versao < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$pacote")
  mkdir -p "$FONTES"
  dsc=$(ls "$FONTES/${nome}_${versao#*:}.dsc" 2>/dev/null || true)
  if [ -z "$dsc" ]; then
    # apt-get keeps the files it could fetch even when one of them is missing.
    if ! (cd "$FONTES" && apt-get source -qq --download-only "$nome=$versao") >/dev/null 2>&1; then
      echo "  $nome $versao: o arquivo não tem todos os arquivos desta versão" >&2
      dsc=$(ls "$FONTES/${nome}_${versao#*:}.dsc" 2>/dev/null || true)
      [ -n "$dsc" ] || (cd "$FONTES" && apt-get source -qq --download-only "$nome/bookworm") >/dev/null 2>&1 || true
    fi
    dsc=$(ls -t "$FONTES/${nome}"_*.dsc 2>/dev/null | head -n 1)
    [ -n "$dsc" ] || { echo "  $nome: pacote-fonte não encontrado no arquivo do Debian" >&2; return 1; }
  fi
  versao=$(basename "$dsc" .dsc | cut -d_ -f2)
  pasta=$OBRA/src/$nome
  rm -rf "$pasta"
  # Debian's patches applied; a package whose Debian part is missing from the
  # archive is unpacked from its upstream tarball alone.
  if dpkg-source --no-check -x "$dsc" "$pasta" >/dev/null 2>&1; then
    echo "$nome $versao" >>"$OBRA/versoes.txt"
  else
    original=$(ls "$FONTES/${nome}_${versao%-*}.orig.tar."{gz,xz,bz2} 2>/dev/null | head -n 1 || true)
    [ -n "$original" ] || { echo "  $nome: sem o tarball original" >&2; return 1; }
    echo "  $nome: só o tarball original (sem os patches do Debian)" >&2
    mkdir -p "$pasta"
    tar -xf "$original" -C "$pasta" --strip-components=1
    echo "$nome ${versao%-*} (tarball original, sem os patches do Debian)" >>"$OBRA/versoes.txt"
  fi
  echo "$pasta"
}

escrever_toolchain() {
  cat >"$OBRA/toolchain.cmake" <<EOT
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $CC_W)
set(CMAKE_CXX_COMPILER $CXX_W)
set(CMAKE_RC_COMPILER $HOST-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$HOST $PREFIXO)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} $PREFIXO/lib/pkgconfig:$PREFIXO/share/pkgconfig)
EOT
}

cmake_cruzado() { # SOURCE [-D...]
  local fonte=$1 obra
  shift
  obra=$OBRA/build/$(basename "$fonte")
  cmake -S "$fonte" -B "$obra" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$OBRA/toolchain.cmake" \
        -DCMAKE_INSTALL_PREFIX="$PREFIXO" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$obra" -j "$JOBS_LIB"
  cmake --install "$obra"
}

autotools_cruzado() { # SOURCE [configure args]
  local fonte=$1
  shift
  [ -x "$fonte/configure" ] || (cd "$fonte" && autoreconf -fi)
  mkdir -p "$OBRA/build/$(basename "$fonte")"
  (cd "$OBRA/build/$(basename "$fonte")" &&
   PKG_CONFIG_LIBDIR=$PREFIXO/lib/pkgconfig:$PREFIXO/share/pkgconfig CPPFLAGS="-I$PREFIXO/include" LDFLAGS="-L$PREFIXO/lib" \
     "$fonte/configure" --host=$HOST --prefix="$PREFIXO" CC=$CC_W CXX=$CXX_W "$@" &&
   make -j "$JOBS_LIB" && make install)
}

# --- one function per library, in build order -------------------------------

lib_zlib() {
  local f
  f=$(fonte zlib1g-dev)
  # The dfsg tarball lacks the resource script the Windows DLL is built with.
  install -D -m 644 "$RECEITAS/zlib1.rc" "$f/win32/zlib1.rc"
  cmake_cruzado "$f" -DINSTALL_PKGCONFIG_DIR="$PREFIXO/lib/pkgconfig"
  # zlib.pc says -lz; the import library is named libzlib.dll.a.
  cp "$PREFIXO/lib/libzlib.dll.a" "$PREFIXO/lib/libz.dll.a"
}

lib_openssl() {
  local f
  f=$(fonte libssl-dev)
  (cd "$f" && ./Configure mingw64 --cross-compile-prefix=$HOST- --prefix="$PREFIXO" --libdir=lib \
     shared no-tests && make -j "$JOBS_LIB" && make install_sw)
}

lib_pq() {
  local f obra parte
  f=$(fonte libpq-dev)
  obra=$OBRA/build/$(basename "$f")
  mkdir -p "$obra"
  # Only the client library and what it links: the server, its programs and
  # their optional libraries stay out.
  (cd "$obra" &&
   "$f/configure" --host=$HOST --prefix="$PREFIXO" CC=$CC_W CPPFLAGS="-I$PREFIXO/include" LDFLAGS="-L$PREFIXO/lib" \
     --with-ssl=openssl --without-readline --without-icu --without-zlib --without-llvm --without-gssapi \
     --without-ldap --without-libxml --without-libxslt --without-lz4 --without-zstd \
     --without-perl --without-python --without-tcl)
  for parte in src/include src/common src/port src/interfaces/libpq; do
    make -C "$obra/$parte" -j "$JOBS_LIB"
  done
  make -C "$obra/src/interfaces/libpq" install
  # libpq-fe.h includes these two; the server's headers are not wanted.
  install -m 644 "$f/src/include/postgres_ext.h" "$obra/src/include/pg_config_ext.h" "$PREFIXO/include/"
  # The DLL goes to bin/ (and a copy to lib/); its import library is libpq.a.
  rm -rf "$PREFIXO/lib/libpq.dll" "$PREFIXO/include/postgresql" "$PREFIXO/share/postgresql"
}

lib_png() {
  local f
  f=$(fonte libpng-dev)
  cmake_cruzado "$f" -DPNG_TESTS=OFF -DPNG_STATIC=OFF -DPNG_EXECUTABLES=OFF
}

lib_xml2() {
  local f
  f=$(fonte libxml2-dev)
  cmake_cruzado "$f" -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_LZMA=OFF \
    -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_PROGRAMS=OFF
}

lib_xmlsec() {
  # Without -L to the prefix libtool quietly builds a static library only.
  local f
  f=$(fonte libxmlsec1-dev)
  autotools_cruzado "$f" --with-openssl="$PREFIXO" --with-libxml="$PREFIXO" \
    --without-libxslt --without-gnutls --without-gcrypt --without-nss --disable-crypto-dl \
    --disable-apps-crypto-dl --enable-static=no --disable-docs --disable-apps
}

lib_curl() {
  local f
  f=$(fonte libcurl4-openssl-dev)
  cmake_cruzado "$f" -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF \
    -DCURL_ZLIB=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_USE_GSSAPI=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
}

lib_icu() {
  local f
  f=$(fonte libicu-dev)
  # ICU's data is compiled by its own tools: a host build first.
  mkdir -p "$OBRA/build/icu-host"
  (cd "$OBRA/build/icu-host" && "$f/source/configure" --disable-tests --disable-samples --disable-extras &&
   make -j "$JOBS_LIB")
  autotools_cruzado "$f/source" --with-cross-build="$OBRA/build/icu-host" \
    --disable-tests --disable-samples --disable-extras
}

lib_qrencode() {
  local f
  f=$(fonte libqrencode-dev)
  cmake_cruzado "$f" -DWITH_TOOLS=OFF -DBUILD_SHARED_LIBS=ON -DWITH_TESTS=OFF
  cp "$PREFIXO"/lib/*qrencode*.dll "$PREFIXO/bin/" 2>/dev/null || true
}

lib_zip() {
  local f
  f=$(fonte libzip-dev)
  cmake_cruzado "$f" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

lib_xlsxwriter() {
  local f
  f=$(fonte libxlsxwriter-dev)
  cmake_cruzado "$f" -DBUILD_SHARED_LIBS=ON -DUSE_SYSTEM_MINIZIP=OFF
  [ -f "$PREFIXO/lib/pkgconfig/xlsxwriter.pc" ] ||
    escrever_pc xlsxwriter "$(dpkg-query -W -f='${Version}' libxlsxwriter-dev)" "-lxlsxwriter" "" "zlib"
}

lib_haru() {
  local f
  f=$(fonte libhpdf-dev)
  cmake_cruzado "$f" -DLIBHPDF_SHARED=ON -DLIBHPDF_STATIC=OFF -DLIBHPDF_EXAMPLES=OFF
  # It installs its README and friends, and Visual Basic bindings, into the prefix root.
  find "$PREFIXO" -maxdepth 1 -type f -delete
  rm -rf "$PREFIXO/if"
}

lib_gtest() {
  local f
  f=$(fonte libgtest-dev)
  cmake_cruzado "$f" -DBUILD_SHARED_LIBS=OFF
}

lib_json() {
  local f
  f=$(fonte nlohmann-json3-dev)
  cmake_cruzado "$f" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

lib_httplib() {
  local f
  f=$(fonte libcpp-httplib-dev)
  install -D -m 644 "$f/httplib.h" "$PREFIXO/include/httplib.h"
  escrever_pc cpp-httplib "$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)" "-lws2_32 -lcrypt32" \
    "-DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT" "openssl zlib"
}

lib_qtbase() {
  local f desligar=() recurso
  f=$(fonte qt6-base-dev-tools)
  for recurso in pkg_config network sql dbus concurrent xml printsupport opengl dynamicgl vulkan zstd icu \
                 tabletevent androiddeployqt system_zlib system_png system_jpeg system_pcre2 \
                 system_harfbuzz system_freetype system_doubleconversion system_libb2 system_textmarkdownreader; do
    desligar+=("-DFEATURE_$recurso=OFF")
  done
  # Debian's +dfsg tarball drops wintab (tablet events); moc, rcc and uic come
  # from the host's Qt of the same version.
  cmake_cruzado "$f" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -print-multiarch)/cmake" \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    "${desligar[@]}"
}

escrever_pc() { # NAME VERSION LIBS CFLAGS REQUIRES
  mkdir -p "$PREFIXO/lib/pkgconfig"
  cat >"$PREFIXO/lib/pkgconfig/$1.pc" <<EOT
prefix=$PREFIXO
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: $1
Description: $1 (Lumeva's Windows SDK)
Version: $2
Requires: $5
Libs: -L\${libdir} $3
Cflags: -I\${includedir} $4
EOT
}

# The SDK is renamed after the build and may be copied elsewhere: its .pc
# files (all the project reads besides CMake's relative configs) name their
# folder relative to themselves; the other text files that name it (the
# *-config scripts) get its final place; libtool archives go.
tornar_relocavel() {
  local pc
  for pc in "$PREFIXO"/{lib,share}/pkgconfig/*.pc; do
    [ -f "$pc" ] || continue
    sed -i "s|$PREFIXO|\${pcfiledir}/../..|g" "$pc"
  done
  find "$PREFIXO" -name '*.la' -delete
  grep -rIl --null "$PREFIXO" "$PREFIXO" | xargs -0 -r sed -i "s|$PREFIXO|$DESTINO|g"
}

executar() { # NAME FUNCTION: runs one library, its output in a log
  local inicio=$SECONDS
  [ ! -f "$OBRA/feito-$1" ] || return 0
  echo "  $1..."
  # In the background so that errexit holds inside the function (it does not
  # in the condition of an if).
  "$2" >"$OBRA/log/$1.txt" 2>&1 &
  if ! wait $!; then
    cp "$OBRA/log/$1.txt" "$(dirname "$DESTINO")/falha-$1.txt"
    tail -n 30 "$OBRA/log/$1.txt" >&2
    echo "Falhou ao compilar $1 para o Windows; registro completo em $(dirname "$DESTINO")/falha-$1.txt" >&2
    return 1
  fi
  touch "$OBRA/feito-$1"
  echo "  $1 pronto em $((SECONDS - inicio)) s"
}

# Stops a background build and everything it started.
parar() {
  local filho
  for filho in $(ps -o pid= --ppid "$1" 2>/dev/null); do parar "$filho"; done
  kill "$1" 2>/dev/null || true
}

instalar_ferramentas
mkdir -p "$(dirname "$DESTINO")"
exec 9>"$DESTINO.lock"
flock -n 9 || { echo "Outro processo já está compilando este SDK ($DESTINO)." >&2; exit 1; }
PREFIXO=$DESTINO.incompleto
qt=""
if [ "${LUMEVA_SDK_RETOMAR:-0}" = 1 ]; then
  # For working on the recipe: scratch folder and prefix are kept, libraries
  # already built are skipped.
  OBRA=$DESTINO.obra
  trap '[ -z "$qt" ] || wait "$qt"' EXIT
else
  OBRA=$(mktemp -d "${TMPDIR:-/tmp}/lumeva-sdk.XXXXXX")
  rm -rf "$PREFIXO"
  trap '[ -z "$qt" ] || parar "$qt"; rm -rf "$OBRA" "$PREFIXO"' EXIT
fi
mkdir -p "$OBRA/log" "$OBRA/src" "$OBRA/build" "$PREFIXO"
escrever_toolchain
echo "Compilando o SDK do Windows em $DESTINO ($JOBS tarefas)"
inicio=$SECONDS

# Qt needs none of the others: it builds alongside them with most of the jobs.
JOBS_LIB=$(( JOBS > 2 ? JOBS * 2 / 3 : 1 )) executar qtbase lib_qtbase &
qt=$!
JOBS_LIB=$(( JOBS > 2 ? JOBS - JOBS * 2 / 3 : 1 ))
for biblioteca in zlib openssl pq png xml2 xmlsec curl icu qrencode zip xlsxwriter haru gtest json httplib; do
  executar "$biblioteca" "lib_$biblioteca"
done
wait "$qt"
qt=""

tornar_relocavel
{
  echo "SDK do Windows do Lumeva, chave $CHAVE, compilado em $((SECONDS - inicio)) s com $JOBS tarefas"
  sort -u "$OBRA/versoes.txt"
} >"$PREFIXO/lumeva-sdk.txt"
rm -rf "$DESTINO"
mv "$PREFIXO" "$DESTINO"
[ "${LUMEVA_SDK_RETOMAR:-0}" != 1 ] || rm -rf "$OBRA"
echo "SDK do Windows pronto em $((SECONDS - inicio)) s: $DESTINO"
