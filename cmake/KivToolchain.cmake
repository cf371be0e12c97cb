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

# Warnings for our own code only; generated grammar sources get their own flags.
set(KIV_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(KIV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
