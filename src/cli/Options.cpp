/*
 * Turns the arguments into a ParseResult, by a command's rules or by the window's. Parse and
 * ParseWindow each build a CParser for a single pass: it walks the arguments with m_next, hands
 * those that begin with a dash to Option and gathers everything in m_result. Option finds the
 * table row, asks GoesHere whether it fits, gets the value and lets the row's take store it. The
 * first refusal ends the pass; Fail has put the reason into m_result by then.
 */
#include "cli/Options.h"

#include "cli/OptionTable.h"
#include "platform/CatalogMark.h"

#include <optional>

namespace Cli {

namespace {

class CParser {
public:
    CParser(const std::vector<std::string>& arguments, bool demo) : m_arguments(arguments), m_demo(demo) {}

    ParseResult Run() {
        const CommandSpec* command = m_arguments.empty() ? nullptr : FindCommand(m_arguments.front());
        if (command == nullptr) {
            return Fail(VK_CATALOG_TEXT("no command given"));
        }
        m_result.options.command = command->command;
        // m_next moves past the argument before Option runs, so that Option can take the one after
        // it as a value. In `update --container F` the option is at 1, Option takes F at 2 and
        // leaves m_next at 3, which ends the loop.
        for (m_next = 1; m_next < m_arguments.size();) {
            const std::string argument = m_arguments[m_next++];
            // A lone "-" counts as a plain word, not as an option, so check takes it as its file
            // name.
            if (argument.size() > 1 && argument[0] == '-') {
                if (!Option(argument)) {
                    return m_result;
                }
            } else if (m_result.options.command == Command::Check && m_result.options.file.empty()) {
                m_result.options.file = argument;
            } else {
                return Fail(Catalog::Filled(VK_CATALOG_TEXT("unexpected argument '%s'"), {argument}));
            }
        }
        // These checks compare options with each other and so wait for the end of the loop: the
        // order in which the options came does not matter.
        const Options& options = m_result.options;
        if (options.serial && options.port) {
            return Fail(VK_CATALOG_TEXT("--serial and --port both choose the instrument; give one of them"));
        }
        if (options.json && options.csv) {
            return Fail(
                VK_CATALOG_TEXT("--json and --csv both choose the form of the records; give one of them"));
        }
        // The carried container is trusted as part of the program: a signature only belongs to a file.
        if (!options.signature.empty() && options.file.empty() && options.container.empty()) {
            return Fail(options.command == Command::Check
                            ? VK_CATALOG_TEXT("--signature needs the container FILE it signs")
                            : VK_CATALOG_TEXT("--signature needs --container FILE"));
        }
        m_result.ok = true;
        return m_result;
    }

    // Every argument is an option of the window.
    ParseResult RunWindow() {
        m_window = true;
        for (m_next = 0; m_next < m_arguments.size();) {
            const std::string argument = m_arguments[m_next++];
            // The window has no plain arguments: a word that no option before it took as its value
            // is refused.
            if (argument.size() < 2 || argument[0] != '-') {
                return Fail(Catalog::Filled(VK_CATALOG_TEXT("unexpected argument '%s'"), {argument}),
                            argument);
            }
            if (!Option(argument)) {
                return m_result;
            }
        }
        m_result.ok = true;
        return m_result;
    }

private:
    // Leaves the failure in m_result as well as returning it: Option and GoesHere drop the
    // returned copy and answer false, and the loops then return m_result. Options taken before the
    // failure stay in it, so ok has to be looked at first.
    ParseResult Fail(const std::string& error, const std::string& refused = std::string()) {
        m_result.ok = false;
        m_result.error = error;
        m_result.refused = refused;
        return m_result;
    }

    // Whether the option goes where it was given; false, with the reason, where it does not.
    bool GoesHere(const OptionSpec& option, const std::string& given) {
        if (!m_window) {
            // Each command has its own bit: for History, value 3, the mask is 8, and a row whose
            // commands lack that bit is refused.
            if ((option.commands & CommandBit(m_result.options.command)) == 0) {
                Fail(Catalog::Filled(VK_CATALOG_TEXT("option '%1$s' does not go with '%2$s'"),
                                     {option.name, m_arguments.front()}),
                     given);
                return false;
            }
            return true;
        }
        if (option.answer == Answer::Window) {
            return true;
        }
        if (option.answer != Answer::None) {
            // --help and --version stand alone.
            const std::string first = m_arguments.front().substr(0, m_arguments.front().find('='));
            Fail(Catalog::Filled(VK_CATALOG_TEXT("'%1$s' cannot be given together with '%2$s'"),
                                 {given, first}),
                 given);
        } else {
            Fail(Catalog::Filled(VK_CATALOG_TEXT("option '%s' goes only after a command"), {option.name}),
                 given);
        }
        return false;
    }

    bool Option(const std::string& given) {
        std::string name = given;
        std::optional<std::string> attached;
        // Only a long option can carry its value after '=', split at the first one: "--since=a=b"
        // gives "--since" and "a=b". An empty value, as in "--since=", still counts as attached,
        // so the next argument is not used for it.
        const std::size_t equals = given.find('=');
        if (given.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = given.substr(0, equals);
            attached = given.substr(equals + 1);
        }
        const OptionSpec* option =
            m_window ? FindOption(name, m_demo) : FindOption(name, m_demo, m_result.options.command);
        // After a command, a row without a take is as unknown as a missing one. For the window it
        // goes on to GoesHere, which can say more exactly why it is refused.
        if (option == nullptr || (!option->take && !m_window)) {
            Fail(Catalog::Filled(VK_CATALOG_TEXT("unknown option '%s'"), {given}), given);
            return false;
        }
        if (!GoesHere(*option, given)) {
            return false;
        }
        std::string value;
        if (option->value.empty()) {
            if (attached) {
                Fail(Catalog::Filled(VK_CATALOG_TEXT("option '%s' takes no value"), {option->name}), given);
                return false;
            }
        } else if (attached) {
            value = *attached;
        } else if (m_next < m_arguments.size()) {
            // The next argument is the value whatever it looks like, even with a dash in front.
            value = m_arguments[m_next++];
        } else {
            Fail(Catalog::Filled(VK_CATALOG_TEXT("option '%s' needs a value"), {option->name}), given);
            return false;
        }
        std::string expected;
        // On refusal, take describes in expected what it accepts, and the message ends with it.
        if (!option->take(m_result.options, value, expected)) {
            // TRANSLATORS: %1$s is the option, %2$s the value given, %3$s what the option takes.
            Fail(Catalog::Filled(VK_CATALOG_TEXT("option '%1$s' got '%2$s'; it takes %3$s"),
                                 {option->name, value, expected}),
                 given);
            return false;
        }
        // Once one of the demo's options has been taken, this stays true for the rest of the pass.
        m_result.options.demo.chosen = m_result.options.demo.chosen || option->demo;
        return true;
    }

    // Refers to the caller's list, which has to outlive the parser; the result is returned as a
    // copy and does not depend on it.
    const std::vector<std::string>& m_arguments;
    bool m_demo;
    // The window's options, without a command.
    bool m_window = false;
    std::size_t m_next = 1;
    ParseResult m_result;
};

} // namespace

bool IsCommand(const std::string& argument) {
    return FindCommand(argument) != nullptr;
}

ParseResult Parse(const std::vector<std::string>& arguments, bool demo) {
    return CParser(arguments, demo).Run();
}

ParseResult ParseWindow(const std::vector<std::string>& arguments, bool demo) {
    return CParser(arguments, demo).RunWindow();
}

} // namespace Cli
