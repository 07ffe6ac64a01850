#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git lld-16 python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libogre-1.12-dev libcegui-mk2-dev libcegui-mk2-data fonts-cegui fonts-wqy-microhei libois-dev
  liblua5.1-0-dev libluabind-dev
  libopenal-dev libogg-dev libvorbis-dev
  libboost-dev libboost-thread-dev libboost-regex-dev libboost-date-time-dev
  libboost-filesystem-dev libboost-system-dev
  libace-dev libcurl4-openssl-dev libssl-dev openssl curl ca-certificates
  zlib1g-dev libminizip-dev libsnappy-dev libjsoncpp-dev libtinyxml-dev libarchive-dev liblzma-dev 7zip
  libbullet-dev libseccomp-dev
  libx11-dev libxrandr-dev libxext-dev libgl-dev libxft-dev libxtst-dev libxdamage-dev
  xvfb xauth libgl1-mesa-dri x11-utils locales
  chromium libjpeg62-turbo-dev libfreetype-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
