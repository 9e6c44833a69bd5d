#pragma once
/// `tolgame --check` of an input script against the scene list, without playing it.

#include <set>
#include <string>
#include <vector>

#include "apps/tolgame/input_script.h"
#include "apps/tolgame/runner_options.h"

namespace TolGame {

/// Problems of `script` (read from `fileName`), one line each ("<file>: step N: ..."): a name
/// that no object of the list's scenes and templates (`objectNames`) carries, and steps the run
/// never reaches: due after a quit step's frame, or after the last frame of `--frames` or
/// `--seconds` in `options` (frames of `options.dt` seconds).
std::vector<std::string> CheckInputScript(const InputScript& script, const std::string& fileName,
                                          const std::set<std::string>& objectNames, const RunnerOptions& options);

}  // namespace TolGame
