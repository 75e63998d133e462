# quorvin_python_suites(<prefix>): registers every test_*.py of the current folder as the test
# <prefix>_<name>, run with Debian's python3 against the executable (QUORVIN_BIN).
function(quorvin_python_suites prefix)
  file(GLOB suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.py)
  foreach(suite ${suites})
    get_filename_component(name ${suite} NAME_WE)
    add_test(NAME ${prefix}_${name} COMMAND /usr/bin/python3 ${suite} -v
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${prefix}_${name} PROPERTIES
                         ENVIRONMENT "QUORVIN_BIN=$<TARGET_FILE:quorvin>" TIMEOUT 300)
  endforeach()
endfunction()
