# Installation and the packages that cpack makes of it, named with the project's version:
# on Linux the Debian package and a .tar.gz of the same tree, where Debian puts plug-ins and
# programs; for Windows (ZM-5 Compressor-<version>-windows-x64.zip) and for 64-bit ARM Linux
# (zm5-compressor-<version>-linux-aarch64.tar.gz) the products side by side as they were
# built, to copy where the hosts look. The cross builds' scripts install the same tree into
# their output folder.
set(ZM5_ARTEFACTS "${CMAKE_BINARY_DIR}/ZM5Compressor_artefacts/$<CONFIG>")
set(CPACK_PACKAGE_NAME zm5-compressor)
set(CPACK_PACKAGE_VENDOR "Kestrine Verada")

if(WIN32)
    # The programs as they are built, and the licence with Windows' line ends, which its
    # editors and the installer's licence page read.
    install(DIRECTORY "${ZM5_ARTEFACTS}/VST3/ZM-5 Compressor.vst3" DESTINATION . USE_SOURCE_PERMISSIONS)
    install(PROGRAMS "$<TARGET_FILE:ZM5Compressor_Standalone>" DESTINATION .)
    install(PROGRAMS "$<TARGET_FILE:zm5_render>" DESTINATION . RENAME zm5-render.exe)
    file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
    string(REPLACE "\n" "\r\n" licence "${licence}")
    file(WRITE "${CMAKE_BINARY_DIR}/LICENSE.txt" "${licence}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")
    install(FILES "${CMAKE_BINARY_DIR}/LICENSE.txt" DESTINATION .)

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "ZM-5 Compressor-${PROJECT_VERSION}-windows-x64")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    include(CPack)
    return()
endif()

if(CMAKE_CROSSCOMPILING)
    install(DIRECTORY "${ZM5_ARTEFACTS}/VST3/ZM-5 Compressor.vst3" "${ZM5_ARTEFACTS}/LV2/ZM-5 Compressor.lv2"
            DESTINATION . USE_SOURCE_PERMISSIONS)
    install(PROGRAMS "$<TARGET_FILE:ZM5Compressor_Standalone>" DESTINATION . RENAME zm5-compressor)
    install(PROGRAMS "$<TARGET_FILE:zm5_render>" DESTINATION . RENAME zm5-render)

    set(CPACK_GENERATOR TGZ)
    set(CPACK_PACKAGE_FILE_NAME "zm5-compressor-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    include(CPack)
    return()
endif()

set(ZM5_DOC_DIR "share/doc/zm5-compressor")

install(DIRECTORY "${ZM5_ARTEFACTS}/VST3/ZM-5 Compressor.vst3" DESTINATION lib/vst3)
install(DIRECTORY "${ZM5_ARTEFACTS}/LV2/ZM-5 Compressor.lv2" DESTINATION lib/lv2)
install(PROGRAMS "$<TARGET_FILE:ZM5Compressor_Standalone>" DESTINATION bin RENAME zm5-compressor)
install(PROGRAMS "$<TARGET_FILE:zm5_render>" DESTINATION bin RENAME zm5-render)

# Debian keeps a compressed changelog and the licence terms beside the README. The
# changelog's latest entry is the one of the version being packaged.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" latest_entry LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT latest_entry MATCHES "^zm5-compressor \\(${version_pattern}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with \"${latest_entry}\", not with version ${PROJECT_VERSION}")
endif()
execute_process(COMMAND gzip -9 -n -c "${PROJECT_SOURCE_DIR}/packaging/changelog"
                OUTPUT_FILE "${CMAKE_BINARY_DIR}/changelog.gz")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${PROJECT_SOURCE_DIR}/packaging/README"
              "${CMAKE_BINARY_DIR}/changelog.gz"
        DESTINATION "${ZM5_DOC_DIR}")

# The shared objects and programs go in without symbol tables, as Debian's packages do
# (cpack's own stripping reaches only installed targets, not bundle folders).
install(CODE [[
    set(installed "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    file(GLOB_RECURSE objects "${installed}/lib/vst3/*.so" "${installed}/lib/lv2/*.so")
    foreach(object IN LISTS objects)
        execute_process(COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded "${object}"
                        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    foreach(program zm5-compressor zm5-render)
        execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${installed}/bin/${program}"
                        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
]])

set(CPACK_PACKAGE_CONTACT "Kestrine Verada <packages@kestrine-verada.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compressor/sustainer guitar pedal: VST3 and LV2 plug-in, standalone program")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ZM-5 Compressor models a compressor/sustainer guitar pedal. It evens out\n"
    "picking dynamics and stretches the sustain of notes, with Level, Tone,\n"
    "Attack and Sustain knobs and a footswitch. This package holds the VST3\n"
    "and LV2 plug-ins, the pedal as a standalone ALSA or JACK program\n"
    "(zm5-compressor), and zm5-render, which renders audio files through\n"
    "the plug-in.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Owned directories get the usual 755, whatever the build machine's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
include(CPack)
