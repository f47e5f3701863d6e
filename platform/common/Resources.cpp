#include "platform/Resources.h"

#include <cstdint>

namespace Platform {

std::string ResourceId(unsigned id) {
    return "#" + std::to_string(id);
}

PageSpan InnerPages(const std::uint8_t* data, std::size_t size, std::size_t pageSize) {
    PageSpan span;
    if (data == nullptr || pageSize == 0 || (pageSize & (pageSize - 1)) != 0) {
        return span;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    if (size > UINTPTR_MAX - begin || begin > UINTPTR_MAX - (pageSize - 1)) {
        return span;
    }
    const std::uintptr_t mask = ~static_cast<std::uintptr_t>(pageSize - 1);
    const std::uintptr_t first = (begin + pageSize - 1) & mask;
    const std::uintptr_t end = (begin + size) & mask;
    if (end > first) {
        span.first = first;
        span.size = static_cast<std::size_t>(end - first);
    }
    return span;
}

} // namespace Platform
