# orv_compile_guard(name SOURCE file LIBS target... CASES case...)
#   One CTest test per case: the source must compile with -DGUARD_<case>=0 (the call in its
#   built order) and must fail to compile with -DGUARD_<case>=1 (the same call with two arguments
#   swapped). The first check keeps the second honest: a snippet that fails for another reason
#   (a missing include, say) fails the test instead of passing it.
function(orv_compile_guard name)
  cmake_parse_arguments(G "" "SOURCE" "LIBS;CASES" ${ARGN})
  set(includes "")
  foreach(lib IN LISTS G_LIBS)
    list(APPEND includes "$<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>")
  endforeach()
  set(joined "$<JOIN:$<REMOVE_DUPLICATES:${includes}>,|>")
  foreach(c IN LISTS G_CASES)
    add_test(NAME ${name}_${c}
             COMMAND ${CMAKE_COMMAND}
                     -DCXX=${CMAKE_CXX_COMPILER}
                     -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/${G_SOURCE}
                     -DCASE=${c}
                     "-DINCLUDES=${joined}"
                     -P ${PROJECT_SOURCE_DIR}/cmake/OrvCompileGuardRun.cmake)
    set_tests_properties(${name}_${c} PROPERTIES LABELS compile_guard)
  endforeach()
endfunction()
