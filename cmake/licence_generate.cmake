# Writes the end-user licence in its two shapes from one source: the plain text the installer
# puts next to the program and the HTML fragment the setup wizard shows.
# Source format: the title on the first line; then blocks separated by blank lines, each an
# article whose first line is its heading ("Article N - ...") and whose other lines are its
# paragraphs.
file(READ ${SOURCE} _text)
string(REPLACE "\r\n" "\n" _text "${_text}")
string(REGEX REPLACE "\n+$" "" _text "${_text}")
string(REGEX MATCHALL "(^|\n)Article [0-9]+ " _articles "${_text}")
list(LENGTH _articles _count)
if(NOT _count EQUAL ${ARTICLES})
  message(FATAL_ERROR "${SOURCE}: ${_count} articles, expected ${ARTICLES}")
endif()
file(WRITE ${TEXT_OUT}.tmp "${_text}\n")
file(RENAME ${TEXT_OUT}.tmp ${TEXT_OUT})

function(html_escape in out)
  string(REPLACE "&" "&amp;" _s "${in}")
  string(REPLACE "<" "&lt;" _s "${_s}")
  string(REPLACE ">" "&gt;" _s "${_s}")
  string(REPLACE "\"" "&quot;" _s "${_s}")
  set(${out} "${_s}" PARENT_SCOPE)
endfunction()

# The fragment holds the articles alone, each a level-4 heading with its paragraphs: the
# wizard's licence step has a title of its own and styles its box's headings at that level.
# Lines become list items; semicolons would split them, so they travel as a marker.
string(REPLACE ";" "@SEMICOLON@" _text "${_text}")
string(REPLACE "\n" ";" _lines "${_text}")
set(_html "")
set(_first TRUE)
set(_in_article FALSE)
foreach(_line IN LISTS _lines)
  string(REPLACE "@SEMICOLON@" ";" _line "${_line}")
  html_escape("${_line}" _esc)
  if(_first)
    set(_first FALSE)
  elseif(_line STREQUAL "")
    if(_in_article)
      string(APPEND _html "</section>\n")
      set(_in_article FALSE)
    endif()
  elseif(_line MATCHES "^Article [0-9]+ ")
    string(APPEND _html "<section>\n<h4>${_esc}</h4>\n")
    set(_in_article TRUE)
  else()
    string(APPEND _html "<p>${_esc}</p>\n")
  endif()
endforeach()
if(_in_article)
  string(APPEND _html "</section>\n")
endif()
file(WRITE ${HTML_OUT}.tmp "${_html}")
file(RENAME ${HTML_OUT}.tmp ${HTML_OUT})
