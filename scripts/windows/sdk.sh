# Shared by the Windows scripts (sourced, not run): the cache key of the
# Windows SDK and where a complete one is found.
#
# The key covers what makes two SDKs interchangeable: the Debian versions the
# Linux build uses (the same sources are cross-built), the mingw-w64 compiler,
# the host Qt tools (they must equal the cross-built Qt) and the recipe itself.

LUMEVA_RAIZ=${LUMEVA_RAIZ:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}

# Host package whose source package is cross-built, one per library.
LUMEVA_SDK_PACOTES=(
  zlib1g-dev libssl-dev libpng-dev libxml2-dev libxmlsec1-dev libcurl4-openssl-dev
  libicu-dev libqrencode-dev libzip-dev libxlsxwriter-dev libhpdf-dev libgtest-dev
  nlohmann-json3-dev libcpp-httplib-dev qt6-base-dev-tools libpq-dev
)

sdk_versoes() {
  local pacote
  for pacote in "${LUMEVA_SDK_PACOTES[@]}"; do
    dpkg-query -W -f='${source:Package} ${source:Version}\n' "$pacote" 2>/dev/null ||
      echo "$pacote ausente"
  done
  dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix 2>/dev/null ||
    echo "g++-mingw-w64-x86-64-posix ausente"
}

sdk_chave() {
  {
    sdk_versoes
    sha256sum "$LUMEVA_RAIZ/scripts/windows/dependencias.sh"
    find "$LUMEVA_RAIZ/packaging/windows/sdk" -type f -print0 | sort -z | xargs -0 sha256sum
  } | sed "s|$LUMEVA_RAIZ/||" | sha256sum | cut -c1-16
}

# A complete SDK holds this file, written last.
sdk_completo() { [ -n "$1" ] && [ -f "$1/lumeva-sdk.txt" ]; }

# Prints the folder of a complete SDK, or nothing. Order: $LUMEVA_WINDOWS_SDK,
# the shared read-only copy beside the worktrees, the user's cache.
sdk_encontrar() {
  local chave candidato
  chave=$(sdk_chave)
  for candidato in "${LUMEVA_WINDOWS_SDK:-}" \
                   "$LUMEVA_RAIZ/../shared/windows-sdk/$chave" \
                   "$HOME/.cache/lumeva/windows-sdk/$chave"; do
    if sdk_completo "$candidato"; then
      (cd "$candidato" && pwd)
      return 0
    fi
  done
  return 1
}
