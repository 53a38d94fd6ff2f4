#!/usr/bin/env bash
# Installs every Debian package that the build, the gateway and the tests need. Idempotent.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config git ca-certificates
    clang libclang-rt-14-dev clang-format
    qt6-base-dev qt6-base-dev-tools libqt6network6 libqt6widgets6 qt6-qpa-plugins
    libgmime-3.0-dev libglib2.0-dev libmbedtls-dev libicu-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-apps imagemagick fonts-dejavu-core
    openssl file curl coreutils iproute2 procps
    postfix dovecot-core dovecot-pop3d sasl2-bin
)

missing=()
for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
# Postfix must not ask questions nor start a system-wide mail service of its own.
echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
echo "postfix postfix/mailname string localhost" | debconf-set-selections
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The tests start their own mail servers on loopback; none of the system's own may hold the ports.
for service in postfix dovecot; do
    if command -v service >/dev/null 2>&1; then service "$service" stop >/dev/null 2>&1 || true; fi
done
