# cmake -P script of the package test (see CMakeLists.txt): install TREE into STAGE, build the consumer project
# SOURCE in BINARY against it and run the program. Both folders start empty, so that nothing of an earlier run (a
# header since removed, a cached package location) can make the test pass.
foreach(var TREE CONFIG STAGE SOURCE BINARY GENERATOR COMPILER)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "consumer_test.cmake: ${var} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${what} failed (${result}): ${command}")
  endif()
endfunction()

file(REMOVE_RECURSE ${STAGE} ${BINARY})
# A DESTDIR from the caller's environment would move the install away from STAGE.
unset(ENV{DESTDIR})
run("installing the build tree" ${CMAKE_COMMAND} --install ${TREE} --prefix ${STAGE} --config ${CONFIG})

set(configure ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} -Wno-dev
  -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_PREFIX_PATH=${STAGE}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
if(MAKE_PROGRAM)
  list(APPEND configure -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run("configuring the consumer" ${configure})

# The package must come from the staging prefix, not from an install elsewhere on the machine.
file(STRINGS ${BINARY}/CMakeCache.txt found REGEX "^Tarnwell_DIR:")
string(REGEX REPLACE "^[^=]*=" "" found "${found}")
cmake_path(IS_PREFIX STAGE "${found}" NORMALIZE inside)
if(NOT inside)
  message(FATAL_ERROR "the consumer found Tarnwell in '${found}', outside ${STAGE}")
endif()

run("building the consumer" ${CMAKE_COMMAND} --build ${BINARY} --config ${CONFIG})
# Single- and multi-configuration generators place the program differently.
find_program(program consumer PATHS ${BINARY} ${BINARY}/${CONFIG} NO_DEFAULT_PATH REQUIRED)
run("running the consumer" ${program})
