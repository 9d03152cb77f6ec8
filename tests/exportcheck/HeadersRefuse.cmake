# Runs the installed-header check on the probe library and its header and
# fails unless the check refuses it in both directions, naming each mismatch
# and nothing the header and the library agree on.
execute_process(COMMAND python3 ${CHECK} ${INCLUDE_DIR} ${INCLUDE_DIR}/Probe.h ${LIB}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the header check accepted the probe:\n${out}${err}")
endif()
set(refused
  "ProbeUndeclared(int) (_Z15ProbeUndeclaredi) is exported but no installed header declares it"
  "vtable for CProbeHidden (_ZTV12CProbeHidden) is exported but no installed header declares it"
  "Probe.h: ProbeNotExported (_Z16ProbeNotExportedv) is declared but not exported")
foreach(line IN LISTS refused)
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the header check did not say: ${line}\n${out}${err}")
  endif()
endforeach()
foreach(name ProbeDeclared CProbeDeclared)
  string(FIND "${out}" "${name}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the header check refused ${name}, which the header declares and the library exports:\n${out}")
  endif()
endforeach()
message(STATUS "header check refuses the probe both ways")
