# tarn_add_binders(<target> REGISTRATION <lib> MODULE <name> SORTING_ORDER <n> [TYPES <full names>...])
#
# Generates the binders of module <name> at build time and adds them to <target>. <lib> defines
#   void TarnRegisterTypes(Net::Reflection::TypeRegistry&)
# which registers the module's types; it must not depend on the generated binders (the generator is linked with
# it: a two-stage build). The generator runs again when <lib> changes and rewrites only the files whose text
# changes, so unchanged types recompile nothing. TYPES fixes the bound types and their order (the ids follow it);
# without it every struct and class data type of the module is bound in registration order.
#
# The files go to <binary dir>/<target>_binders/, which joins <target>'s include path; BindingType_<name>.cpp is
# compiled into <target>. The application calls TarnRegisterBindings_<name>(registry) before
# NetConvertFast2::Init() and TypeRegistry::Freeze().
function(tarn_add_binders target)
  cmake_parse_arguments(ARG "" "REGISTRATION;MODULE;SORTING_ORDER" "TYPES" ${ARGN})
  if(NOT ARG_REGISTRATION OR NOT ARG_MODULE OR "${ARG_SORTING_ORDER}" STREQUAL "")
    message(FATAL_ERROR "tarn_add_binders(${target}): REGISTRATION, MODULE and SORTING_ORDER are required")
  endif()
  set(generator ${target}_bindgen)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_binders)
  file(MAKE_DIRECTORY ${out})
  if(NOT TARGET ${generator})
    add_executable(${generator} ${PROJECT_SOURCE_DIR}/tools/bindgen/main.cpp)
    target_link_libraries(${generator} PRIVATE ${ARG_REGISTRATION} tarn_bindgen)
  endif()
  set(type_args)
  set(headers)
  foreach(t ${ARG_TYPES})
    list(APPEND type_args --type ${t})
    string(REPLACE "." "" n ${t})
    string(REPLACE "+" "" n ${n})
    list(APPEND headers ${out}/${n}Bind.h)
  endforeach()
  set(registry_cpp ${out}/BindingType_${ARG_MODULE}.cpp)
  set(stamp ${out}/bindgen.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${registry_cpp} ${out}/BindingExtension_${ARG_MODULE}.h ${headers}
    COMMAND ${generator} --module ${ARG_MODULE} --sorting-order ${ARG_SORTING_ORDER} --out ${out} ${type_args}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${generator}
    COMMENT "Generating the binders of module ${ARG_MODULE}"
    VERBATIM)
  add_custom_target(${target}_binders_gen DEPENDS ${stamp})
  add_dependencies(${target} ${target}_binders_gen)
  target_sources(${target} PRIVATE ${registry_cpp})
  target_include_directories(${target} PRIVATE ${out})
  target_link_libraries(${target} PRIVATE ${ARG_REGISTRATION})
endfunction()
