# The embedded third-party notices: scripts/license-catalog.js writes the gzip-compressed JSON
# catalogue at build time from the licence files of the embedded npm packages and the Debian
# copyright files of the packages that own the libraries linked; the bytes are compiled in with
# .incbin.

# Libraries the program links, by their linker names; the package owning each file is listed.
set(KIV_LICENSE_LIBRARIES
  curl ssl crypto z archive rnp icuuc icui18n icudata utf8proc pcre2-8 cmark-gfm
  cmark-gfm-extensions spdlog fmt GLU Qt6Core Qt6Gui Qt6Widgets Qt6Svg)
# Header-only code compiled in, by Debian package.
set(KIV_LICENSE_PACKAGES nlohmann-json3-dev libtomlplusplus-dev)

# kiv_license_catalog(<output .cpp>): the source that embeds the catalogue.
function(kiv_license_catalog output)
  find_program(KIV_NODE node REQUIRED)
  set(blob ${CMAKE_CURRENT_BINARY_DIR}/third_party_notices.json.gz)
  set(script ${PROJECT_SOURCE_DIR}/scripts/license-catalog.js)
  set(arguments "")
  foreach(package ${KIV_LICENSE_PACKAGES})
    list(APPEND arguments --package ${package})
  endforeach()
  foreach(name ${KIV_LICENSE_LIBRARIES})
    find_library(KIV_LICENSE_LIB_${name} NAMES ${name})
    if(KIV_LICENSE_LIB_${name})
      list(APPEND arguments --library ${KIV_LICENSE_LIB_${name}})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${blob}
    COMMAND ${KIV_NODE} ${script} ${blob} ${KIV_NODE_MODULES} ${arguments}
    DEPENDS ${script} ${PROJECT_SOURCE_DIR}/package-lock.json
    COMMENT "Collecting third-party notices"
    VERBATIM)
  add_custom_target(kiv_license_blob DEPENDS ${blob})
  file(CONFIGURE OUTPUT ${output} CONTENT "// Generated at configure time. Do not edit.
#include <cstddef>
#include <span>

__asm__(\".section .rodata.kiv_notices,\\\"a\\\",@progbits\\n\"
    \".balign 16\\n\"
    \"kiv_notices_begin:\\n\"
    \".incbin \\\"${blob}\\\"\\n\"
    \"kiv_notices_end:\\n\"
    \".previous\\n\");

extern \"C\" const unsigned char kiv_notices_begin[], kiv_notices_end[];

namespace kiv::licenses::detail {
std::span<const unsigned char> embedded_catalog() {
    return {kiv_notices_begin, static_cast<std::size_t>(kiv_notices_end - kiv_notices_begin)};
}
} // namespace kiv::licenses::detail
" @ONLY)
  set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS ${blob})
endfunction()
