# Signs one program in place: cmake -DOSSLSIGNCODE=... -DCERT=... -DKEY=... -DFILE=...
#   [-DPASSWORD_FILE=...] [-DTIMESTAMP_URL=...] [-DDESCRIPTION=...] -P SignFile.cmake
#
# The signed copy is written beside the program and then takes its name. When signing fails the
# program is removed, so that a failed build leaves no unsigned program that looks finished.
foreach(_var OSSLSIGNCODE CERT KEY FILE)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "SignFile.cmake needs -D${_var}=...")
  endif()
endforeach()

set(_args sign -h sha256 -certs ${CERT} -key ${KEY} -in ${FILE} -out ${FILE}.signed)
if(DESCRIPTION)
  list(APPEND _args -n ${DESCRIPTION})
endif()
if(PASSWORD_FILE)
  list(APPEND _args -readpass ${PASSWORD_FILE})
endif()
if(TIMESTAMP_URL)
  list(APPEND _args -ts ${TIMESTAMP_URL})
endif()

file(REMOVE ${FILE}.signed)
execute_process(COMMAND ${OSSLSIGNCODE} ${_args} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out
                ERROR_VARIABLE _out)
if(NOT _rc EQUAL 0)
  file(REMOVE ${FILE} ${FILE}.signed)
  message(FATAL_ERROR "osslsigncode could not sign ${FILE} (${_rc}):\n${_out}")
endif()
file(RENAME ${FILE}.signed ${FILE})
