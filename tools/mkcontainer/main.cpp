// mkcontainer: builds OS image containers from a text description, optionally with deliberate faults,
// and describes and checks existing containers.
#include "containerbuilder/ContainerPlan.h"
#include "containerbuilder/Describe.h"
#include "containerbuilder/Description.h"
#include "containerbuilder/Faults.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// Status 1 is kept for a container that was read but failed its check. Bad arguments, file errors,
// description errors and build errors all end in 2, so a script can tell the cases apart.
constexpr int kExitOk = 0;
constexpr int kExitCheckFailed = 1;
constexpr int kExitUsage = 2;

// The description syntax at the end comes from the library, but the fault list is plain text here,
// so a fault that ParseFault learns needs its own line in this help.
void PrintHelp() {
    std::cout
        << "Usage:\n"
           "  mkcontainer [--break FAULT]... [--truncate BYTES] -o OUTPUT DESCRIPTION\n"
           "  mkcontainer --describe CONTAINER\n"
           "  mkcontainer --help\n"
           "\n"
           "Builds an OS image container from DESCRIPTION and writes it to OUTPUT, computing every\n"
           "checksum. --describe prints a container's directory, image versions and sections and checks\n"
           "it; the exit status is 0 when the check passes, 1 when it fails, 2 on a usage or file error.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE    where the container goes\n"
           "  --break FAULT        put a deliberate fault into the container (repeatable).\n"
           "                       FAULT is NAME, NAME@IMAGE or NAME@IMAGE.SECTION (default image 0).\n"
           "  --truncate BYTES     cut the finished container to its first BYTES bytes\n"
           "\n"
           "Faults:\n"
           "  header-checksum       header checksum field off by one bit\n"
           "  erased                first 8 header bytes 0xFF (checksums right)\n"
           "  format                format 2\n"
           "  section-count         section count 17\n"
           "  no-code               the CODE section renamed CODX\n"
           "  two-code              another section (default: the first non-CODE) renamed CODE\n"
           "  code-address          CODE address 0xFFFFFFFF\n"
           "  bad-tag               tag byte 0x7F (default section 0)\n"
           "  section-checksum-low  checked section checksum off in its low 16 bits (default section 0)\n"
           "  section-checksum-high ... off in its high 16 bits only: the container stays valid\n"
           "  section-data          one stored byte changed after the checksums were computed\n"
           "  section-beyond-image  data offset moved so the section ends one byte past its image\n"
           "  no-entries            all directory entries absent\n"
           "  overlapping-entries   entry 1 starts on the last byte of entry 0\n"
           "  entry-beyond-end      the entry reaches one byte past the end of the container\n"
           "  truncated             the container's last byte cut off\n"
           "  image-offset-zero     the entry's offset 0\n"
           "  image-absent          the entry's offset 0xFFFFFFFF (absent)\n"
           "  image-too-small       the entry's size 723, one byte short of a header\n"
           "\n"
        << ContainerBuilder::DescriptionSyntax();
}

int Usage(const std::string& message) {
    std::cerr << "mkcontainer: " << message << "\nTry 'mkcontainer --help'.\n";
    return kExitUsage;
}

int Describe(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "mkcontainer: cannot open \"" << path << "\"\n";
        return kExitUsage;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The stream buffer iterators take every byte as it is, white space included.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size test protects the cast to 32 bits below: a file of 4 GiB plus one byte would
    // otherwise be described as a container of one byte.
    if (in.bad() || bytes.size() > UINT32_MAX) {
        std::cerr << "mkcontainer: cannot read \"" << path << "\" (or it is larger than 4 GiB)\n";
        return kExitUsage;
    }
    const ContainerBuilder::ContainerReport report =
        ContainerBuilder::DescribeContainer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::cout << report.text;
    return report.IsValid() ? kExitOk : kExitCheckFailed;
}

