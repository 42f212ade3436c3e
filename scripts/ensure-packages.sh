#!/usr/bin/env bash
# Installs the named Debian packages that are not installed yet.
# Usage: scripts/ensure-packages.sh PACKAGE...
# With WITH_RECOMMENDS=1 the packages' recommended packages come too.
set -euo pipefail
missing=()
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q >/dev/null
recommends="--no-install-recommends"
[ "${WITH_RECOMMENDS:-0}" = 1 ] && recommends="--install-recommends"
$SUDO apt-get install -y -q "$recommends" "${missing[@]}" >/dev/null
