# Run by the clang determinism test (cmake -P): builds the pinned-result tests and the code under
# them with clang, with the project's float flags, and runs them. Inputs: CXX, ROOT, OUT, SOURCES
# (separated by '|').
string(REPLACE "|" ";" sources "${SOURCES}")
execute_process(COMMAND ${CXX} -std=c++20 -O2 -ffp-contract=off -I${ROOT} ${sources}
                        -lgtest -lgtest_main -pthread -o ${OUT}
                RESULT_VARIABLE built ERROR_VARIABLE err)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "clang build failed:\n${err}")
endif()
execute_process(COMMAND ${OUT} RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "pinned results differ under clang:\n${out}\n${err}")
endif()
