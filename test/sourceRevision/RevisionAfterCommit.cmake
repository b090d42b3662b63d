# The revision that a build names, as a user meets it: a tree in a folder with a blank in its
# path is built once; after a change it names its commit with "-dirty", after a commit and a plain
# build (no new configuration) the new commit, and a copy without git history "unknown".
# Arguments: PROJECT_DIR (this project), WORK_DIR (scratch), GIT_EXECUTABLE, GENERATOR, CXX.
include(${CMAKE_CURRENT_LIST_DIR}/RevisionBuild.cmake)

set(tree "${WORK_DIR}/a tree")
file(REMOVE_RECURSE "${WORK_DIR}")
write_revision_project("${tree}")

git_in("${tree}" init --quiet)
git_in("${tree}" add -A)
git_in("${tree}" commit --quiet -m first)
head_hash_of("${tree}" first)
expect_built_revision("${tree}" "${first}")

file(APPEND "${tree}/main.cpp" "// changed\n")
expect_built_revision("${tree}" "${first}-dirty")

git_in("${tree}" commit --quiet -a -m second)
head_hash_of("${tree}" second)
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
