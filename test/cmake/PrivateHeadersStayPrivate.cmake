# A test folder reaches the private headers of the library it tests and the public headers of
# the others, and no other library's private header. Builds the probes of test/CMakeLists.txt in
# the build folder. Run with cmake -P, given BUILD_DIR, PROBE_PREFIX, and COMPILING and REFUSED:
# the probes that must compile and those that must not, each as probe=header, split by commas.

function(build probe status_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE_PREFIX}${probe}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${status_var} ${status} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

# Splits "probe=header" into its two parts.
function(split entry probe_var header_var)
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} probe)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${entry}" ${at} -1 header)
  set(${probe_var} ${probe} PARENT_SCOPE)
  set(${header_var} ${header} PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" COMPILING "${COMPILING}")
string(REPLACE "," ";" REFUSED "${REFUSED}")
if(NOT COMPILING OR NOT REFUSED)
  message(FATAL_ERROR "no probes given (COMPILING and REFUSED)")
endif()

foreach(entry IN LISTS COMPILING)
  split("${entry}" probe header)
  build(${probe} status output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "a test folder cannot include \"${header}\" (${probe}, ${status}):\n${output}")
  endif()
endforeach()

# Refused for the reason under test: the header is not found, not some other fault.
foreach(entry IN LISTS REFUSED)
  split("${entry}" probe header)
  build(${probe} status output)
  if(status EQUAL 0)
    message(FATAL_ERROR "a test folder includes another library's private header as \"${header}\" (${probe})")
  endif()
  string(FIND "${output}" "${header}: No such file or directory" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the probe of \"${header}\" (${probe}) failed for another reason (${status}):\n${output}")
  endif()
endforeach()
