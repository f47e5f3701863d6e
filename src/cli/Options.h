#pragma once
// The commands' arguments: `list`, `check [FILE]`, `update` and `history` with their options, and the
// options the demo adds for its virtual instruments.
#include <optional>
#include <string>
#include <vector>

namespace Cli {

enum class Command {
    List = 0,
    Check = 1,
    Update = 2,
    History = 3,
    // Installs the carried USB driver package; for an administrator, or the package's installer.
    InstallDriver = 4,
};

// What the demo plugs into its virtual bus.
struct DemoOptions {
    // Instruments connected from the start, with distinct serial numbers.
    int instruments = 1;
    // Instruments of a service bench: connected one after another, each once the one before it runs its
    // new OS and has been taken away.
    int bench = 0;
    // The bench's first instrument comes back (the same serial number) after the last one.
    bool replug = false;
    // A fault of the virtual instrument, by name (empty: none).
    std::string fault;
    // The virtual instrument answers at once instead of taking its realistic times.
    bool instant = false;
    // An option chose these instruments (the demo's window then runs on them instead of its own one).
    bool chosen = false;
};

struct Options {
    Command command = Command::List;
    // check: the container file (empty: the carried one).
    std::string file;
    std::optional<std::string> serial;
    std::optional<std::string> port;
    // Seconds to wait for an instrument; 0: only what is connected now.
    double waitSeconds = 0;
    bool yes = false;
    // update: a container file instead of the carried one.
    std::string container;
    // check FILE, update --container FILE: the signature file (empty: FILE.minisig).
    std::string signature;
    bool allowOlder = false;
    bool repeat = false;
    // update: where the frames of the update are recorded (pcapng; empty: not recorded).
    std::string record;
    // history: records started at or after this UTC time (as History::ParseSince gives it; empty: all).
    std::string since;
    bool csv = false;
    bool json = false;
    // The log's lines also on standard error (they shred a progress bar, so only when asked).
    bool verbose = false;
    bool help = false;
    DemoOptions demo;
};

struct ParseResult {
    bool ok = false;
    Options options;
    // Without ok: the reason, one line without a line break, and the argument it is about (if one is).
    std::string error;
    std::string refused;
};

// The fault names the demo knows.
const std::vector<std::string>& DemoFaultNames();

// Whether an argument names a command (the first argument decides between window and command).
bool IsCommand(const std::string& argument);

// arguments: the command and what follows it. demo: the demo's own options are accepted too.
ParseResult Parse(const std::vector<std::string>& arguments, bool demo);
// The window's options, given without a command: those the table marks Answer::Window (demo: its own
// among them).
ParseResult ParseWindow(const std::vector<std::string>& arguments, bool demo);

} // namespace Cli
