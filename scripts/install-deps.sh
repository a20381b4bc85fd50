#!/bin/sh
# Installs the Debian packages the build, the game and the tests need.
# Idempotent: quiet when everything is present; apt-get update only when something is missing.
set -e
PKGS="
g++ clang-14 clang-format libclang-rt-14-dev cmake ninja-build pkg-config make
libsdl2-dev libepoxy-dev libegl-dev libgl1-mesa-dri libegl-mesa0
libfreetype-dev libfontconfig-dev fonts-ipafont-gothic
libimgui-dev
libpng-dev libjpeg62-turbo-dev zlib1g-dev
libogg-dev libvorbis-dev
googletest libgtest-dev libgmock-dev libbenchmark-dev
libglm-dev libmpg123-dev liblua5.4-dev lame twolame
"
missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
echo "Installing:$missing"

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
