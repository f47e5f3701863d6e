#pragma once
// Marks an English text for the translation catalogs (an extraction keyword); it is the English text
// itself. For the code that builds texts without the GUI library (this layer, the trust layer, the exit
// table): the text stays English where it is written (log, JSON) and is translated where it is shown,
// by its format (src/language/CatalogText.h). Self-contained: the layers that take it link nothing
// for it.
#include <string>
#include <vector>

#define VK_CATALOG_TEXT(text) text
// A format whose words follow a count: the English singular is its key, and the English text for every
// count (the English texts say "(s)" or keep the plural).
#define VK_CATALOG_PLURAL(singular, plural) singular

namespace Catalog {

// An English format filled with its parts: "%s" takes the next part, "%2$s" the second; "%%" is one
// "%". A conversion that names a part not given is left as it stands.
inline std::string Filled(const char* format, const std::vector<std::string>& parts) {
    std::string out;
    std::size_t next = 0;
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            out += *at;
            continue;
        }
        if (at[1] == '%') {
            out += '%';
            ++at;
            continue;
        }
        const char* end = at + 1;
        std::size_t index = next;
        if (end[0] >= '1' && end[0] <= '9' && end[1] == '$') {
            index = static_cast<std::size_t>(end[0] - '1');
            end += 2;
        } else {
            ++next;
        }
        if (*end != 's' || index >= parts.size()) {
            out += *at;
            continue;
        }
        out += parts[index];
        at = end;
    }
    return out;
}

} // namespace Catalog
