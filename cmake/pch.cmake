# Precompiled headers, behind VELMO_PCH: velmo_precompile(TARGET HEADER...)
# parses the heavy outside headers (GoogleTest, fmt, Dear ImGui, the
# standard library's containers) once per target instead of once per file.
#
# A precompiled header is included before every file of its target, so a
# file that forgets one of these includes still builds. CI therefore builds
# once with them (the sanitizer build, where they save the most) and once
# without (the Release build), which still compiles every file on its own.
function(velmo_precompile target)
  if(VELMO_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
