#!/usr/bin/env bash
# What a user of the installed layer gets, checked from outside the tree:
#  1. cmake --install into a temporary prefix, which is then moved elsewhere;
#  2. the three examples built and run out of tree against it: C with pkg-config,
#     C++ with find_package, Python from a venv the package was pip-installed into;
#  3. the Debian packages (packaging/make-debs.sh) checked by lintian, installed
#     with dpkg -i (as root, one run of this script at a time on a machine), the
#     examples built and run against /usr, then purged, leaving nothing behind;
#  4. the mingw build installed, the C example cross-built against it and run
#     under wine.
# Each example says which process it is and runs `ipcctl locks` of the install,
# which must list that process as the lock's holder. The daemon is not named
# (but to the statically linked program): a run starts the one installed with
# the library it uses.
#
# Reuses the build trees `build` and `build-win32` (configures them if needed).
# Prints one PASS or FAIL line per check and a count; exits non-zero on a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
jobs=${JOBS:-8}
generator=$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
work=$(mktemp -d)
passed=0
failed=0
stops=()
# `make uninstall` goes by the last install's manifest: keep the user's.
[ -f build/install_manifest.txt ] && cp build/install_manifest.txt "$work/manifest"
cleanup() {
  for stop in "${stops[@]}"; do eval "$stop" >/dev/null 2>&1; done
  if [ -f "$work/manifest" ]; then cp "$work/manifest" build/install_manifest.txt; else rm -f build/install_manifest.txt; fi
  rm -rf "$work"
}
trap cleanup EXIT
unset KVIPC_DAEMON KVIPC_LIBRARY

check() {  # check NAME COMMAND...: one PASS or FAIL line, the output kept on failure
  local name=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    echo "check-install: PASS $name"
    [ -z "${VERBOSE:-}" ] || sed 's/^/    /' "$work/out"
    passed=$((passed + 1))
  else
    echo "check-install: FAIL $name"
    sed 's/^/    /' "$work/out"
    failed=$((failed + 1))
  fi
}

# run_example NAME PREFIX COMMAND...: runs the example with the prefix's programs
# first on PATH and a socket of its own, and checks that `ipcctl locks` listed the
# example's process as NAME's holder.
run_example() {
  local name=$1 prefix=$2
  shift 2
  local out=$work/$name.out
  PATH=$prefix/bin:$PATH KVIPC_SOCKET=$socket "$@" "$name" >"$out" 2>&1 || {
    cat "$out"
    return 1
  }
  # "holding NAME as process PID", then ipcctl's row: NAME, held, and that PID
  # in one of the columns.
  local pid
  pid=$(sed -n "s/^holding $name as process \([0-9]*\).*/\1/p" "$out")
  [ -n "$pid" ] && [ "$pid" != 0 ] && grep -Eq "^$name +held( .*)? $pid( |\$)" "$out" || {
    cat "$out"
    echo "ipcctl locks did not list $name as held by the example's process (${pid:-none said})"
    return 1
  }
  cat "$out"
}

build_native() {
  cmake -S . -B build $([ -f build/CMakeCache.txt ] || echo $generator) &&
    cmake --build build -j "$jobs"
}

# The C and C++ examples against PREFIX, whose libraries are in LIBDIR.
examples_against() {
  local label=$1 prefix=$2 libdir=$3
  socket=$work/$label-run/ipc.sock
  mkdir -p -m 700 "$work/$label-run"
  stops+=("PATH=$prefix/bin:\$PATH KVIPC_SOCKET=$socket ipcctl stop")
  cp -r "$tree/examples" "$work/$label-examples"
  local ex=$work/$label-examples
  check "$label: C example builds with pkg-config" \
    env PKG_CONFIG_PATH="$libdir/pkgconfig" make -C "$ex/c"
  check "$label: C example runs" run_example "$label.c" "$prefix" "$ex/c/lock_and_run"
  check "$label: C++ example builds with find_package" sh -c \
    "cmake -S '$ex/cpp' -B '$ex/cpp/build' -DCMAKE_PREFIX_PATH='$prefix' && cmake --build '$ex/cpp/build'"
  check "$label: C++ example runs" run_example "$label.cpp" "$prefix" "$ex/cpp/build/lock_and_run"
  check "$label: C++ example builds with the static library" sh -c \
    "cmake -S '$ex/cpp' -B '$ex/cpp/static' -DCMAKE_PREFIX_PATH='$prefix' -DLINK_STATIC=ON &&
     cmake --build '$ex/cpp/static' && ! ldd '$ex/cpp/static/lock_and_run' | grep -q libkvipc"
  check "$label: statically linked C++ example runs" run_example "$label.static" "$prefix" \
    env KVIPC_DAEMON="$prefix/bin/ipc-daemon" "$ex/cpp/static/lock_and_run"
}

