# quorvin_embed(<target> SYMBOL <c++ name> BASE <dir> FILES <file>... [DEPENDS <target>...])
# Compiles the files (paths relative to BASE, which may lie in the build tree) into a static
# library <target> that defines `const std::span<const quorvin::net::EmbeddedFile> <symbol>`,
# the read-only tree that the file server serves.
function(quorvin_embed target)
  cmake_parse_arguments(E "" "SYMBOL;BASE" "FILES;DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp)
  set(inputs)
  foreach(f ${E_FILES})
    list(APPEND inputs ${E_BASE}/${f})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/embed.py ${out} ${E_SYMBOL} ${E_BASE} ${E_FILES}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/embed.py ${inputs} ${E_DEPENDS}
    COMMENT "Embedding ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out})
endfunction()
