# About half of the product's files include nlohmann/json, whose parsing is most of what they
# cost the compiler beyond their own code. It is parsed once, into a header precompiled with
# velmaro_core and reused by every target built with the same flags (the layers and the
# programs that link them). A target whose flags differ cannot reuse it: GCC then refuses the
# header (-Winvalid-pch, an error with -Werror), so a mismatch cannot go unnoticed.
set(VELMARO_PCH_HEADERS <nlohmann/json.hpp> <algorithm> <array> <chrono> <cstdint> <expected>
    <functional> <memory> <mutex> <optional> <string> <string_view> <thread> <utility> <vector>)

# GCC 12 does not keep "#pragma GCC diagnostic" in a precompiled header, so libstdc++'s own
# silencing of its known -Warray-bounds, -Wstringop-overflow and -Wstringop-overread false
# positives (memcpy bounds in bits/char_traits.h, inlined from std::string) is lost in the files
# that use it. The product keeps those warnings: the few files in which GCC reports them from
# inside libstdc++ are built without the precompiled header instead (add a file here when
# GCC points at char_traits.h for it; a warning located in our own code must be fixed).
set(VELMARO_PCH_SKIP src/core/wide_windows.cpp src/helper/service_settings_windows.cpp
    src/tunnel/machine_dir.cpp)

# Whether a file reaches <nlohmann/json.hpp> through its own includes or those of the project
# headers it includes (looked up beside it, then under src/). Loading the large precompiled
# header costs a file that does not need json more than parsing its few headers saves it.
function(velmaro_includes_json file out)
  get_property(_known GLOBAL PROPERTY "velmaro_json:${file}" SET)
  if(_known)
    get_property(_known GLOBAL PROPERTY "velmaro_json:${file}")
    set(${out} ${_known} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY "velmaro_json:${file}" 0) # ends include cycles
  set(_result 0)
  get_filename_component(_dir ${file} DIRECTORY)
  file(STRINGS ${file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(_line IN LISTS _includes)
    if(_line MATCHES "<nlohmann/json\\.hpp>")
      set(_result 1)
    elseif(_line MATCHES "\"([^\"]+)\"")
      set(_header ${_dir}/${CMAKE_MATCH_1})
      if(NOT EXISTS ${_header})
        set(_header ${CMAKE_SOURCE_DIR}/src/${CMAKE_MATCH_1})
      endif()
      if(EXISTS ${_header})
        velmaro_includes_json(${_header} _result)
      endif()
    endif()
    if(_result)
      break()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY "velmaro_json:${file}" ${_result})
  set(${out} ${_result} PARENT_SCOPE)
endfunction()

# Gives the target's json users the shared precompiled header.
function(velmaro_shared_pch target)
  if(target STREQUAL "velmaro_core")
    target_precompile_headers(velmaro_core PRIVATE ${VELMARO_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM velmaro_core)
  endif()
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  foreach(_src ${_sources})
    cmake_path(ABSOLUTE_PATH _src BASE_DIRECTORY ${_dir})
    if(NOT _src MATCHES "\\.cpp$")
      continue()
    endif()
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_src})
    set(_use 0)
    if(EXISTS ${_src})
      velmaro_includes_json(${_src} _use)
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND _rel IN_LIST VELMARO_PCH_SKIP)
      set(_use 0)
    endif()
    if(NOT _use)
      set_source_files_properties(${_src} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
