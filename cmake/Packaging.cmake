# Installation where Debian puts plug-ins and programs, and the Debian package and .tar.gz
# of that tree that cpack makes from it.
set(ZM5_ARTEFACTS "${CMAKE_BINARY_DIR}/ZM5Compressor_artefacts/$<CONFIG>")
set(ZM5_DOC_DIR "share/doc/zm5-compressor")

install(DIRECTORY "${ZM5_ARTEFACTS}/VST3/ZM-5 Compressor.vst3" DESTINATION lib/vst3)
install(DIRECTORY "${ZM5_ARTEFACTS}/LV2/ZM-5 Compressor.lv2" DESTINATION lib/lv2)
install(PROGRAMS "$<TARGET_FILE:ZM5Compressor_Standalone>" DESTINATION bin RENAME zm5-compressor)
install(PROGRAMS "$<TARGET_FILE:zm5_render>" DESTINATION bin RENAME zm5-render)

# Debian keeps a compressed changelog and the licence terms beside the README.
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

set(CPACK_PACKAGE_NAME zm5-compressor)
set(CPACK_PACKAGE_VENDOR "Kestrine Verada")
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
