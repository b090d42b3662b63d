# The source revision a target is built from, as the header SourceRevision.h that defines
# PTT_SOURCE_REVISION: the short commit hash of the repository that tracks the tree, followed by
# "-dirty" when the tree's tracked files differ from that commit, or "unknown" without git or
# without a repository that tracks the tree. Taken at every build, not at configuration, so a
# commit followed by a plain build names the new commit; the header is rewritten only when the
# text changes, so nothing else is compiled again.
find_package(Git QUIET)

function(ptt_source_revision target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_revision)
  set(header ${dir}/SourceRevision.h)
  add_custom_target(${target}_revision
    COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}" "-DOUTPUT=${header}"
      "-DGIT_EXECUTABLE=${GIT_EXECUTABLE}" -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WriteSourceRevision.cmake
    BYPRODUCTS ${header}
    COMMENT "Source revision"
    VERBATIM)
  add_dependencies(${target} ${target}_revision)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
