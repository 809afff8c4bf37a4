# Runs the layering checker on the fixture and compares its report with fixture/expected.txt.
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -DTABLE=${FIXTURE}/table.cmake
                        -P ${CHECKER}
                RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the checker passed a fixture that breaks every rule:\n${out}${err}")
endif()
string(FIND "${err}" "CMake Error" cut)
string(SUBSTRING "${err}" 0 ${cut} report)
file(READ ${FIXTURE}/expected.txt expected)
if(NOT report STREQUAL expected)
  message(FATAL_ERROR "report differs from fixture/expected.txt\n--- got:\n${report}--- want:\n${expected}")
endif()
