# Sanitizers for the whole build (ZM5_SANITIZERS, as -fsanitize= lists them). Everything is
# instrumented, the framework and the bundle included, so that a fault in the hosted bundle
# is reported like one in the tests. The first report ends the program. The run-time options
# and the suppressions are scripts/test.sh's and tests/sanitizers/'s.
set(ZM5_SANITIZERS "" CACHE STRING "Sanitizers for the whole build, as -fsanitize= lists them (address,undefined or thread)")

if(ZM5_SANITIZERS)
    add_compile_options(-fsanitize=${ZM5_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${ZM5_SANITIZERS})
endif()

# The framework's FLAC reader shifts negative samples left, which C++17 leaves undefined
# (C++20 defines it as the multiplication it is meant to be). In that one file this one
# check stays recoverable, so that tests/sanitizers/ubsan.supp can pass over its report.
function(zm5_sanitizer_exceptions_for_the_framework)
    if(ZM5_SANITIZERS MATCHES "undefined")
        set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp"
                                    PROPERTIES COMPILE_OPTIONS -fsanitize-recover=shift-base)
    endif()
endfunction()
