# The embedded asset table: every file under assets/ plus the general icons of the
# pinned icon package, sorted by path and compiled into the program with .incbin, so the
# bytes sit in read-only data and are never copied at run time.

# The general icons the program draws, by their names in the icon package.
set(KIV_PACKAGE_ICONS
  arrow-big-up arrow-down arrow-left arrow-right arrow-up book-open braces case-sensitive
  check chevron-down chevron-right chevron-up circle-alert circle-check circle-dot circle-x
  clock code columns-2 command external-link eye-off eye file-code file-diff file-image
  file-json file-search file-terminal file-text file-type file filter folder-git-2
  folder-open folder git-branch git-commit-vertical git-merge git-pull-request hash info
  keyboard layout-grid list-checks list-tree lock maximize-2 message-square-plus
  message-square minus moon option panel-left pencil pin plus refresh-cw regex rows-2 save
  search settings square-chevron-right square-split-horizontal square-split-vertical sun
  table tag trash-2 triangle-alert user whole-word wrap-text x)

# kiv_asset_table(<output .cpp>): writes the table source and makes it rebuild when an
# asset changes; a new or removed file re-runs the configuration (CONFIGURE_DEPENDS).
function(kiv_asset_table output)
  set(assets_dir ${PROJECT_SOURCE_DIR}/assets)
  set(icon_package ${KIV_NODE_MODULES}/lucide-static/icons)
  file(GLOB_RECURSE own_files CONFIGURE_DEPENDS LIST_DIRECTORIES false
       RELATIVE ${assets_dir} ${assets_dir}/*)

  set(entries "")
  set(files "")
  foreach(relative ${own_files})
    list(APPEND entries "${relative}|${assets_dir}/${relative}")
  endforeach()
  foreach(name ${KIV_PACKAGE_ICONS})
    set(source ${icon_package}/${name}.svg)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "icon ${name} missing from ${icon_package}; run scripts/setup")
    endif()
    list(APPEND entries "icons/${name}.svg|${source}")
  endforeach()
  # Byte order of the paths: the look-up is a binary search.
  list(SORT entries COMPARE STRING)

  set(assembly "")
  set(declarations "")
  set(table "")
  set(index 0)
  set(previous "")
  foreach(entry ${entries})
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} path)
    math(EXPR after "${bar} + 1")
    string(SUBSTRING "${entry}" ${after} -1 source)
    if(path STREQUAL previous)
      message(FATAL_ERROR "asset ${path} is given twice")
    endif()
    set(previous "${path}")
    if(source MATCHES "[\"\\\\]" OR path MATCHES "[\"\\\\]")
      message(FATAL_ERROR "asset path ${source} holds a quote or a backslash")
    endif()
    list(APPEND files ${source})
    string(APPEND assembly
      "    \".balign 16\\n\"\n"
      "    \"kiv_asset_${index}_begin:\\n\"\n"
      "    \".incbin \\\"${source}\\\"\\n\"\n"
      "    \"kiv_asset_${index}_end:\\n\"\n")
    string(APPEND declarations
      "extern \"C\" const unsigned char kiv_asset_${index}_begin[], kiv_asset_${index}_end[];\n")
    string(APPEND table
      "    {\"${path}\", kiv_asset_${index}_begin, kiv_asset_${index}_end},\n")
    math(EXPR index "${index} + 1")
  endforeach()

  set(content "// Generated at configure time from assets/ and the icon package. Do not edit.
#include \"assets/assets.h\"

#include <cstddef>

__asm__(\".section .rodata.kiv_assets,\\\"a\\\",@progbits\\n\"
${assembly}    \".previous\\n\");

${declarations}
namespace kiv::detail {

const AssetEntry asset_entries[] = {
${table}};
const std::size_t asset_count = ${index};

} // namespace kiv::detail
")
  # Rewritten only when it changes, so a re-configure does not rebuild it.
  file(CONFIGURE OUTPUT ${output} CONTENT "${content}" @ONLY)
  set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()
