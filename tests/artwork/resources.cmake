cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
# Checks the Windows resources of each shipped program (all three must have
# been built): a .rsrc section holding the product icon, version information and the
# application manifest with the settings the programs rely on.
set(programs NoltCS NoltUpdater NoltCS-Setup)
foreach(p IN LISTS programs)
  set(exe ${BIN}/${p}.exe)
  if(NOT EXISTS ${exe})
    message(SEND_ERROR "${exe} is missing: build the programs before running the tests")
    continue()
  endif()
  execute_process(COMMAND ${OBJDUMP} -p ${exe} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${exe} failed")
  endif()
  if(NOT dump MATCHES "The \\.rsrc Resource Directory section")
    message(SEND_ERROR "${p}.exe: no resource section")
    continue()
  endif()
  # Resource types present at the top of the directory: 3 icon, 14 icon
  # group, 16 version, 24 manifest.
  string(REGEX MATCHALL "\n0[0-9a-f][0-9a-f]   Entry: ID: 0x0000([0-9a-f][0-9a-f])" entries "${dump}")
  set(types)
  foreach(e IN LISTS entries)
    string(REGEX REPLACE ".*0x0000" "" t "${e}")
    list(APPEND types ${t})
  endforeach()
  set(want 10 18 03 0e)
  foreach(t IN LISTS want)
    if(NOT t IN_LIST types)
      message(SEND_ERROR "${p}.exe: resource type 0x${t} missing (have: ${types})")
    endif()
  endforeach()

  file(STRINGS ${exe} ascii REGEX "requestedExecutionLevel|activeCodePage|longPathAware|supportedOS|Common-Controls|dpiAware")
  string(JOIN "\n" ascii ${ascii})
  foreach(needle
      "requestedExecutionLevel level=\"asInvoker\""
      ">UTF-8</activeCodePage>"
      ">true</longPathAware>"
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""
      "publicKeyToken=\"6595b64144ccf1df\""
      ">PerMonitorV2</dpiAwareness>"
      ">true/pm</dpiAware>")
    string(FIND "${ascii}" "${needle}" at)
    if(at LESS 0)
      message(SEND_ERROR "${p}.exe: manifest lacks ${needle}")
    endif()
  endforeach()

  # VERSIONINFO values are UTF-16 strings, each right after its key's
  # terminating NUL and padding to a 4-byte boundary.
  if(p STREQUAL "NoltUpdater")
    set(version 0.1.1)
  else()
    set(version 0.7.0)
  endif()
  file(READ ${exe} hex HEX)
  foreach(pair "ProductName=NoltCS 1.6" "ProductVersion=${version}" "FileVersion=${version}"
               "OriginalFilename=${p}.exe")
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 key)
    list(GET kv 1 value)
    set(pattern "")
    foreach(text IN ITEMS "${key}" "${value}")
      string(HEX "${text}" h)
      string(REGEX REPLACE "(..)" "\\100" h "${h}")
      string(APPEND pattern "${h}0000(0000)?")
    endforeach()
    if(NOT hex MATCHES "${pattern}")
      message(SEND_ERROR "${p}.exe: version information lacks ${key} \"${value}\"")
    endif()
  endforeach()
  message(STATUS "${p}.exe: resources, version ${version} and manifest present")
endforeach()
