# orv_library(name SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
#   A static library per subsystem folder; the repository root is the include root.
function(orv_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_DEPS} PRIVATE ${L_DEPS})
endfunction()

# orv_test(name SOURCES ... LIBS ... [LABELS gl|fonts|dialog ...] [ENV K=V ...])
#   A GoogleTest program run by CTest inside tests/run-test.sh, which gives every
#   run fresh XDG folders and TMPDIR. Tests labelled gl, fonts or dialog run with
#   leak detection off (Mesa and fontconfig keep allocations past exit).
function(orv_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/run-test.sh $<TARGET_FILE:${name}>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set(leaks 1)
  foreach(l IN LISTS T_LABELS)
    if(l STREQUAL "gl" OR l STREQUAL "fonts" OR l STREQUAL "dialog")
      set(leaks 0)
    endif()
  endforeach()
  set(env
    SDL_VIDEODRIVER=offscreen
    SDL_AUDIODRIVER=dummy
    LP_NUM_THREADS=2
    MESA_SHADER_CACHE_DIR=${PROJECT_BINARY_DIR}/mesa-shader-cache
    ASAN_OPTIONS=detect_leaks=${leaks}:abort_on_error=0:strict_string_checks=1
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ORV_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    ORV_BINARY_DIR=${PROJECT_BINARY_DIR})
  # A test's own ENV entries come last and win (e.g. SDL_AUDIODRIVER=disk).
  list(APPEND env ${T_ENV})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# orv_bench(name SOURCES ... LIBS ...): a Google Benchmark program; built, not run by the tests.
function(orv_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()

# orv_fuzz(name SOURCES ... LIBS ...): a libFuzzer target; fuzz/corpus/<name> is its seed corpus.
function(orv_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY ORV_FUZZ_TARGETS ${name})
endfunction()

# orv_glob_library(name [DEPS ...] [PUBLIC_DEPS ...]): a library of every *.cpp/*.c in the folder.
function(orv_glob_library name)
  cmake_parse_arguments(L "" "" "DEPS;PUBLIC_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # A folder with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_PUBLIC_DEPS} ${L_DEPS})
    return()
  endif()
  orv_library(${name} SOURCES ${srcs} DEPS ${L_DEPS} PUBLIC_DEPS ${L_PUBLIC_DEPS})
endfunction()

# orv_glob_tests(prefix LIBS ... [SUPPORT files...]): one test program per *_test.cpp in the folder,
# named <prefix>_<stem>. Files ending in _gl_test.cpp get the gl label, _fonts_test.cpp fonts,
# _dialog_test.cpp dialog. SUPPORT sources are compiled into every program of the folder.
function(orv_glob_tests prefix)
  cmake_parse_arguments(T "" "" "LIBS;SUPPORT;ENV" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    set(labels "")
    if(stem MATCHES "_gl_test$")
      set(labels gl)
    elseif(stem MATCHES "_fonts_test$")
      set(labels fonts)
    elseif(stem MATCHES "_dialog_test$")
      set(labels dialog)
    endif()
    orv_test(${prefix}_${stem} SOURCES ${src} ${T_SUPPORT} LIBS ${T_LIBS} LABELS ${labels} ENV ${T_ENV})
  endforeach()
endfunction()

# orv_glob_benches(prefix LIBS ...): one benchmark program per *_bench.cpp in the folder.
function(orv_glob_benches prefix)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(src IN LISTS benches)
    get_filename_component(stem ${src} NAME_WE)
    orv_bench(${prefix}_${stem} SOURCES ${src} LIBS ${B_LIBS})
  endforeach()
endfunction()

# orv_glob_fuzz(prefix LIBS ...): one libFuzzer target per *_fuzz.cpp in the folder, named
# <prefix>_<stem>; its seed corpus is fuzz/corpus/<prefix>_<stem>/.
function(orv_glob_fuzz prefix)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(src IN LISTS fuzzers)
    get_filename_component(stem ${src} NAME_WE)
    orv_fuzz(${prefix}_${stem} SOURCES ${src} LIBS ${F_LIBS})
  endforeach()
endfunction()
