// The manual page and the command line's tables (the ones --help is written from) name the same
// commands, options and exit statuses: a new option or status fails here until the manual page has it.
#include "cli/ExitCodes.h"
#include "cli/ManualPage.h"
#include "cli/OptionTable.h"
#include "language/Language.h"
#include "platform/virtual/VirtualDesktop.h"

#include <gtest/gtest.h>
#include <wx/translation.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef VK_MANUAL_PAGE
#error "VK_MANUAL_PAGE names the manual page's source"
#endif

namespace {

using Lines = std::vector<std::string>;

std::string EnglishPage() {
    std::ifstream file(VK_MANUAL_PAGE, std::ios::binary);
    EXPECT_TRUE(file.good()) << VK_MANUAL_PAGE;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The sections of a page in their order: each heading with its lines.
std::vector<std::pair<std::string, Lines>> SectionsInOrder(const std::string& page) {
    std::vector<std::pair<std::string, Lines>> sections{{"", {}}};
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            sections.emplace_back(line.substr(4), Lines());
        } else {
            sections.back().second.push_back(line);
        }
    }
    return sections;
}

// The lines of each section of the page, by the section's name.
std::map<std::string, Lines> Sections() {
    std::map<std::string, Lines> sections;
    for (const auto& [heading, lines] : SectionsInOrder(EnglishPage())) {
        sections[heading] = lines;
    }
    return sections;
}

// The options a line of troff names ("\-\-serial", "\-h"), written as users type them.
std::vector<std::string> OptionsIn(const std::string& line) {
    static const std::regex option(R"((\\-\\-[a-z]+(?:\\-[a-z]+)*|\\-[a-zA-Z]\b))");
    std::vector<std::string> found;
    for (auto match = std::sregex_iterator(line.begin(), line.end(), option); match != std::sregex_iterator();
         ++match) {
        found.push_back(std::regex_replace(match->str(), std::regex(R"(\\-)"), "-"));
    }
    return found;
}

// The options of the OPTIONS section: each .TP is followed by the line that names the option, .BI when
// it takes a value.
std::map<std::string, bool> ManualOptions(const Lines& lines) {
    std::map<std::string, bool> options;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP") {
            continue;
        }
        const std::string& head = lines[i + 1];
        for (const std::string& name : OptionsIn(head)) {
            if (name.rfind("--", 0) == 0) {
                options[name] = head.rfind(".BI ", 0) == 0;
            }
        }
    }
    return options;
}

// The options of each synopsis line, by the command it starts with ("" for the one without a command).
std::map<std::string, std::set<std::string>> ManualSynopsis(const Lines& lines) {
    std::map<std::string, std::set<std::string>> synopsis;
    const std::string program = ".B velmar-kesto4-update";
    std::string command;
    for (const std::string& line : lines) {
        if (line.rfind(program, 0) == 0) {
            command = line.size() > program.size() ? line.substr(program.size() + 1) : "";
            synopsis[command];
        } else {
            for (const std::string& name : OptionsIn(line)) {
                synopsis[command].insert(name);
            }
        }
    }
    return synopsis;
}

TEST(ManualPage, NamesEveryOptionOfTheTableWithItsValue) {
    const std::map<std::string, bool> manual = ManualOptions(Sections()["OPTIONS"]);
    std::map<std::string, bool> table;
    for (const Cli::OptionSpec& option : Cli::OptionTable()) {
        // The demo's options are the demo's own: the installed tool has none of them.
        if (!option.demo) {
            table[option.name] = !option.value.empty();
        }
    }
    EXPECT_EQ(manual, table);
}

