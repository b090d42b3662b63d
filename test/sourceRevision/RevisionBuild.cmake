# What the revision tests share: git and cmake runs that must succeed, and a small project that
# prints the revision its build names.
# Arguments of the including script: PROJECT_DIR (this project), GIT_EXECUTABLE, GENERATOR, CXX.

# Runs a command in the folder dir; a failure ends the test with its output.
function(run_in dir)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${dir}" RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed in ${dir}:\n${output}")
  endif()
endfunction()

function(git_in dir)
  run_in("${dir}" "${GIT_EXECUTABLE}" -c user.name=test -c user.email=test@localhost -c commit.gpgsign=false ${ARGN})
endfunction()

function(head_hash_of dir out)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=7 HEAD WORKING_DIRECTORY "${dir}"
    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${hash}" PARENT_SCOPE)
endfunction()

# A project in the folder source whose program prints the revision its build names.
function(write_revision_project source)
  file(MAKE_DIRECTORY "${source}")
  file(WRITE "${source}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(revisionCheck LANGUAGES CXX)
include(\"${PROJECT_DIR}/cmake/SourceRevision.cmake\")
add_executable(printRevision main.cpp)
ptt_source_revision(printRevision)
")
  file(WRITE "${source}/main.cpp" "#include \"SourceRevision.h\"\n#include <cstdio>\nint main() { std::puts(PTT_SOURCE_REVISION); }\n")
  file(WRITE "${source}/.gitignore" "/build/\n")
endfunction()

# Builds the tree in its build folder and compares what the program prints with expected; further
# arguments go to the first configuration.
function(expect_built_revision source expected)
  set(build "${source}/build")
  if(NOT EXISTS "${build}/CMakeCache.txt")
    run_in("${source}" "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}" ${ARGN})
  endif()
  run_in("${source}" "${CMAKE_COMMAND}" --build "${build}")
  execute_process(COMMAND "${build}/printRevision" OUTPUT_VARIABLE printed OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT printed STREQUAL expected)
    message(FATAL_ERROR "${source}: the build names \"${printed}\", expected \"${expected}\"")
  endif()
endfunction()
