# The dependency rule of ARCHITECTURE.md as a build rule. Each folder of src/
# is one static library, brv_<folder>, that links only the folders it may use.
# Its headers are reached through an include root of its own in the build
# folder, holding a single link <root>/<folder> -> src/<folder>, so a folder
# sees the headers of the folders it links and no others: including a header
# of a folder above (or beside) it fails to compile.
#
#   brv_layer(<folder> [USES <folder>...])
function(brv_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  set(target brv_${folder})
  add_library(${target} STATIC)
  set(root "${PROJECT_BINARY_DIR}/layers/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
  set(uses)
  foreach(used IN LISTS arg_USES)
    if(NOT TARGET brv_${used})
      message(FATAL_ERROR "brv_layer(${folder}): ${used} must be defined first")
    endif()
    list(APPEND uses brv_${used})
  endforeach()
  target_link_libraries(${target} PUBLIC ${uses} PRIVATE brv_warnings)
endfunction()
