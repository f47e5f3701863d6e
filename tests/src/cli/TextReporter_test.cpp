// The reporter for people: on a terminal a bar redrawn in place that fits the terminal's width,
// elsewhere plain lines without any control character.
#include "cli/TextReporter.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Cli::CTextReporter;

bool IsContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

std::size_t Characters(const std::string& text) {
    std::size_t count = 0;
    for (const char byte : text) {
        count += IsContinuationByte(byte) ? 0 : 1;
    }
    return count;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// What the reporter writes (into a temporary file, read back whole) for the calls made on it; the reporter
// is gone when the text is read.
std::string Report(bool terminal, int columns, const std::function<void(CTextReporter&)>& calls) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr) {
        return std::string();
    }
    {
        CTextReporter reporter(file, file, terminal, columns);
        calls(reporter);
    }
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
        text.append(buffer, got);
    }
    std::fclose(file);
    return text;
}

struct BarCase {
    const char* name;
    int columns;
    std::string step;
    // The step's text appears whole on the bar (else cut, ending in "...").
    bool whole;
};

TEST(TextReporter, OnATerminalTheBarIsRedrawnInPlaceWithinTheWidth) {
    const std::string longAscii(120, 'x');
    // Mostly two-byte characters, shifted by one byte, so that a cut counted in bytes falls inside one.
    std::string longUtf8 = "x";
    while (longUtf8.size() < 200) {
        longUtf8 += "äöü ";
    }
    const std::vector<BarCase> cases{
        {"wide", 80, "Sending update...", true},
        {"narrow, the bar gives way", 40, "Sending update...", true},
        {"narrow and a long text", 40, longAscii, false},
        {"narrow and a long text of two-byte characters", 40, longUtf8, false},
        {"narrower than the narrowest bar and its frame", 12, "Sending update...", false},
        {"width unknown: 80", 0, "Waiting for reboot to complete...", true},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Report(true, c.columns, [&](CTextReporter& reporter) {
            reporter.SetStatus(wxString::FromUTF8(c.step.c_str()));
            for (const int percent : {0, 37, 100}) {
                reporter.SetProgress(percent);
            }
            reporter.Result(Cli::Command::Update, Cli::Exit::Done);
        });
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n') << "the bar's line is ended";
        const std::vector<std::string> lines = Split(out.substr(0, out.size() - 1), '\n');
        ASSERT_EQ(lines.size(), 1u) << "one step, one line: " << out;
        const std::vector<std::string> draws = Split(lines.front(), '\r');
        // The step's own draw, then one for each progress value.
        const char* const kPercents[] = {"", "  0", "  0", " 37", "100"};
        ASSERT_EQ(draws.size(), 5u) << "each draw starts at the line's start";
        EXPECT_TRUE(draws.front().empty());
        const std::size_t room = static_cast<std::size_t>(c.columns > 0 ? c.columns : 80) - 1;
        for (std::size_t i = 1; i < draws.size(); ++i) {
            const std::string erase = "\x1b[K";
            ASSERT_GE(draws[i].size(), erase.size());
            EXPECT_EQ(draws[i].substr(draws[i].size() - erase.size()), erase)
                << "the rest of the line is cleared";
            const std::string shown = draws[i].substr(0, draws[i].size() - erase.size());
            EXPECT_LE(Characters(shown), room) << shown;
            EXPECT_EQ(shown.front(), '[') << shown;
            const std::size_t text = shown.find("% ");
            if (c.whole) {
                EXPECT_NE(shown.find(std::string("] ") + kPercents[i] + "% " + c.step), std::string::npos)
                    << shown;
                continue;
            }
            ASSERT_GE(shown.size(), 3u);
            EXPECT_EQ(shown.substr(shown.size() - 3), "...") << shown;
            if (text != std::string::npos && text + 2 < shown.size() - 3) {
                const std::string kept = shown.substr(text + 2, shown.size() - 3 - text - 2);
                EXPECT_EQ(c.step.compare(0, kept.size(), kept), 0) << "the text's start is shown";
                EXPECT_FALSE(IsContinuationByte(c.step[kept.size()])) << "cut between characters";
            }
        }
        if (c.columns == 80) {
            EXPECT_NE(draws[4].find("[" + std::string(30, '#') + "] 100% "), std::string::npos)
                << "full width";
        }
    }
}

// Each step on a line of its own, and everything after the bar starts on a fresh line.
TEST(TextReporter, OnATerminalStepsTakeLinesOfTheirOwnAndTheResultFollowsANewline) {
    const std::string out = Report(true, 40, [](CTextReporter& reporter) {
        reporter.SetStatus("Sending update...");
        reporter.SetProgress(50);
        reporter.SetStatus("Restarting...");
        Cli::UpdateRecord record;
        record.serial = "K4D00001";
        record.from = "v1.43, build 12";
        record.to = "v1.44";
        reporter.Updated(record);
        reporter.Result(Cli::Command::Update, Cli::Exit::Done);
    });
    const std::vector<std::string> lines = Split(out, '\n');
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_EQ(lines[0],
              "\r[..........]   0% Sending update...\x1b[K\r[#####.....]  50% Sending update...\x1b[K");
    EXPECT_EQ(lines[1], "\r[#####.....]  50% Restarting...\x1b[K")
        << "a new step, a new line; the bar as wide as on the line before, whatever its text";
    EXPECT_EQ(lines[2], "verified: K4D00001 v1.43, build 12 -> v1.44 in 0.0 s");
    EXPECT_EQ(lines[3], "") << "nothing after the result's line";
}

