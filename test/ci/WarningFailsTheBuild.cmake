# Builds the probe with its one warning in BUILD_DIR: the build must fail, on that warning.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target warningProbe
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "the probe with an unused variable was built: a warning does not fail the build")
endif()
if(NOT output MATCHES "Werror[=,]-?W?unused-variable")
  message(FATAL_ERROR "building the probe failed, but not on its warning:\n${output}")
endif()
message(STATUS "the probe's warning failed the build")
