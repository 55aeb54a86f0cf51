# Fails when a file of one source folder includes a header of a folder above
# it. The folders are layered base <- rcon, ark <- config <- manager <- web
# <- cli: each may include its own headers and those of the layers below;
# rcon and ark sit side by side and include neither each other nor anything
# above. The game table (ark) is below the configuration because a server's
# settings are checked against what its game has (a query port or none). Run as: cmake -DSRC=<folder holding base/, config/, ...> -P this file.
#
# It also fails when, inside one of the folders in two_way_checked below, two
# parts include each other: a part is a header and its .cpp ("web/server"
# for web/server.h and web/server.cpp), and a part that includes a second
# one's header while the second includes the first's is a knot that belongs
# untied (a third header holding what both need).

cmake_minimum_required(VERSION 3.25)
get_filename_component(SRC "${SRC}" ABSOLUTE)
set(layers base config rcon ark manager web cli)
set(rank_base 0)
set(rank_rcon 1)
set(rank_ark 1)
set(rank_config 2)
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

set(two_way_checked manager web)

foreach(folder IN LISTS two_way_checked)
  set(edges "")
  file(GLOB files "${SRC}/${folder}/*.h" "${SRC}/${folder}/*.cpp")
  foreach(path IN LISTS files)
    get_filename_component(stem "${path}" NAME_WE)
    set(part "${folder}/${stem}")
    file(STRINGS "${path}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"${folder}/[a-z_0-9]+\\.h\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_0-9/]+)\\.h\".*$" "\\1" other "${line}")
      if(NOT other STREQUAL part)
        list(APPEND edges "${part}>${other}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES edges)
  foreach(edge IN LISTS edges)
    string(REPLACE ">" ";" ends "${edge}")
    list(GET ends 0 from)
    list(GET ends 1 to)
    if(NOT from STRLESS to OR NOT "${to}>${from}" IN_LIST edges)
      continue()
    endif()
    list(APPEND faults "${from} and ${to} include each other")
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the layering:\n  ${text}")
endif()