// The folder part of a path: "dir/a.txt" gives "dir", "a.txt" gives "." and "/a.txt" gives "/",
// for which the slash at position 0 has to be kept.
std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Written beside the target and renamed over it, so a failed run never leaves half a container.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // In the target's own folder, because rename cannot move a file from one file system to
    // another.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closed before the test, since the last buffered bytes are written only here and a full
        // disk may show up only now. A failed open or write is caught by the same test.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
#ifdef _WIN32
    // The Windows C library's rename refuses to replace a file: a rebuild would fail on the old container.
    std::remove(path.c_str());
#endif
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Parses, builds and only then writes, so a description or build error leaves an earlier output
// file as it was. A negative truncate means that the option was not given.
int Build(const std::string& descriptionPath, const std::string& outputPath,
          const std::vector<ContainerBuilder::Fault>& faults, long long truncate) {
    std::ifstream in(descriptionPath);
    if (!in) {
        std::cerr << "mkcontainer: cannot open \"" << descriptionPath << "\"\n";
        return kExitUsage;
    }
    std::vector<uint8_t> bytes;
    try {
        const ContainerBuilder::ContainerPlan plan =
            ContainerBuilder::ParseDescription(in, Folder(descriptionPath));
        bytes = ContainerBuilder::BuildContainer(plan, faults);
    } catch (const ContainerBuilder::XDescriptionError& e) {
        std::cerr << descriptionPath << ":" << e.what() << "\n";
        return kExitUsage;
    } catch (const ContainerBuilder::XBuildError& e) {
        std::cerr << "mkcontainer: " << descriptionPath << ": " << e.what() << "\n";
        return kExitUsage;
    }
    // Cuts after the checksums and faults are in place, and never lengthens: 100 on a container of
    // 80 bytes changes nothing, while 0 leaves an empty file.
    if (truncate >= 0 && static_cast<unsigned long long>(truncate) < bytes.size()) {
        bytes.resize(static_cast<std::size_t>(truncate));
    }
    if (!WriteFile(outputPath, bytes)) {
        std::cerr << "mkcontainer: cannot write \"" << outputPath << "\"\n";
        return kExitUsage;
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string output;
    std::string description;
    std::string describe;
    std::vector<ContainerBuilder::Fault> faults;
    // -1 stands for "not given", so that 0 stays a real request. The parsing below refuses
    // negative values, so no argument can produce the marker.
    long long truncate = -1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "-h" || arg == "--help") {
            PrintHelp();
            return kExitOk;
        } else if (arg == "--describe" || arg == "-o" || arg == "--output" || arg == "--break" ||
                   arg == "--truncate") {
            if (!hasValue) {
                return Usage(arg + " needs a value");
            }
            // Stepping i here consumes the value whatever it looks like: in "-o -x" the output is
            // named "-x" and is not tried as an option.
            const std::string& value = args[++i];
            if (arg == "--describe") {
                describe = value;
            } else if (arg == "--break") {
                const std::optional<ContainerBuilder::Fault> fault = ContainerBuilder::ParseFault(value);
                if (!fault) {
                    return Usage("unknown fault \"" + value + "\"");
                }
                faults.push_back(*fault);
            } else if (arg == "--truncate") {
                char* end = nullptr;
                // Base 0 lets the prefix choose the base: "16", "0x10" and "020" all mean sixteen.
                truncate = std::strtoll(value.c_str(), &end, 0);
                // "12k" fails because parsing stops at the k. The empty text needs its own test,
                // since there the end pointer already stands on the terminator and the value is 0.
                if (value.empty() || *end != '\0' || truncate < 0) {
                    return Usage("--truncate needs a byte count");
                }
            } else {
                output = value;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else if (description.empty()) {
            description = arg;
        } else {
            return Usage("more than one description given");
        }
    }
    if (!describe.empty()) {
        // Tested after the loop, so the conflict is found whichever side of --describe the other
        // arguments stand on.
        if (!description.empty() || !output.empty() || !faults.empty() || truncate >= 0) {
            return Usage("--describe takes no other arguments");
        }
        return Describe(describe);
    }
    if (description.empty() || output.empty()) {
        return Usage("a description and -o OUTPUT are needed");
    }
    return Build(description, output, faults, truncate);
}
