#!/usr/bin/env bash
# Installs the Debian packages Lumeva needs to build, run and test. Idempotent:
# only what is missing is installed. Works as root or through sudo.
set -euo pipefail

PACOTES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-translations-l10n libxml2-dev libxmlsec1-dev libxmlsec1-openssl libssl-dev openssl
  libcurl4-openssl-dev libhpdf-dev libqrencode-dev libpng-dev zlib1g-dev
  nlohmann-json3-dev libicu-dev libxlsxwriter-dev libzip-dev libpq-dev
  postgresql postgresql-common # the office store's tests run a throw-away cluster (pg_virtualenv)
  libcpp-httplib-dev libgtest-dev libbenchmark-dev
  xmlsec1 python3-openpyxl poppler-utils zbar-tools libxml2-utils
  xvfb xauth fonts-urw-base35 clang libclang-rt-14-dev ccache locales
  dpkg-dev fakeroot file lintian g++-mingw-w64-x86-64
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 nsis # the Windows build and its tests
)

faltando=()
for pacote in "${PACOTES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pacote" 2>/dev/null | grep -q "install ok installed"; then
    faltando+=("$pacote")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

if [ ${#faltando[@]} -gt 0 ]; then
  echo "Instalando: ${faltando[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${faltando[@]}"
fi

# Some tests run under the Brazilian locale, as the window does for its users.
if ! locale -a 2>/dev/null | grep -qiE '^pt_BR\.utf-?8$'; then
  echo "Gerando o locale pt_BR.UTF-8"
  if ! grep -qE '^pt_BR\.UTF-8 UTF-8' /etc/locale.gen; then
    if grep -qE '^# *pt_BR\.UTF-8 UTF-8' /etc/locale.gen; then
      $SUDO sed -i -E 's/^# *(pt_BR\.UTF-8 UTF-8)/\1/' /etc/locale.gen
    else
      echo 'pt_BR.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
  fi
  $SUDO locale-gen >/dev/null
fi
