// The pages of a resource that may be given back: only whole pages inside it, never a neighbour's.
#include "platform/Resources.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Checks that InnerPages rounds the start of a range up and its end down to page boundaries and
// gives only the pages between. The addresses are made up and need not be mapped, so the function
// may calculate with them but not read them.
constexpr std::size_t kPage = 4096;

TEST(InnerPages, OnlyWholePagesInsideTheRangeAreGiven) {
    struct Case {
        const char* what;
        std::uintptr_t begin;
        std::size_t size;
        std::uintptr_t first;
        std::size_t pages;
    };
    // In the second case the range runs from 0x10010 to 0x13010; rounded inward that is 0x11000 to
    // 0x13000, two pages.
    const std::vector<Case> cases = {
        {"aligned, whole pages", 0x10000, 3 * kPage, 0x10000, 3},
        {"starts inside a page: that page stays", 0x10010, 3 * kPage, 0x11000, 2},
        {"ends inside a page: that page stays", 0x10000, 3 * kPage - 1, 0x10000, 2},
        {"both ends inside pages", 0x10001, 3 * kPage, 0x11000, 2},
        {"less than a page", 0x10000, kPage - 1, 0, 0},
        {"straddles one boundary only", 0x10800, kPage, 0, 0},
        {"empty", 0x10000, 0, 0, 0},
        {"would pass the end of the address space", UINTPTR_MAX - kPage, 2 * kPage, 0, 0},
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.begin);
        const Platform::PageSpan span = Platform::InnerPages(data, c.size, kPage);
        EXPECT_EQ(span.size, c.pages * kPage) << c.what;
        // Of an empty span only the size is checked, so its first address is left open.
        if (c.pages != 0) {
            EXPECT_EQ(span.first, c.first) << c.what;
        }
    }
}

TEST(InnerPages, NoPageSizeOrNoDataGivesNothing) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{0x10000});
    EXPECT_EQ(Platform::InnerPages(data, 4 * kPage, 0).size, 0u);
    // 3000 is not a power of two and counts as no page size.
    EXPECT_EQ(Platform::InnerPages(data, 4 * kPage, 3000).size, 0u);
    EXPECT_EQ(Platform::InnerPages(nullptr, 4 * kPage, kPage).size, 0u);
}

} // namespace
