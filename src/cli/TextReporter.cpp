#include "cli/TextReporter.h"

#include "language/Language.h"
#include "platform/VisibleText.h"
#include "platform/CatalogMark.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <wx/translation.h>

namespace Cli {

namespace {

constexpr int kBarWidth = 30;
constexpr int kMinBarWidth = 10;
// What a terminal keeps for the step's text beside the bar: the longest of the steps' usual texts
// ("Waiting for reboot to complete...").
constexpr int kStepColumns = 33;
// The brackets, the blank after them and the percentage ("[...] 100% ").
constexpr int kBarFrame = 8;
constexpr const char* kCut = "...";
constexpr int kPlainProgressStep = 10;
constexpr int kFullPercent = 100;

// Every text that may hold what a device or a file says goes through here before the terminal sees it.
std::string Shown(const std::string& text) {
    return Platform::VisibleText(text);
}

// The engine's texts: their line breaks are the engine's own (a device's words in them are already made
// visible where the engine takes them).
std::string Text(const wxString& text) {
    return Platform::VisibleText(std::string(text.utf8_str()), Platform::LineBreaks::Kept);
}

bool IsContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Characters of a UTF-8 text, each taken as one column wide.
std::size_t CodePoints(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char byte) { return !IsContinuationByte(byte); }));
}

// The text cut to at most columns characters, never inside a character; a cut text ends with kCut.
std::string FitColumns(const std::string& text, int columns) {
    if (static_cast<int>(CodePoints(text)) <= columns) {
        return text;
    }
    const std::string cut = kCut;
    if (columns <= static_cast<int>(cut.size())) {
        return cut.substr(0, static_cast<std::size_t>(std::max(0, columns)));
    }
    const int kept = columns - static_cast<int>(cut.size());
    std::size_t end = 0;
    for (int count = 0; end < text.size(); ++end) {
        if (!IsContinuationByte(text[end]) && count++ == kept) {
            break;
        }
    }
    return text.substr(0, end) + cut;
}

// The text's lines broken between words to at most columns characters; a line's continuations are
// indented one step deeper than it. A word longer than a line stays whole.
std::string WrapWords(const std::string& text, int columns) {
    const std::string deeper = "    ";
    std::string wrapped;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        const std::size_t indent = line.find_first_not_of(' ');
        std::string current = line.substr(0, indent == std::string::npos ? line.size() : indent);
        const std::string continuation = current + deeper;
        bool empty = true;
        std::string gap;
        for (std::size_t at = indent; at != std::string::npos && at < line.size();) {
            const std::size_t next = std::min(line.find(' ', at), line.size());
            const std::string word = line.substr(at, next - at);
            if (!empty && static_cast<int>(CodePoints(current) + gap.size() + CodePoints(word)) > columns) {
                wrapped += current + "\n";
                current = continuation;
                empty = true;
            }
            // Between words the line's own spacing, which sets its fields apart.
            current += (empty ? "" : gap) + word;
            empty = false;
            at = line.find_first_not_of(' ', next);
            gap = line.substr(next, (at == std::string::npos ? line.size() : at) - next);
        }
        wrapped += current;
        if (end == text.size()) {
            break;
        }
        wrapped += "\n";
        start = end + 1;
    }
    return wrapped;
}

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

std::vector<wxString> Parts(const std::vector<std::string>& parts) {
    std::vector<wxString> shown;
    for (const std::string& part : parts) {
        shown.push_back(wxString::FromUTF8(part));
    }
    return shown;
}

// A line of this reporter's own: its format in the user's language, filled with parts that are already
// as the user reads them (names, numbers, texts shown through Translated).
std::string Say(const char* format, const std::vector<std::string>& parts) {
    return Utf8(Language::ShownFormat(wxString::FromUTF8(format), Parts(parts)));
}
std::string Say(const char* format, std::size_t count, const std::vector<std::string>& parts) {
    return Utf8(
        Language::ShownFormat(wxString::FromUTF8(format), static_cast<unsigned>(count), Parts(parts)));
}

// A text that reaches the reporter in English (an error, a note, the engine's words) in the user's
// language.
std::string Translated(const std::string& english) {
    return Utf8(Language::Shown(wxString::FromUTF8(english)));
}

// An error's line as ErrorText writes it, in the user's language: an engine's failure text, which
// carries its own "ERROR: " in every language, is not prefixed again.
std::string ErrorShown(const std::string& english) {
    const std::string engine = "ERROR: ";
    const bool fromEngine = english.compare(0, engine.size(), engine) == 0;
    const std::string translated = Translated(english);
    if (fromEngine && translated != english) {
        return translated;
    }
    return Say(wxTRANSLATE("error: %s"), {fromEngine ? english.substr(engine.size()) : translated});
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(value));
    return text;
}

