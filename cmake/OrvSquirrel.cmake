# orv_squirrel_compile(<target> SOURCES a.nut [b.nut ...]
#                      [SOURCE_ROOT dir] [OUTPUT_DIR dir] [DEBUG] [ALL])
#   Compiles each Squirrel source into a closure stream with `sq -c` at build time.
#   SOURCES are relative to SOURCE_ROOT (default: the current source folder) or absolute
#   paths inside it. Each a/b.nut becomes OUTPUT_DIR/a/b.cnut (default OUTPUT_DIR: the
#   current binary folder). The stream names its source by that relative path, so it does
#   not depend on where the tree is checked out. DEBUG keeps debug information (line
#   instructions for the debug hook). <target> is a custom target that builds every stream,
#   part of the default build with ALL; <target>_OUTPUTS lists the streams in the caller's
#   scope. Uses the `sq` tool target (tools/sq), which may be defined later in the tree.
include_guard(GLOBAL)

function(orv_squirrel_compile target)
  cmake_parse_arguments(S "DEBUG;ALL" "SOURCE_ROOT;OUTPUT_DIR" "SOURCES" ${ARGN})
  if(NOT S_SOURCES)
    message(FATAL_ERROR "orv_squirrel_compile(${target}): no SOURCES")
  endif()
  if(NOT S_SOURCE_ROOT)
    set(S_SOURCE_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_filename_component(root "${S_SOURCE_ROOT}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT S_OUTPUT_DIR)
    set(S_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  get_filename_component(outroot "${S_OUTPUT_DIR}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  set(flags -c)
  if(S_DEBUG)
    list(APPEND flags -d)
  endif()

  set(outputs "")
  foreach(src IN LISTS S_SOURCES)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR ${root})
    file(RELATIVE_PATH rel ${root} ${abs})
    if(rel MATCHES "^\\.\\./")
      message(FATAL_ERROR "orv_squirrel_compile(${target}): ${src} is outside ${root}")
    endif()
    if(rel MATCHES "\\.nut$")
      string(REGEX REPLACE "\\.nut$" ".cnut" relout "${rel}")
    else()
      set(relout "${rel}.cnut")
    endif()
    set(out ${outroot}/${relout})
    get_filename_component(outdir ${out} DIRECTORY)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
      COMMAND $<TARGET_FILE:sq> ${flags} -o ${out} ${rel}
      WORKING_DIRECTORY ${root}
      DEPENDS ${abs} sq
      COMMENT "Compiling Squirrel script ${rel}"
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()

  if(S_ALL)
    add_custom_target(${target} ALL DEPENDS ${outputs})
  else()
    add_custom_target(${target} DEPENDS ${outputs})
  endif()
  set(${target}_OUTPUTS ${outputs} PARENT_SCOPE)
endfunction()
