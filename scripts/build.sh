#!/usr/bin/env bash
# Installs what is missing and builds the shell, its tests and the sample companion into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
