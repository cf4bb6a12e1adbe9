# Writes a C++ source holding every given file as a byte array, keyed by its path relative
# to the parent of its root folder ("ui/index.html", "payload/wireguard.dll").
include(${VALUES})
set(_body "")
set(_table "")
set(_i 0)
foreach(_f ${FILES})
  set(_rel "")
  foreach(_root ${ROOTS})
    string(FIND "${_f}" "${_root}/" _pos)
    if(_pos EQUAL 0)
      get_filename_component(_parent ${_root} DIRECTORY)
      file(RELATIVE_PATH _rel ${_parent} ${_f})
    endif()
  endforeach()
  # Page texts get the build's settings written in (see embed.cmake); every other file is
  # embedded byte for byte.
  if(_rel MATCHES "^ui/.*\\.(html|js|css)$")
    file(READ ${_f} _text)
    foreach(_name ${PLACEHOLDERS})
      string(REPLACE "@${_name}@" "${${_name}}" _text "${_text}")
    endforeach()
    file(WRITE ${OUT}.part "${_text}")
    file(READ ${OUT}.part _hex HEX)
    file(REMOVE ${OUT}.part)
  else()
    file(READ ${_f} _hex HEX)
  endif()
  string(LENGTH "${_hex}" _hexlen)
  math(EXPR _size "${_hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _body "alignas(8) const unsigned char f${_i}[] = {${_bytes}0};\n")
  string(APPEND _table "    {\"${_rel}\", {reinterpret_cast<const char*>(f${_i}), ${_size}}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from the files under ui/ and payload/; do not edit.\n"
"#include \"web/embedded_files.h\"\n\n"
"namespace {\n${_body}} // namespace\n\n"
"namespace velmaro {\n"
"const std::vector<EmbeddedFile>& embeddedFiles() {\n"
"    static const std::vector<EmbeddedFile> files = {\n${_table}    };\n"
"    return files;\n}\n} // namespace velmaro\n")
file(RENAME ${OUT}.tmp ${OUT})
