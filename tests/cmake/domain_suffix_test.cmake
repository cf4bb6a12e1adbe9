# Runs the configure-time check of the endpoint domain suffix on a table of values.
#   cmake -DSOURCE_DIR=<repository> -P domain_suffix_test.cmake
set(accepted ".velmaro-vpn.fr" ".fr" ".a-b.c0.example")
set(refused "velmaro-vpn.fr" "evilvelmaro-vpn.fr" ".Velmaro-vpn.fr" "" "." "..fr" ".velmaro-vpn.fr."
            ".-velmaro.fr" ".velmaro-.fr" ".velmaro_vpn.fr" ".velmaro vpn.fr" ".velmaro-vpn.fr/x")
set(failures 0)
foreach(kind accepted refused)
  foreach(value IN LISTS ${kind})
    execute_process(COMMAND ${CMAKE_COMMAND} "-DVELMARO_DOMAIN_SUFFIX=${value}" -P
                            ${SOURCE_DIR}/cmake/domain_suffix.cmake
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if((kind STREQUAL "accepted" AND NOT rc EQUAL 0) OR (kind STREQUAL "refused" AND rc EQUAL 0))
      message(SEND_ERROR "\"${value}\" should be ${kind}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} suffix case(s) wrong")
endif()
