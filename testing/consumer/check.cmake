# The installed package as another program sees it. Run by CTest as
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DGENERATOR=... -DSAMPLE=... -DCXX=...
#         -DCXX_FLAGS=... -P check.cmake
# Installs BUILD_DIR to a fresh prefix under WORK, configures and builds the consumer project
# beside this script against it (given only CMAKE_PREFIX_PATH, plus the build's own compiler
# and its flags, sanitizers for instance), runs it on the bundled sample (SAMPLE, the pristine
# copy) and compares its two lines with the installed d2r-debug's report of the same file.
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
run("run the consumer" "${WORK}/build/orb_reader" "${SAMPLE}")
set(read "${out}")

# The installed d2r-debug's report of the same file, in a folder of its own.
file(COPY "${SAMPLE}" DESTINATION "${WORK}/report/testdata")
execute_process(COMMAND "${prefix}/bin/d2r-debug" WORKING_DIRECTORY "${WORK}/report"
  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed d2r-debug failed (${rc}):\n${err}")
endif()
string(REGEX MATCHALL "(Health|Mana) orb \\(slice\\):[^\n]*" want "${report}")
string(REPLACE ";" "\n" want "${want}")
set(out "${read}")
if(NOT out STREQUAL "${want}\n")
  message(FATAL_ERROR "the consumer printed\n${out}\nthe report says\n${want}")
endif()
message(STATUS "consumer read the orbs as the report does:\n${out}")

# The same program on a ranges file: every pixel in range reads both orbs full; a bad file is
# refused with its reason.
set(all "{\"LowerH\": 0, \"LowerS\": 0, \"LowerV\": 0, \"UpperH\": 360, \"UpperS\": 255, \"UpperV\": 255}")
file(WRITE "${WORK}/all.json" "{\"HealthFilled\": ${all}, \"ManaFilled\": ${all}}\n")
run("run the consumer on a ranges file" "${WORK}/build/orb_reader" "${SAMPLE}" "${WORK}/all.json")
if(NOT out STREQUAL "Health orb (slice): 100.0%\nMana orb (slice):   100.0%\n")
  message(FATAL_ERROR "with every pixel in range the consumer printed\n${out}")
endif()
file(WRITE "${WORK}/bad.json" "{\"HealthFilled\": ${all}}\n")
execute_process(COMMAND "${WORK}/build/orb_reader" "${SAMPLE}" "${WORK}/bad.json"
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err STREQUAL "${WORK}/bad.json: no ManaFilled\n")
  message(FATAL_ERROR "a ranges file without ManaFilled: exit ${rc}, \"${err}\"")
endif()
execute_process(COMMAND "${WORK}/build/orb_reader" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err STREQUAL
   "usage: orb_reader SCREENSHOT.png [RANGES.json]\n       orb_reader --window TITLE [RANGES.json]\n")
  message(FATAL_ERROR "the consumer without arguments: exit ${rc}, \"${err}\"")
endif()
# The capture library links and says why it reads nothing where there is no display.
execute_process(COMMAND env -u DISPLAY "${WORK}/build/orb_reader" --window game
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^no display: DISPLAY is not set")
  message(FATAL_ERROR "the consumer's live read without a display: exit ${rc}, \"${err}\"")
endif()
