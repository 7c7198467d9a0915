# whisper.cpp, from one of three places:
#   WHISPER_SOURCE_DIR   a whisper.cpp source tree, built as part of this build;
#   find_package         an installed whisper.cpp (scripts/whisper.sh installs one
#                        into a cache folder and puts it on CMAKE_PREFIX_PATH).
set(WHISPER_SOURCE_DIR "" CACHE PATH "whisper.cpp source tree to build with Sorrelvane")

if(WHISPER_SOURCE_DIR)
  set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  add_subdirectory(${WHISPER_SOURCE_DIR} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
  add_library(sorrelvane_whisper INTERFACE)
  target_link_libraries(sorrelvane_whisper INTERFACE whisper)
else()
  # whisper.cpp installs its version file under a name find_package does not
  # look for, so the version is checked by hand.
  find_package(whisper CONFIG)
  if(whisper_FOUND AND WHISPER_VERSION VERSION_LESS 1.9)
    message(FATAL_ERROR "whisper.cpp ${WHISPER_VERSION} found; 1.9 or later is needed")
  endif()
  if(NOT whisper_FOUND)
    message(FATAL_ERROR "whisper.cpp not found: run scripts/whisper.sh and pass its output as "
                        "CMAKE_PREFIX_PATH, or set WHISPER_SOURCE_DIR to a whisper.cpp source tree")
  endif()
  add_library(sorrelvane_whisper INTERFACE)
  target_link_libraries(sorrelvane_whisper INTERFACE whisper)
  # whisper-cli from the same install, when present, is the yardstick for benchmarks.
  find_program(WHISPER_CLI whisper-cli HINTS ${WHISPER_BIN_DIR} NO_DEFAULT_PATH)
endif()
