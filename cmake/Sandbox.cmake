# Each layer of the program compiles in a sandbox of its own: its sources
# beside the headers it may include, and nothing else of the tree, each a
# symbolic link to the file in the tree (an edit through either is the
# same edit; where the system makes no links, a copy made when cmake runs).
# A climbing include ("../include/SysUtils.h" in a backend) then names a
# file that is not there, and the build refuses it; what climbs further, out
# of the sandbox, names no file of the source tree, and
# tests/include_check.sh refuses it.
#
#   quillob_sandbox(quillob_posix ROOTS platform/contract)
#   quillob_sandbox(quillob_lib ROOTS lib platform/include platform/contract)
#
# ROOTS are the include roots the target compiles with (its only -I of the
# project), folders of the source tree whose headers the sandbox holds; the
# folders of the target's own sources are in it too. A sandboxed target
# links its layers INTERFACE only (or $<LINK_ONLY:>), so their include
# roots reach its users, never its own compile.
function(quillob_sandbox target)
  cmake_parse_arguments(PARSE_ARGV 1 S "" "" "ROOTS")
  set(box ${CMAKE_BINARY_DIR}/sandbox/${target})
  get_target_property(sources ${target} SOURCES)
  set(inside)  # the sources of the tree, compiled from the sandbox
  set(made)    # generated in the build tree: compiled where they are
  set(folders ${S_ROOTS})
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE source)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${source} NORMALIZE ours)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${source} NORMALIZE built)
    if(built OR NOT ours)
      list(APPEND made ${source})
      continue()
    endif()
    list(APPEND inside ${source})
    cmake_path(GET source PARENT_PATH folder)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    list(APPEND folders ${folder})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(files ${inside})
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.xpm)
    list(APPEND files ${headers})
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(compiled ${made})
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
    cmake_path(GET rel PARENT_PATH parent)
    file(MAKE_DIRECTORY ${box}/${parent})
    file(CREATE_LINK ${file} ${box}/${rel} SYMBOLIC COPY_ON_ERROR)
    if(file IN_LIST inside)
      list(APPEND compiled ${box}/${rel})
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${compiled})
  foreach(root IN LISTS S_ROOTS)
    target_include_directories(${target} PRIVATE ${box}/${root})
  endforeach()
  # The roots as the compiler gets them, for tests/sandbox_check.cmake.
  file(GENERATE OUTPUT ${box}.roots
       CONTENT "$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\n>\n")
endfunction()
