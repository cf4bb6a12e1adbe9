# The wireguard-nt driver library of a release build: the published wireguard.dll is given at
# configure time and embedded with the installer's other files as payload/wireguard.dll. It
# is copied into the build tree (payload/ of the sources stays as it is) and checked: a PE
# file, and its SHA-256 when one is given. Sets VELMARO_PAYLOAD_ROOTS for velmaro_embed.
set(VELMARO_WIREGUARD_DLL "" CACHE FILEPATH "Published wireguard.dll to embed (Windows edition)")
set(VELMARO_WIREGUARD_DLL_SHA256 "" CACHE STRING "Expected SHA-256 of VELMARO_WIREGUARD_DLL")

set(VELMARO_PAYLOAD_ROOTS ${CMAKE_SOURCE_DIR}/payload)
if(VELMARO_WIREGUARD_DLL)
  if(NOT WIN32)
    message(WARNING "VELMARO_WIREGUARD_DLL is used by the Windows edition only; ignored")
  elseif(EXISTS ${CMAKE_SOURCE_DIR}/payload/wireguard.dll)
    message(FATAL_ERROR "payload/wireguard.dll exists in the sources and VELMARO_WIREGUARD_DLL is set: keep one")
  else()
    if(NOT EXISTS ${VELMARO_WIREGUARD_DLL})
      message(FATAL_ERROR "VELMARO_WIREGUARD_DLL: no such file: ${VELMARO_WIREGUARD_DLL}")
    endif()
    file(READ ${VELMARO_WIREGUARD_DLL} _wg_magic LIMIT 2 HEX)
    if(NOT _wg_magic STREQUAL "4d5a")
      message(FATAL_ERROR "VELMARO_WIREGUARD_DLL is not a Windows DLL: ${VELMARO_WIREGUARD_DLL}")
    endif()
    if(VELMARO_WIREGUARD_DLL_SHA256)
      file(SHA256 ${VELMARO_WIREGUARD_DLL} _wg_sha256)
      string(TOLOWER "${VELMARO_WIREGUARD_DLL_SHA256}" _wg_want)
      if(NOT _wg_sha256 STREQUAL _wg_want)
        message(FATAL_ERROR "VELMARO_WIREGUARD_DLL: SHA-256 ${_wg_sha256}, expected ${_wg_want}")
      endif()
    endif()
    # Copied again whenever the given file changes (configure_file tracks its input).
    configure_file(${VELMARO_WIREGUARD_DLL} ${CMAKE_BINARY_DIR}/payload/wireguard.dll COPYONLY)
    list(APPEND VELMARO_PAYLOAD_ROOTS ${CMAKE_BINARY_DIR}/payload)
  endif()
endif()
