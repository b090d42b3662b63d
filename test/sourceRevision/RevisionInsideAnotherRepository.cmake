# The revision that a build names when the tree lies inside the work tree of a larger repository
# (a home folder or a monorepo kept under git). CASE chooses how it got there:
# - archive: unpacked from a `git archive` of its own repository. The larger repository does not
#   track it, so the build names "unknown", also after a source of the tree was edited;
# - tracked: committed into the larger repository. The build names that repository's commit, with
#   "-dirty" after an edit inside the tree and without it after an edit elsewhere.
# Arguments: CASE, PROJECT_DIR (this project), WORK_DIR (scratch), GIT_EXECUTABLE, GENERATOR, CXX.
include(${CMAKE_CURRENT_LIST_DIR}/RevisionBuild.cmake)

set(outer "${WORK_DIR}/home folder")
set(tree "${outer}/the project")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${outer}")
file(WRITE "${outer}/notes.txt" "kept under git\n")
git_in("${outer}" init --quiet)

if(CASE STREQUAL "archive")
  git_in("${outer}" add -A)
  git_in("${outer}" commit --quiet -m "home folder")
  set(own "${WORK_DIR}/own repository")
  write_revision_project("${own}")
  git_in("${own}" init --quiet)
  git_in("${own}" add -A)
  git_in("${own}" commit --quiet -m release)
  git_in("${own}" archive --format=tar "--prefix=the project/" "--output=${WORK_DIR}/release.tar" HEAD)
  run_in("${outer}" "${CMAKE_COMMAND}" -E tar xf "${WORK_DIR}/release.tar")
  expect_built_revision("${tree}" "unknown")
  file(APPEND "${tree}/main.cpp" "// changed\n")
  expect_built_revision("${tree}" "unknown")
elseif(CASE STREQUAL "tracked")
  write_revision_project("${tree}")
  git_in("${outer}" add -A)
  git_in("${outer}" commit --quiet -m "home folder with the project")
  head_hash_of("${outer}" commit)
  expect_built_revision("${tree}" "${commit}")
  file(APPEND "${outer}/notes.txt" "changed outside the project\n")
  expect_built_revision("${tree}" "${commit}")
  file(APPEND "${tree}/main.cpp" "// changed\n")
  expect_built_revision("${tree}" "${commit}-dirty")
else()
  message(FATAL_ERROR "CASE must be archive or tracked, not \"${CASE}\"")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
