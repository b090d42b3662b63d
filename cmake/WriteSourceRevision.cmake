# Writes OUTPUT, the header of ptt_source_revision (SourceRevision.cmake), for the tree at
# SOURCE_DIR, with GIT_EXECUTABLE when it names one. Leaves an unchanged header untouched.
set(revision "unknown")
if(GIT_EXECUTABLE AND EXISTS "${GIT_EXECUTABLE}")
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=7 HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE hashResult ERROR_QUIET)
  if(hashResult EQUAL 0 AND hash)
    set(revision "${hash}")
    # Untracked files are not counted: build folders and scratch files are not the source.
    execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no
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
