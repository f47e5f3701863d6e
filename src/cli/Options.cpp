#include "cli/Options.h"

#include "log/HistoryRead.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace Cli {

namespace {

// A few more than the USB manager's 20 slots, so that a bench beyond them can be tried.
constexpr int kMostDemoInstruments = 24;
// A wait longer than a day is a typing mistake.
constexpr double kLongestWaitSeconds = 86400;

struct CommandName {
    const char* name;
    Command command;
};
constexpr CommandName kCommands[] = {
    {"list", Command::List},
    {"check", Command::Check},
    {"update", Command::Update},
    {"history", Command::History},
};

bool ParseSeconds(const std::string& text, double& seconds) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(value) || value < 0 ||
        value > kLongestWaitSeconds) {
        return false;
    }
    seconds = value;
    return true;
}

bool ParseCount(const std::string& text, int lowest, int& count) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || value < lowest || value > kMostDemoInstruments) {
        return false;
    }
    count = static_cast<int>(value);
    return true;
}

// Which command accepts which option.
bool Allows(Command command, const std::string& option) {
    static const std::map<std::string, std::vector<Command>> allowed{
        {"--json", {Command::List, Command::Check, Command::Update, Command::History}},
        {"--help", {Command::List, Command::Check, Command::Update, Command::History}},
        {"--wait", {Command::List, Command::Update}},
        {"--serial", {Command::Update, Command::History}},
        {"--since", {Command::History}},
        {"--csv", {Command::History}},
        {"--record", {Command::Update}},
        {"--port", {Command::Update}},
        {"--yes", {Command::Update}},
        {"--container", {Command::Update}},
        {"--signature", {Command::Check, Command::Update}},
        {"--allow-older", {Command::Update}},
        {"--repeat", {Command::Update}},
    };
    const auto found = allowed.find(option);
    return found == allowed.end() ||
           std::find(found->second.begin(), found->second.end(), command) != found->second.end();
}

class CParser {
public:
    CParser(const std::vector<std::string>& arguments, bool demo) : m_arguments(arguments), m_demo(demo) {}

    ParseResult Run() {
        if (m_arguments.empty() || !FindCommand(m_arguments.front())) {
            return Fail("no command given");
        }
        for (m_next = 1; m_next < m_arguments.size();) {
            const std::string argument = m_arguments[m_next++];
            if (argument.size() > 1 && argument[0] == '-') {
                if (!Option(argument)) {
                    return m_result;
                }
            } else if (m_result.options.command == Command::Check && m_result.options.file.empty()) {
                m_result.options.file = argument;
            } else {
                return Fail("unexpected argument '" + argument + "'");
            }
        }
        const Options& options = m_result.options;
        if (options.serial && options.port) {
            return Fail("--serial and --port both choose the instrument; give one of them");
        }
        // The carried container is trusted as part of the program: a signature only belongs to a file.
        if (!options.signature.empty() && options.file.empty() && options.container.empty()) {
            return Fail(options.command == Command::Check ? "--signature needs the container FILE it signs"
                                                          : "--signature needs --container FILE");
        }
        if (options.json && options.csv) {
            return Fail("--json and --csv both choose the form of the records; give one of them");
        }
        m_result.ok = true;
        return m_result;
    }

private:
    bool FindCommand(const std::string& name) {
        for (const CommandName& entry : kCommands) {
            if (name == entry.name) {
                m_result.options.command = entry.command;
                return true;
            }
        }
        return false;
    }

    ParseResult Fail(const std::string& error) {
        m_result.ok = false;
        m_result.error = error;
        return m_result;
    }

    bool Value(const std::string& option, std::string& value) {
        if (m_next >= m_arguments.size()) {
            Fail("option '" + option + "' needs a value");
            return false;
        }
        value = m_arguments[m_next++];
        return true;
    }

