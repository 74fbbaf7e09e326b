# Authenticode signatures on the shipped Windows programs (osslsigncode).
#
# Off unless NOLTCS_AUTHENTICODE_PFX names a PKCS#12 file with the code
# signing certificate and its private key. Then NoltCS.exe and NoltUpdater.exe
# are signed (SHA-256) right after they are stripped, before the installer
# embeds them, and NoltCS-Setup.exe after its own strip; each signature is
# verified before the program takes its place in <build>/bin/. The password of
# the PFX is read at build time from the environment variable
# NOLTCS_AUTHENTICODE_PASSWORD: it never enters the CMake cache, the build
# files or a command line (cmake/authenticode-sign.sh hands it to osslsigncode
# through a file only its user can read). The unstripped copies in
# <build>/debug/ stay unsigned.
#
# nolt_program_signature(<target>) is called by nolt_program() for every
# program; it acts only in the Windows build, only when the PFX is set and only
# for the three shipped programs.

set(NOLTCS_AUTHENTICODE_PFX "" CACHE FILEPATH
    "PKCS#12 file (absolute path) with the Authenticode certificate and key that sign the Windows programs; empty: unsigned programs. Its password comes from the environment variable NOLTCS_AUTHENTICODE_PASSWORD at build time")
set(NOLTCS_AUTHENTICODE_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp authority URL for the Authenticode signatures; empty: no time stamp")
set(NOLTCS_AUTHENTICODE_CAFILE "" CACHE FILEPATH
    "Extra trusted certificates (PEM) for the build's check of the signatures, when the certificate's root is neither in the PFX nor in the system's list")

# A password given as a cache variable would be written into CMakeCache.txt.
if(DEFINED NOLTCS_AUTHENTICODE_PASSWORD)
  unset(NOLTCS_AUTHENTICODE_PASSWORD CACHE)
  message(FATAL_ERROR "NOLTCS_AUTHENTICODE_PASSWORD is read from the environment at build time; "
                      "do not pass it to CMake (it would be stored in the cache)")
endif()

if(NOLT_WINDOWS AND NOT NOLTCS_AUTHENTICODE_PFX STREQUAL "")
  foreach(var NOLTCS_AUTHENTICODE_PFX NOLTCS_AUTHENTICODE_CAFILE)
    if(NOT ${var} STREQUAL "" AND (NOT IS_ABSOLUTE "${${var}}" OR NOT EXISTS "${${var}}" OR IS_DIRECTORY "${${var}}"))
      message(FATAL_ERROR "${var} must be the absolute path of a file, is \"${${var}}\"")
    endif()
  endforeach()
  if(NOT NOLTCS_AUTHENTICODE_TIMESTAMP_URL STREQUAL ""
     AND NOT NOLTCS_AUTHENTICODE_TIMESTAMP_URL MATCHES "^https?://[^/]+")
    message(FATAL_ERROR "NOLTCS_AUTHENTICODE_TIMESTAMP_URL must be an http:// or https:// URL, is \"${NOLTCS_AUTHENTICODE_TIMESTAMP_URL}\"")
  endif()
  find_program(NOLT_OSSLSIGNCODE osslsigncode)
  find_program(NOLT_OPENSSL openssl)
  if(NOT NOLT_OSSLSIGNCODE OR NOT NOLT_OPENSSL)
    message(FATAL_ERROR "signing the programs (NOLTCS_AUTHENTICODE_PFX) needs osslsigncode and openssl: "
                        "apt-get install osslsigncode openssl")
  endif()
  message(STATUS "Authenticode: NoltCS.exe, NoltUpdater.exe and NoltCS-Setup.exe are signed with ${NOLTCS_AUTHENTICODE_PFX}")
endif()

set(NOLT_AUTHENTICODE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/authenticode-sign.sh)

function(nolt_program_signature target)
  if(NOT NOLT_WINDOWS OR NOLTCS_AUTHENTICODE_PFX STREQUAL "")
    return()
  endif()
  if(NOT target MATCHES "^(NoltCS|NoltUpdater|NoltCS-Setup)$")
    return()
  endif()
  set(options)
  if(NOT NOLTCS_AUTHENTICODE_TIMESTAMP_URL STREQUAL "")
    list(APPEND options "timestamp=${NOLTCS_AUTHENTICODE_TIMESTAMP_URL}")
  endif()
  if(NOT NOLTCS_AUTHENTICODE_CAFILE STREQUAL "")
    list(APPEND options "cafile=${NOLTCS_AUTHENTICODE_CAFILE}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh ${NOLT_AUTHENTICODE_SCRIPT} ${NOLT_OSSLSIGNCODE} ${NOLT_OPENSSL} ${NOLTCS_AUTHENTICODE_PFX}
            $<TARGET_FILE:${target}> ${options}
    VERBATIM)
endfunction()
