# sorrelvane_embed(TARGET <lib> SYMBOL <name> FILE <path>)
# Compiles a file's bytes into <lib> as
#   extern const unsigned char <name>[]; extern const size_t <name>_size;
# The array ends with a NUL that <name>_size does not count.
function(sorrelvane_embed)
  cmake_parse_arguments(EMBED "" "TARGET;SYMBOL;FILE" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${EMBED_SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${EMBED_FILE} -DOUTPUT=${out} -DSYMBOL=${EMBED_SYMBOL}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${EMBED_FILE} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    VERBATIM)
  target_sources(${EMBED_TARGET} PRIVATE ${out})
endfunction()
