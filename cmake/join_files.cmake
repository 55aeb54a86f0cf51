# Joins the dashboard's parts, in the order given, into one file: app.js from
# the script parts under static/app, style.css from the style parts under
# static/style. Each part is introduced by a comment naming it, so that a line
# of the served file can be traced back to its source file. The script is
# wrapped once in a strict-mode function, so that its parts share one scope
# that is not the page's global one.
#
#   cmake -DDIR=src/web/static/app -DNAMES=core,dom -DEXT=js -DOUT=app.js -P join_files.cmake

string(REPLACE "," ";" names "${NAMES}")
get_filename_component(folder "${DIR}" NAME)
if(EXT STREQUAL "js")
  set(text "(() => {\n'use strict';\n\n")
else()
  set(text "")
endif()
foreach(name IN LISTS names)
  file(READ "${DIR}/${name}.${EXT}" part)
  if(EXT STREQUAL "js")
    string(APPEND text "// ${folder}/${name}.js\n${part}\n")
  else()
    string(APPEND text "/* ${folder}/${name}.css */\n${part}\n")
  endif()
endforeach()
if(EXT STREQUAL "js")
  string(APPEND text "})();\n")
endif()
file(WRITE "${OUT}" "${text}")
