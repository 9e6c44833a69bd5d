# Builds the dashboard's page files into the tracker: writes dashboard_assets.cpp (one raw string
# per file) into the build tree, re-run whenever a file changes. Sets DASHBOARD_ASSETS_CPP.
set(_dashboard_dir ${CMAKE_CURRENT_LIST_DIR})
# Each file with its media type (the charset, UTF-8, is added by the server).
set(_dashboard_files index.html=text/html login.html=text/html dashboard.js=text/javascript dashboard.css=text/css)
set(_entries "")
foreach(_file IN LISTS _dashboard_files)
  string(REPLACE "=" ";" _parts "${_file}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _type)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_dashboard_dir}/${_name})
  file(READ ${_dashboard_dir}/${_name} _text)
  string(FIND "${_text}" ")tol_asset\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_name} holds the raw-string delimiter )tol_asset\"")
  endif()
  string(APPEND _entries "    {\"${_name}\", \"${_type}\", R\"tol_asset(${_text})tol_asset\"},\n")
endforeach()
set(DASHBOARD_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/dashboard_assets.cpp)
file(WRITE ${DASHBOARD_ASSETS_CPP}.new
  "// Generated from server/dashboard/ by server/dashboard/assets.cmake; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace Tracker::detail {\n"
  "struct DashboardAsset {\n  const char* name;\n  const char* contentType;\n  const char* text;\n};\n"
  "extern const DashboardAsset kDashboardAssets[];\n"
  "extern const std::size_t kDashboardAssetCount;\n"
  "const DashboardAsset kDashboardAssets[] = {\n${_entries}};\n"
  "const std::size_t kDashboardAssetCount = sizeof kDashboardAssets / sizeof kDashboardAssets[0];\n"
  "}  // namespace Tracker::detail\n")
configure_file(${DASHBOARD_ASSETS_CPP}.new ${DASHBOARD_ASSETS_CPP} COPYONLY)
