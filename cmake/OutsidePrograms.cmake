# Programs from outside the project that a build step or a test runs, each
# found through find_outside_program(), which names the package list
# (tools/packages/<list>.txt) that provides it, or `system` for Debian's
# minimal system (the packages every Debian root has, mmdebstrap's minbase).
#
# find_outside_program(<var> NAMES <name>... LIST <list> [AT_BUILD])
#   Sets <var> to the program's path. A missing program stops the
#   configuration with one line naming its list. AT_BUILD is for what only
#   `make test` needs (its list is not installed by `make`): <var> is left
#   <var>-NOTFOUND and the step that needs it fails when it is built, through
#   missing_programs_command().
#
# Every call is recorded in ${OUTSIDE_PROGRAMS_RECORD}, one line each,
# "<var> <path or -> <list>", which the test makefile_package_lists checks: the
# package that owns each path must be named in its list.
set(OUTSIDE_PROGRAMS_RECORD ${PROJECT_BINARY_DIR}/outside-programs.txt)
file(WRITE ${OUTSIDE_PROGRAMS_RECORD} "")

function(outside_program_list_text list out)
  if(list STREQUAL "system")
    set(${out} "Debian's minimal system" PARENT_SCOPE)
  else()
    set(${out} "tools/packages/${list}.txt" PARENT_SCOPE)
  endif()
endfunction()

function(find_outside_program var)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "AT_BUILD" "LIST" "NAMES")
  if(NOT ARG_NAMES OR NOT ARG_LIST OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "find_outside_program(${var}): give NAMES and LIST, nothing else")
  endif()
  if(NOT ARG_LIST STREQUAL "system" AND NOT EXISTS ${PROJECT_SOURCE_DIR}/tools/packages/${ARG_LIST}.txt)
    message(FATAL_ERROR "find_outside_program(${var}): there is no tools/packages/${ARG_LIST}.txt")
  endif()
  outside_program_list_text(${ARG_LIST} list_text)
  list(GET ARG_NAMES 0 name)
  set_property(GLOBAL PROPERTY outside_program_${var} ${name})
  find_program(${var} NAMES ${ARG_NAMES} DOC "${name}, from ${list_text}")
  if(${var})
    file(APPEND ${OUTSIDE_PROGRAMS_RECORD} "${var} ${${var}} ${ARG_LIST}\n")
  else()
    file(APPEND ${OUTSIDE_PROGRAMS_RECORD} "${var} - ${ARG_LIST}\n")
    if(NOT ARG_AT_BUILD)
      # Short enough that CMake prints it on one line.
      message(FATAL_ERROR "${name} is missing: ${list_text} provides it")
    endif()
  endif()
endfunction()

# missing_programs_command(<out> <list> <item>...)
# Sets <out> to COMMANDs that fail with one line naming what is missing among
# <item>... (variables set by find_outside_program, or absolute paths of files
# a package installs) and the list that provides it; to nothing when all are
# there. The step's other COMMANDs follow and never run while it fails.
function(missing_programs_command out list)
  set(missing)
  foreach(item IN LISTS ARGN)
    if(IS_ABSOLUTE "${item}")
      if(NOT EXISTS "${item}")
        list(APPEND missing "${item}")
      endif()
    elseif(NOT ${item})
      get_property(name GLOBAL PROPERTY outside_program_${item})
      list(APPEND missing ${name})
    endif()
  endforeach()
  if(missing)
    outside_program_list_text(${list} list_text)
    list(JOIN missing ", " missing_text)
    set(${out} COMMAND ${CMAKE_COMMAND} -E echo
                       "missing ${missing_text}: ${list_text} provides it (make test installs it and configures again)"
                COMMAND ${CMAKE_COMMAND} -E false PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
