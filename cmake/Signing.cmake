# Authenticode signing of the Windows programs with osslsigncode.
#
# The certificate and key come, in this order, from the CMake variables GLIMRA_SIGN_CERT and
# GLIMRA_SIGN_KEY, from the environment variables of the same names, or from signing/certificate.pem
# and signing/key.pem at the root (see signing/README.md). Without them the build makes a
# self-signed test certificate of its own, so the signing step runs in every build.
#
# Writes ${CMAKE_BINARY_DIR}/signing/trust.pem: the certificates a signature of this build is
# verified against (the test certificate, or the maker's GLIMRA_SIGN_CA, by default the system's
# CA bundle), for the tests and scripts/demo, and signing/signer.txt, which says whose it is.
#
#   glimra_sign_program(<target>) signs the target's file in place after every link.
option(GLIMRA_SIGN "Sign the Windows programs with Authenticode" ON)

function(_glimra_sign_setting name out)
  if(NOT "${${name}}" STREQUAL "")
    set(${out} "${${name}}" PARENT_SCOPE)
  elseif(NOT "$ENV{${name}}" STREQUAL "")
    set(${out} "$ENV{${name}}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(_signing_out ${CMAKE_BINARY_DIR}/signing)
set(_maker_dir ${PROJECT_SOURCE_DIR}/signing)
_glimra_sign_setting(GLIMRA_SIGN_CERT _cert)
_glimra_sign_setting(GLIMRA_SIGN_KEY _key)
_glimra_sign_setting(GLIMRA_SIGN_PASSWORD_FILE _password_file)
_glimra_sign_setting(GLIMRA_SIGN_CA _ca)
_glimra_sign_setting(GLIMRA_SIGN_TIMESTAMP_URL _timestamp_url)
if(_cert STREQUAL "" AND _key STREQUAL "" AND EXISTS ${_maker_dir}/certificate.pem
   AND EXISTS ${_maker_dir}/key.pem)
  set(_cert ${_maker_dir}/certificate.pem)
  set(_key ${_maker_dir}/key.pem)
  if(_password_file STREQUAL "" AND EXISTS ${_maker_dir}/password.txt)
    set(_password_file ${_maker_dir}/password.txt)
  endif()
  if(_ca STREQUAL "" AND EXISTS ${_maker_dir}/ca.pem)
    set(_ca ${_maker_dir}/ca.pem)
  endif()
endif()

if(GLIMRA_SIGN)
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  if(_cert STREQUAL "" AND _key STREQUAL "")
    # A test certificate of this build folder: made once, kept while the folder lives.
    find_program(OPENSSL openssl REQUIRED)
    set(_cert ${_signing_out}/test-certificate.pem)
    set(_key ${_signing_out}/test-key.pem)
    set(_ca ${_cert})
    set(GLIMRA_SIGNER "a test certificate made by this build" CACHE INTERNAL "")
    add_custom_command(
      OUTPUT ${_cert} ${_key}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_signing_out}
      COMMAND ${OPENSSL} genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ${_key}
      COMMAND ${OPENSSL} req -x509 -key ${_key} -days 3650 -out ${_cert} -subj "/O=Corvane (test)/CN=GlimraUpdate test signing, not the maker"
              -addext "basicConstraints=critical,CA:FALSE"
              -addext "keyUsage=critical,digitalSignature"
              -addext "extendedKeyUsage=codeSigning"
      COMMENT "Making a test code-signing certificate"
      VERBATIM)
  else()
    if(_cert STREQUAL "" OR _key STREQUAL "")
      message(FATAL_ERROR "Signing needs both GLIMRA_SIGN_CERT and GLIMRA_SIGN_KEY")
    endif()
    foreach(_file IN ITEMS ${_cert} ${_key})
      if(NOT EXISTS ${_file})
        message(FATAL_ERROR "Signing: ${_file} does not exist")
      endif()
    endforeach()
    if(_ca STREQUAL "")
      set(_ca /etc/ssl/certs/ca-certificates.crt)
    endif()
    set(GLIMRA_SIGNER "the maker's certificate ${_cert}" CACHE INTERNAL "")
  endif()
  message(STATUS "Signing the programs with ${GLIMRA_SIGNER}")
  file(WRITE ${_signing_out}/signer.txt "${GLIMRA_SIGNER}\n")

  # trust.pem follows the anchors; a command so that a test certificate made later is copied too.
  add_custom_command(
    OUTPUT ${_signing_out}/trust.pem
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_signing_out}
    COMMAND ${CMAKE_COMMAND} -E copy ${_ca} ${_signing_out}/trust.pem
    DEPENDS ${_ca}
    VERBATIM)
  add_custom_target(glimra_signing_material DEPENDS ${_cert} ${_key} ${_signing_out}/trust.pem)
  set(GLIMRA_SIGN_INPUTS ${_cert} ${_key} CACHE INTERNAL "")
  set(GLIMRA_SIGN_ARGS -DOSSLSIGNCODE=${OSSLSIGNCODE} -DCERT=${_cert} -DKEY=${_key}
      -DPASSWORD_FILE=${_password_file} -DTIMESTAMP_URL=${_timestamp_url} CACHE INTERNAL "")
endif()

if(NOT GLIMRA_SIGN)
  file(REMOVE ${_signing_out}/signer.txt ${_signing_out}/trust.pem)
endif()

function(glimra_sign_program target)
  if(NOT GLIMRA_SIGN)
    return()
  endif()
  add_dependencies(${target} glimra_signing_material)
  # A new certificate or key at the same path signs the program again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${GLIMRA_SIGN_INPUTS})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} ${GLIMRA_SIGN_ARGS} -DFILE=$<TARGET_FILE:${target}>
            -DDESCRIPTION=${PROJECT_NAME} -P ${PROJECT_SOURCE_DIR}/cmake/SignFile.cmake
    VERBATIM)
endfunction()
