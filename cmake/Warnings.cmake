# Warnings as errors on our own code (targets call yu_warnings()).
function(yu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
