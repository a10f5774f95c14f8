# The fuzzers' coverage instrumentation (ZM5_BUILD_FUZZERS, clang only): the plug-in's own
# code and the fuzzers (ZM5_FUZZ_COVERAGE_FLAGS, which zm5_apply_warnings adds, leaving out
# the framework's and the standard library's inline code that they instantiate), and of the
# framework only the classes that a saved state or a host call goes through
# (tests/fuzz/framework-coverage.txt). Counters on the rest of the framework (strings,
# memory, messaging) slow every run and guide nothing.
option(ZM5_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)

set(ZM5_FUZZ_COVERAGE_FLAGS "")
if(ZM5_BUILD_FUZZERS)
    set(ZM5_FUZZ_COVERAGE_FLAGS -fsanitize=fuzzer-no-link
        -fsanitize-coverage-ignorelist=${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/own-code-coverage-ignore.txt)
endif()

function(zm5_fuzz_coverage_of_the_framework target)
    if(ZM5_BUILD_FUZZERS)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link
            -fsanitize-coverage-allowlist=${PROJECT_SOURCE_DIR}/tests/fuzz/framework-coverage.txt)
    endif()
endfunction()
