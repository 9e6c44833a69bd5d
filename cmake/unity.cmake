# Unity builds for the test builds (Debug and the fuzz build): each target's sources compiled in
# batches of TOL_UNITY_BATCH files as one translation unit, so the headers every file includes
# (the standard library, nlohmann::json, GoogleTest) are parsed, instantiated and compiled once
# per batch instead of once per file. On a 2-core machine this is most of what `make test`
# spends before the first test runs. Release (benchmarks) and the browser build compile file by
# file, so a file that includes less than it uses still fails there.
#
# Files whose file-local names (an anonymous namespace's constants, helpers, structs) clash with
# a neighbour's are compiled alone: the list below. A new clash shows as "redefinition of
# '... {anonymous}::NAME'" in a Unity/unity_N_cxx.cxx; add the file here (or give the name a
# file-specific spelling).
set(TOL_UNITY_ALONE
  apps/tolgame/script_player.cpp
  gm/core/tolmar_gm/tol_gm.cpp
  gm/core/tolmar_gm/tol_gm_controller_relay.cpp
  gm/telemetry/tolmar_gm/tol_gm_player_progress.cpp
  gm/telemetry/tolmar_gm/tol_gm_reporting.cpp
  platform/physics/joint.cpp
  platform/render/png_file.cpp
  platform/serial/scene_check.cpp
  server/dashboard.cpp
  tests/apps/tolgame_window/game_scenes_test.cpp
  tests/fixtures/tracker/tracker_process.cpp
  tests/gm/foundation/internet_connection_controller_test.cpp
  tests/gm/telemetry/pending_reports_test.cpp
  tests/gm/telemetry/stalled_server_test.cpp
  tests/platform/core/scene_test.cpp
  tests/platform/physics/joint_test.cpp
  tests/server/trusted_proxies_test.cpp)

# Called once every area is added: marks the files above, and the generated sources, as alone.
function(tol_unity_exceptions)
  foreach(rel ${TOL_UNITY_ALONE})
    get_filename_component(dir ${TOL_ROOT}/${rel} DIRECTORY)
    # The target owning a file may live in a parent folder's list (tests/game/traffic/road/...).
    while(NOT EXISTS ${dir}/CMakeLists.txt AND NOT dir STREQUAL TOL_ROOT)
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
    set_source_files_properties(${TOL_ROOT}/${rel} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  set_source_files_properties(${CMAKE_BINARY_DIR}/server/dashboard_assets.cpp DIRECTORY ${TOL_ROOT}/server
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
