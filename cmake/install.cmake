# What `cmake --install` puts in place, and the Debian package of the same
# files (`cpack --config CPackConfig.cmake`, run in the build folder).
include(GNUInstallDirs)

set(SORRELVANE_PACKAGE_MAINTAINER "Sorrelvane <packages@sorrelvane.com>" CACHE STRING
    "Maintainer field of the Debian package and its changelog")
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(staged ${PROJECT_BINARY_DIR}/packaging)

# Debian changelogs date their entries in RFC 2822.
execute_process(COMMAND date -u -R -d "${SORRELVANE_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE SORRELVANE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${packaging}/launcher.desktop.in ${staged}/${SORRELVANE_APP_ID}.desktop @ONLY)
configure_file(${packaging}/metainfo.xml.in ${staged}/${SORRELVANE_APP_ID}.metainfo.xml @ONLY)
configure_file(${packaging}/changelog.in ${staged}/changelog @ONLY)

# The theme icons are rendered from the one drawing when building, so they
# never drift from it.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_svg ${PROJECT_SOURCE_DIR}/icons/icon.svg)
set(staged_files)
foreach(size 16 22 24 32 48 64 128 256 512)
  set(png ${staged}/icons/${size}/${SORRELVANE_APP_ID}.png)
  add_custom_command(OUTPUT ${png} DEPENDS ${icon_svg} VERBATIM
                     COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${icon_svg})
  list(APPEND staged_files ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Manual pages and changelogs are shipped compressed, without a time stamp.
foreach(source ${PROJECT_SOURCE_DIR}/docs/sorrelvane.1 ${PROJECT_SOURCE_DIR}/docs/sorrelvane-cleanup.1 ${staged}/changelog)
  get_filename_component(name ${source} NAME)
  set(gz ${staged}/gz/${name}.gz)
  add_custom_command(OUTPUT ${gz} DEPENDS ${source} VERBATIM
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${staged}/gz/${name}
                     COMMAND gzip -9nf ${staged}/gz/${name})
  list(APPEND staged_files ${gz})
endforeach()
add_custom_target(sorrelvane_installed_files ALL DEPENDS ${staged_files})

install(TARGETS sorrelvane sorrelvane-cleanup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${staged}/${SORRELVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${staged}/${SORRELVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${SORRELVANE_APP_ID}.svg)
install(FILES ${staged}/gz/sorrelvane.1.gz ${staged}/gz/sorrelvane-cleanup.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${packaging}/copyright ${staged}/gz/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorrelvane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system-wide dictation with AI cleanup")
# Debian wants the long description in lines of under 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Hold Alt+Space in any application, speak and let go: Sorrelvane records"
       "the microphone, turns the speech into English text with whisper.cpp, has"
       "a cleanup service rewrite it in the chosen tone and pastes the result into"
       "the focused application, then puts the previous clipboard text back."
       "A small always-on-top pill shows each step; a tray menu does the rest."
       "Runs in X11 sessions.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SORRELVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DEFAULT_API_BASE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# "Open Web App" starts xdg-open; the start and stop sounds play the sound
# theme's files through libcanberra's PulseAudio driver (without it, through ALSA).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libcanberra-pulse, sound-theme-freedesktop")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
