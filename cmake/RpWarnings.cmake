# rp_target_warnings(TARGET): the warning set of the project's own code.
function(rp_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow -Wformat=2
                                           -Wno-format-nonliteral)
endfunction()
