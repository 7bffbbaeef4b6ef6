# Fails when a source or header under ROOT/<folder> for any of FOLDERS
# includes a file by a path with a ".." component ("../x.h",
# "io/../addin/x.h"): such a path leaves the folder it names and passes by
# the include folders.
string(REPLACE "|" ";" FOLDERS "${FOLDERS}")
set(found "")
foreach(folder ${FOLDERS})
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.c)
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*/)?\\.\\.[/\">]")
    foreach(line ${lines})
      string(APPEND found "\n  ${file}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes that leave their folder:${found}")
endif()
