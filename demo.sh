#!/usr/bin/env bash
# Builds orvane (cmake, ninja and g++ are all it needs), writes a damaged sample file set into
# sample/ and repairs it with /A.
set -euo pipefail
cd "$(dirname "$0")"
cmake --preset demo >/dev/null
cmake --build --preset demo >/dev/null
rm -rf sample
build/demo/tools/orvane_make_sample sample
echo "\$ orvane sample/data.dat /A"
build/demo/driver/orvane sample/data.dat /A