    bool Option(const std::string& given) {
        std::string option = given;
        std::optional<std::string> attached;
        const std::size_t equals = given.find('=');
        if (given.rfind("--", 0) == 0 && equals != std::string::npos) {
            option = given.substr(0, equals);
            attached = given.substr(equals + 1);
        }
        if (option == "-h") {
            option = "--help";
        }
        Options& options = m_result.options;
        const std::map<std::string, std::function<bool(const std::string&)>> withValue{
            {"--wait",
             [&](const std::string& value) {
                 return ParseSeconds(value, options.waitSeconds) ||
                        Bad(option, value, "a number of seconds from 0 to 86400");
             }},
            {"--serial", [&](const std::string& value) { return Set(options.serial, option, value); }},
            {"--port", [&](const std::string& value) { return Set(options.port, option, value); }},
            {"--container",
             [&](const std::string& value) {
                 options.container = value;
                 return !value.empty() || Bad(option, value, "a file name");
             }},
            {"--signature",
             [&](const std::string& value) {
                 options.signature = value;
                 return !value.empty() || Bad(option, value, "a file name");
             }},
            {"--record",
             [&](const std::string& value) {
                 options.record = value;
                 return !value.empty() || Bad(option, value, "a file name");
             }},
            {"--since",
             [&](const std::string& value) {
                 std::string error;
                 return History::ParseSince(value, options.since, error) ||
                        Bad(option, value, "a date (2027-01-04) or a UTC time (2027-01-04T03:12:45Z)");
             }},
        };
        const std::map<std::string, bool*> flags{
            {"--yes", &options.yes},       {"--allow-older", &options.allowOlder},
            {"--repeat", &options.repeat}, {"--json", &options.json},
            {"--csv", &options.csv},       {"--help", &options.help},
        };
        if (m_demo && DemoOption(option, attached)) {
            return m_result.error.empty();
        }
        const auto valued = withValue.find(option);
        const auto flag = flags.find(option);
        if (valued == withValue.end() && flag == flags.end()) {
            Fail("unknown option '" + given + "'");
            return false;
        }
        if (!Allows(options.command, option)) {
            Fail("option '" + option + "' does not go with '" + m_arguments.front() + "'");
            return false;
        }
        if (flag != flags.end()) {
            if (attached) {
                Fail("option '" + option + "' takes no value");
                return false;
            }
            *flag->second = true;
            return true;
        }
        std::string value;
        if (attached) {
            value = *attached;
        } else if (!Value(option, value)) {
            return false;
        }
        return valued->second(value);
    }

    bool DemoOption(const std::string& option, const std::optional<std::string>& attached) {
        DemoOptions& demo = m_result.options.demo;
        std::string value;
        const auto take = [&]() {
            if (attached) {
                value = *attached;
                return true;
            }
            return Value(option, value);
        };
        if (option == "--instruments") {
            if (take() && !ParseCount(value, 0, demo.instruments)) {
                Bad(option, value, "a number from 0 to 24");
            }
            return true;
        }
        if (option == "--bench") {
            if (take() && !ParseCount(value, 1, demo.bench)) {
                Bad(option, value, "a number from 1 to 24");
            }
            return true;
        }
        if (option == "--fault") {
            const std::vector<std::string>& names = DemoFaultNames();
            if (take() && std::find(names.begin(), names.end(), value) == names.end()) {
                std::string known;
                for (const std::string& name : names) {
                    known += (known.empty() ? "" : ", ") + name;
                }
                Bad(option, value, "one of " + known);
            }
            demo.fault = value;
            return true;
        }
        if (option == "--replug" || option == "--instant") {
            (option == "--replug" ? demo.replug : demo.instant) = true;
            return true;
        }
        return false;
    }

    bool Set(std::optional<std::string>& target, const std::string& option, const std::string& value) {
        if (value.empty()) {
            return Bad(option, value, "a non-empty text");
        }
        target = value;
        return true;
    }

    bool Bad(const std::string& option, const std::string& value, const std::string& expected) {
        Fail("option '" + option + "' got '" + value + "'; it takes " + expected);
        return false;
    }

    const std::vector<std::string>& m_arguments;
    bool m_demo;
    std::size_t m_next = 1;
    ParseResult m_result;
};

} // namespace

const std::vector<std::string>& DemoFaultNames() {
    static const std::vector<std::string> names{"refuse-erase", "refuse-begin",  "refuse-end", "stay-in-os",
                                                "no-reboot",    "wrong-version", "busy",       "no-rights",
                                                "huge-frame",   "escape-serial"};
    return names;
}

bool IsCommand(const std::string& argument) {
    return std::any_of(std::begin(kCommands), std::end(kCommands),
                       [&](const CommandName& entry) { return argument == entry.name; });
}

ParseResult Parse(const std::vector<std::string>& arguments, bool demo) {
    return CParser(arguments, demo).Run();
}

} // namespace Cli
