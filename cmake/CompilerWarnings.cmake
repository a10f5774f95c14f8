# Warnings for the project's own translation units only: the framework's module sources are
# compiled into the same targets and are not ours to police, and its headers are read as
# system headers so that their warnings stay theirs. Include after cmake/Fuzzing.cmake and
# find_package(JUCE).
option(ZM5_WARNINGS_AS_ERRORS "Treat compiler warnings in the project's own sources as errors" ON)

set(ZM5_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
                      -Woverloaded-virtual -Wcast-align -Wunused -Wnull-dereference -Wdouble-promotion)
if(JUCE_MODULES_DIR)
    list(PREPEND ZM5_WARNING_FLAGS "-isystem${JUCE_MODULES_DIR}")
endif()
if(ZM5_WARNINGS_AS_ERRORS)
    list(APPEND ZM5_WARNING_FLAGS -Werror)
endif()

# The project's own sources, with their warnings and, in the fuzzers' build, their coverage.
function(zm5_apply_warnings)
    set(options ${ZM5_WARNING_FLAGS} ${ZM5_FUZZ_COVERAGE_FLAGS})
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()
