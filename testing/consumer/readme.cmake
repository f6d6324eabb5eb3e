# The README's example of a program on the package is this folder's project, to the letter:
#   cmake -DSOURCE_DIR=... -P readme.cmake
file(READ "${SOURCE_DIR}/README.md" readme)
foreach(pair "cmake;CMakeLists.txt" "cpp;live_frame.h" "cpp;live_capture.h" "cpp;ranges.h")
  list(GET pair 0 lang)
  list(GET pair 1 name)
  file(READ "${CMAKE_CURRENT_LIST_DIR}/${name}" text)
  string(FIND "${readme}" "```${lang}\n${text}```\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no ```${lang} block equal to testing/consumer/${name}")
  endif()
endforeach()
