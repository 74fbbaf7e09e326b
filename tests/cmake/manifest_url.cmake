# The configure-time check of the manifest URL against the updater's own rule:
# https://, or http:// to this machine alone.
include(${SOURCE}/cmake/NoltUrls.cmake)
set(cases
  "https://updates.noltcs.example/noltcs/manifest.json|"
  "HTTPS://Updates.example/noltcs/manifest.json|"
  "http://127.0.0.1:8081/noltcs/manifest.json|"
  "http://user@127.0.0.1:8081/noltcs/manifest.json|"
  "http://localhost/noltcs/manifest.json|"
  "http://[::1]:80/noltcs/manifest.json|"
  "http://127.255.0.1/m.json|"
  "http://updates.noltcs.example/noltcs/manifest.json|http:// is taken only to this machine"
  "http://127.0.0.1.example/m.json|http:// is taken only to this machine"
  "http://127.0.0.256/m.json|http:// is taken only to this machine"
  "http://127.0.0.0001/m.json|http:// is taken only to this machine"
  "http://localhost.example/m.json|http:// is taken only to this machine"
  "ftp://updates.example/m.json|it is not an https:// URL"
  "updates.example/m.json|it is not an https:// URL"
  "https:///m.json|it is not an https:// URL")
foreach(entry IN LISTS cases)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} url)
  math(EXPR from "${bar} + 1")
  string(SUBSTRING "${entry}" ${from} -1 expected)
  nolt_manifest_url_refusal("${url}" got)
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${url}: \"${got}\", expected \"${expected}\"")
  endif()
endforeach()
