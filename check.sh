#!/usr/bin/env bash
# Builds and runs every test: the Linux build, the same under ASan and UBSan, the Release build
# with its Debian package, the 32-bit Windows build's tests under wine, and a short run of each
# fuzz target. As root it first installs the Debian packages it lacks; otherwise it names the one
# command that would, and skips the parts that need them. ORVANE_REQUIRE_ALL=1 (as CI sets it)
# makes a missing part an error.
set -euo pipefail
cd "$(dirname "$0")"

# Packages by the part that needs them; wine32 needs the i386 architecture.
base=(cmake ninja-build g++ libgtest-dev groff-base dpkg-dev)
package=(lintian mandoc)
windows=(g++-mingw-w64-i686-posix wine wine32:i386 wine64 unzip)
fuzz=(clang libclang-rt-14-dev)

missing() {
    for name in "$@"; do dpkg -s "$name" >/dev/null 2>&1 || echo "$name"; done
}

lacking=($(missing "${base[@]}" "${package[@]}" "${windows[@]}" "${fuzz[@]}"))
if [ ${#lacking[@]} -gt 0 ]; then
    install="dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends ${lacking[*]}"
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        echo "== installing ${lacking[*]}"
        dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${lacking[@]}" >/dev/null
    else
        echo "Missing packages; as root, this installs them: $install"
        [ -z "${ORVANE_REQUIRE_ALL:-}" ] || exit 1
    fi
fi

if [ -n "$(missing "${base[@]}")" ]; then
    echo "The Linux build needs: ${base[*]}" >&2
    exit 1
fi
presets=(default sanitize release)
if [ -z "$(missing "${windows[@]}")" ]; then
    presets+=(windows windows-e2e)
else
    echo "Windows build skipped: it needs ${windows[*]}."
fi
if [ -z "$(missing "${fuzz[@]}")" ]; then
    presets+=(fuzz)
else
    echo "Fuzz targets skipped: they need ${fuzz[*]}."
fi

for preset in "${presets[@]}"; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset" -j2
done
