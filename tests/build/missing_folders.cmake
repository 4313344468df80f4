# The build hides nothing: a tree with a folder taken away, or a library's sources, must not
# configure, and the error must name what is missing; a target or test left out quietly would
# pass every test that is no longer there.
#
#   cmake -DSOURCE=<the repository> -DWORK=<a scratch folder> -P missing_folders.cmake
#
# Each case configures a copy of the tree made of symbolic links to the real files, without the
# entries of one folder that a pattern names. The whole copy must configure first, so that a
# failure of a case is the missing folder's and not the copy's.
cmake_minimum_required(VERSION 3.25)

# Each case: the folder (relative to the tree), the pattern of the entries taken out of it, and a
# text the configure error must contain.
set(cases
    ".|keystead|keystead"
    ".|quickhop|quickhop"
    "runtime/gui|*.cpp|runtime/gui holds no sources"
    "runtime/os|*[!e].cpp|runtime/os holds no sources"
    "tests|gui|tests/gui/test_*.cpp"
    "tests|hardening|tests/hardening/test_*.cpp"
    "tests/orbdesk|rules|tests/orbdesk/rules/test_*.cpp"
    "tests|quickhop|tests/quickhop/test_*.cpp")

# Links every entry of from into to, but for the entries matching pattern in folder (relative to
# from), which are left out; the folders on the way to folder are made, not linked.
function(mirror from to folder pattern)
  file(MAKE_DIRECTORY ${to})
  if(folder STREQUAL ".")
    file(GLOB omitted RELATIVE ${from} ${from}/${pattern})
    set(next "")
  else()
    string(FIND ${folder} "/" slash)
    if(slash EQUAL -1)
      set(next ${folder})
      set(rest ".")
    else()
      string(SUBSTRING ${folder} 0 ${slash} next)
      math(EXPR slash "${slash} + 1")
      string(SUBSTRING ${folder} ${slash} -1 rest)
    endif()
  endif()
  file(GLOB entries RELATIVE ${from} ${from}/*)
  foreach(entry ${entries})
    if(entry STREQUAL next)
      mirror(${from}/${entry} ${to}/${entry} ${rest} ${pattern})
    elseif(NOT entry IN_LIST omitted)
      file(CREATE_LINK ${from}/${entry} ${to}/${entry} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# Configures the tree at tree in build; sets status and output in the caller.
function(configure tree build)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build} -DORB_BUILD_BENCH=OFF
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status ${result} PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
mirror(${SOURCE} ${WORK}/whole/tree "." "no entry has this name")
configure(${WORK}/whole/tree ${WORK}/whole/build)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the whole tree, linked, does not configure:\n${output}")
endif()

set(faults "")
set(number 0)
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 folder)
  list(GET parts 1 pattern)
  list(GET parts 2 expected)
  math(EXPR number "${number} + 1")
  mirror(${SOURCE} ${WORK}/${number}/tree ${folder} ${pattern})
  configure(${WORK}/${number}/tree ${WORK}/${number}/build)
  if(status EQUAL 0)
    string(APPEND faults "without ${folder}/${pattern}: the tree configures\n")
  else()
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND faults "without ${folder}/${pattern}: the error does not say \"${expected}\":\n${output}\n")
    endif()
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
file(REMOVE_RECURSE ${WORK})
