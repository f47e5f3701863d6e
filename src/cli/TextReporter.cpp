#include "TextReporter.h"

#include <cstdio>

namespace Cli {

namespace {

constexpr int kBarWidth = 30;
constexpr int kPlainProgressStep = 10;
constexpr int kFullPercent = 100;

std::string Text(const wxString& text) {
    return std::string(text.utf8_str());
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

void CTextReporter::Line(const std::string& text) {
    if (m_barDrawn) {
        Write("\n");
        m_barDrawn = false;
    }
    Write(text + "\n");
}

void CTextReporter::DrawBar() {
    const int percent = m_percent < 0 ? 0 : m_percent;
    const int filled = percent * kBarWidth / kFullPercent;
    std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
    char number[16];
    std::snprintf(number, sizeof(number), "%3d%% ", percent);
    // The rest of the line is cleared: a shorter step text must not leave the end of a longer one.
    Write(bar + number + m_step + "\x1b[K");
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
        Line("progress " + std::to_string(percent) + "%");
    }
    m_percent = percent;
}

void CTextReporter::SetStatus(const wxString& text) {
    if (m_terminal) {
        // Each step starts on a line of its own; the bar then follows its progress.
        if (m_barDrawn) {
            Write("\n");
        }
        m_step = Text(text);
        DrawBar();
        return;
    }
    Line(Text(text));
}

void CTextReporter::SetMessage(const wxString& text) {
    Line(Text(text));
}

void CTextReporter::Instrument(const InstrumentRecord& record) {
    std::string line = record.port + "  serial " + (record.serial.empty() ? "(none)" : record.serial) + "  " +
                       record.product + "  running " + record.running + "\n ";
    for (std::size_t i = 0; i < record.images.size(); ++i) {
        const ImageVersion& image = record.images[i];
        line += " " + image.image + " " + (image.known ? VersionAndBuild(image.version, image.build) : "n/a");
        line += i + 1 < record.images.size() ? "," : "";
    }
    line += !record.osKnown  ? "\n  installed OS unknown"
            : record.differs ? "\n  the carried OS differs from the installed one"
                             : "\n  the carried OS is installed";
    Line(line);
}

void CTextReporter::Container(const ContainerRecord& record) {
    if (!record.valid) {
        Line(record.file + ": invalid: " + record.problem);
        return;
    }
    std::string text = record.file + ": valid, OS " + FormatOS(record.version, record.build) + " (version " +
                       std::to_string(record.version) + ", build " + std::to_string(record.build) + "), " +
                       std::to_string(record.sections.size()) + " sections";
    for (const SectionRecord& section : record.sections) {
        text += "\n  " + section.tag + " at " + Hex(section.address) + ", " + std::to_string(section.size) +
                " bytes";
        if (section.storedSize != section.size) {
            text += " (" + std::to_string(section.storedSize) + " stored)";
        }
    }
    Line(text);
}

void CTextReporter::Note(const std::string& text) {
    Line(text);
}

void CTextReporter::Error(const std::string& text, Exit) {
    Line("error: " + text);
}

void CTextReporter::Updated(const UpdateRecord& record) {
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f s", record.seconds);
    Line(std::string(record.result == Exit::Done ? "verified: " : "failed: ") + record.serial + " " +
         record.from + " -> " + record.to + " in " + seconds);
}

void CTextReporter::Summary(const std::vector<UpdateRecord>& records) {
    std::string text = "Summary: " + std::to_string(records.size()) + " instrument(s)";
    for (const UpdateRecord& record : records) {
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), "%.1f s", record.seconds);
        text += "\n  " + (record.serial.empty() ? std::string("(no serial)") : record.serial) + "  " +
                record.from + " -> " + record.to + "  " +
                (record.result == Exit::Done ? std::string("verified") : "failed: " + record.text) + "  " +
                seconds;
    }
    Line(text);
}

void CTextReporter::Result(Command, Exit) {
    if (m_barDrawn) {
        Write("\n");
        m_barDrawn = false;
    }
}

} // namespace Cli
