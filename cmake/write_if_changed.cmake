# ovrelta_write_if_changed(PATH CONTENT): writes CONTENT to PATH only when
# the file does not hold it already, so that a configure (or a script run at
# every build) leaves a generated source's time stamp alone and nothing that
# depends on it rebuilds. Usable in a project and in a script (cmake -P).
function(ovrelta_write_if_changed path content)
  set(old "")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${path} "${content}")
  endif()
endfunction()
