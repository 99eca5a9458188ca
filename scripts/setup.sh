# Shared by scripts/run and scripts/test: installs what is missing, then
# configures and builds into build/ (or the folder QEL_BUILD_DIR names, so
# that a second configuration, such as the sanitizers', keeps its own).
# Sourced, not run. A caller that sets
# build_targets (an array) gets those targets and what they need built;
# otherwise everything is, the tests included. A caller that sets
# run_packages (an array) gets those Debian packages checked every time: what
# it runs needs them whether or not anything is built (the end-to-end tests
# need the virtual display, its input and screenshot tools and the fonts of
# their golden images).
#
# A run with nothing to build costs next to nothing: build/ is configured
# only when it has no build files yet or QEL_BUILD_TYPE or QEL_CMAKE_ARGS
# ask for another configuration than the last one it made (a changed CMakeLists.txt re-runs the
# configuration by itself during the build), and the build packages are
# checked only when a build step is due (the build itself still runs: with
# nothing to do it takes a few hundredths of a second). QEL_JOBS sets how many compile
# jobs run at once (default: one per processor).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build_packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                libopenblas-serial-dev liblapack-dev libblas-dev zlib1g-dev libexpat1-dev
                qt6-base-dev qt6-svg-dev libxcb1-dev libfontconfig-dev libcurl4-openssl-dev libedit-dev)

# Installs those of the named Debian packages that are not installed, with
# one query for all of them.
install_missing() {
  local installed missing=() p
  installed="$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)"
  for p in "$@"; do
    grep -q "^$p install ok installed$" <<<"$installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
}

jobs="${QEL_JOBS:-$(nproc 2>/dev/null || echo 2)}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "QEL_JOBS must be a whole number of at least 1, not '$jobs'" >&2
  exit 2
fi
targets=()
if [ -n "${build_targets+x}" ] && [ ${#build_targets[@]} -gt 0 ]; then
  targets=("${build_targets[@]}")
fi

build_dir="${QEL_BUILD_DIR:-build}"
# The configuration asked for, kept in the build folder after each configure.
settings="-DCMAKE_BUILD_TYPE=${QEL_BUILD_TYPE:-RelWithDebInfo} ${QEL_CMAKE_ARGS:-}"
configure=0
if [ ! -f "$build_dir/build.ninja" ] ||
   [ "$(cat "$build_dir/setup-settings.txt" 2>/dev/null)" != "$settings" ]; then
  configure=1
fi

# A build step is due unless ninja, asked what it would do, names nothing
# but its re-check of the globbed source folders (which it always names in a
# dry run; an added or removed source file then re-runs the configuration).
build_due=1
if [ $configure -eq 0 ] && command -v ninja >/dev/null &&
   plan="$(ninja -C "$build_dir" -n "${targets[@]}" 2>/dev/null)"; then
  if ! grep -v -e '^ninja: ' -e 'Re-checking globbed directories' -e 'Re-running CMake' \
       <<<"$plan" | grep -q .; then
    build_due=0
  fi
fi

packages=()
[ $build_due -eq 1 ] && packages+=("${build_packages[@]}")
[ -n "${run_packages+x}" ] && packages+=("${run_packages[@]}")
[ ${#packages[@]} -gt 0 ] && install_missing "${packages[@]}"

if [ $configure -eq 1 ]; then
  cmake -S . -B "$build_dir" -G Ninja $settings
  printf '%s\n' "$settings" >"$build_dir/setup-settings.txt"
fi
cmake --build "$build_dir" -j "$jobs" ${targets[@]+--target "${targets[@]}"}
