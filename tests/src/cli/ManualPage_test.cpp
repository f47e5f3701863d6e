// The manual page and the command line's tables (the ones --help is written from) name the same
// commands, options and exit statuses: a new option or status fails here until the manual page has it.
#include "cli/ExitCodes.h"
#include "cli/OptionTable.h"

#include <gtest/gtest.h>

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

// The lines of each section of the page, by the section's name.
std::map<std::string, Lines> Sections() {
    std::ifstream file(VK_MANUAL_PAGE);
    EXPECT_TRUE(file.good()) << VK_MANUAL_PAGE;
    std::map<std::string, Lines> sections;
    std::string current;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            current = line.substr(4);
        } else {
            sections[current].push_back(line);
        }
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

TEST(ManualPage, CommandsAreTheTables) {
    std::set<std::string> manual;
    const Lines lines = Sections()["COMMANDS"];
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == ".TP") {
            std::istringstream head(lines[i + 1]);
            std::string macro;
            std::string name;
            head >> macro >> name;
            manual.insert(name);
        }
    }
    std::set<std::string> table;
    for (const Cli::CommandSpec& command : Cli::CommandTable()) {
        table.insert(command.name);
    }
    EXPECT_EQ(manual, table);
}

TEST(ManualPage, ExitStatusesAreTheTables) {
    std::set<int> manual;
    const Lines lines = Sections()["EXIT STATUS"];
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == ".TP" && lines[i + 1].rfind(".B ", 0) == 0) {
            manual.insert(std::stoi(lines[i + 1].substr(3)));
        }
    }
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

} // namespace
