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

# quorvin_stage(<dir> <file>...): copies committed files (paths relative to the current source
# folder) into <dir> in the build tree, where generated files join them before embedding.
function(quorvin_stage dir)
  foreach(f ${ARGN})
    add_custom_command(
      OUTPUT ${dir}/${f}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${f} ${dir}/${f}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${f}
      VERBATIM)
  endforeach()
endfunction()
