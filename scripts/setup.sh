#!/usr/bin/env bash
# Installs everything kivo needs to build, run and test on Debian 12.
# Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

packages=(
  # build and tests
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets (libFuzzer comes with clang's runtime libraries)
  clang libclang-rt-dev
  # translation core
  libcurl4-openssl-dev nlohmann-json3-dev libicu-dev
  # stored records and history
  libsqlite3-dev
  # embedded pages, signatures
  libbrotli-dev libssl-dev libsodium-dev minisign
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  # desktop services
  libx11-dev libxtst-dev libxi-dev libxfixes-dev libxres-dev libatspi2.0-dev libsecret-1-dev
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-chi-sim tesseract-ocr-jpn libpng-dev
  espeak-ng maim
  # pictures of text and a sound sink for the capture, recognition and speech tests
  libpango1.0-dev libcairo2-dev fonts-wqy-microhei pulseaudio
  # test services: loopback HTTP fake, X server, window manager, WebDriver, keyring, D-Bus
  libcpp-httplib-dev xvfb xauth openbox x11-utils webkit2gtk-driver xdotool xclip
  # a compositing manager that comes and goes under the floating windows
  xcompmgr
  # update and autostart tests: throwaway TLS certificates, desktop entry checks
  openssl desktop-file-utils
  gnome-keyring dbus dbus-x11 at-spi2-core libglib2.0-bin
  # applications the journeys select text in: a Qt editor (no accessible text until the
  # desktop's accessibility switch is on) besides the browser below
  python3-pyqt5
  # page tests
  chromium chromium-driver nodejs
  # pages render Chinese and Japanese, and emoji in colour
  fonts-noto-cjk fonts-noto-color-emoji
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page workspace, pinned by its lockfile.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$here/apps/desktop/web/package-lock.json" ]; then
  if [ ! -d "$here/apps/desktop/web/node_modules" ] || \
     [ "$here/apps/desktop/web/package-lock.json" -nt "$here/apps/desktop/web/node_modules/.package-lock.json" ]; then
    (cd "$here/apps/desktop/web" && npm ci --no-audit --no-fund)
  fi
fi
