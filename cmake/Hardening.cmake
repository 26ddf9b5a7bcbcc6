# harden_programs(<target>...): Debian's hardening for programs that are
# installed (what dpkg-buildflags gives a package, and bindnow): the stack
# protector and clash protection, control-flow protection, fortified libc
# calls where the build optimises, and a read-only GOT bound at start. The
# project's libraries each program links get the same compile flags; the
# imported ones are left alone. Tests link their own sanitizer builds.
#
# Called where each program is declared; the libraries are walked at the end
# of the configuration, when every directory has declared its own, and each
# is hardened once however many programs link it.
function(harden_programs)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL harden_programs_now ${ARGN})")
endfunction()

function(harden_programs_now)
  set(pending ${ARGN})
  get_property(hardened GLOBAL PROPERTY HARDENED_TARGETS)
  set(before ${hardened})
  while(pending)
    list(POP_FRONT pending target)
    if(NOT TARGET ${target} OR target IN_LIST hardened)
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue()
    endif()
    list(APPEND hardened ${target})
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set_property(GLOBAL PROPERTY HARDENED_TARGETS ${hardened})
  list(REMOVE_ITEM hardened ${before})
  foreach(target IN LISTS hardened)
    target_compile_options(${target} PRIVATE -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    target_compile_definitions(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
    endif()
  endforeach()
  message(STATUS "hardened: ${hardened}")
endfunction()
