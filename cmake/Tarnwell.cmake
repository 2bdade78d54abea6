# Build helpers shared by the subsystem folders.
include(GNUInstallDirs)

# tarnwell_library(<folder> DEPENDS <targets...>)
# Makes tarnwell_<folder> from every .cpp below <folder>/ (header-only folders, and folders not written yet, give an
# INTERFACE target), also known as Tarnwell::<folder>, the name the installed package exports it under. Every .h
# below <folder>/ installs with its path from the repository root ("buffers/segment.h"), so that a consumer includes
# the headers as the framework does.
function(tarnwell_library folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(target tarnwell_${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_sources(${target} ${scope} FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${headers})
  target_include_directories(${target} ${scope}
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The headers need C++20: a consumer gets the standard with the target.
  target_compile_features(${target} ${scope} cxx_std_20)
  target_link_libraries(${target} ${scope} ${ARG_DEPENDS})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${folder})
  add_library(Tarnwell::${folder} ALIAS ${target})
  install(TARGETS ${target} EXPORT TarnwellTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()

# tarnwell_install_package()
# Installs the export of every tarnwell_library and the package files that find_package(Tarnwell) reads:
# <libdir>/cmake/Tarnwell/TarnwellConfig.cmake, its version file and TarnwellTargets.cmake.
function(tarnwell_install_package)
  include(CMakePackageConfigHelpers)
  set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tarnwell)
  install(EXPORT TarnwellTargets NAMESPACE Tarnwell:: DESTINATION ${dir})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TarnwellConfig.cmake.in
    ${PROJECT_BINARY_DIR}/TarnwellConfig.cmake INSTALL_DESTINATION ${dir})
  # Before 1.0 a minor release may change what callers rely on: only the same major.minor satisfies a request.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarnwellConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/TarnwellConfig.cmake ${PROJECT_BINARY_DIR}/TarnwellConfigVersion.cmake
    DESTINATION ${dir})
endfunction()
