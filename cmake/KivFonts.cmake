# The two diagram fonts, compiled into the program as constant data with .incbin (outside
# the asset table), so the text system registers them without a copy.

# kiv_font_table(<output .cpp>): writes the source that embeds the Medium and SemiBold
# faces of the pinned font package.
function(kiv_font_table output)
  set(package ${KIV_NODE_MODULES}/@expo-google-fonts/figtree)
  set(medium ${package}/500Medium/Figtree_500Medium.ttf)
  set(semibold ${package}/600SemiBold/Figtree_600SemiBold.ttf)
  foreach(file ${medium} ${semibold})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "font ${file} is missing; run scripts/setup")
    endif()
    if(file MATCHES "[\"\\\\]")
      message(FATAL_ERROR "font path ${file} holds a quote or a backslash")
    endif()
  endforeach()
  set(content "// Generated at configure time from the pinned font package. Do not edit.
#include \"assets/fonts.h\"

__asm__(\".section .rodata.kiv_fonts,\\\"a\\\",@progbits\\n\"
    \".balign 16\\n\"
    \"kiv_font_medium_begin:\\n\"
    \".incbin \\\"${medium}\\\"\\n\"
    \"kiv_font_medium_end:\\n\"
    \".balign 16\\n\"
    \"kiv_font_semibold_begin:\\n\"
    \".incbin \\\"${semibold}\\\"\\n\"
    \"kiv_font_semibold_end:\\n\"
    \".previous\\n\");

extern \"C\" const unsigned char kiv_font_medium_begin[], kiv_font_medium_end[];
extern \"C\" const unsigned char kiv_font_semibold_begin[], kiv_font_semibold_end[];

namespace kiv::fonts::detail {

const unsigned char* const medium_begin = kiv_font_medium_begin;
const unsigned char* const medium_end = kiv_font_medium_end;
const unsigned char* const semibold_begin = kiv_font_semibold_begin;
const unsigned char* const semibold_end = kiv_font_semibold_end;

} // namespace kiv::fonts::detail
")
  file(CONFIGURE OUTPUT ${output} CONTENT "${content}" @ONLY)
  set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS "${medium};${semibold}")
endfunction()
