#include "cli/ManualPage.h"

#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/OptionTable.h"
#include "language/Language.h"

#include <sstream>
#include <vector>
#include <wx/translation.h>

namespace Cli {

namespace {

constexpr const char* kSection = "manual page section";

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

std::string Heading(const char* english) {
    return ".SH \"" + Utf8(Language::ShownInContext(kSection, english)) + "\"\n";
}

std::string Shown(const std::string& english) {
    return Utf8(Language::Shown(wxString::FromUTF8(english)));
}

// Text as troff sets it: a backslash printed as one, the dashes of options (a word that starts with one)
// as minus signs, as they are typed, a word's own hyphen as a hyphen, no line taken for a request, and the
// help's line breaks left to the filling (troff breaks lines at spaces only, so the translators' breaks stay
// places where a line of Japanese or Chinese may break).
std::string Troff(const std::string& text) {
    const wxString in = wxString::FromUTF8(text);
    wxString out;
    bool lineStart = true;
    wxUniChar previous = ' ';
    bool inOption = false;
    for (std::size_t i = 0; i < in.length(); ++i) {
        const wxUniChar c = in[i];
        inOption = inOption && !(c == ' ' || c == '\n' || c == ')' || c == ']' || c == ',' || c == ';');
        if (lineStart && (c == '.' || c == '\'')) {
            out += "\\&";
        }
        lineStart = false;
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && (inOption || wxString(" \n([\'").Find(previous) != wxNOT_FOUND)) {
            // An option's dashes, its inner ones too ("--allow-older").
            inOption = true;
            out += "\\-";
        } else if (c == '\n') {
            out += "\n";
            lineStart = true;
        } else {
            out += c;
        }
        previous = c;
    }
    std::string troff = Utf8(out);
    while (!troff.empty() && troff.back() == '\n') {
        troff.pop_back();
    }
    return troff + "\n";
}

// The lines of the English page from its SYNOPSIS heading up to the next heading; empty without one.
std::string Synopsis(const std::string& page) {
    std::istringstream in(page);
    std::string synopsis;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) {
            if (inside) {
                break;
            }
            inside = line == ".SH SYNOPSIS";
            continue;
        }
        if (inside) {
            synopsis += line + "\n";
        }
    }
    return synopsis;
}

// Every option but the demo's, with its value's name, and its help; an option that also stands instead of
// a command (--record) says what it does there too.
std::string OptionEntries() {
    std::string text;
    for (const OptionSpec& option : OptionTable()) {
        if (option.demo) {
            continue;
        }
        std::string names = Troff((option.alias.empty() ? "" : option.alias + ", ") + option.name);
        names.pop_back();
        text += ".TP\n" + (option.value.empty() ? ".B " + names : ".BI \"" + names + " \" " + option.value) +
                "\n";
        text += Troff(Shown(option.help));
        if (!option.answerHelp.empty()) {
            text += ".br\n" + Troff(Shown(option.answerHelp));
        }
    }
    return text;
}

} // namespace

std::string TranslatedManualPage(const std::string& englishPage) {
    const std::string synopsis = Synopsis(englishPage);
    const std::size_t titleEnd = englishPage.find('\n');
    if (synopsis.empty() || englishPage.rfind(".TH ", 0) != 0 || titleEnd == std::string::npos) {
        return std::string();
    }
    // Lines filled but not stretched to the right margin, and no word broken by a hyphen: the scripts
    // without spaces would otherwise be spread apart.
    std::string page = englishPage.substr(0, titleEnd + 1) + ".ad l\n.nh\n";
    // The first sentence of the introduction names what the tool does.
    const std::string introduction = CommandLine::Introduction();
    const std::string purpose = introduction.substr(0, introduction.find('\n'));
    page += Heading(wxTRANSLATE_IN_CONTEXT("manual page section", "NAME"));
    page += std::string(Language::kCatalog) + " \\- " + Troff(purpose);
    page += Heading(wxTRANSLATE_IN_CONTEXT("manual page section", "SYNOPSIS")) + synopsis;
    page += Heading(wxTRANSLATE_IN_CONTEXT("manual page section", "DESCRIPTION"));
    page += Troff(introduction) + ".PP\n" + Troff(CommandLine::StoppingAnUpdate()) + ".PP\n";
    // TRANSLATORS: the last paragraph of the translated manual page's description; %s is the command
    // that shows the English one.
    page += Troff(Utf8(wxString::Format(_("This page is a summary. The complete manual, with the signatures, "
                                          "the files and the troubleshooting, is the English one: %s"),
                                        wxString("man -L C ") + Language::kCatalog)));
    page += Heading(wxTRANSLATE_IN_CONTEXT("manual page section", "COMMANDS"));
    for (const CommandSpec& command : CommandTable()) {
        page += ".TP\n.B " + Troff(command.name + (command.argument.empty() ? "" : " " + command.argument)) +
                Troff(Shown(command.help));
    }
    page += Heading(wxTRANSLATE_IN_CONTEXT("manual page section", "OPTIONS")) + OptionEntries();
    page += Heading(wxTRANSLATE_IN_CONTEXT("manual page section", "EXIT STATUS"));
    for (const ExitCodeEntry& entry : kExitCodes) {
        const std::string meaning = Troff(Utf8(wxGetTranslation(entry.meaning)));
        page += entry.scope == ExitScope::Command
                    ? ".TP\n.B " + std::to_string(ToStatus(entry.code)) + "\n" + meaning
                    : ".PP\n" + meaning;
    }
    page += Heading(wxTRANSLATE_IN_CONTEXT("manual page section", "SEE ALSO"));
    page += ".BR " + std::string(Language::kCatalog) + " (1)\n";
    return page;
}

} // namespace Cli