# 1, 2: the install, moved.
check "native build" build_native
check "install into a temporary prefix" cmake --install build --prefix "$work/staged"
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
# The library folder the build chose (lib, or lib/<multiarch> for a /usr prefix).
lib=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' build/CMakeCache.txt)
libdir=$prefix/$lib
check "installed files are in place" sh -c "
  test -x '$prefix/bin/ipcctl' && test -x '$prefix/bin/ipc-daemon' &&
  test -f '$libdir/libkvipc.so.0' && test -f '$libdir/libkvipc.a' &&
  test -f '$prefix/include/kvipc/kvipc.h' && test -f '$libdir/cmake/kvipc/kvipcConfig.cmake' &&
  test -f '$libdir/pkgconfig/kvipc.pc' && test -f '$prefix/share/man/man1/ipcctl.1' &&
  test -f '$prefix/share/man/man8/ipc-daemon.8' && test -f '$libdir/kvipc/modules/vornet.so' &&
  ! grep -rqs '$tree' '$libdir/pkgconfig' '$libdir/cmake' '$prefix/lib/python3' &&
  ! readelf -d '$prefix/bin/ipcctl' '$prefix/bin/ipc-daemon' '$libdir/libkvipc.so.0' | grep -q '$tree'"
examples_against prefix "$prefix" "$libdir"
check "prefix: the installed daemon loads the installed module" sh -c "
  PATH='$prefix/bin':\$PATH KVIPC_SOCKET='$socket' ipcctl status | grep -q vornet"
# The Python module as the README has it: pip-installed offline into a fresh venv
# of each python3 at hand (the one on PATH, which may lack wheel, and the
# system's), from the install and from the source tree; the installed module
# finds the library by itself.
pythons=$(for p in "$(command -v python3)" /usr/bin/python3; do [ -x "$p" ] && readlink -f "$p"; done | sort -u)
n=0
for python in $pythons; do
  n=$((n + 1))
  check "prefix: pip installs the module offline with $python ($($python -V 2>&1))" sh -c "
    $python -m venv '$work/venv$n' &&
    '$work/venv$n/bin/pip' install -q --no-index '$prefix/share/kvipc/python' &&
    cd / && '$work/venv$n/bin/python' -c \
      'import kvipc, sys; print(kvipc.__file__, kvipc.version()); sys.exit(not kvipc.__file__.startswith(\"$work/venv$n/\"))'"
  check "prefix: Python example runs in the venv of $python" run_example "prefix$n.py" "$prefix" \
    "$work/venv$n/bin/python" "$work/prefix-examples/python/lock_and_run.py"
  # ...and writes nothing into the source tree.
  check "tree: pip installs the module offline with $python" sh -c "
    git -C '$tree' ls-files --others python >'$work/before' &&
    $python -m venv '$work/tree-venv$n' &&
    '$work/tree-venv$n/bin/pip' install -q --no-index '$tree/python' &&
    cd / && '$work/tree-venv$n/bin/python' -c 'import kvipc; print(kvipc.version())' &&
    git -C '$tree' ls-files --others python | diff '$work/before' -"
done
python=/usr/bin/python3

