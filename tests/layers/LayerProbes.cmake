# Builds a layer's probes (each a source that includes one header) past
# their failures and checks each: a header in REFUSED must not be found, one
# in SEEN must compile.
#   BUILD    the build folder
#   TARGET   the layer's probe target
#   SEEN, REFUSED  headers, "|" between them
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGET} -- -k 0
  OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(APPEND out "${err}")
string(REPLACE "|" ";" SEEN "${SEEN}")
string(REPLACE "|" ";" REFUSED "${REFUSED}")
set(wrong "")
foreach(header ${REFUSED})
  # GCC and clang say it in their own words.
  string(FIND "${out}" "${header}: No such file or directory" gccAt)
  string(FIND "${out}" "'${header}' file not found" clangAt)
  if(gccAt EQUAL -1 AND clangAt EQUAL -1)
    string(APPEND wrong "\n  ${header} is seen, and must not be")
  endif()
endforeach()
foreach(header ${SEEN})
  string(MAKE_C_IDENTIFIER "${header}" id)
  string(REGEX MATCH "FAILED: [^\n]*/${id}\\.cpp\\.o" line "${out}")
  if(line)
    string(APPEND wrong "\n  ${header} does not compile, and must")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "${TARGET}:${wrong}\n${out}")
endif()
message(STATUS "${TARGET}: refused as they must be: ${REFUSED}; seen: ${SEEN}")
