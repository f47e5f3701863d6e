/*
 * Parses the line-based text description of a container into a ContainerPlan. ParseDescription
 * splits a line into words, picks the line kind by the first word and hands the remaining key and
 * value pairs to a CLineReader, which the Parse functions then query. The plan grows as lines are
 * read, so order counts: a section joins the latest image. Problems found while parsing are thrown
 * as XDescriptionError with the line number.
 */
#include "containerbuilder/Description.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

namespace ContainerBuilder {

namespace {

using Keys = std::map<std::string, std::string>;

// Holds the key and value pairs of one line together with its number, so that an error found while
// reading a value can name the line.
class CLineReader {
public:
    // words[0] is the line kind and must exist; keys stand at odd positions with their values
    // after them. "container size" fails because position 2 is missing.
    CLineReader(int line, const std::vector<std::string>& words, const std::vector<std::string>& allowed)
        : m_line(line) {
        for (std::size_t i = 1; i < words.size(); i += 2) {
            const std::string& key = words[i];
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
                Fail("unknown key \"" + key + "\" for \"" + words[0] + "\"");
            }
            if (i + 1 >= words.size()) {
                Fail("key \"" + key + "\" has no value");
            }
            // emplace does not replace an existing key, so its false result reveals a repeated
            // one.
            if (!m_keys.emplace(key, words[i + 1]).second) {
                Fail("key \"" + key + "\" given twice");
            }
        }
    }

    [[noreturn]] void Fail(const std::string& message) const { throw XDescriptionError(m_line, message); }

    bool Has(const std::string& key) const { return m_keys.count(key) != 0; }
    const std::string& Text(const std::string& key) const { return m_keys.at(key); }

    // Accepts the whole text or fails: "12k" is refused because parsing stops at the k. The key
    // must be present, otherwise at() throws std::out_of_range without a line number.
    uint64_t Number(const std::string& key, uint64_t max) const {
        const std::string& text = m_keys.at(key);
        // Decimal or 0x-hex; a leading zero does not mean octal here.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const std::string digits = hex ? text.substr(2) : text;
        // strtoull sets errno on overflow but does not clear it, so an old value would look like
        // an error.
        errno = 0;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
        // The test of the first character refuses signs, since strtoull would accept "-1" and wrap
        // it. ERANGE is needed besides the comparison with max: for a max of UINT64_MAX, an
        // overflowing number is returned as exactly that value.
        if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits[0])) || *end != '\0' ||
            errno == ERANGE || value > max) {
            Fail("\"" + key + "\" needs a number from 0 to " + std::to_string(max) + ", not \"" + text +
                 "\"");
        }
        return value;
    }

    uint64_t Required(const std::string& key, uint64_t max) const {
        if (!Has(key)) {
            Fail("\"" + key + "\" is missing");
        }
        return Number(key, max);
    }

    // Leaves out untouched if the key is absent, so the plan can tell "not given" from 0. max must
    // fit T, or the cast would drop bits.
    template <typename T> void Optional(const std::string& key, uint64_t max, std::optional<T>& out) const {
        if (Has(key)) {
            out = static_cast<T>(Number(key, max));
        }
    }

private:
    int m_line;
    Keys m_keys;
};

// Cuts at the first '#', even inside a word, and splits at white space. There is no quoting, so a
// file path cannot contain spaces or '#'. A blank or comment line gives an empty list.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::vector<uint8_t> ReadFile(const CLineReader& reader, const std::string& path) {
    // Binary mode keeps the bytes unchanged on platforms that translate line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reader.Fail("cannot open \"" + path + "\"");
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        reader.Fail("cannot read \"" + path + "\"");
    }
    return bytes;
}

void ParseContainer(const CLineReader& reader, ContainerPlan& plan) {
    reader.Optional("size", UINT32_MAX, plan.size);
}