// Every image with its build, as the engine's summary line writes them.
std::string VersionAndBuild(int version, int build) {
    char text[48];
    std::snprintf(text, sizeof(text), "v%.2f b%d", static_cast<double>(version) / 100.0, build);
    return text;
}

} // namespace

CTextReporter::~CTextReporter() {
    if (m_barDrawn) {
        Write("\n");
    }
}

void CTextReporter::EndBar() {
    if (m_barDrawn) {
        Write("\n");
        m_barDrawn = false;
    }
}

void CTextReporter::Line(const std::string& text) {
    EndBar();
    // Each field is made visible where the line is put together; what is left is the line's own breaks.
    Write(Platform::VisibleText(text, Platform::LineBreaks::Kept) + "\n");
}

void CTextReporter::ErrorLine(const std::string& text) {
    EndBar();
    WriteError(Platform::VisibleText(text, Platform::LineBreaks::Kept) + "\n");
}

void CTextReporter::DrawBar() {
    const int percent = m_percent < 0 ? 0 : m_percent;
    // The last column stays free: a line that fills it makes some terminals wrap before the carriage
    // return, and the bar would then be drawn anew on every line. The bar's width is the terminal's, never
    // the step's: on a narrow terminal it keeps room for a step's text, and a bar that changed its width
    // from step to step would seem to jump; what does not fit of the text is cut.
    const int room = m_columns - 1;
    const int width = std::max(kMinBarWidth, std::min(kBarWidth, room - kBarFrame - kStepColumns));
    const int filled = percent * width / kFullPercent;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(width - filled), '.') + "] ";
    char number[16];
    std::snprintf(number, sizeof(number), "%3d%% ", percent);
    line += number + m_step;
    // The rest of the line is cleared: a shorter step text must not leave the end of a longer one.
    Write("\r" + FitColumns(line, room) + "\x1b[K");
    m_barDrawn = true;
}

void CTextReporter::SetProgress(int percent) {
    if (m_terminal) {
        if (percent != m_percent) {
            m_percent = percent;
            DrawBar();
        }
        return;
    }
    if (m_percent < 0 || percent / kPlainProgressStep != m_percent / kPlainProgressStep ||
        (percent == kFullPercent && m_percent != kFullPercent)) {
        Line(Say(wxTRANSLATE("progress %s%%"), {std::to_string(percent)}));
    }
    m_percent = percent;
}

void CTextReporter::SetStatus(const wxString& text) {
    if (m_terminal) {
        // Each step starts on a line of its own; the bar then follows its progress.
        if (m_barDrawn) {
            Write("\n");
        }
        m_step = Text(Language::Shown(text));
        // The bar is one line: a text of several lines is drawn on it as one.
        std::replace(m_step.begin(), m_step.end(), '\n', ' ');
        DrawBar();
        return;
    }
    Line(Text(Language::Shown(text)));
}

void CTextReporter::SetMessage(const wxString& text) {
    Line(Text(Language::Shown(text)));
}

void CTextReporter::Instrument(const InstrumentRecord& record) {
    // TRANSLATORS: a line of "list": the port, the serial number, the product and the image it runs.
    std::string line = Say(wxTRANSLATE("%1$s  serial %2$s  %3$s  running %4$s"),
                           {Shown(record.port),
                            record.serial.empty() ? Say(wxTRANSLATE("(none)"), {}) : Shown(record.serial),
                            Shown(record.product), Shown(record.running)}) +
                       "\n ";
    for (std::size_t i = 0; i < record.images.size(); ++i) {
        const ImageVersion& image = record.images[i];
        line += " " + image.image + " " +
                (image.known ? VersionAndBuild(image.version, image.build) : Say(wxTRANSLATE("n/a"), {}));
        line += i + 1 < record.images.size() ? "," : "";
    }
    line += "\n  " + (!record.osKnown  ? Say(wxTRANSLATE("installed OS unknown"), {})
                      : record.differs ? Say(wxTRANSLATE("the carried OS differs from the installed one"), {})
                                       : Say(wxTRANSLATE("the carried OS is installed"), {}));
    // A terminal would break its lines anywhere, in the middle of a serial number too.
    Line(m_terminal ? WrapWords(line, m_columns - 1) : line);
}

