#!/bin/sh
# The Debian package as a user gets it: made by cpack from this build, unpacked into a scratch
# root, its program run on a damaged sample set; its manual page and licence where Debian puts
# them, and lintian without an error where lintian is installed (exit 77: skipped).
# deb_test.sh BUILD_DIR SAMPLE_MAKER
set -eu
build=$1
make_sample=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvane-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/orvane_*_amd64.deb)
dpkg-deb -x "$deb" "$scratch/root"
for file in usr/bin/orvane usr/share/man/man1/orvane.1.gz usr/share/doc/orvane/copyright \
            usr/share/doc/orvane/changelog.gz usr/share/doc/orvane/README.md; do
    test -f "$scratch/root/$file" || { echo "missing from the package: $file"; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || { echo "no dependency on libc6"; exit 1; }

"$make_sample" "$scratch/sample" >/dev/null
"$scratch/root/usr/bin/orvane" "$scratch/sample/data.dat" /A >"$scratch/out.txt" 2>"$scratch/err.txt"
printf '%s\n' 'Page Allocation Table Pair 4 of 4: (00000007/00000000)' \
    'Writing 115 to PAT 1 in PAT Pair 4' '' '' \
    'You have changed all or part of your Btrieve file.' \
    'Rebuild the file immediately to avoid further corruption.' '' >"$scratch/expected.txt"
diff -u "$scratch/expected.txt" "$scratch/out.txt"
printf '%s\n' 'Auto-Fix-It Activated!' 'Man, I really hope you had a backup...' >"$scratch/expected.txt"
diff -u "$scratch/expected.txt" "$scratch/err.txt"

if ! command -v lintian >/dev/null; then
    echo "lintian is not installed: the package was not checked by it"
    exit 77
fi
lintian --allow-root --fail-on error "$deb"
