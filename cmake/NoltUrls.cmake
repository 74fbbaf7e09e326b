# The forms of the build's service URLs that its programs accept.

# Sets <out> to why the updater of a build would refuse <url> as its manifest
# URL, or to "" when it takes it: https://, or http:// to this machine alone
# (127.0.0.0/8, [::1] or localhost, as the tests and the demo serve it).
function(nolt_manifest_url_refusal url out)
  string(TOLOWER "${url}" lowered)
  set(why "")
  if(lowered MATCHES "^https://[^/?#]")
  elseif(lowered MATCHES "^http://([^/?#@]*@)?(localhost|\\[::1\\]|127\\.[0-9]+\\.[0-9]+\\.[0-9]+)(:[0-9]*)?([/?#]|$)")
    # 127.x.y.z with parts of at most three digits and at most 255 each
    if(CMAKE_MATCH_2 MATCHES "^127\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
      foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
        string(LENGTH "${part}" digits)
        if(digits GREATER 3 OR part GREATER 255)
          set(why "http:// is taken only to this machine")
        endif()
      endforeach()
    endif()
  elseif(lowered MATCHES "^http://")
    set(why "http:// is taken only to this machine")
  else()
    set(why "it is not an https:// URL")
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()
