# Puts the page's own files beside tolgame.js/.wasm/.data in the site folder and writes the
# service worker for this build (run by the build after linking; cmake -P):
#   cmake -DSOURCE=apps/tolgame/web -DSITE=build/web/site -DRSVG=rsvg-convert -DOPENSSL=openssl -P site.cmake
# Icons are rendered from icon.svg; sw.js lists every file of the site (not precompressed
# copies) with its SHA-256 as a subresource-integrity value, and its version is the hash of them all.
foreach(file index.html tol_data.js tol_offline.js manifest.webmanifest)
  configure_file(${SOURCE}/${file} ${SITE}/${file} COPYONLY)
endforeach()
foreach(size 192 512)
  execute_process(COMMAND ${RSVG} -w ${size} -h ${size} ${SOURCE}/icon.svg -o ${SITE}/icon-${size}.png
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "site: rsvg-convert failed on icon.svg (${result})")
  endif()
endforeach()

file(GLOB names RELATIVE ${SITE} ${SITE}/*)
list(SORT names)
set(entries "")
set(all "")
foreach(name ${names})
  if(name STREQUAL "sw.js" OR name MATCHES "\\.(gz|br)$" OR IS_DIRECTORY ${SITE}/${name})
    continue()
  endif()
  execute_process(COMMAND ${OPENSSL} dgst -sha256 -binary ${SITE}/${name}
                  COMMAND ${OPENSSL} base64 -A
                  OUTPUT_VARIABLE digest RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR digest STREQUAL "")
    message(FATAL_ERROR "site: openssl could not hash ${name}")
  endif()
  string(APPEND entries "  {\"name\": \"${name}\", \"integrity\": \"sha256-${digest}\"},\n")
  string(APPEND all "${name}:${digest};")
endforeach()
string(SHA256 version "${all}")
string(SUBSTRING ${version} 0 16 TOL_SITE_VERSION)
set(TOL_SITE_FILES "[\n${entries}]")
configure_file(${SOURCE}/sw.js.in ${SITE}/sw.js @ONLY)
