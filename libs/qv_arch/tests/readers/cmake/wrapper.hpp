#pragma once
// A wrapper function as large C++ libraries write it: the name of its target
// depends on an option, and its namespaced alias is declared inside it.

#include <string>

namespace qv_arch::readers::cmake {

inline std::string wrapper(const std::string& naming) {
  return "function(demo_cc_library)\n"
         "  cmake_parse_arguments(LIB \"\" \"NAME\" \"SRCS;DEPS\" ${ARGN})\n" +
         naming +
         "  add_library(${_NAME} ${LIB_SRCS})\n"
         "  target_link_libraries(${_NAME} PUBLIC ${LIB_DEPS})\n"
         "  add_library(demo::${LIB_NAME} ALIAS ${_NAME})\n"
         "endfunction()\n";
}

inline const std::string named_by_option =
    "  if(DEMO_INSTALL)\n    set(_NAME \"${LIB_NAME}\")\n  else()\n    set(_NAME \"demo_${LIB_NAME}\")\n  endif()\n";
inline const std::string named_plainly = "  set(_NAME \"${LIB_NAME}\")\n";
// app links core by its alias; both sources are core.cpp and app.cpp.
inline const std::string wrapper_calls =
    "demo_cc_library(NAME core SRCS core.cpp)\ndemo_cc_library(NAME app SRCS app.cpp DEPS demo::core)\n";

}  // namespace qv_arch::readers::cmake
