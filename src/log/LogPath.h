#pragma once
// Where the tool's log file lives. The one place that knows the folder conventions of each system:
//   Linux and other XDG systems  $XDG_STATE_HOME/velmar-kesto4-update/update.log, where an unset, empty or
//                                relative XDG_STATE_HOME stands for $HOME/.local/state
//   Windows                      %LOCALAPPDATA%\velmar-kesto4-update\update.log
#include <functional>
#include <string>

namespace LogPath {

// Name of the tool's folder under the state folder, and of the log file in it.
constexpr const char* kFolderName = "velmar-kesto4-update";
constexpr const char* kFileName = "update.log";
// The older file kept by rotation: the log's path with this suffix.
constexpr const char* kOlderSuffix = ".1";

// Reads one environment variable as UTF-8; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The log file's path (UTF-8) from the given environment; empty when the environment names no usable
// folder (neither variable set, or not absolute).
std::string FromEnvironment(const EnvironmentLookup& lookup);

// The same from this process's environment.
std::string ForThisUser();

} // namespace LogPath
