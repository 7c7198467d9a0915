# What `cmake --install` puts in place, and the Debian package of the same
# files (`cpack --config CPackConfig.cmake`, run in the build folder).
include(GNUInstallDirs)

set(SORRELVANE_PACKAGE_MAINTAINER "Sorrelvane <packages@sorrelvane.com>" CACHE STRING
    "Maintainer field of the Debian package and its changelog")
# Where the pictures of docs/ (pill_screens_test's output) are published, for
# the metainfo's screenshots: software centres fetch them from there.
set(SORRELVANE_SCREENSHOTS_URL "${DEFAULT_API_BASE}/screenshots" CACHE STRING
    "Address the screenshots in docs/ are published under")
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
# Stripped when installed: see cmake/debug_info.cmake for their debug information.

# whisper.cpp and ggml are shared libraries private to the program, with
# ggml's CPU back ends beside them (one per instruction set, the best loaded
# at start); the program finds the folder relative to itself, wherever it is
# installed, and each library finds its siblings the same way. The folder is
# the architecture's (lib/x86_64-linux-gnu/sorrelvane on Debian): a private
# folder right under lib/ would have CPack run ldconfig after installing.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(SORRELVANE_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/sorrelvane)
else()
  set(SORRELVANE_PRIVATE_LIBDIR lib/sorrelvane)
endif()
if(WHISPER_SHARED_LIB)
  set_target_properties(sorrelvane PROPERTIES INSTALL_RPATH "$ORIGIN/../${SORRELVANE_PRIVATE_LIBDIR}")
  set(whisper_libraries)
  foreach(name whisper ggml ggml-base)
    file(GLOB versioned "${WHISPER_LIB_DIR}/lib${name}.so.*")
    list(APPEND whisper_libraries ${versioned})
  endforeach()
  file(GLOB cpu_backends "${WHISPER_LIB_DIR}/libggml-cpu-*.so")
  if(NOT cpu_backends)
    message(FATAL_ERROR "no CPU back end (libggml-cpu-*.so) beside whisper.cpp in ${WHISPER_LIB_DIR}")
  endif()
  install(FILES ${whisper_libraries} ${cpu_backends} DESTINATION ${SORRELVANE_PRIVATE_LIBDIR})
  # Stripped where the programs are (the package, `cmake --install --strip`);
  # the cache keeps its symbols for debuggers and sanitizers.
  install(CODE "set(private_libdir ${SORRELVANE_PRIVATE_LIBDIR})\nset(strip ${CMAKE_STRIP})")
  install(CODE [[
    file(GLOB shipped "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${private_libdir}/*.so*")
    foreach(library IN LISTS shipped)
      if(CMAKE_INSTALL_DO_STRIP AND NOT IS_SYMLINK "${library}")
        execute_process(COMMAND ${strip} --strip-unneeded --remove-section=.comment "${library}"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  ]])
  # libggml is built with _FORTIFY_SOURCE, but none of its calls has a size
  # known when compiling, so none is fortified; lintian cannot tell.
  file(GLOB ggml_registry RELATIVE ${WHISPER_LIB_DIR} "${WHISPER_LIB_DIR}/libggml.so.*.*")
  file(WRITE ${staged}/lintian-overrides
       "sorrelvane: hardening-no-fortify-functions [usr/${SORRELVANE_PRIVATE_LIBDIR}/${ggml_registry}]\n")
  install(FILES ${staged}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME sorrelvane)
endif()
install(FILES ${staged}/${SORRELVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${staged}/${SORRELVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${SORRELVANE_APP_ID}.svg)
install(FILES ${staged}/gz/sorrelvane.1.gz ${staged}/gz/sorrelvane-cleanup.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${packaging}/copyright ${staged}/gz/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The user's guides the README links to; the developers' notes stay in the tree.
install(FILES ${PROJECT_SOURCE_DIR}/docs/usage.md ${PROJECT_SOURCE_DIR}/docs/desktops.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorrelvane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system-wide dictation with AI cleanup")
# Debian wants the long description in lines of under 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Hold a hot key in any application, speak and let go: Sorrelvane records"
       "the microphone, turns the speech into English text with whisper.cpp on"
       "this computer, tidies it up in the chosen tone (built-in rules, or an"
       "optional cleanup service) and pastes the result into the focused"
       "application, then puts the previous clipboard text back."
       "A small always-on-top pill shows each step; a tray menu does the rest."
       "Works in X11 sessions, on wlroots Wayland compositors such as sway and"
       "on KDE Plasma; on GNOME the text is left on the clipboard to paste.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SORRELVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DEFAULT_API_BASE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in the staged root, where the private libraries are.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${SORRELVANE_PRIVATE_LIBDIR})
# "Open Web App" starts xdg-open; the start and stop sounds play the sound
# theme's files through libcanberra's PulseAudio driver (without it, through ALSA).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libcanberra-pulse, sound-theme-freedesktop")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
