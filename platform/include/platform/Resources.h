#pragma once
// Program resources: read-only data compiled into the program (the OS container, the driver installer,
// the icon, the layout and its logo), found by a type and a name as the system's resource service does.
// Numeric ids are written as names of the form "#101".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Platform {

// One resource as linked into the program. The bytes live for the whole run.
struct ResourceEntry {
    const char* type;
    const char* name;
    const std::uint8_t* data;
    std::size_t size;
};

// The resources of one program, as produced by the build's resource step.
struct ResourceList {
    const ResourceEntry* entries;
    std::size_t count;
};

// A found resource. The bytes stay valid while the backend that returned them exists and the resource
// is not replaced (the virtual backend allows replacing them between tests).
struct ResourceData {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

// Name of a numeric resource id: ResourceId(101) is "#101".
std::string ResourceId(unsigned id);

// The whole pages of pageSize bytes (a power of two) that lie inside [data, data + size): the only ones
// that may be given back without touching a neighbour's bytes. Empty (size 0) when none lies inside.
struct PageSpan {
    std::uintptr_t first = 0;
    std::size_t size = 0;
};
PageSpan InnerPages(const std::uint8_t* data, std::size_t size, std::size_t pageSize);

class IResources {
public:
    virtual ~IResources() = default;

    // Finds, loads and locks the resource of the given type and name. Called on the GUI thread.
    // Returns false, leaving data untouched, when the resource is absent or cannot be loaded; a present
    // resource of size 0 is found.
    virtual bool Find(std::string_view type, std::string_view name, ResourceData& data) const = 0;

    // Called on the GUI thread, with data as Find returned it. Lets the system take back the memory of a
    // large resource that is read rarely (the carried container: checked at start, read again only for
    // an update). The bytes stay valid and unchanged: resources are read-only and backed by the program
    // file, so a page given back is read again from it when next touched. Only pages wholly inside the
    // resource are given back. Returns false when the system refused (the memory then simply stays).
    virtual bool Release(const ResourceData& data) const = 0;
};

} // namespace Platform
