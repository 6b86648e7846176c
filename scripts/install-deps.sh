#!/bin/sh
# Installs everything a fresh Debian 12 machine needs to build and test the
# project: MinGW-w64 cross compilers, Wine, clang with libFuzzer for the
# native tree, the test mail servers, locales, and ImageMagick and a Japanese
# font for the screenshots of the GUI tests, and OpenSSL's headers for the
# benchmark's TLS sink.
set -e
need=""
for p in g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 xvfb cmake g++ make \
         googletest python3-aiosmtpd python3-pytest postfix dovecot-core locales curl ccache openssl \
         imagemagick fonts-vlgothic clang libclang-rt-14-dev libssl-dev; do
    dpkg -s "$p" >/dev/null 2>&1 || need="$need $p"
done
if [ -n "$need" ]; then
    SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
    echo 'postfix postfix/main_mailer_type select No configuration' | $SUDO debconf-set-selections
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $need >/dev/null
fi
# Locales used to give Wine a Japanese, German or US English system language.
missing=""
for l in ja_JP.UTF-8 de_DE.UTF-8 en_US.UTF-8; do
    locale -a 2>/dev/null | grep -qi "^$(echo $l | sed 's/UTF-8/utf8/')$" || missing="$missing $l"
done
if [ -n "$missing" ]; then
    SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
    for l in $missing; do
        grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    done
    $SUDO locale-gen >/dev/null
fi
