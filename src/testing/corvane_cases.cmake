# The Corvane case manifests of corvane_cases/, compiled into the program with .incbin. The two
# corpora, samples.json and programs.json, are written by scripts/corvane-cases.
set(KIV_CORVANE_MANIFESTS builtin samples programs)
set(corvane_assembly "")
set(corvane_files "")
foreach(manifest ${KIV_CORVANE_MANIFESTS})
  set(file ${CMAKE_CURRENT_SOURCE_DIR}/corvane_cases/${manifest}.json)
  list(APPEND corvane_files ${file})
  string(APPEND corvane_assembly
    "    \".balign 16\\n\"\n"
    "    \"kiv_corvane_${manifest}_begin:\\n\"\n"
    "    \".incbin \\\"${file}\\\"\\n\"\n"
    "    \"kiv_corvane_${manifest}_end:\\n\"\n")
endforeach()
set(corvane_embed ${CMAKE_CURRENT_BINARY_DIR}/corvane_cases_data.cpp)
file(CONFIGURE OUTPUT ${corvane_embed} CONTENT "// Generated at configure time. Do not edit.
__asm__(\".section .rodata.kiv_corvane_cases,\\\"a\\\",@progbits\\n\"
    \".global kiv_corvane_builtin_begin, kiv_corvane_builtin_end\\n\"
    \".global kiv_corvane_samples_begin, kiv_corvane_samples_end\\n\"
    \".global kiv_corvane_programs_begin, kiv_corvane_programs_end\\n\"
${corvane_assembly}    \".previous\\n\");
" @ONLY)
set_source_files_properties(${corvane_embed} PROPERTIES OBJECT_DEPENDS "${corvane_files}")

kiv_library(kiv_corvane_cases SOURCES corvane_cases.cpp ${corvane_embed}
  DEPS kiv_base kiv_sys kiv_syntax fmt::fmt PkgConfig::ICU)
