# kiv_library(name SOURCES ... [DEPS ...]): a static library of our own code,
# compiled with our warnings; src/ is on the quoted-include path of every target (CMakeLists.txt).
function(kiv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;INCLUDE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KIV_WARNINGS})
  if(ARG_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Test and benchmark executables drop their debug info unless KIV_TEST_DEBUG_INFO keeps it.
function(kiv_test_link_options name)
  if(NOT KIV_TEST_DEBUG_INFO)
    target_link_options(${name} PRIVATE -Wl,--strip-debug)
  endif()
endfunction()

# kiv_test(name [SERIAL] SOURCES ... [DEPS ...]): a GoogleTest executable whose cases
# are registered with ctest one by one, so ctest -j spreads them over the cores. SERIAL runs each
# case with no other test beside it: for cases that keep every core busy with programs of their own.
function(kiv_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KIV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  kiv_test_link_options(${name})
  target_compile_definitions(${name} PRIVATE
    KIV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KIV_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    KIV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Listed when ctest starts, not right after linking: running a binary the moment it is
  # written races other build steps that still hold it open ("Text file busy").
  set(properties TIMEOUT 600)
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# kiv_bench(name SOURCES ... [DEPS ...]): a Google Benchmark executable, built
# by the `benchmarks` target only.
function(kiv_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KIV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  kiv_test_link_options(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  add_dependencies(benchmarks ${name})
endfunction()

# Adds every immediate subdirectory of the current source dir that has a
# CMakeLists.txt, so each area brings its own targets without touching its parent.
function(kiv_add_area_subdirectories)
  # CONFIGURE_DEPENDS: a new area folder re-runs the configuration on the next build.
  file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file ${lists})
    get_filename_component(child ${list_file} DIRECTORY)
    add_subdirectory(${child})
  endforeach()
endfunction()

# kiv_sanitizer_defaults(): in the sanitizer build, links the runtime defaults of
# cmake/sanitizer_defaults.cpp into every executable defined below the top directory.
function(kiv_sanitizer_defaults)
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
      endif()
    endforeach()
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${children})
  endwhile()
endfunction()