void ParseImage(const CLineReader& reader, ContainerPlan& plan) {
    // Tested before the image is added, so the error names the line of the fifth image.
    if (plan.images.size() == Tarn::BinFile::kDirectoryEntryCount) {
        reader.Fail("more than 4 images");
    }
    ImagePlan image;
    image.version = static_cast<uint16_t>(reader.Required("version", UINT16_MAX));
    image.build = static_cast<uint16_t>(reader.Required("build", UINT16_MAX));
    if (reader.Has("format")) {
        image.format = static_cast<uint8_t>(reader.Number("format", UINT8_MAX));
    }
    if (reader.Has("reserved")) {
        image.reservedByte = static_cast<uint8_t>(reader.Number("reserved", UINT8_MAX));
    }
    reader.Optional("offset", UINT32_MAX, image.offset);
    reader.Optional("size", UINT32_MAX, image.size);
    plan.images.push_back(std::move(image));
}

// Adds to the last image in the plan, hence the demand for an earlier image line.
void ParseSection(const CLineReader& reader, ContainerPlan& plan, const std::string& baseDir) {
    if (plan.images.empty()) {
        reader.Fail("\"section\" before any \"image\"");
    }
    ImagePlan& image = plan.images.back();
    if (image.sections.size() == Tarn::BinFile::kMaxSections) {
        reader.Fail("more than 16 sections in one image");
    }
    SectionPlan section;
    if (!reader.Has("tag")) {
        reader.Fail("\"tag\" is missing");
    }
    const std::string& tag = reader.Text("tag");
    // MakeTag makes the same test, but its error would carry no line number.
    if (tag.size() != Tarn::BinFile::kTagBytes) {
        reader.Fail("tag \"" + tag + "\" is not 4 characters long");
    }
    section.tag = MakeTag(tag);
    section.address = static_cast<uint32_t>(reader.Required("address", UINT32_MAX));
    reader.Optional("offset", UINT32_MAX, section.dataOffset);
    reader.Optional("checksum", UINT32_MAX, section.checksum);
    if (reader.Has("compressed")) {
        section.compressedSize = static_cast<uint32_t>(reader.Number("compressed", UINT32_MAX));
        // In the plan a compressedSize of 0 means uncompressed, so an explicit 0 would silently
        // change the meaning of the line.
        if (section.compressedSize == 0) {
            reader.Fail("\"compressed\" needs the number of stored bytes, at least 1");
        }
    }

    const int contentKeys =
        (reader.Has("random") ? 1 : 0) + (reader.Has("fill") ? 1 : 0) + (reader.Has("file") ? 1 : 0);
    if (contentKeys > 1) {
        reader.Fail("give at most one of \"random\", \"fill\" and \"file\"");
    }
    if (reader.Has("file")) {
        std::string path = reader.Text("file");
        // Words come from stream extraction and are not empty, so front() is valid. With baseDir
        // "plans", "a.bin" becomes "plans/a.bin", while "/a.bin" stays as it is.
        if (path.front() != '/' && !baseDir.empty()) {
            path = baseDir + "/" + path;
        }
        section.content = Content::Bytes(ReadFile(reader, path));
        const uint64_t length = section.content.bytes.size();
        if (length > UINT32_MAX) {
            reader.Fail("\"" + path + "\" is larger than 4 GiB");
        }
        // The file holds the stored bytes, so for a compressed section its length is compared with
        // "compressed", and "size" may differ: 500 stored bytes can stand for a size of 2000.
        if (section.compressedSize != 0 && section.compressedSize != length) {
            reader.Fail("\"compressed\" is " + std::to_string(section.compressedSize) + " but \"" + path +
                        "\" has " + std::to_string(length) + " bytes");
        }
        // Uncompressed, the stored size and the size are the same number, so a given "size" must
        // equal the file's length.
        if (section.compressedSize == 0 && reader.Has("size") &&
            reader.Number("size", UINT32_MAX) != length) {
            reader.Fail("\"size\" differs from the " + std::to_string(length) + " bytes of \"" + path + "\"");
        }
        section.size = reader.Has("size") ? static_cast<uint32_t>(reader.Number("size", UINT32_MAX))
                                          : static_cast<uint32_t>(length);
    } else {
        // Without a file there is no length to derive the size from, so the key becomes mandatory.
        section.size = static_cast<uint32_t>(reader.Required("size", UINT32_MAX));
        if (reader.Has("fill")) {
            section.content = Content::Fill(static_cast<uint8_t>(reader.Number("fill", UINT8_MAX)));
        } else if (reader.Has("random")) {
            section.content = Content::Random(reader.Number("random", UINT64_MAX));
        }
    }
    image.sections.push_back(std::move(section));
}

} // namespace

