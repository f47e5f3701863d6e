#pragma once
// How an OS that the tool could install compares with the one an instrument has installed, by version
// and build as the instrument reports them.

namespace Cli {

// An earlier version, or the same version with an earlier build; the same version and build is not older.
inline bool IsOlderOS(int version, int build, int installedVersion, int installedBuild) {
    return version < installedVersion || (version == installedVersion && build < installedBuild);
}

// Another version, or the same version with another build.
inline bool DiffersFromInstalled(int version, int build, int installedVersion, int installedBuild) {
    return version != installedVersion || build != installedBuild;
}

} // namespace Cli
