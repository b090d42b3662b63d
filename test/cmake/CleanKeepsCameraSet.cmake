# The build makes an empty simulator producer when none is there, keeps a camera set the user
# wrote into it, and so does the clean target. Run with cmake -P, given SOURCE_DIR, SCRATCH_DIR
# (a build folder of its own, made anew), GENERATOR and CXX_COMPILER.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${output}")
  endif()
endfunction()

function(expect_producer text what)
  set(producer ${SCRATCH_DIR}/run/Mirel.cti)
  if(NOT EXISTS ${producer})
    message(FATAL_ERROR "${what}: ${producer} is missing")
  endif()
  file(READ ${producer} found)
  if(NOT found STREQUAL text)
    message(FATAL_ERROR "${what}: ${producer} holds \"${found}\", not \"${text}\"")
  endif()
endfunction()

file(REMOVE_RECURSE ${SCRATCH_DIR})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH_DIR} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DPTT_BUILD_PROGRAM=OFF)

run(${CMAKE_COMMAND} --build ${SCRATCH_DIR} --target simulatorProducer)
expect_producer("" "built where none was")

set(cameraSet "[[camera]]\nidentifier = \"user's own\"\n")
file(WRITE ${SCRATCH_DIR}/run/Mirel.cti "${cameraSet}")
run(${CMAKE_COMMAND} --build ${SCRATCH_DIR} --target simulatorProducer)
expect_producer("${cameraSet}" "built again")
run(${CMAKE_COMMAND} --build ${SCRATCH_DIR} --target clean)
expect_producer("${cameraSet}" "after the clean target")

file(REMOVE_RECURSE ${SCRATCH_DIR})
message(STATUS "The clean target keeps the camera set; the build makes an empty one where none is")
