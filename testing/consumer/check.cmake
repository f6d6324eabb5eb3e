# The installed package as another program sees it. Run by CTest as
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DGENERATOR=... -DCXX=... -DCXX_FLAGS=...
#         -P check.cmake
# Installs BUILD_DIR to a fresh prefix under WORK, configures and builds the consumer project
# beside this script against it (given only CMAKE_PREFIX_PATH, plus the build's own compiler
# and its flags, sanitizers for instance), runs it on the bundled screenshot and compares its
# two lines with the report's.
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
run("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# Headers only under the project's own folder, and nothing that points back into the tree.
file(GLOB stray RELATIVE "${prefix}/include" "${prefix}/include/*")
if(NOT stray STREQUAL "d2r")
  message(FATAL_ERROR "installed include/ holds ${stray}: only d2r/ belongs there")
endif()
file(GLOB_RECURSE exports "${prefix}/*/d2rTargets*.cmake")
foreach(f ${exports})
  file(READ "${f}" text)
  string(FIND "${text}" "${SOURCE_DIR}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${f} refers to the source tree ${SOURCE_DIR}")
  endif()
endforeach()

set(toolchain -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}")
if(CXX_FLAGS)
  list(APPEND toolchain "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()
run("configure the consumer" "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${WORK}/build"
  ${toolchain} "-DCMAKE_PREFIX_PATH=${prefix}")
run("build the consumer" "${CMAKE_COMMAND}" --build "${WORK}/build")
run("run the consumer" "${WORK}/build/orb_reader" "${SOURCE_DIR}/testdata/d2r_1080p.png")

file(STRINGS "${SOURCE_DIR}/testdata/expected_report.txt" want REGEX "^(Health|Mana) orb \\(slice\\)")
string(REPLACE ";" "\n" want "${want}")
if(NOT out STREQUAL "${want}\n")
  message(FATAL_ERROR "the consumer printed\n${out}\nthe report says\n${want}")
endif()
message(STATUS "consumer read the orbs as the report does:\n${out}")
