# Fails when a file of one source folder includes a header of a folder above
# it. The folders are layered base <- config <- rcon, ark <- manager <- web
# <- cli: each may include its own headers and those of the layers below;
# rcon and ark sit side by side and include neither each other nor anything
# above. Within manager, no two parts include each other, a part
# being a header and the source files of its name (instance.h and
# instance.cpp): such a pair is wired through an interface instead. Run as:
# cmake -DSRC=<folder holding base/, config/, ...> -P this file.

get_filename_component(SRC "${SRC}" ABSOLUTE)
set(layers base config rcon ark manager web cli)
set(rank_base 0)
set(rank_config 1)
set(rank_rcon 2)
set(rank_ark 2)
set(rank_manager 3)
set(rank_web 4)
set(rank_cli 5)

set(faults "")
foreach(folder IN LISTS layers)
  file(GLOB_RECURSE files "${SRC}/${folder}/*.h" "${SRC}/${folder}/*.cpp")
  foreach(path IN LISTS files)
    file(STRINGS "${path}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*$" "\\1" target "${line}")
      if(NOT DEFINED rank_${target} OR target STREQUAL folder)
        continue()
      endif()
      if(NOT rank_${target} LESS rank_${folder})
        file(RELATIVE_PATH shown "${SRC}" "${path}")
        string(STRIP "${line}" line)
        list(APPEND faults "${shown}: ${line} reaches from ${folder} up to ${target}")
      endif()
    endforeach()
  endforeach()
endforeach()

# The includes of one part by another within a folder, as "folder/a>folder/b".
set(edges "")
foreach(folder manager)
  file(GLOB files "${SRC}/${folder}/*.h" "${SRC}/${folder}/*.cpp")
  foreach(path IN LISTS files)
    get_filename_component(part "${path}" NAME_WE)
    set(pattern "^[ \t]*#[ \t]*include[ \t]*\"${folder}/([a-z0-9_]+)\\.h\"")
    file(STRINGS "${path}" includes REGEX "${pattern}")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "${pattern}.*$" "\\1" target "${line}")
      if(NOT target STREQUAL part)
        list(APPEND edges "${folder}/${part}>${folder}/${target}")
      endif()
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES edges)
foreach(edge IN LISTS edges)
  string(REPLACE ">" ";" ends "${edge}")
  list(GET ends 0 from)
  list(GET ends 1 to)
  list(FIND edges "${to}>${from}" back)
  if(NOT back EQUAL -1 AND from STRLESS to)
    list(APPEND faults "${from} and ${to} include each other")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the layering:\n  ${text}")
endif()
