# brix_folder_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...)
#
# Headers are included by their path from the repository root ("pixels/block_ring.h"), yet a
# target may see only the folders of what it links: with the root itself on the include path,
# any part could include any other and the layering would hold only by habit. So each target
# gets a folder of its own in the build tree holding links to its source folders alone, and
# that folder is the include path it passes on.
function(brix_folder_headers target scope)
  set(view ${PROJECT_BINARY_DIR}/include-views/${target})
  foreach(folder IN LISTS ARGN)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "brix_folder_headers(${target}): no folder ${folder}")
    endif()
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${view}>)
endfunction()
