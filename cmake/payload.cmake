# The installer's files and the licence fragment of the setup wizard, all made in the build
# tree and embedded with ui/ (see embed.cmake):
# - payload/LICENCE-VELMARO-VPN.txt and ui/licence-fragment.html, both generated from the one
#   end-user licence source (VELMARO_LICENCE_SOURCE), so the two can never disagree;
# - ui/setup-content.json, the operator's content of the setup wizard (VELMARO_SETUP_CONTENT);
# - payload/velmaro (velmaro.exe), the command line, built in this tree;
# - Windows: payload/wireguard.dll and payload/LICENSE-wireguard-nt.txt, the published
#   wireguard-nt library and its licence given at configure time. Without them the build is a
#   test build and embeds the stand-in library of tests/wgstub (refused when VELMARO_RELEASE
#   is on).
# - Linux: desktop/, the icons in the hicolor sizes, the scalable one and the AppStream entry.
# Sets VELMARO_EMBED_GENERATED (files) and VELMARO_EMBED_GENERATED_ROOTS for velmaro_embed.
set(VELMARO_LICENCE_SOURCE ${CMAKE_SOURCE_DIR}/legal/licence-velmaro-vpn.txt CACHE FILEPATH
    "End-user licence of the program (17 articles), the operator's legal text")
set(VELMARO_WIREGUARD_DLL "" CACHE FILEPATH "Published wireguard.dll to embed (Windows edition)")
set(VELMARO_WIREGUARD_DLL_SHA256 "" CACHE STRING "Expected SHA-256 of VELMARO_WIREGUARD_DLL")
set(VELMARO_WIREGUARD_LICENCE "" CACHE FILEPATH "Licence text of VELMARO_WIREGUARD_DLL")
# VELMARO_RELEASE (settings.cmake) refuses the stand-in.

set(_embed ${CMAKE_BINARY_DIR}/embed)
set(VELMARO_EMBED_GENERATED_ROOTS ${_embed}/payload ${_embed}/ui)
file(MAKE_DIRECTORY ${_embed}/payload ${_embed}/ui)

if(NOT EXISTS ${VELMARO_LICENCE_SOURCE})
  message(FATAL_ERROR "VELMARO_LICENCE_SOURCE: no such file: ${VELMARO_LICENCE_SOURCE}")
endif()
set(_licence_txt ${_embed}/payload/LICENCE-VELMARO-VPN.txt)
set(_licence_html ${_embed}/ui/licence-fragment.html)
add_custom_command(
  OUTPUT ${_licence_txt} ${_licence_html}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${VELMARO_LICENCE_SOURCE} -DARTICLES=17
          -DTEXT_OUT=${_licence_txt} -DHTML_OUT=${_licence_html}
          -P ${CMAKE_SOURCE_DIR}/cmake/licence_generate.cmake
  DEPENDS ${VELMARO_LICENCE_SOURCE} ${CMAKE_SOURCE_DIR}/cmake/licence_generate.cmake
  COMMENT "End-user licence: text and HTML fragment"
  VERBATIM)
set(VELMARO_EMBED_GENERATED ${_licence_txt} ${_licence_html})
# The wizard's content (checked in settings.cmake), copied again whenever the file changes.
configure_file("${VELMARO_SETUP_CONTENT}" ${_embed}/ui/setup-content.json COPYONLY)
list(APPEND VELMARO_EMBED_GENERATED ${_embed}/ui/setup-content.json)

# The command line, installed beside the program; it travels inside the program so that a
# download stays one file. Not in the fuzz build, which makes no executable.
if(NOT VELMARO_FUZZ)
  if(WIN32)
    set(_cli ${_embed}/payload/velmaro.exe)
  else()
    set(_cli ${_embed}/payload/velmaro)
  endif()
  add_custom_command(
    OUTPUT ${_cli}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velmaro> ${_cli}
    DEPENDS velmaro
    COMMENT "Embedding the command line"
    VERBATIM)
  list(APPEND VELMARO_EMBED_GENERATED ${_cli})
endif()

if(NOT WIN32)
  # The desktop's files: the icons of art/icons/ in the hicolor sizes, the emblem as the
  # scalable icon, and the software centres' entry with this build's settings.
  set(_desktop ${_embed}/desktop)
  file(MAKE_DIRECTORY ${_desktop}/icons)
  file(GLOB _icons CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/art/icons/*.png)
  foreach(_icon ${_icons})
    get_filename_component(_name ${_icon} NAME)
    configure_file(${_icon} ${_desktop}/icons/${_name} COPYONLY)
    list(APPEND VELMARO_EMBED_GENERATED ${_desktop}/icons/${_name})
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/art/emblem.svg ${_desktop}/icons/scalable.svg COPYONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/velmaro-vpn.metainfo.xml.in
                 ${_desktop}/velmaro-vpn.metainfo.xml @ONLY)
  list(APPEND VELMARO_EMBED_GENERATED ${_desktop}/icons/scalable.svg ${_desktop}/velmaro-vpn.metainfo.xml)
  list(APPEND VELMARO_EMBED_GENERATED_ROOTS ${_desktop})
  if(VELMARO_WIREGUARD_DLL)
    message(WARNING "VELMARO_WIREGUARD_DLL is used by the Windows edition only; ignored")
  endif()
  return()
endif()

set(_dll ${_embed}/payload/wireguard.dll)
set(_dll_licence ${_embed}/payload/LICENSE-wireguard-nt.txt)
if(VELMARO_WIREGUARD_DLL)
  if(NOT EXISTS ${VELMARO_WIREGUARD_DLL})
    message(FATAL_ERROR "VELMARO_WIREGUARD_DLL: no such file: ${VELMARO_WIREGUARD_DLL}")
  endif()
  if(NOT VELMARO_WIREGUARD_LICENCE OR NOT EXISTS ${VELMARO_WIREGUARD_LICENCE})
    message(FATAL_ERROR "VELMARO_WIREGUARD_LICENCE: the licence text of the driver library is required with VELMARO_WIREGUARD_DLL")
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
  configure_file(${VELMARO_WIREGUARD_DLL} ${_dll} COPYONLY)
  configure_file(${VELMARO_WIREGUARD_LICENCE} ${_dll_licence} COPYONLY)
  list(APPEND VELMARO_EMBED_GENERATED ${_dll} ${_dll_licence})
  return()
endif()

if(VELMARO_RELEASE)
  message(FATAL_ERROR "VELMARO_RELEASE: set VELMARO_WIREGUARD_DLL and VELMARO_WIREGUARD_LICENCE")
endif()
message(STATUS "Test build: the stand-in driver library of tests/wgstub is embedded as payload/wireguard.dll")
add_custom_command(
  OUTPUT ${_dll} ${_dll_licence}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/tests/wireguard.dll ${_dll}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tests/wgstub/LICENSE-stand-in.txt ${_dll_licence}
  DEPENDS wgstub ${CMAKE_SOURCE_DIR}/tests/wgstub/LICENSE-stand-in.txt
  COMMENT "Test build: embedding the stand-in driver library"
  VERBATIM)
list(APPEND VELMARO_EMBED_GENERATED ${_dll} ${_dll_licence})
