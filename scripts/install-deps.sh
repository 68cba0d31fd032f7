#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; does nothing
# when every one of them is already present.
set -euo pipefail

PACKAGES=(
  cmake g++ ninja-build ccache pkg-config
  qt6-base-dev qt6-image-formats-plugins fonts-dejavu-core
  libusb-1.0-0-dev libcurl4-openssl-dev libsnmp-dev snmpd libssl-dev
  python3 python3-aiosmtpd
  bind9-dnsutils iputils-ping
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb openbox xdotool libxcb1-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
