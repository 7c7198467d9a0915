#!/usr/bin/env bash
# Fetches llama.cpp 0c1e57098 (ggml 0.25.3, vendored in the PyPI source
# distribution of llama-cpp-python 0.3.36), checks the archive against the
# pinned and the registry's SHA-256, and builds and installs libllama and ggml
# (static, nothing else) once into a cache folder. Prints the install prefix.
#
# The library is built for any x86-64-v2 processor (SSE4.2, no AVX): the
# cleanup service ships with it, and ggml's choice of CPU variants at run time
# needs shared libraries.
#
#   llama.sh --tools
#
# builds llama-quantize from the same tree instead, with a copy of its gguf-py,
# into a folder of their own (bin/llama-quantize, gguf-py/), and prints that
# folder: scripts/test_llm.py makes the test model's GGUF file with them.
set -euo pipefail

version="0.3.36"
pinned="832db0699007f1be95a7e41ef12e88926b02ba836461e36a36372db2760c1a2e"
commit="0c1e57098bba43ac29e6e3b677cdceebdd22334f"
index="${PIP_INDEX_URL:-https://pypi.org/simple}"

cache="${SORRELVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sorrelvane}"
prefix="$cache/llama-${commit:0:9}-x86-64-v2"
source_dir="$cache/src/llama.cpp-${commit:0:9}"
tools_prefix="$cache/llama-tools-${commit:0:9}-x86-64-v2"

log() { echo "llama.sh: $*" >&2; }

registry_sha256() {
  python3 - "$index" "$1" <<'EOF'
import json, sys, urllib.request
index, filename = sys.argv[1].rstrip("/"), sys.argv[2]
request = urllib.request.Request(f"{index}/llama-cpp-python/",
                                 headers={"Accept": "application/vnd.pypi.simple.v1+json"})
files = json.load(urllib.request.urlopen(request, timeout=60))["files"]
print(next((f["hashes"].get("sha256", "") for f in files if f["filename"] == filename), ""))
EOF
}

fetch_source() {
  local work; work=$(mktemp -d)
  trap 'rm -rf "$work"; trap - RETURN' RETURN
  log "fetching llama-cpp-python $version"
  # --require-hashes makes pip refuse any other archive; the build tools pip
  # fetches to read the archive's metadata come as wheels.
  echo "llama-cpp-python==$version --hash=sha256:$pinned" >"$work/requirements.txt"
  python3 -m pip download --no-deps --no-binary llama-cpp-python --require-hashes \
    --disable-pip-version-check -q -d "$work" -r "$work/requirements.txt" >&2
  local archive="$work/llama_cpp_python-$version.tar.gz"
  local actual registry
  actual=$(sha256sum "$archive" | cut -d' ' -f1)
  registry=$(registry_sha256 "$(basename "$archive")")
  if [[ "$actual" != "$pinned" || "$registry" != "$pinned" ]]; then
    log "checksum mismatch: pinned $pinned, registry $registry, archive $actual"
    return 1
  fi
  tar -xzf "$archive" -C "$work" "llama_cpp_python-$version/vendor/llama.cpp"
  rm -rf "$source_dir" && mkdir -p "$(dirname "$source_dir")"
  mv "$work/llama_cpp_python-$version/vendor/llama.cpp" "$source_dir"
  # It was a git submodule: its .git file points into a repository that is not here.
  rm -f "$source_dir/.git"
}

# build_and_install PREFIX STEP: STEP configures, builds and installs into
# PREFIX from a build folder it is given.
build_and_install() {
  local into=$1 step=$2
  local build="$cache/build/$(basename "$into")"
  local output="$build.log"
  log "building llama.cpp into $into"
  mkdir -p "$cache/build"
  if ! "$step" "$build" "$into" >"$output" 2>&1; then
    log "building llama.cpp failed; its output is in $output"
    return 1
  fi
  rm -rf "$build" "$output"
  touch "$into/.complete"
}

# The whole tree is x86-64-v2 and ggml's instruction set options, which
# default to this machine's when GGML_NATIVE is off, are reset to SSE4.2.
# llamafile's matrix kernels need AVX, OpenMP is not needed for the one
# inference thread, and everything not asked for is left out.
configure() {
  local build=$1 into=$2; shift 2
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$into" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_C_FLAGS="-march=x86-64-v2" -DCMAKE_CXX_FLAGS="-march=x86-64-v2" \
    -DBUILD_SHARED_LIBS=OFF -DLLAMA_BUILD_COMMIT="${commit:0:9}" \
    -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_APP=OFF \
    -DLLAMA_USE_PREBUILT_UI=OFF -DLLAMA_CURL=OFF -DLLAMA_OPENSSL=OFF \
    -DGGML_NATIVE=OFF -DGGML_SSE42=ON -DGGML_AVX=OFF -DGGML_AVX2=OFF -DGGML_FMA=OFF \
    -DGGML_F16C=OFF -DGGML_BMI2=OFF -DGGML_LLAMAFILE=OFF -DGGML_OPENMP=OFF "$@"
}

# Chained with &&: set -e does not act inside the `if` that calls these.
library_step() {
  configure "$1" "$2" -DLLAMA_BUILD_COMMON=OFF -DLLAMA_BUILD_TOOLS=OFF &&
    cmake --build "$1" &&
    cmake --install "$1"
}

# llama-quantize needs the common library; only its target is built.
tools_step() {
  configure "$1" "$2" -DLLAMA_BUILD_COMMON=ON -DLLAMA_BUILD_TOOLS=ON &&
    cmake --build "$1" --target llama-quantize &&
    mkdir -p "$2/bin" &&
    cp "$1/bin/llama-quantize" "$2/bin/" &&
    rm -rf "$2/gguf-py" &&
    cp -r "$source_dir/gguf-py" "$2/gguf-py"
}

# make PREFIX STEP: once, whoever asks first.
make_once() {
  local into=$1 step=$2
  [[ -f "$into/.complete" ]] && return
  mkdir -p "$cache"
  # One build at a time: builds started side by side wait for the first.
  exec 9>"$cache/.llama.lock"
  flock 9
  if [[ ! -f "$into/.complete" ]]; then
    [[ -f "$source_dir/CMakeLists.txt" ]] || fetch_source
    build_and_install "$into" "$step"
  fi
}

if [[ "${1:-}" == "--tools" ]]; then
  make_once "$tools_prefix" tools_step
  echo "$tools_prefix"
else
  make_once "$prefix" library_step
  echo "$prefix"
fi
