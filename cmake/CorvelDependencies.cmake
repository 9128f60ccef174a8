# Third-party packages. Their targets are imported, so their headers are system headers and
# their warnings are not ours.

find_package(Threads REQUIRED)

# spdlog and fmt come from the distribution's -dev packages; both are used header-only so that
# the installed modules need no shared library beyond the C and C++ runtimes.
find_package(fmt CONFIG QUIET)
find_package(spdlog CONFIG QUIET)
if(NOT TARGET fmt::fmt-header-only OR NOT TARGET spdlog::spdlog_header_only)
  message(FATAL_ERROR
    "spdlog and fmt were not found. On Debian install them with:\n"
    "  sudo apt-get install libspdlog-dev libfmt-dev\n"
    "(or point CMAKE_PREFIX_PATH at another installation).")
endif()

# spdlog's own header-only target links the shared libfmt; take its headers and definitions and
# pair them with fmt's header-only target instead.
add_library(corvel_spdlog INTERFACE)
add_library(corvel::spdlog ALIAS corvel_spdlog)
get_target_property(_spdlog_includes spdlog::spdlog_header_only INTERFACE_INCLUDE_DIRECTORIES)
get_target_property(_spdlog_defs spdlog::spdlog_header_only INTERFACE_COMPILE_DEFINITIONS)
target_include_directories(corvel_spdlog SYSTEM INTERFACE ${_spdlog_includes})
if(_spdlog_defs)
  target_compile_definitions(corvel_spdlog INTERFACE ${_spdlog_defs})
endif()
target_link_libraries(corvel_spdlog INTERFACE fmt::fmt-header-only Threads::Threads)

# nlohmann-json reads the simulator's scene files; header-only.
find_package(nlohmann_json 3.10 CONFIG QUIET)
if(NOT TARGET nlohmann_json::nlohmann_json)
  message(FATAL_ERROR
    "nlohmann-json was not found. On Debian install it with:\n"
    "  sudo apt-get install nlohmann-json3-dev")
endif()

# CPython 3.12 and pybind11, pinned: the modules' Python surface is that pybind11 release's.
if(NOT CORVEL_BUILD_PYTHON_MODULES)
  return()
endif()
set(CORVEL_PYBIND11_VERSION 2.13.6)
find_package(Python 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
if(NOT pybind11_DIR)
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -m pybind11 --cmakedir
    OUTPUT_VARIABLE _pybind11_dir
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _pybind11_rc
    ERROR_QUIET)
  if(_pybind11_rc EQUAL 0)
    set(pybind11_DIR "${_pybind11_dir}" CACHE PATH "pybind11's CMake package directory")
  endif()
endif()
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 ${CORVEL_PYBIND11_VERSION} EXACT CONFIG QUIET)
if(NOT pybind11_FOUND)
  message(FATAL_ERROR
    "pybind11 ${CORVEL_PYBIND11_VERSION} was not found for ${Python_EXECUTABLE}. Install it with:\n"
    "  ${Python_EXECUTABLE} -m pip install pybind11==${CORVEL_PYBIND11_VERSION}")
endif()
