#!/usr/bin/env bash
# Installs the Debian packages Pelmora needs to build and test, if any are missing.
set -euo pipefail
PACKAGES=(g++ cmake ninja-build qtbase5-dev qtbase5-dev-tools libqt5network5
          libqt5printsupport5 libqt5test5 libqcustomplot-dev libspdlog-dev
          libfmt-dev fonts-dejavu-core)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
