# The build refuses what climbs out of a layer: a planted file in a layer's
# sandbox (cmake/Sandbox.cmake), compiled with that target's include roots,
# must compile when it includes what its layer may and fail, for want of
# the file, when it climbs or reaches into another layer.
#
#   cmake -DCXX=<compiler> -DBOX=<build>/sandbox -DPARTS=<build>/backend.parts
#         -P sandbox_check.cmake
#
# The backend's rows name its targets and folders by the switch
# (CMakeLists.txt writes them to backend.parts): OS and UI stand for the
# targets of its two parts, OSDIR and UIDIR for their folders, whose
# Files.cpp and Timer.cpp every backend has (backend_files_check.cmake).
set(rows
  # target|folder of the planted file|what it includes|pass or fail
  "OS|platform/OSDIR|backend/Files.h|pass"
  "OS|platform/OSDIR|../include/SysUtils.h|fail"
  "OS|platform/OSDIR|../../platform/include/SysUtils.h|fail"
  "OS|platform/OSDIR|SysUtils.h|fail"
  "OS|platform/OSDIR|../contract/backend/../../core/Files.cpp|fail"
  "OS|platform/OSDIR|Quillob.xpm|pass"
  "UI|platform/UIDIR|Quillob.xpm|pass"
  "UI|platform/UIDIR|../include/SysUtils.h|fail"
  "quillob_core|platform/core|SysUtils.h|pass"
  "quillob_core|platform/core|backend/Files.h|pass"
  "quillob_core|platform/core|../UIDIR/Timer.cpp|fail"
  "quillob_core|platform/core|../OSDIR/Files.cpp|fail"
  "quillob_core|platform/core|../../app/ScrubOps.h|fail"
  "quillob_lib|lib|SysUtils.h|pass"
  "quillob_lib|lib|../app/ScrubOps.h|fail"
  "quillob_lib|lib|ScrubOps.h|fail"
  "quillob_lib|lib|../platform/OSDIR/Files.cpp|fail"
  "quillob_app|app|IniOps.h|pass"
  "quillob_app|app|../platform/UIDIR/Timer.cpp|fail"
)
# Where the two parts are two folders, neither reaches the other's.
file(STRINGS ${PARTS} parts)
foreach(part IN LISTS parts)
  string(REPLACE " " ";" part "${part}")
  list(GET part 0 side)
  string(TOUPPER ${side} side)
  list(GET part 1 ${side}DIR)
  list(GET part 2 ${side})
endforeach()
if(NOT OSDIR STREQUAL UIDIR)
  list(APPEND rows "OS|platform/OSDIR|../UIDIR/Timer.cpp|fail" "UI|platform/UIDIR|../OSDIR/Files.cpp|fail")
endif()
list(TRANSFORM rows REPLACE "^OS[|]" "${OS}|")
list(TRANSFORM rows REPLACE "^UI[|]" "${UI}|")
list(TRANSFORM rows REPLACE "OSDIR" "${OSDIR}")
list(TRANSFORM rows REPLACE "UIDIR" "${UIDIR}")
set(wrong 0)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 target)
  list(GET f 1 folder)
  list(GET f 2 include)
  list(GET f 3 expect)
  file(STRINGS ${BOX}/${target}.roots roots)
  set(flags)
  foreach(root IN LISTS roots)
    list(APPEND flags -I${root})
  endforeach()
  set(planted ${BOX}/${target}/${folder}/Planted.cpp)
  file(WRITE ${planted} "#include \"${include}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${flags} ${planted}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(REMOVE ${planted})
  if(rc EQUAL 0)
    set(got pass)
  elseif(out MATCHES "No such file|not found")
    set(got fail)
  else()
    set(got "fail for another reason: ${out}")
  endif()
  if(NOT got STREQUAL expect)
    message("${target}: ${folder}/Planted.cpp includes \"${include}\": expected ${expect}, got ${got}")
    math(EXPR wrong "${wrong} + 1")
  endif()
endforeach()
list(LENGTH rows n)
message("${n} planted includes, ${wrong} not as expected")
if(wrong GREATER 0)
  message(FATAL_ERROR "the build lets a layer reach past its include roots")
endif()
