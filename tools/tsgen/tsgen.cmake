# tsgen_language(target GRAMMAR file.json FUNCTION name [SCANNER_PREFIX p] [VERSION x.y.z]
#                [SOURCES extra.c ...] [DEPENDS files ...] [GRAMMAR_COMMAND cmd ...])
# Generates parser.c from a JSON grammar in the build tree and builds it, with the
# given extra sources (an external scanner), into a static library.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TSGEN_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB TSGEN_SOURCES CONFIGURE_DEPENDS ${TSGEN_DIR}/tsgen.py ${TSGEN_DIR}/tsgen/*.py)
set(TSGEN_INCLUDE_DIR ${CMAKE_BINARY_DIR}/tsgen-include)
configure_file(${KIV_NODE_MODULES}/tree-sitter/vendor/tree-sitter/lib/src/parser.h
               ${TSGEN_INCLUDE_DIR}/tree_sitter/parser.h COPYONLY)

function(tsgen_language target)
  cmake_parse_arguments(ARG "" "GRAMMAR;FUNCTION;SCANNER_PREFIX;VERSION" "SOURCES;DEPENDS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(out ${dir}/parser.c)
  set(opts --function ${ARG_FUNCTION})
  if(ARG_SCANNER_PREFIX)
    list(APPEND opts --scanner-prefix ${ARG_SCANNER_PREFIX})
  endif()
  if(ARG_VERSION)
    list(APPEND opts --version ${ARG_VERSION})
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${Python3_EXECUTABLE} ${TSGEN_DIR}/tsgen.py ${ARG_GRAMMAR} -o ${out} ${opts}
    DEPENDS ${TSGEN_SOURCES} ${ARG_GRAMMAR} ${ARG_DEPENDS}
    COMMENT "Generating the ${target} parser"
    VERBATIM)
  add_library(${target} STATIC ${out} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${TSGEN_INCLUDE_DIR})
  target_compile_options(${target} PRIVATE -O2 -w)
  set_target_properties(${target} PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${target} PUBLIC tree_sitter_core)
endfunction()
