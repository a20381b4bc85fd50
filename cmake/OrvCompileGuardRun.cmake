# Run by the tests that orv_compile_guard makes (cmake -P). Inputs: CXX, SOURCE, CASE, INCLUDES
# (directories separated by '|').
string(REPLACE "|" ";" dirs "${INCLUDES}")
set(flags -std=c++20 -fsyntax-only -Wall -Wextra)
foreach(d IN LISTS dirs)
  if(d)
    list(APPEND flags -I${d})
  endif()
endforeach()

execute_process(COMMAND ${CXX} ${flags} -DGUARD_${CASE}=0 ${SOURCE}
                RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "${CASE}: the call in its built order does not compile:\n${err}")
endif()

execute_process(COMMAND ${CXX} ${flags} -DGUARD_${CASE}=1 ${SOURCE}
                RESULT_VARIABLE swapped OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(swapped EQUAL 0)
  message(FATAL_ERROR "${CASE}: the call with its arguments swapped compiles")
endif()
message(STATUS "${CASE}: built order compiles, swapped order is refused")
