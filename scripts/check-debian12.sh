#!/usr/bin/env bash
# Checks the README's commands on a stock Debian 12: in a minimal bookworm made with debootstrap,
# drawing only on Debian's packages and the npm registry, runs scripts/setup.sh, builds kivo as
# scripts/run.sh does (without starting it) and runs the page tests.
# Usage (as root, with debootstrap installed): scripts/check-debian12.sh [folder]
#   folder: where the system goes, by default a new folder under /tmp, left in place afterwards.
#   A folder that holds one from an earlier run is used again, with all that run installed.
# KIVO_DEBIAN_MIRROR picks another Debian mirror; KIVO_CHECK_JOBS the number of build jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "debootstrap, chroot and mount need root" >&2
  exit 1
fi
mirror=${KIVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
jobs=${KIVO_CHECK_JOBS:-$(nproc)}
root=${1:-$(mktemp -d /tmp/kivo-debian12.XXXXXX)}
mkdir -p "$root"
root=$(cd "$root" && pwd)
if [ "$root" = / ]; then
  echo "the folder for the system must not be /" >&2
  exit 1
fi

# Everything mounted into the system is unmounted again however the check ends, after the
# processes the tests may have left running in it.
mounted=()
cleanup() {
  local proc i
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ]; then
      kill -9 "${proc#/proc/}" 2>/dev/null || true
    fi
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
}
trap cleanup EXIT
mount_in() {
  local target="$root$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
  # Nothing mounted below it reaches the host's own mounts.
  mount --make-private "$target"
}
step() { printf '\n==== %s\n' "$*"; }

if [ ! -e "$root/.kivo-debian12" ]; then
  step "debootstrap --variant=minbase bookworm $root"
  debootstrap --variant=minbase bookworm "$root" "$mirror"
  # The suites an installed Debian 12 draws on.
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
  touch "$root/.kivo-debian12"
else
  step "using the system made earlier in $root"
fi

mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
# Chromium keeps its shared memory here.
mount_in /dev/shm -t tmpfs -o mode=1777 shm
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# The installer writes /etc/hosts on an installed system; debootstrap leaves it out, and without
# it `localhost` has no address for the tests' servers.
[ -s "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
# A registry reached through a proxy with its own certificate authority needs the host's
# certificates; Node takes them besides its own.
ca=()
if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
  cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/kivo-host-ca.crt"
  ca=(NODE_EXTRA_CA_CERTS=/etc/kivo-host-ca.crt)
fi

# The working tree as it is, without builds or installed packages (kept from an earlier run).
step "copying $here to $root/src/kivo"
mkdir -p "$root/src/kivo"
git -C "$here" ls-files -z --cached --others --exclude-standard |
  tar -C "$here" --null --ignore-failed-read -T - -cf - |
  tar -C "$root/src/kivo" -xf -

in_system() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb "${ca[@]}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "set -euo pipefail; cd /src/kivo; $1"
}

step "scripts/setup.sh"
in_system 'bash scripts/setup.sh'
in_system 'echo "Debian: $(cat /etc/debian_version); $(dpkg-query -W nodejs npm | tr "\t\n" " ")"
  echo "system node $(node --version), npm $(npm --version); pages: node $(tools/node/node_modules/node-linux-*/bin/node --version)"'

step "building kivo as scripts/run.sh does"
in_system "cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=OFF
  nice cmake --build build/release --parallel $jobs --target kivo
  ls -l build/release/apps/desktop/kivo"

# setup.sh has installed Chromium: the page tests say so as scripts/test.sh does
# (KIVO_TEST_DESKTOP_COMPLETE=1), so that a browser missing here fails them instead of leaving
# them not run, which ctest would count as passed.
step "page tests (CTest label web, in build/test as scripts/test.sh configures it)"
in_system "cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_SANITIZE=OFF \
    -DKIVO_UPDATE_TEST_BUILD=ON
  nice cmake --build build/test --parallel $jobs --target kivo_web_build kivo_page_server
  cd build/test
  KIVO_TEST_DESKTOP_COMPLETE=1 ctest --output-on-failure -L web"

step "all passed on Debian 12 in $root"