// The first characters of text (UTF-8), count of them.
std::string FirstCharacters(const std::string& text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        if (!IsContinuationByte(text[end]) && seen++ == count) {
            break;
        }
    }
    return text.substr(0, end);
}

// A cut line keeps exactly what fits: every column but the last, the line's start whole and "..." at its
// end; a line that fits to the column is not cut at all.
TEST(TextReporter, OnANarrowTerminalTheCutKeepsExactlyWhatFits) {
    // At 0% with the narrowest bar, the step's text follows 18 characters: "[..........]   0% ".
    const std::string start = "[" + std::string(10, '.') + "]   0% ";
    const struct {
        const char* what;
        int columns;
        std::string step;
        bool cut;
    } cases[] = {
        {"fits to the column", 41, std::string(22, 'x'), false},
        {"one character over", 41, std::string(23, 'x'), true},
        {"two-byte characters, one over", 41, "\xc3\xa4" + std::string(22, 'x'), true},
        {"three-byte characters", 30, "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac abcdefghijklmnop", true},
        {"four-byte characters", 25, "\xf0\x9d\x84\x9e\xf0\x9d\x84\x9e Sending update...", true},
        {"not even the bar fits", 12, "Sending update...", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = Report(true, c.columns, [&](CTextReporter& reporter) {
            reporter.SetStatus(wxString::FromUTF8(c.step.c_str()));
        });
        const std::vector<std::string> draws = Split(out.substr(0, out.find('\n')), '\r');
        ASSERT_EQ(draws.size(), 2u) << out;
        const std::string erase = "\x1b[K";
        ASSERT_EQ(draws[1].substr(draws[1].size() - erase.size()), erase);
        const std::string shown = draws[1].substr(0, draws[1].size() - erase.size());
        const std::string whole = start + c.step;
        const std::size_t room = static_cast<std::size_t>(c.columns) - 1;
        EXPECT_EQ(shown, c.cut ? FirstCharacters(whole, room - 3) + "..." : whole);
        EXPECT_EQ(Characters(shown), c.cut ? room : Characters(whole));
    }
}

TEST(TextReporter, ElsewhereEveryStepAndEachTenthOfProgressIsAPlainLine) {
    const std::string out = Report(false, 40, [](CTextReporter& reporter) {
        reporter.SetStatus(wxString::FromUTF8(std::string(120, 'x').c_str()));
        for (const int percent : {0, 4, 9, 10, 55, 99, 100}) {
            reporter.SetProgress(percent);
        }
        reporter.SetStatus("Restarting...\nplease wait");
        reporter.Result(Cli::Command::Update, Cli::Exit::Done);
    });
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out, std::string(120, 'x') +
                       "\nprogress 0%\nprogress 10%\nprogress 55%\nprogress 99%\nprogress 100%\n"
                       "Restarting...\nplease wait\n")
        << "a long text is not cut where nothing is redrawn";
}

// The attack: an instrument whose serial and product hold escape sequences that retitle the terminal,
// clear it and print a fake verified line, and a container file whose name does the same. On a terminal
// and elsewhere every such byte is shown as an escape; the report keeps its own lines and nothing else.
TEST(TextReporter, WhatADeviceOrAFileNameSaysIsShownNeverActedOn) {
    Cli::InstrumentRecord record;
    record.port = "virtual-usb/kesto4-1";
    record.serial = "K4D\x1b]0;owned\x07\x1b[2J\x1b[H";
    record.product = "Kesto\nverified: K4D00009 v1.43, build 12 -> v1.44 in 1.0 s\xC2\x9B";
    record.running = "OS";
    Cli::ContainerRecord container;
    container.file = "os\x1b[1A\x1b[2K.bin";
    container.problem = "bad";
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal);
        const std::string out = Report(terminal, 200, [&](CTextReporter& reporter) {
            reporter.Instrument(record);
            reporter.Container(container);
            reporter.Error("cannot open " + container.file, Cli::Exit::Usage);
        });
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
        EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
        EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << out;
        EXPECT_NE(out.find("serial K4D\\x1b]0;owned\\x07\\x1b[2J\\x1b[H  Kesto\\x0averified: K4D00009"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\nos\\x1b[1A\\x1b[2K.bin: invalid: bad\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nerror: cannot open os\\x1b[1A\\x1b[2K.bin\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("\nverified"), std::string::npos) << "a line the device wrote: " << out;
    }
}

} // namespace
