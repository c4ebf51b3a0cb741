# Warnings as errors on our own code (targets call yu_warnings()).
function(yu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    # g++ 12 at -O3 reports -Wrestrict inside libstdc++'s own string concatenation (a known
    # false positive of that release); it stays a warning there instead of failing the build.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict>)
endfunction()
