#!/usr/bin/env bash
# Installs what is missing, builds, and starts the shell.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
echo "start: built into build/. The window arrives with the application shell; nothing to start yet."
