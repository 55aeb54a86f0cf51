# Fails when a file of one source folder includes a header of a folder above
# it. The folders are layered base <- config <- rcon, ark <- manager <- web
# <- cli: each may include its own headers and those of the layers below;
# rcon and ark sit side by side and include neither each other nor anything
# above. Run as: cmake -DSRC=<folder holding base/, config/, ...> -P this file.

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

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the layering:\n  ${text}")
endif()
