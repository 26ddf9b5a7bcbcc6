# Freestanding components: the engine, the console print and the application
# are compiled twice from one list of sources, as a host library for the tests
# and as objects for the firmware image.
find_outside_program(FIRMWARE_CXX NAMES clang++ clang++-14 LIST build)
find_outside_program(FIRMWARE_LINKER NAMES lld-link lld-link-14 LIST build)
find_outside_program(LLVM_OBJDUMP NAMES llvm-objdump llvm-objdump-14 LIST build)
find_outside_program(LLVM_NM NAMES llvm-nm llvm-nm-14 LIST build)

# What the code may assume on the host as in the firmware: no runtime library,
# no exceptions, no RTTI. Also used by the bench's and the fuzzer's own copies.
set(FREESTANDING_HOST_OPTIONS -ffreestanding -fno-exceptions -fno-rtti -Wall -Wextra -Werror)

# General-purpose registers only, no red zone, no stack protector or probes:
# what every x86-64 UEFI firmware guarantees. No jump tables either: their data
# sits in .text, where the instruction check would read it as code. A section
# per function and per datum lets the linker drop the out-of-line copies that
# nothing calls (a function inlined everywhere still has one otherwise).
set(FIRMWARE_CXX_FLAGS
    --target=x86_64-unknown-windows -std=c++20 -O2 -ffreestanding -fno-builtin -fshort-wchar
    -mno-red-zone -mgeneral-regs-only -mno-stack-arg-probe -fno-stack-protector
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-threadsafe-statics
    -fno-jump-tables -ffunction-sections -fdata-sections
    -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR})

# freestanding_component(<name> SOURCES <source>... [LINKS <target>...] [FOR_SIZE])
# Makes the host library <name> (with sanitizers when they are on) and the
# target <name>_firmware, which compiles the same sources for the firmware.
# FOR_SIZE compiles the firmware objects for size (-Oz): for code that runs
# once a boot, where the image's bytes count more than its instructions.
# Properties for the other directories: COMPONENT_SOURCES on <name> (absolute
# paths) and FIRMWARE_OBJECTS on <name>_firmware.
function(freestanding_component name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "FOR_SIZE" "" "SOURCES;LINKS")
  set(size_flags)
  if(ARG_FOR_SIZE)
    set(size_flags -Oz)
  endif()
  set(sources)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source_path "${source}" ABSOLUTE)
    list(APPEND sources "${source_path}")
  endforeach()

  # The host build runs only in the tests, which build it: `make` makes the
  # image from the firmware objects below.
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${FREESTANDING_HOST_OPTIONS})
  if(ARG_LINKS)
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  endif()
  enable_sanitizers(${name})
  set_target_properties(${name} PROPERTIES COMPONENT_SOURCES "${sources}")

  set(objects)
  foreach(source_path IN LISTS sources)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source_path}")
    set(object "${PROJECT_BINARY_DIR}/firmware-objects/${relative}.obj")
    get_filename_component(object_dir "${object}" DIRECTORY)
    add_custom_command(
      OUTPUT "${object}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${object_dir}"
      COMMAND ${FIRMWARE_CXX} ${FIRMWARE_CXX_FLAGS} ${size_flags} -MD -MF "${object}.d" -c "${source_path}" -o "${object}"
      DEPENDS "${source_path}"
      DEPFILE "${object}.d"
      COMMENT "Compiling ${relative} for the firmware"
      VERBATIM)
    list(APPEND objects "${object}")
  endforeach()
  add_custom_target(${name}_firmware ALL DEPENDS ${objects})
  set_target_properties(${name}_firmware PROPERTIES FIRMWARE_OBJECTS "${objects}")
endfunction()
