# SORRELVANE_SANITIZE=address builds Sorrelvane's own code and tests with
# AddressSanitizer and UndefinedBehaviorSanitizer, =thread with
# ThreadSanitizer. Libraries (GLib, GTK, WebKitGTK, PulseAudio, whisper.cpp
# from its cache) stay as they are. Every finding ends the program with an
# error; scripts/test.sh sets the run-time options and suppressions
# (tests/sanitizers/).
set(SORRELVANE_SANITIZE "" CACHE STRING "Instrument Sorrelvane's own code: address (ASan+UBSan) or thread (TSan)")
set_property(CACHE SORRELVANE_SANITIZE PROPERTY STRINGS "" address thread)

if(SORRELVANE_SANITIZE STREQUAL "address")
  # Without the vptr check: JavaScriptCore releases its shared_ptr control
  # blocks through the copy of the standard-library template that our code
  # instantiated, and that copy then sees a type it was not built with.
  set(SORRELVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all)
elseif(SORRELVANE_SANITIZE STREQUAL "thread")
  set(SORRELVANE_SANITIZER_FLAGS -fsanitize=thread)
elseif(SORRELVANE_SANITIZE)
  message(FATAL_ERROR "SORRELVANE_SANITIZE must be address, thread or empty, not ${SORRELVANE_SANITIZE}")
endif()

if(SORRELVANE_SANITIZER_FLAGS)
  add_compile_options(${SORRELVANE_SANITIZER_FLAGS} -fno-omit-frame-pointer)
  add_link_options(${SORRELVANE_SANITIZER_FLAGS})
endif()
