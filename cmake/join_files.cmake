# Joins text files, in the order given, into one file: the dashboard's app.js
# from its parts. Each part is introduced by a comment naming it, so that a
# line of the served script can be traced back to its source file.
#
#   cmake -DDIR=src/web/static/app -DNAMES=core,dom -DOUT=app.js -P join_files.cmake

string(REPLACE "," ";" names "${NAMES}")
set(text "")
foreach(name IN LISTS names)
  file(READ "${DIR}/${name}.js" part)
  string(APPEND text "// app/${name}.js\n${part}\n")
endforeach()
file(WRITE "${OUT}" "${text}")
