#pragma once
// The maker's public keys, compiled into the program from resources/keys/*.pub (or the files the build
// option VK_TRUSTED_KEYS names). Nothing at run time adds to them.
#include "trust/Minisign.h"

#include <vector>

namespace Trust {

// The compiled-in keys, parsed. The build checks each file's form, so every one parses.
std::vector<PublicKey> CompiledKeys();

// How many key files were compiled in (a test compares it with CompiledKeys().size()).
std::size_t CompiledKeyFileCount();

} // namespace Trust
