#!/usr/bin/env bash
# make-debs.sh BUILD OUT: the Debian packages of the build folder BUILD, in OUT:
#   kvipc          the daemon, ipcctl, the modules and the man pages
#   libkvipc0      the client library
#   libkvipc-dev   its headers, the static library (without debug info), the CMake
#                  and pkg-config files
#   python3-kvipc  the Python module
# Each is an install component of BUILD put under /usr (cmake --install
# --component), stripped as Debian strips, with its copyright, changelog,
# md5sums and, for the library, its shlibs file and ldconfig trigger; the
# programs' dependencies come from dpkg-shlibdeps. Prints the packages' paths.
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
arch=$(dpkg --print-architecture)
maintainer="kvipc developers <kvipc-developers@example.org>"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# stage PACKAGE COMPONENT: the component's files under $stage/PACKAGE/usr.
stage() {
  DESTDIR=$stage/$1 cmake --install "$build" --prefix /usr --component "$2" >/dev/null
}

# finish PACKAGE ARCH SECTION DEPENDS SUMMARY DESCRIPTION: strips, documents and
# builds the package.
finish() {
  local pkg=$1 pkgarch=$2 section=$3 depends=$4 summary=$5 description=$6
  local root=$stage/$pkg
  find "$root" -type f -print0 | while IFS= read -r -d '' f; do
    case "$(file -b "$f")" in
      ELF*shared\ object*) strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f" ;;
      ELF*executable*) strip --remove-section=.comment --remove-section=.note "$f" ;;
      current\ ar\ archive*) strip --strip-debug --remove-section=.comment --enable-deterministic-archives "$f" ;;
    esac
  done
  local doc=$root/usr/share/doc/$pkg
  mkdir -p "$doc"
  cp "$here/copyright" "$doc/copyright"
  gzip -9n <"$here/changelog" >"$doc/changelog.gz"
  if [ -d "$root/usr/share/man" ]; then
    find "$root/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
  fi
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  find "$root/usr/bin" -type f -exec chmod 0755 {} + 2>/dev/null || true
  mkdir -p "$root/DEBIAN"
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
  {
    echo "Package: $pkg"
    echo "Version: $version"
    echo "Architecture: $pkgarch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)"
    [ -z "$depends" ] || echo "Depends: $depends"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Description: $summary"
    echo "$description" | fold -s -w 72 | sed 's/ *$//; s/^/ /'
  } >"$root/DEBIAN/control"
  chmod 0644 "$root/DEBIAN/"*
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${pkg}_${version}_${pkgarch}.deb" >/dev/null
  echo "$out/${pkg}_${version}_${pkgarch}.deb"
}

# What the ELF files under a package need, as Debian names it.
shlibdeps() {
  local root=$stage/$1 files
  files=$(find "$root" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF" && echo "$1"' _ {} \;)
  [ -n "$files" ] || return 0
  mkdir -p "$stage/src/debian"
  printf 'Source: kvipc\n\nPackage: %s\nArchitecture: any\n' "$1" >"$stage/src/debian/control"
  # The client library comes from libkvipc0.
  echo "libkvipc 0 libkvipc0 (>= $version)" >"$stage/src/debian/shlibs.local"
  (cd "$stage/src" && dpkg-shlibdeps -O -S"$stage/libkvipc0" $files 2>/dev/null) |
    sed -n 's/^shlibs:Depends=//p'
}

stage libkvipc0 lib
stage kvipc tools
stage libkvipc-dev dev
stage python3-kvipc python
# pkg-config looks in the architecture's own folder first (and a cross build only
# there); a package's prefix is /usr for good.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for pc in "$stage"/libkvipc-dev/usr/lib/pkgconfig/*.pc; do
  mkdir -p "$stage/libkvipc-dev/usr/lib/$multiarch/pkgconfig"
  sed 's|^prefix=.*|prefix=/usr|' "$pc" >"$stage/libkvipc-dev/usr/lib/$multiarch/pkgconfig/${pc##*/}"
  rm "$pc"
done
rmdir "$stage/libkvipc-dev/usr/lib/pkgconfig"
mkdir -p "$stage/libkvipc0/DEBIAN"
echo "libkvipc 0 libkvipc0 (>= $version)" >"$stage/libkvipc0/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$stage/libkvipc0/DEBIAN/triggers"

finish libkvipc0 "$arch" libs "$(shlibdeps libkvipc0)" \
  "client library of the kvipc IPC daemon" \
  "The C API of kvipc: sessions with the local IPC daemon and its named locks (waits with timeouts, grants with fencing tokens, abandoned locks, the lock table), and of an etcd lock cluster where it was built in. The daemon comes with the kvipc package."
finish kvipc "$arch" utils "$(shlibdeps kvipc)" \
  "local IPC daemon with a named-lock service, and its tools" \
  "ipc-daemon routes messages between local processes, hosts plug-in modules and serves named locks that outlive a daemon restart. ipcctl takes a lock around a command, as flock does, lists locks and their waiters, as lslocks does, and records, reports and draws what the locks did."
finish libkvipc-dev "$arch" libdevel "libkvipc0 (= $version)" \
  "client library of the kvipc IPC daemon (development files)" \
  "The headers of the kvipc C API, the static library, and the files that find them: find_package(kvipc) for CMake and kvipc.pc for pkg-config."
finish python3-kvipc all python "python3:any, libkvipc0 (>= $version)" \
  "named locks of the kvipc IPC daemon, from Python" \
  "The kvipc module: with kvipc.Lock(name, timeout=...) takes a named lock of the local IPC daemon (or of an etcd lock cluster) and gives it back, telling whether its last holder ended holding it; kvipc.locks() lists holders and waiters."
