# gondo_rule_suffixes(SOURCE VARIABLE): the suffixes of the launcher's rule
# table (the array RULES in SOURCE, each entry opening with its suffix in
# quotes), in the table's order and separated by spaces, into VARIABLE. The
# table is their one source: the registration scripts are made with this
# list. A suffix of anything but a dot, letters and digits stops the
# configuration, since cmd's list would break on it.
function(gondo_rule_suffixes source variable)
  file(READ ${source} text)
  string(FIND "${text}" "static const SuffixRule RULES[] = {" begin)
  if(begin EQUAL -1)
    message(FATAL_ERROR "no rule table RULES in ${source}")
  endif()
  string(SUBSTRING "${text}" ${begin} -1 text)
  string(FIND "${text}" "\n};" end)
  string(SUBSTRING "${text}" 0 ${end} text)
  string(REGEX MATCHALL "\n[ \t]*{\"[^\"]*\"" entries "${text}")
  set(suffixes)
  foreach(entry ${entries})
    string(REGEX REPLACE "^\n[ \t]*{\"([^\"]*)\"$" "\\1" suffix "${entry}")
    if(NOT suffix MATCHES "^\\.[A-Za-z0-9]+$")
      message(FATAL_ERROR "the suffix \"${suffix}\" in ${source} cannot be written in a cmd script")
    endif()
    list(APPEND suffixes ${suffix})
  endforeach()
  if(NOT suffixes)
    message(FATAL_ERROR "the rule table in ${source} names no suffix")
  endif()
  list(JOIN suffixes " " joined)
  set(${variable} "${joined}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
