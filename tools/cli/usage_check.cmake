# Runs one program with sets of arguments and checks each exit status: bad arguments give 64 and a message on
# stderr, --help gives 0. Called by ctest as
#   cmake -DPROGRAM=<path> "-DCASES=<status>:<arg>,<arg>/<status>:<arg>/..." -P usage_check.cmake
# (cases separated by "/", a case's expected status before ":", its arguments separated by ",").
string(REPLACE "/" ";" cases "${CASES}")
foreach(case IN LISTS cases)
  string(FIND "${case}" ":" colon)
  string(SUBSTRING "${case}" 0 ${colon} expected)
  math(EXPR from "${colon} + 1")
  string(SUBSTRING "${case}" ${from} -1 args)
  string(REPLACE "," ";" args "${args}")
  execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 30)
  if(NOT status STREQUAL expected)
    message(FATAL_ERROR "${PROGRAM} ${args}: exit status ${status}, expected ${expected}\n${err}")
  endif()
  if(expected STREQUAL "64" AND err STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} ${args}: exit status 64 without a message on stderr")
  endif()
endforeach()
