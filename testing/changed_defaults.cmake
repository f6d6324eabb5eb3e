# A calibrated range pasted into DefaultConfig fails one test, the golden report's, and that
# test says what happened and how to record the new golden report. Run by CTest as
#   cmake -DSOURCE_DIR=... -DWORK=... -DGENERATOR=... -DCXX=... -DCXX_FLAGS=... -DSHARED_DIR=...
#         -DJOBS=... -P changed_defaults.cmake
# Copies the sources to WORK/src with the health range's LowerH one higher, builds them in
# WORK/build (kept, so that a second run builds only what changed) and runs every test there.
cmake_minimum_required(VERSION 3.25)

file(GLOB top RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(entry ${top})
  if(entry MATCHES "^(build.*|\\..*|calibration\\.html)$")
    continue()  # build folders, git and CI files, a page written in the root
  endif()
  file(COPY "${SOURCE_DIR}/${entry}" DESTINATION "${WORK}/src")
endforeach()

set(config "${WORK}/src/plugins/d2r/config.cpp")
file(READ "${SOURCE_DIR}/plugins/d2r/config.cpp" text)
string(REGEX REPLACE "\\.HealthFilled = {([0-9]+)," ".HealthFilled = {\\1 + 1," changed "${text}")
if(changed STREQUAL text)
  message(FATAL_ERROR "no \".HealthFilled = {N,\" line in plugins/d2r/config.cpp")
endif()
file(WRITE "${config}.new" "${changed}")
file(COPY_FILE "${config}.new" "${config}" ONLY_IF_DIFFERENT)  # keeps the next build short
file(REMOVE "${config}.new")

set(toolchain -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}")
if(CXX_FLAGS)
  list(APPEND toolchain "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK}/src" -B "${WORK}/build" ${toolchain}
  -DCMAKE_BUILD_TYPE=Release "-DD2R_SHARED_DIR=${SHARED_DIR}"
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the copy failed:\n${err}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/build" -j ${JOBS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the copy failed:\n${out}\n${err}")
endif()
# Every test but the slow ones: this one would start the copy of a copy.
execute_process(COMMAND ctest --test-dir "${WORK}/build" -j ${JOBS} --output-on-failure -LE slow
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)

string(REGEX MATCH "The following tests FAILED:\n(.*)" failed "${out}")
string(REGEX MATCHALL "[0-9]+ - [^ \n]+" names "${CMAKE_MATCH_1}")
list(TRANSFORM names REPLACE "^[0-9]+ - " "")
if(NOT names STREQUAL "Golden.BundledSampleReport")
  message(FATAL_ERROR
    "with a changed default the failing tests are [${names}], not Golden.BundledSampleReport alone:\n${out}")
endif()
string(FIND "${out}" "The shipped defaults were changed: DefaultConfig in plugins/d2r/config.cpp has HealthFilled {" at)
string(FIND "${out}" "record the new golden report with `make golden`" golden)
if(at EQUAL -1 OR golden EQUAL -1)
  message(FATAL_ERROR "Golden.BundledSampleReport does not say that the defaults changed:\n${out}")
endif()
message(STATUS "a changed default fails Golden.BundledSampleReport alone, which says so")
