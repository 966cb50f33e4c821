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
  # ending what a private test session left, by its session (pkill, pgrep)
  procps
  # applications the journeys select text in: a Qt editor (no accessible text until the
  # desktop's accessibility switch is on) besides the browser below
  python3-pyqt5
  # a word processor whose paragraphs are accessible text inside a focused container
  libreoffice-writer libreoffice-gtk3
  # a real Qt text editor: it marks other objects focused besides its text (fillers, buttons)
  kwrite
  # a clipboard manager that takes the clipboard over when its owner quits (Xfce's settings daemon)
  xfce4-settings
  # page tests
  chromium chromium-driver nodejs
  # a second browser: it hands PRIMARY no selection that a page's script made
  firefox-esr
  # a GTK 4 editor: it shows no text on the accessibility bus, whatever the switch
  gnome-text-editor
  # pages render Chinese and Japanese, and emoji in colour
  fonts-noto-cjk fonts-noto-color-emoji
)

# npm: Debian packages it apart from nodejs, while a Node from elsewhere may bring its own,
# which Debian's package would clash with. It only installs the page workspaces below.
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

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

here=$(cd "$(dirname "$0")/.." && pwd)

# Installs a workspace from its lockfile when node_modules is missing or older than the lockfile
# or than the given install it builds on.
install_workspace() {
  local dir=$1 after=$2; shift 2
  local stamp="$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ] || \
     { [ -n "$after" ] && [ "$after" -nt "$stamp" ]; }; then
    (cd "$dir" && "$@" ci --no-audit --no-fund)
  fi
}

# The Node that builds and tests the pages, pinned by its own lockfile and taken from the npm
# registry: the page tools need a newer Node than the system may have (Debian 12's is 18), and
# one Node everywhere gives the same build and the same test results on every machine.
install_workspace "$here/tools/node" "" npm
# (Its one package for this machine; npm does not always link it into node_modules/.bin.)
pinned=("$here"/tools/node/node_modules/node-linux-*/bin/node)
if [ ${#pinned[@]} -ne 1 ] || [ ! -x "${pinned[0]}" ]; then
  echo "tools/node has no Node for this machine ($(uname -m))" >&2
  exit 1
fi
node_bin=$(dirname "${pinned[0]}")

# The page workspace, pinned by its lockfile, installed again whenever the pinned Node is. npm
# runs on the pinned Node: it leaves out optional packages whose engines the running Node does
# not meet (the native parts of the stylesheet tools need Node 20), and the install scripts of
# the packages run on the Node first in PATH.
npm_cli=$(readlink -f "$(command -v npm)")
PATH="$node_bin:$PATH" install_workspace "$here/apps/desktop/web" \
  "$here/tools/node/node_modules/.package-lock.json" "$node_bin/node" "$npm_cli"
