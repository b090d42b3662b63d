# The revision that a build names, as a user meets it: a tree in a folder with a blank in its
# path is built once; after a change it names its commit with "-dirty", after a commit and a plain
# build (no new configuration) the new commit, and a copy without git history "unknown".
# Arguments: PROJECT_DIR (this project), WORK_DIR (scratch), GIT_EXECUTABLE, GENERATOR, CXX.

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${tree}" RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed:\n${output}")
  endif()
endfunction()

function(git)
  run("${GIT_EXECUTABLE}" -c user.name=test -c user.email=test@localhost -c commit.gpgsign=false ${ARGN})
endfunction()

function(head_hash out)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=7 HEAD WORKING_DIRECTORY "${tree}"
    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${hash}" PARENT_SCOPE)
endfunction()

# Builds the tree in its build folder and compares what the program prints with expected; further
# arguments go to the first configuration.
function(expect_built_revision source expected)
  set(build "${source}/build")
  if(NOT EXISTS "${build}/CMakeCache.txt")
    run("${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}" ${ARGN})
  endif()
  run("${CMAKE_COMMAND}" --build "${build}")
  execute_process(COMMAND "${build}/printRevision" OUTPUT_VARIABLE printed OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT printed STREQUAL expected)
    message(FATAL_ERROR "${source}: the build names \"${printed}\", expected \"${expected}\"")
  endif()
endfunction()

set(tree "${WORK_DIR}/a tree")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${tree}")
file(WRITE "${tree}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(revisionCheck LANGUAGES CXX)
include(\"${PROJECT_DIR}/cmake/SourceRevision.cmake\")
add_executable(printRevision main.cpp)
ptt_source_revision(printRevision)
")
file(WRITE "${tree}/main.cpp" "#include \"SourceRevision.h\"\n#include <cstdio>\nint main() { std::puts(PTT_SOURCE_REVISION); }\n")
file(WRITE "${tree}/.gitignore" "/build/\n")

git(init --quiet)
git(add -A)
git(commit --quiet -m first)
head_hash(first)
expect_built_revision("${tree}" "${first}")

file(APPEND "${tree}/main.cpp" "// changed\n")
expect_built_revision("${tree}" "${first}-dirty")

git(commit --quiet -a -m second)
head_hash(second)
if(second STREQUAL first)
  message(FATAL_ERROR "the second commit has the first one's hash")
endif()
expect_built_revision("${tree}" "${second}")

# Copies of the tree outside any repository (the scratch folder may lie in one): unpacked from an
# archive, and built on a machine without git.
set(ENV{GIT_CEILING_DIRECTORIES} "${WORK_DIR}")
foreach(copy "${WORK_DIR}/an archive" "${WORK_DIR}/no git")
  file(MAKE_DIRECTORY "${copy}")
  file(COPY "${tree}/CMakeLists.txt" "${tree}/main.cpp" DESTINATION "${copy}")
endforeach()
expect_built_revision("${WORK_DIR}/an archive" "unknown")
expect_built_revision("${WORK_DIR}/no git" "unknown" "-DGIT_EXECUTABLE=${WORK_DIR}/no git/git")

file(REMOVE_RECURSE "${WORK_DIR}")
