# A test folder reaches the private headers of the library it tests, and no other library's.
# Builds the probes of test/CMakeLists.txt in the build folder. Run with cmake -P, given
# BUILD_DIR and PROBE_PREFIX.

function(build probe status_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE_PREFIX}${probe}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${status_var} ${status} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

build(own status output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a test folder cannot include its own library's private header (${status}):\n${output}")
endif()

# Refused for the reason under test: the header is not found, not some other fault.
foreach(probe header IN ZIP_LISTS "otherBare;otherByFolder" "EventThread.h;performanceTestLib/EventThread.h")
  build(${probe} status output)
  if(status EQUAL 0)
    message(FATAL_ERROR "a test folder includes another library's private header as \"${header}\"")
  endif()
  string(FIND "${output}" "${header}: No such file or directory" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the probe of \"${header}\" failed for another reason (${status}):\n${output}")
  endif()
endforeach()
