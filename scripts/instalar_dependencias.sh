#!/usr/bin/env bash
# Installs the Debian packages Lumeva needs to build, run and test. Idempotent:
# only what is missing is installed. Works as root or through sudo.
set -euo pipefail

PACOTES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libxml2-dev libxmlsec1-dev libxmlsec1-openssl libssl-dev openssl
  libcurl4-openssl-dev libhpdf-dev libqrencode-dev libpng-dev zlib1g-dev
  nlohmann-json3-dev libicu-dev libxlsxwriter-dev libzip-dev
  libcpp-httplib-dev libgtest-dev libbenchmark-dev
  xmlsec1 python3-openpyxl poppler-utils zbar-tools libxml2-utils
  xvfb xauth fonts-urw-base35 clang libclang-rt-14-dev ccache
  dpkg-dev fakeroot file lintian g++-mingw-w64-x86-64
)

faltando=()
for pacote in "${PACOTES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pacote" 2>/dev/null | grep -q "install ok installed"; then
    faltando+=("$pacote")
  fi
done

if [ ${#faltando[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Instalando: ${faltando[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${faltando[@]}"
