# Writes the linker version script that puts every name of the export list
# under one version node, so later releases can add symbols beside it
# without breaking binaries linked today. Names whose code has not landed
# are listed too; the linker accepts names it does not define.
function(nolcnv_write_version_script list_file node out_file)
  file(STRINGS ${list_file} lines)
  set(body "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REGEX REPLACE "[ \t].*$" "" name "${line}")
    string(APPEND body "    ${name};\n")
  endforeach()
  set(content "${node} {\n  global:\n${body}  local:\n    *;\n};\n")
  # Rewrite only on change so the library does not relink for nothing.
  if(EXISTS ${out_file})
    file(READ ${out_file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${out_file} "${content}")
endfunction()
