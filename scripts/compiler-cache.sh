# Sourced by the build scripts, with $root the checkout: sets launcher to the CMake options
# that compile through ccache when the machine has it.
# ccache only speeds up rebuilds on a machine that has built before; with paths taken
# relative to the checkout, and the build folder left out of what it hashes (it would
# otherwise hash it for every file built with debug information), a fresh clone elsewhere
# finds what an earlier one built.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root"
    export CCACHE_NOHASHDIR=1
fi