# 3: the Debian packages: lintian, then installed, used and purged.
debs=(kvipc libkvipc0 libkvipc-dev python3-kvipc)
check "Debian packages build" bash packaging/make-debs.sh build "$work/debs"
lint_debs() {
  local out rc
  out=$(lintian --fail-on error,warning --tag-display-limit 0 "$work"/debs/*.deb 2>&1)
  rc=$?
  echo "$out" | grep -v '^running with root privileges'
  return $rc
}
check "Debian packages pass lintian (no error or warning)" lint_debs
check "the static library holds no debug info" sh -c "
  dpkg-deb --fsys-tarfile '$work'/debs/libkvipc-dev_*.deb | tar -x -C '$work' ./usr/lib/libkvipc.a &&
  ! objdump -h '$work/usr/lib/libkvipc.a' | grep -q '\.debug_'"
install_debs() {
  [ "$(id -u)" = 0 ] || { echo "dpkg -i needs root"; return 1; }
  for p in "${debs[@]}"; do
    if dpkg -s "$p" >/dev/null 2>&1; then echo "$p is installed already: not touching it"; return 1; fi
  done
  dpkg -i "$work"/debs/*.deb && installed=1 &&
    test -x /usr/bin/ipcctl && test -x /usr/bin/ipc-daemon && man -w ipcctl && man -w 8 ipc-daemon &&
    ldconfig -p | grep -q 'libkvipc.so.0 ' && pkg-config --exists kvipc
}
purge_debs() {
  dpkg --purge "${debs[@]}" && installed= &&
    for p in "${debs[@]}"; do ! dpkg -s "$p" >/dev/null 2>&1 || return 1; done &&
    test ! -e /usr/bin/ipcctl && test ! -e /usr/lib/kvipc && test ! -e /usr/include/kvipc &&
    test ! -e /usr/lib/python3/dist-packages/kvipc && ! ldconfig -p | grep -q libkvipc
}
installed=
stops+=('[ -z "$installed" ] || dpkg --purge '"${debs[*]}")
# One install at a time on a machine: the packages' files are the machine's.
exec 9>/tmp/kvipc-check-install-dpkg.lock
flock 9
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
if check "Debian packages install with dpkg -i" install_debs; then
  examples_against deb /usr "/usr/lib/$multiarch"
  check "deb: Python example runs with the package's module" run_example deb.py /usr \
    /usr/bin/python3 "$work/deb-examples/python/lock_and_run.py"
  check "deb: the installed daemon stops" env KVIPC_SOCKET="$socket" /usr/bin/ipcctl stop
  check "Debian packages purge, leaving nothing behind" purge_debs
fi
flock -u 9

# 4: Windows: the mingw build installed, the C example cross-built and run under wine.
build_win32() {
  cmake -S . -B build-win32 $([ -f build-win32/CMakeCache.txt ] || echo $generator) \
    -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-i686.cmake" &&
    cmake --build build-win32 -j "$jobs"
}
winprefix=$work/win
check "win32 build" build_win32
check "win32 install: DLL, import library, headers, programs" sh -c "
  cmake --install build-win32 --prefix '$winprefix' &&
  test -f '$winprefix/bin/kvipc.dll' -o -f '$winprefix/bin/libkvipc.dll' &&
  test -f '$winprefix/lib/libkvipc.dll.a' && test -f '$winprefix/include/kvipc/kvipc.h' &&
  test -f '$winprefix/bin/ipcctl.exe' && test -f '$winprefix/bin/ipc-daemon.exe'"
cp -r "$tree/examples" "$work/win-examples"
check "win32: C example cross-builds against the install" \
  env PKG_CONFIG_PATH="$winprefix/lib/pkgconfig" PKG_CONFIG_LIBDIR="$winprefix/lib/pkgconfig" \
  make -C "$work/win-examples/c" CC=i686-w64-mingw32-gcc RPATH= EXE=.exe
export WINEPREFIX=$tree/build-win32/wine WINEDEBUG=-all
wineboot -i >/dev/null 2>&1
mkdir -p -m 700 "$work/win-run"
socket=$work/win-run/ipc.sock
stops+=("KVIPC_SOCKET=$socket wine '$winprefix/bin/ipcctl.exe' stop")
check "win32: C example runs under wine" run_example win32.c "$winprefix" \
  env WINEPATH="$winprefix/bin" wine "$work/win-examples/c/lock_and_run.exe"

echo "check-install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