XDescriptionError::XDescriptionError(int line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), m_line(line) {}

ContainerPlan ParseDescription(std::istream& in, const std::string& baseDir) {
    ContainerPlan plan;
    bool containerSeen = false;
    std::string text;
    // Counts blank and comment lines too, so the number matches what an editor shows.
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        const std::vector<std::string> words = Words(text);
        if (words.empty()) {
            continue;
        }
        if (words[0] == "container") {
            // The reader is built first, so an unknown key is reported ahead of a repeated
            // container line.
            const CLineReader reader(line, words, {"size"});
            if (containerSeen) {
                reader.Fail("\"container\" given twice");
            }
            containerSeen = true;
            ParseContainer(reader, plan);
        } else if (words[0] == "image") {
            ParseImage(CLineReader(line, words, {"version", "build", "format", "reserved", "offset", "size"}),
                       plan);
        } else if (words[0] == "section") {
            ParseSection(CLineReader(line, words,
                                     {"tag", "offset", "size", "address", "compressed", "checksum", "random",
                                      "fill", "file"}),
                         plan, baseDir);
        } else {
            throw XDescriptionError(line, "unknown line kind \"" + words[0] + "\"");
        }
    }
    // Detected at the end of the input, so the error names the last line read, or 0 if the input
    // was empty.
    if (plan.images.empty()) {
        throw XDescriptionError(line, "no \"image\" line");
    }
    return plan;
}

// Returns a string literal, which the caller must not free. Its limits and defaults, such as 16
// sections, 724 header bytes and 0x20, are plain text and have to be changed by hand along with
// the constants.
const char* DescriptionSyntax() {
    return R"(Description format (one item per line; '#' starts a comment; numbers are decimal or 0x-hex):

  container [size N]
      Optional, at most once. size: total bytes, padded with 0xFF (default: end of the last image).

  image version N build N [format N] [reserved N] [offset N] [size N]
      Starts the next image (directory entries 0 ... 3 in order). version is the OS version x 100
      (144 for v1.44); format defaults to 1; reserved is header byte 3 (default 0). offset: from the
      start of the container (default: right after the previous image, the first at 0x20). size:
      padded with 0xFF (default: end of the last section). Header bytes 8 ... 18 are 00 64 00 ... 00.

  section tag TTTT address N size N [offset N] [compressed N] [checksum N]
          [random SEED | fill BYTE | file PATH]
      Adds a section to the current image (at most 16). tag: exactly 4 characters. size: bytes in
      the instrument's memory (with file, defaults to the file's length). offset: from the start of
      the image (default: right after the previous section, the first right after the 724-byte
      header). compressed N: the section is stored compressed as N bytes; the content gives those
      bytes and they get the compressed checksum. checksum: the value of the checksum field
      (default: computed for an uncompressed section, 0 for a compressed one).
      Content of the stored bytes: random SEED (SplitMix64 of SEED, each 64-bit output as 8 bytes,
      least significant first; the default is random 0), fill BYTE, or file PATH (relative to the
      description's folder; its length must match the stored size).

Every checksum is computed: each header's checksum, each section's checksum or compressed checksum.
)";
}

} // namespace ContainerBuilder
