# Compiler, linker and cache choices shared by every target.
find_program(KIV_CCACHE ccache)
if(KIV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KIV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KIV_CCACHE})
endif()

find_program(KIV_MOLD mold)
if(KIV_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
# Hundreds of test executables each carry full debug info; compressed it is a fraction on disk.
add_link_options(-Wl,--compress-debug-sections=zlib)
# Thin archives name their objects instead of copying them: a build holds each object once.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Warnings for our own code only; generated grammar sources get their own flags.
set(KIV_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# CI turns warnings into errors (.ci/run), so a new one fails the run instead of scrolling by; a
# user's build with another compiler, which may warn about more, still builds.
option(KIV_WERROR "Treat warnings in the project's own code as errors" OFF)
if(KIV_WERROR)
  list(APPEND KIV_WARNINGS -Werror)
  # At -O3 GCC 12 misfires inside the standard library once it inlines it: -Wrestrict in string
  # concatenation, -Wmaybe-uninitialized in moving a std::variant whose members are all
  # initialised (known faults of that compiler). In Release builds both stay warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND KIV_WARNINGS
      $<$<CONFIG:Release>:-Wno-error=restrict> $<$<CONFIG:Release>:-Wno-error=maybe-uninitialized>)
  endif()
endif()

if(KIV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # UBSan leaves a small record per check, some 50,000 in a large file. GCC's ASan would give each
  # a redzone and a descriptor in one table per object, which keeps the records of every inline
  # and template copy the linker discards: 700 MB per test executable, 33 GB for the build. Global
  # variables go without redzones (array indexing stays checked by UBSan's bounds check), the
  # records of discarded copies are dropped with them, a fixed load address needs no relocations,
  # and line tables are all a report needs of the debug info.
  add_compile_options(--param=asan-globals=0 -ffunction-sections -fdata-sections -g1)
  add_link_options(-no-pie -Wl,--gc-sections)
endif()

# The fuzzing build: coverage for libFuzzer and both sanitizers in every object, a UB report
# stopping the run like a crash does; only the fuzz targets link the fuzzer's main.
if(KIV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KIV_FUZZ needs clang (scripts/fuzz picks it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  # The C grammars declare their scanner hooks without prototypes, "f()", and tree-sitter calls
  # them through prototyped pointers: the same call on every ABI, which the function-type check
  # of C code would report on every parse.
  add_compile_options($<$<COMPILE_LANGUAGE:C>:-fno-sanitize=function>)
  add_link_options(-fsanitize=address,undefined)
endif()
