# Every include starts at the project root ("scanengine/scan_engine.h"), yet
# no target sees the whole root. Each library gets an include root of its own
# in the build tree that holds nothing but a link to its source folder, and
# sees another folder's headers only by linking that folder's library. So a
# source that includes a header of a layer it may not use (one above its
# own) does not compile: the compiler cannot find the header.

# Gives `target`, and whatever links it, the include root that shows the
# source folder `folder` (relative to the project root, e.g. "writer" or
# "tests/support") under its own name.
function(segsweep_include_root target folder)
  set(root ${PROJECT_BINARY_DIR}/include_roots/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()
