# Writes OUTPUT, the header of ptt_source_revision (SourceRevision.cmake), for the tree at
# SOURCE_DIR, with GIT_EXECUTABLE when it names one. Leaves an unchanged header untouched.

# Runs git in SOURCE_DIR; out is its output, or empty when git fails.
function(git_in_source out)
  execute_process(COMMAND "${GIT_EXECUTABLE}" ${ARGN}
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0)
    set(output "")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

set(revision "unknown")
if(GIT_EXECUTABLE AND EXISTS "${GIT_EXECUTABLE}")
  git_in_source(hash rev-parse --short=7 HEAD)
  # git finds a repository upwards from SOURCE_DIR. Its commit names this tree only when it
  # holds the tree's top file: a tree unpacked from an archive inside another repository's work
  # tree (a home folder, a monorepo) is none of that repository's commits.
  git_in_source(tracked cat-file -t HEAD:./CMakeLists.txt)
  if(hash AND tracked STREQUAL "blob")
    set(revision "${hash}")
    # Only this tree's files count: a change elsewhere in a larger repository is not a change of
    # this source. Untracked files are not counted either: build folders and scratch files are
    # not the source. A failing status is taken as a change.
    execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no -- .
      WORKING_DIRECTORY "${SOURCE_DIR}"
      OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE statusResult ERROR_QUIET)
    if(NOT statusResult EQUAL 0 OR changes)
      string(APPEND revision "-dirty")
    endif()
  endif()
endif()

set(text "// Generated at build time; do not edit.\n#define PTT_SOURCE_REVISION \"${revision}\"\n")
set(current "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" current)
endif()
if(NOT current STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
