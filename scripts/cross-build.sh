# Sourced by the cross builds' scripts, with $root the checkout and $jobs set: cross_build
# PRESET [TARGET...] configures the named build, pointed at Debian's framework package
# (the same for every target; its juceaide runs on the build machine), and builds its
# preset's targets and then any others given.

# shellcheck source=scripts/compiler-cache.sh
. "$root/scripts/compiler-cache.sh"

cross_build() {
    local preset="$1"
    shift
    local juce_dir
    juce_dir="$(dirname "$(dpkg -L juce-modules-source | grep '/JUCEConfig.cmake$' | head -n 1)")"
    (
        cd "$root"
        cmake --preset "$preset" -DJUCE_DIR="$juce_dir" "${launcher[@]}"
        cmake --build --preset "$preset" --parallel "$jobs"
        if (($# > 0)); then
            cmake --build --preset "$preset" --parallel "$jobs" --target "$@"
        fi
    )
}
