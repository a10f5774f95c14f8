# shellcheck shell=bash
# Sourced by the test scripts that compare renders.
# largest_difference a.wav b.wav: the largest absolute difference between the two files'
# samples, from sox's peak level of the one minus the other; exactly 0 only when every
# sample is equal.
largest_difference() {
    sox -m -v 1 "$1" -v -1 "$2" -n stats 2>&1 |
        awk '/^Pk lev dB/ { print ($4 == "-inf" ? 0 : sprintf ("%.3g", 10 ^ ($4 / 20))) }'
}