TEST(ManualPage, SynopsisGivesEachCommandItsOptions) {
    const std::map<std::string, std::set<std::string>> manual = ManualSynopsis(Sections()["SYNOPSIS"]);
    std::map<std::string, std::set<std::string>> table;
    for (const Cli::OptionSpec& option : Cli::OptionTable()) {
        if (option.demo) {
            continue;
        }
        if (option.answer != Cli::Answer::None) {
            table[""].insert(option.name);
        }
        // An option given instead of a command is a command's too when it has a help of its own there.
        if (option.answer != Cli::Answer::None && option.answerHelp.empty()) {
            continue;
        }
        for (const Cli::CommandSpec& command : Cli::CommandTable()) {
            table[command.name];
            if ((option.commands & Cli::CommandBit(command.command)) != 0) {
                table[command.name].insert(option.name);
            }
        }
    }
    EXPECT_EQ(manual, table);
}

// The commands a section names, each after its .TP.
std::set<std::string> CommandsOf(const Lines& lines) {
    std::set<std::string> manual;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == ".TP") {
            std::istringstream head(lines[i + 1]);
            std::string macro;
            std::string name;
            head >> macro >> name;
            manual.insert(name);
        }
    }
    return manual;
}

std::set<std::string> TableCommands() {
    std::set<std::string> table;
    for (const Cli::CommandSpec& command : Cli::CommandTable()) {
        table.insert(command.name);
    }
    return table;
}

TEST(ManualPage, CommandsAreTheTables) {
    EXPECT_EQ(CommandsOf(Sections()["COMMANDS"]), TableCommands());
}

// The statuses a section names, each after its .TP.
std::set<int> StatusesOf(const Lines& lines) {
    std::set<int> manual;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == ".TP" && lines[i + 1].rfind(".B ", 0) == 0) {
            manual.insert(std::stoi(lines[i + 1].substr(3)));
        }
    }
    return manual;
}

TEST(ManualPage, ExitStatusesAreTheTables) {
    const std::set<int> manual = StatusesOf(Sections()["EXIT STATUS"]);
    std::set<int> table;
    for (const Cli::ExitCodeEntry& entry : Cli::kExitCodes) {
        // The console form that starts the window program exists on Windows only, where there is no
        // manual page.
        if (entry.code != Cli::Exit::NotStarted) {
            table.insert(Cli::ToStatus(entry.code));
        }
    }
    EXPECT_EQ(manual, table);
}

// The summaries installed for the other languages: the English page's synopsis as it stands, then the
// commands, the options and the statuses of the English page, each described in the language's words.
TEST(ManualPage, TranslatedSummariesHoldTheSynopsisAndTheTablesInTheirLanguage) {
#ifdef _WIN32
    GTEST_SKIP() << "the manual pages are the Linux package's; on Windows the catalogs are resources";
#endif
    const std::map<std::string, Lines> english = Sections();
    const Platform::Virtual::CResources none;
    for (const char* language : {"de", "ja"}) {
        SCOPED_TRACE(language);
        ASSERT_EQ(Language::UseLanguage({language}, {VK_CATALOG_DIR}, none), language);
        const auto sections = SectionsInOrder(Cli::TranslatedManualPage(EnglishPage()));
        // The title, then NAME, SYNOPSIS, DESCRIPTION, COMMANDS, OPTIONS, EXIT STATUS and SEE ALSO.
        ASSERT_EQ(sections.size(), 8u);
        EXPECT_EQ(sections[2].second, english.at("SYNOPSIS"));
        for (const std::string& line : sections[3].second) {
            const Lines& described = english.at("DESCRIPTION");
            if (line.rfind('.', 0) == 0) {
                continue; // a request (.PP), no text
            }
            EXPECT_EQ(std::find(described.begin(), described.end(), line), described.end()) << line;
        }
        EXPECT_EQ(CommandsOf(sections[4].second), CommandsOf(english.at("COMMANDS")));
        EXPECT_EQ(ManualOptions(sections[5].second), ManualOptions(english.at("OPTIONS")));
        EXPECT_EQ(StatusesOf(sections[6].second), StatusesOf(english.at("EXIT STATUS")));
        EXPECT_EQ(sections[1].first,
                  std::string("\"") +
                      std::string(Language::ShownInContext("manual page section", "NAME").utf8_str()) + "\"");
    }
    wxTranslations::Set(nullptr);
}

} // namespace
