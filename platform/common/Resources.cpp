/*
 * Turns a numeric id into text, so 101 gives "#101".
 */
#include "platform/Resources.h"

namespace Platform {

std::string ResourceId(unsigned id) {
    return "#" + std::to_string(id);
}

} // namespace Platform
