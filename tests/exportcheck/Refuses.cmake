# Runs the export check on the probe library and fails unless the check
# refuses it, naming every internal symbol and not the allowed one.
execute_process(COMMAND ${CMAKE_COMMAND} -DLIB=${LIB} -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the export check accepted the probe:\n${out}${err}")
endif()
set(refused "qmm_test::LiveBlocks()" "GlobalAlloc(unsigned int, unsigned long)" "g_nProbeCounter"
  "vtable for CProbeInternal" "typeinfo for CProbeInternal" "std::map<int")
foreach(name IN LISTS refused)
  string(FIND "${err}" "  ${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the export check did not name ${name}:\n${err}")
  endif()
endforeach()
string(FIND "${err}" "QuorErrorText" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the export check refused an allowed name:\n${err}")
endif()
message(STATUS "export check refuses the probe's internal symbols")
