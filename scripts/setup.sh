# Shared by scripts/run and scripts/test: installs what is missing, then
# configures and builds into build/. Sourced, not run. A caller that sets
# build_targets (an array) gets those targets and what they need built;
# otherwise everything is, the tests included. The end-to-end tests need the
# virtual display, its input and screenshot tools and the fonts of their
# golden images.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libopenblas-serial-dev liblapack-dev libblas-dev zlib1g-dev libexpat1-dev
          qt6-base-dev qt6-svg-dev libxcb1-dev libcurl4-openssl-dev
          python3 xvfb xauth xdotool x11-apps fonts-dejavu-core)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" ${QEL_CMAKE_ARGS:-}
if [ -n "${build_targets+x}" ] && [ ${#build_targets[@]} -gt 0 ]; then
  cmake --build build -j "$jobs" --target "${build_targets[@]}"
else
  cmake --build build -j "$jobs"
fi
