# Helpers shared by every target of the project.

# Our own code compiles with warnings as errors. __FILE__ is recorded relative to the project
# root, so log filters can name paths like "corvel-hal/src/analog" on every machine.
function(corvel_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
endfunction()

set(_corvel_cmake_dir "${CMAKE_CURRENT_LIST_DIR}")

# A CPython extension module that exports its init function and nothing else.
#   corvel_python_module(<target> NAME <module name> OUTPUT_DIRECTORY <dir> SOURCES ...)
function(corvel_python_module target)
  cmake_parse_arguments(ARG "" "NAME;OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
  pybind11_add_module(${target} MODULE NO_EXTRAS ${ARG_SOURCES})
  corvel_target_defaults(${target})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_NAME}
    LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")

  # Hidden visibility still leaves the standard library's template instantiations exported as
  # weak symbols; the version script keeps everything but the init function local.
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map")
  file(WRITE "${map}" "{\n  global: PyInit_${ARG_NAME};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${map}" "LINKER:--no-undefined-version")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")

  # Under a newer interpreter the module must still load, so that the version check in its init
  # function can refuse it with a clear ImportError (see the header for why).
  target_compile_options(${target} PRIVATE
    -include "${_corvel_cmake_dir}/WeakInterpreterSymbols.h")
endfunction()

# Installs a module's type stub beside it (for editors) and as a stub-only package (type
# checkers do not read the stubs of a top-level module).
function(corvel_install_module_stub module stub)
  install(FILES "${stub}" DESTINATION . COMPONENT python)
  install(FILES "${stub}" DESTINATION "${module}-stubs" RENAME __init__.pyi COMPONENT python)
endfunction()
