# llama.cpp, for the cleanup service's local engine: an install of libllama and
# its static ggml that scripts/llama.sh makes and puts on CMAKE_PREFIX_PATH.
# Its ggml exports the same symbols as whisper.cpp's, so it is found by path,
# not through find_package(llama) (whose find_package(ggml) would return the
# ggml already found for whisper.cpp), and only the service and its tests may
# link sorrelvane_llama. Without it the service has no local engine.
find_path(LLAMA_INCLUDE_DIR llama-cpp.h)
if(LLAMA_INCLUDE_DIR)
  cmake_path(GET LLAMA_INCLUDE_DIR PARENT_PATH llama_prefix)
  # In link order: libllama, the backend registry, the CPU backend, the core.
  set(llama_libraries)
  foreach(name llama ggml ggml-cpu ggml-base)
    string(MAKE_C_IDENTIFIER "LLAMA_${name}_LIBRARY" variable)
    find_library(${variable} NAMES ${name} PATHS ${llama_prefix}/lib NO_DEFAULT_PATH)
    list(APPEND llama_libraries ${${variable}})
  endforeach()
endif()

list(LENGTH llama_libraries llama_library_count)
if(llama_library_count EQUAL 4)
  set(SORRELVANE_HAVE_LLAMA ON)
  add_library(sorrelvane_llama INTERFACE)
  target_include_directories(sorrelvane_llama SYSTEM INTERFACE ${LLAMA_INCLUDE_DIR})
  target_link_libraries(sorrelvane_llama INTERFACE ${llama_libraries} Threads::Threads m)
  target_compile_definitions(sorrelvane_llama INTERFACE SORRELVANE_HAVE_LLAMA)
  message(STATUS "llama.cpp found in ${llama_prefix}: the cleanup service has its local engine")
else()
  set(SORRELVANE_HAVE_LLAMA OFF)
  message(STATUS "llama.cpp not found: the cleanup service is built without its local engine "
                 "(run scripts/llama.sh and add its output to CMAKE_PREFIX_PATH)")
endif()