void CTextReporter::Container(const ContainerRecord& record) {
    if (!record.valid) {
        Line(Say(wxTRANSLATE("%1$s: invalid: %2$s"),
                 {Translated(Shown(record.file)), Translated(Shown(record.problem))}));
        return;
    }
    const SignatureRecord& signature = record.signature;
    const std::size_t sections = record.sections.size();
    std::string text =
        // TRANSLATORS: the result of "check": the file, its OS as the window shows it, its version and
        // build as numbers, and the count of its sections.
        Say(VK_CATALOG_PLURAL("%1$s: valid, OS %2$s (version %3$s, build %4$s), %5$s sections",
                              "%1$s: valid, OS %2$s (version %3$s, build %4$s), %5$s sections"),
            sections,
            {Translated(Shown(record.file)), FormatOS(record.version, record.build),
             std::to_string(record.version), std::to_string(record.build), std::to_string(sections)});
    for (const SectionRecord& section : record.sections) {
        // TRANSLATORS: a section of a container: its tag, its address and its size.
        text += "\n  " + Say(wxTRANSLATE("%1$s at %2$s, %3$s bytes"),
                             {Shown(section.tag), Hex(section.address), std::to_string(section.size)});
        if (section.storedSize != section.size) {
            text += Say(wxTRANSLATE(" (%s stored)"), {std::to_string(section.storedSize)});
        }
    }
    if (signature.carried) {
        text += "\n  " + Say(wxTRANSLATE("signature: none needed, carried by this program"), {});
    } else if (signature.checked) {
        text += "\n  " + Say(wxTRANSLATE("signature: %s"), {Shown(signature.file)});
        if (!signature.keyId.empty()) {
            text += Say(wxTRANSLATE(", key %s"), {signature.keyId});
        }
        if (!signature.trustedComment.empty()) {
            text += Say(wxTRANSLATE(", trusted comment \"%s\""), {Shown(signature.trustedComment)});
        }
        // The verdict's short name is the JSON output's, the same in every language.
        text +=
            "\n  " + (signature.trusted ? Say(wxTRANSLATE("verdict: signed by a trusted key"), {})
                                        : Say(wxTRANSLATE("verdict: NOT TRUSTED (%s)"), {signature.verdict}));
    }
    Line(text);
}

// A text of several lines (an error and the instruments it names) line by line, each in the user's
// language with its indentation kept, and made visible line by line, so its breaks stay breaks.
std::string ShownLines(const std::string& text, std::string (*first)(const std::string&)) {
    std::string shown;
    std::size_t start = 0;
    for (bool firstLine = true;; firstLine = false) {
        const std::size_t end = text.find('\n', start);
        const std::string line =
            Shown(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
        shown += firstLine ? first(line) : line.substr(0, indent) + Translated(line.substr(indent));
        if (end == std::string::npos) {
            return shown;
        }
        shown += "\n";
        start = end + 1;
    }
}

void CTextReporter::Note(const std::string& text) {
    ErrorLine(ShownLines(text, Translated));
}

void CTextReporter::Error(const std::string& text, Exit) {
    ErrorLine(ShownLines(text, ErrorShown));
}

void CTextReporter::Updated(const UpdateRecord& record) {
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f", record.seconds);
    const std::vector<std::string> parts{Shown(record.serial), Translated(record.from), record.to, seconds};
    // TRANSLATORS: the serial number, the OS before and after the update, and the seconds it took.
    Line(record.result == Exit::Done ? Say(wxTRANSLATE("verified: %1$s %2$s -> %3$s in %4$s s"), parts)
                                     : Say(wxTRANSLATE("failed: %1$s %2$s -> %3$s in %4$s s"), parts));
}

void CTextReporter::Summary(const std::vector<UpdateRecord>& records) {
    // TRANSLATORS: the first line of a bench's summary, with the count of instruments updated.
    std::string text = Say(VK_CATALOG_PLURAL("Summary: %s instrument(s)", "Summary: %s instrument(s)"),
                           records.size(), {std::to_string(records.size())});
    for (const UpdateRecord& record : records) {
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), "%.1f", record.seconds);
        const std::string result = record.result == Exit::Done
                                       ? Say(wxTRANSLATE("verified"), {})
                                       : Say(wxTRANSLATE("failed: %s"), {Translated(Shown(record.text))});
        text +=
            // TRANSLATORS: one instrument of a bench's summary: its serial number, the OS before and after,
            // the result and the seconds the update took.
            "\n  " + Say(wxTRANSLATE("%1$s  %2$s -> %3$s  %4$s  %5$s s"),
                         {record.serial.empty() ? Say(wxTRANSLATE("(no serial)"), {}) : Shown(record.serial),
                          Translated(record.from), record.to, result, seconds});
    }
    Line(text);
}

void CTextReporter::Fact(const std::string&, const std::string& text) {
    Line(Translated(text));
}

void CTextReporter::Result(Command, Exit) {
    EndBar();
}

} // namespace Cli
