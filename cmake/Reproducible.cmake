# Builds that anyone can repeat bit for bit (reproducible-builds.org).
#
# No folder of the build reaches a binary: the source folder is mapped to
# "." and the build folder to "build" in the debug information (its compile
# folder and file names) and in macros such as __FILE__. The ELF build-id
# is a hash over the whole linked file, debug information included, so an
# unmapped folder would change even a stripped program's.
#
#   /home/ann/quillob/platform/core/Files.cpp      ->  ./platform/core/Files.cpp
#   /home/ann/quillob/build-release/CMakeFiles/... ->  build/CMakeFiles/...
#
# GCC takes the last matching map, so the build folder, which may lie
# inside the source folder, comes last; both come after the flags of the
# cache (CMAKE_CXX_FLAGS, where dpkg-buildflags puts a map of its own).
# The time stamps are the release's (scripts/release): it exports
# SOURCE_DATE_EPOCH, which ld also takes for the PE header's time stamp.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
