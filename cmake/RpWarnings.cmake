# RP_WERROR turns warnings into errors. Off by default, so an image build
# with a newer target compiler does not fail on its first new warning; every
# preset (and so scripts/test) turns it on.
option(RP_WERROR "Treat compiler warnings as errors" OFF)

# rp_target_warnings(TARGET): the warning set of the project's own code.
function(rp_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wformat=2
                                           -Wno-format-nonliteral)
  if(RP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
