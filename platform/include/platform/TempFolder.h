#pragma once
// The user's temporary folder and the private files written into it. The driver prompt writes the
// carried installer here before it runs it with elevation, so the file must be one that no other
// local user can have placed or swapped.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

class ITempFolder {
public:
    virtual ~ITempFolder() = default;

    // The user's temporary folder, ending with the path separator. Called on the GUI thread. Returns
    // false when the folder is unknown or its path is longer than maxChars characters.
    virtual bool GetTempPath(std::size_t maxChars, std::string& path) = 0;

    // Creates a new folder inside parent (which ends with a separator) that only the current user can
    // enter, with a name no one could predict. On success folder is its path, ending with a separator.
    virtual bool CreatePrivateFolder(const std::string& parent, std::string& folder) = 0;

    // Creates the file at path, which must not exist yet (a link in its place counts as existing), makes
    // it readable and runnable by its owner only, and writes size bytes into it. Returns false, leaving no
    // partial file behind, when any step fails.
    virtual bool WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size) = 0;
};

} // namespace Platform
