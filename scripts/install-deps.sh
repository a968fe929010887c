#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing.
# One dpkg-query for the whole list, and apt-get only when something is missing, so a ready
# machine starts at once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wanted=()
while read -r pkg; do
  pkg=${pkg%%#*}
  pkg=${pkg//[[:space:]]/}
  [ -n "$pkg" ] && wanted+=("$pkg")
done < "$here/packages.txt"
[ ${#wanted[@]} -eq 0 ] && exit 0
installed=$(dpkg-query -W -f='${Package}:${Status}\n' "${wanted[@]}" 2>/dev/null \
  | sed -n 's/^\([^:]*\):install ok installed$/\1/p' || true)
missing=()
for pkg in "${wanted[@]}"; do
  [[ $'\n'"$installed"$'\n' == *$'\n'"$pkg"$'\n'* ]] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
