# The freestanding firmware build: the same sources compiled by clang for the
# UEFI x86-64 target and linked by lld-link, beside the host build.
find_program(FIRMWARE_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(FIRMWARE_LINKER NAMES lld-link lld-link-14 REQUIRED)
find_program(LLVM_OBJDUMP NAMES llvm-objdump llvm-objdump-14 REQUIRED)
find_program(LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)

# General-purpose registers only, no red zone, no stack protector or probes:
# what every x86-64 UEFI firmware guarantees. No jump tables either: their data
# sits in .text, where the instruction check would read it as code.
set(FIRMWARE_CXX_FLAGS
    --target=x86_64-unknown-windows -std=c++20 -O2 -ffreestanding -fno-builtin -fshort-wchar
    -mno-red-zone -mgeneral-regs-only -mno-stack-arg-probe -fno-stack-protector
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-threadsafe-statics
    -fno-jump-tables
    -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR})

# firmware_objects(<out-var> <source>...): compiles each source to an object
# under the build tree's firmware-objects/ and returns the object paths.
function(firmware_objects out_var)
  set(objects)
  foreach(source IN LISTS ARGN)
    get_filename_component(source_path "${source}" ABSOLUTE)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source_path}")
    set(object "${PROJECT_BINARY_DIR}/firmware-objects/${relative}.obj")
    get_filename_component(object_dir "${object}" DIRECTORY)
    add_custom_command(
      OUTPUT "${object}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${object_dir}"
      COMMAND ${FIRMWARE_CXX} ${FIRMWARE_CXX_FLAGS} -MD -MF "${object}.d" -c "${source_path}" -o "${object}"
      DEPENDS "${source_path}"
      DEPFILE "${object}.d"
      COMMENT "Compiling ${relative} for the firmware"
      VERBATIM)
    list(APPEND objects "${object}")
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()
