# REBOOT_STRESS_VERSION: the one version of a build. cycle-monitor and
# qemu-boot print it (--version), the console log's header carries it, and the
# Debian package is named after it, so it is a Debian version string.
#
# From `git describe` in a clone of the project: a release tag vX.Y.Z gives
# X.Y.Z, and N commits after it X.Y.Z+N.gHASH. Before the first release tag,
# PROJECT_VERSION~gitN.gHASH (N commits in all): a build on the way to that
# release, which sorts below it. Outside git (a source archive),
# PROJECT_VERSION.
#
# REBOOT_STRESS_COMMIT: the commit built, empty outside git.
# REBOOT_STRESS_SOURCE_DATE: the commit's time, as seconds since 1970 (the
# SOURCE_DATE_EPOCH of the man pages) and as RFC 2822 (the changelog), so the
# same commit documents itself the same way on every machine.

set(REBOOT_STRESS_VERSION ${PROJECT_VERSION})
set(REBOOT_STRESS_COMMIT "")
string(TIMESTAMP REBOOT_STRESS_SOURCE_EPOCH "%s" UTC)
string(TIMESTAMP REBOOT_STRESS_SOURCE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

find_package(Git QUIET)

function(reboot_stress_git out)
  execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE output RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed)
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "${output}" PARENT_SCOPE)
  endif()
endfunction()

if(GIT_FOUND)
  # Only this project's own clone: a source archive unpacked inside some other
  # repository must not take that one's history.
  reboot_stress_git(top rev-parse --show-toplevel)
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
  if(top)
    file(REAL_PATH "${top}" top)
  endif()
endif()

if(GIT_FOUND AND top STREQUAL source_dir)
  reboot_stress_git(described describe --tags --match "v[0-9]*" --long --abbrev=10)
  if(described MATCHES "^v([0-9][0-9A-Za-z.+~]*)-([0-9]+)-g([0-9a-f]+)$")
    if(CMAKE_MATCH_2 EQUAL 0)
      set(REBOOT_STRESS_VERSION ${CMAKE_MATCH_1})
    else()
      set(REBOOT_STRESS_VERSION ${CMAKE_MATCH_1}+${CMAKE_MATCH_2}.g${CMAKE_MATCH_3})
    endif()
  else()
    reboot_stress_git(commit describe --always --abbrev=10)
    reboot_stress_git(count rev-list --count HEAD)
    if(commit MATCHES "^[0-9a-f]+$" AND count MATCHES "^[0-9]+$")
      set(REBOOT_STRESS_VERSION ${PROJECT_VERSION}~git${count}.g${commit})
    endif()
  endif()
  reboot_stress_git(REBOOT_STRESS_COMMIT rev-parse --short=10 HEAD)
  reboot_stress_git(epoch log -1 --format=%ct)
  reboot_stress_git(date log -1 --format=%aD)
  if(epoch MATCHES "^[0-9]+$" AND date)
    set(REBOOT_STRESS_SOURCE_EPOCH ${epoch})
    set(REBOOT_STRESS_SOURCE_DATE "${date}")
  endif()

  # Configured again when a commit is made or another one checked out, so the
  # version never lags behind the sources.
  reboot_stress_git(head_file rev-parse --path-format=absolute --git-path HEAD)
  reboot_stress_git(branch symbolic-ref -q HEAD)
  set(watched ${head_file})
  if(branch)
    reboot_stress_git(branch_file rev-parse --path-format=absolute --git-path ${branch})
    reboot_stress_git(packed_refs rev-parse --path-format=absolute --git-path packed-refs)
    list(APPEND watched ${branch_file} ${packed_refs})
  endif()
  foreach(file IN LISTS watched)
    if(EXISTS "${file}")
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
  endforeach()
endif()
message(STATUS "reboot-stress version ${REBOOT_STRESS_VERSION}")

# use_reboot_stress_version(<source>...): these sources (of the calling
# directory) see REBOOT_STRESS_VERSION. Per source, not per target: a new
# commit recompiles the few files that print the version, not whole libraries.
function(use_reboot_stress_version)
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_DEFINITIONS REBOOT_STRESS_VERSION="${REBOOT_STRESS_VERSION}")
endfunction()
