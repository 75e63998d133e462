# Asio's epoll reactor with third_party/asio-short-reads.patch: the headers it changes are
# copied from the installed Boost into the build tree, patched there, and found ahead of the
# installed Boost by every translation unit, so that all of them see the same reactor.
find_path(QUORVIN_ASIO_INCLUDE boost/asio/detail/epoll_reactor.hpp HINTS ${Boost_INCLUDE_DIRS}
          REQUIRED)
find_program(QUORVIN_PATCH patch REQUIRED)

set(asio_patch ${CMAKE_CURRENT_LIST_DIR}/../third_party/asio-short-reads.patch)
set(asio_patched ${CMAKE_BINARY_DIR}/patched-asio)
set(asio_work ${CMAKE_BINARY_DIR}/patched-asio-work)
set(asio_files boost/asio/detail/reactive_socket_recv_op.hpp boost/asio/detail/epoll_reactor.hpp
               boost/asio/detail/impl/epoll_reactor.ipp)

file(REMOVE_RECURSE ${asio_work})
foreach(file ${asio_files})
  configure_file(${QUORVIN_ASIO_INCLUDE}/${file} ${asio_work}/${file} COPYONLY)
endforeach()
execute_process(COMMAND ${QUORVIN_PATCH} --quiet --forward --batch -p1 -d ${asio_work} -i ${asio_patch}
                RESULT_VARIABLE asio_failed OUTPUT_VARIABLE asio_output ERROR_VARIABLE asio_output)
if(asio_failed)
  message(FATAL_ERROR "${asio_patch} does not apply to the Asio in ${QUORVIN_ASIO_INCLUDE}:\n${asio_output}")
endif()
# Rewritten only when they change, so that a new configure does not rebuild everything.
foreach(file ${asio_files})
  get_filename_component(dir ${asio_patched}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${asio_work}/${file} ${asio_patched}/${file} ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE ${asio_work})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${asio_patch})
include_directories(BEFORE SYSTEM ${asio_patched})
