# enable_sanitizers(<target>...): AddressSanitizer and UndefinedBehaviorSanitizer
# for host code under test, when REBOOT_STRESS_SANITIZE is on.
option(REBOOT_STRESS_SANITIZE "Build host code under test with AddressSanitizer and UndefinedBehaviorSanitizer" ON)

function(enable_sanitizers)
  if(NOT REBOOT_STRESS_SANITIZE)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all
                                             -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endforeach()
endfunction()
