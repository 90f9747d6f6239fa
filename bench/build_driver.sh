# Sourced by the benchmarks whose driver is a C++ program: `build_driver TARGET` installs what
# is missing and builds TARGET in BUILD_DIR (default build/), then sets driver to its path. An
# existing build folder keeps its configuration; a new one gets the default build's.
build_driver() {
  local build=${BUILD_DIR:-build}
  bash scripts/setup.sh
  [[ -f $build/CMakeCache.txt ]] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target "$1" >/dev/null
  driver=$PWD/$build/bin/$1
}
