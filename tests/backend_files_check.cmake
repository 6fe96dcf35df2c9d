# Each backend keeps one .cpp per contract header, named after it: the
# header of the OS's part (namespace sys or regsvc) in the OS's folder, of
# the toolkit's part (uisvc) in the toolkit's; one folder may be both
# (win32/). Other .cpp files of a backend's own are free. Every backend of
# the switch in CMakeLists.txt is held, built here or not.
#
#   cmake -DROOT=<source tree> -P backend_files_check.cmake
#
# Where one file may stand for a header, by the toolkit's own reason: a box
# runs the toolkit's loop, whose state is Application.cpp's.
set(also_in "Boxes.h|Application.cpp")

file(READ ${ROOT}/CMakeLists.txt cml)
string(REGEX MATCHALL "set\\(QUILLOB_OS_PART [A-Za-z0-9_]+\\)" os_parts "${cml}")
string(REGEX MATCHALL "set\\(QUILLOB_UI_PART [A-Za-z0-9_]+\\)" ui_parts "${cml}")
list(LENGTH os_parts n)
list(LENGTH ui_parts n_ui)
if(n EQUAL 0 OR NOT n EQUAL n_ui)
  message(FATAL_ERROR "CMakeLists.txt: ${n} OS parts and ${n_ui} toolkit parts in the backend switch")
endif()

file(GLOB headers RELATIVE ${ROOT}/platform/contract/backend ${ROOT}/platform/contract/backend/*.h)
set(missing 0)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
  foreach(side os ui)
    list(GET ${side}_parts ${i} part)
    string(REGEX REPLACE ".* ([A-Za-z0-9_]+)\\)" "\\1" part "${part}")
    foreach(header IN LISTS headers)
      file(READ ${ROOT}/platform/contract/backend/${header} text)
      if(text MATCHES "\nnamespace uisvc")
        set(header_side ui)
      else()
        set(header_side os)
      endif()
      if(NOT header_side STREQUAL side)
        continue()
      endif()
      string(REGEX REPLACE "\\.h$" ".cpp" source "${header}")
      set(found NO)
      if(EXISTS ${ROOT}/platform/${part}/${source})
        set(found YES)
      endif()
      foreach(row IN LISTS also_in)
        string(REPLACE "|" ";" row "${row}")
        list(GET row 0 h)
        list(GET row 1 other)
        if(h STREQUAL header AND EXISTS ${ROOT}/platform/${part}/${other})
          set(found YES)
        endif()
      endforeach()
      if(NOT found)
        message("platform/${part}/: no ${source} for the contract's ${header}")
        math(EXPR missing "${missing} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
message("${n} backends, ${missing} contract headers without their .cpp")
if(missing GREATER 0)
  message(FATAL_ERROR "a backend's folder does not follow the contract's headers")
endif()
