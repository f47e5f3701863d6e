/*
 * Turns the command line into an Options value and supplies the usage text. ParseOptions walks the
 * arguments once and stops at the first one it cannot accept, with an error that names the option.
 * Its result carries options only when everything parsed and a socket path was given; a request
 * for help carries neither options nor an error. Names of faults and of requests are checked here,
 * so a misspelt one is reported before any connection is tried.
 */
#include "Options.h"

#include <kestosim/NamedFaults.h>
#include <tarn/Protocol/IT/ITMessages.h>

#include <charconv>
#include <map>

namespace UsbRedirInstrument {
namespace {

// Accepts plain decimal digits only, and the whole text must be used up: "12x", " 12" and "+12"
// all fail. A value too large for T fails as well, such as 4294967296 for 32 bits, instead of
// wrapping.
template <typename T> std::optional<T> Number(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

// The messages a pull-out can be aimed at, by the names the test scripts use.
const std::map<std::string, std::uint32_t>& PullOutMessages() {
    namespace IT = Tarn::Protocol::IT;
    // Static, so the reference handed out stays valid, and the iterator that ParseMessagePullOut
    // takes from one call can be compared with the end from another.
    static const std::map<std::string, std::uint32_t> messages{
        {"erase", IT::MsgId::kReqErase},
        {"xfr-begin", IT::MsgId::kReqXfrBegin},
        {"xfr-data", IT::MsgId::kReqXfrData},
        {"xfr-end", IT::MsgId::kReqXfrEnd},
    };
    return messages;
}

// Splits at the first colon: "xfr-data:3" means the third such request and "xfr-data" keeps the
// default of 1. "xfr-data:" and "xfr-data:0" are refused, because counting starts at 1.
std::optional<MessagePullOut> ParseMessagePullOut(const std::string& text) {
    const std::size_t colon = text.find(':');
    // Without a colon, find returns npos and substr then yields the whole text.
    const std::string name = text.substr(0, colon);
    const auto message = PullOutMessages().find(name);
    if (message == PullOutMessages().end()) {
        return std::nullopt;
    }
    MessagePullOut pullOut;
    pullOut.protocol = static_cast<std::uint32_t>(Tarn::Protocol::IT::kProtocolId);
    pullOut.messageId = message->second;
    if (colon != std::string::npos) {
        const auto nth = Number<std::uint32_t>(text.substr(colon + 1));
        if (!nth || *nth == 0) {
            return std::nullopt;
        }
        pullOut.nth = *nth;
    }
    return pullOut;
}

} // namespace

std::string UsageText() {
    std::string faults;
    // The names come from the simulator, so the help follows its list without a change here.
    for (const std::string& name : KestoSim::NamedFaultNames()) {
        faults += (faults.empty() ? "" : ", ") + name;
    }
    return "usage: usbredir-instrument --socket PATH [options]\n"
           "Serves one virtual Velmar Kesto 4 as a USB device over a usbredir unix socket (QEMU's\n"
           "usb-redir device on a socket chardev that listens). Connecting is plugging in; closing the\n"
           "socket is pulling out; reboots disconnect and connect the device again.\n"
           "  --socket PATH            the chardev's socket (waits for it to accept)\n"
           "  --serial TEXT            serial number string\n"
           "  --update-image           starts in its update image (an update that stopped half-way)\n"
           "  --instant                no realistic erase, write and reboot times\n"
           "  --fault NAME             arm a fault of the instrument (repeatable): " +
           faults +
           "\n"
           "  --pull-out-at-frame N    the cable goes when bulk-out frame N (from 0) arrives\n"
           "  --pull-out-at-byte N     the cable goes within the transfer that carries byte N (from 0)\n"
           "  --pull-out-on MSG[:K]    the cable goes at the K-th (default 1st) request MSG: erase,\n"
           "                           xfr-begin, xfr-data, xfr-end\n"
           "  --replug-after MS        after a pull-out, plug in again after MS milliseconds\n"
           "                           (otherwise SIGUSR2 plugs in again; SIGUSR1 pulls out at any time)\n"
           "  --connect-timeout MS     how long to wait for the socket (default 60000)\n"
           "  --verbose                log every transfer\n";
}

ParseResult ParseOptions(const std::vector<std::string>& arguments) {
    ParseResult result;
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Consumes the next argument by stepping the loop's own index. The reference named option
        // was bound before that, so error texts still name the option and not its value.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) {
                return std::nullopt;
            }
            return arguments[++i];
        };
        // Returns a copy of the result with options still unset, which is how a caller recognizes
        // a failure; whatever was parsed so far is dropped.
        const auto fail = [&](const std::string& why) {
            result.error = option + ": " + why;
            return result;
        };
        if (option == "--help" || option == "-h") {
            result.help = true;
            return result;
        }
        if (option == "--update-image") {
            options.startInUpdateImage = true;
            continue;
        }
        if (option == "--instant") {
            options.instant = true;
            continue;
        }
        if (option == "--verbose") {
            options.verbose = true;
            continue;
        }
        // Options without a value have left the loop body by now, so everything from here on takes
        // one. An unknown "--foo" at the end is therefore reported as needing a value, and "--foo
        // bar" as an unknown option.
        const std::optional<std::string> argument = value();
        if (!argument) {
            return fail(option.rfind("--", 0) == 0 ? "needs a value" : "unknown argument");
        }
        if (option == "--socket") {
            options.socketPath = *argument;
        } else if (option == "--serial") {
            options.serial = *argument;
        } else if (option == "--fault") {
            // Armed on a throwaway object just to check the name. Only the name is kept, and the
            // instrument's constructor arms it for real without looking at the result.
            KestoSim::Faults probe;
            if (!KestoSim::ArmNamedFault(*argument, probe)) {
                return fail("unknown fault " + *argument);
            }
            options.faults.push_back(*argument);
        } else if (option == "--pull-out-at-frame") {
            // A failed parse leaves the field empty, which would read as "not given", so it has to
            // be turned into an error at once.
            options.pullOutAtFrame = Number<std::uint32_t>(*argument);
            if (!options.pullOutAtFrame) {
                return fail("not a frame number: " + *argument);
            }
        } else if (option == "--pull-out-at-byte") {
            options.pullOutAtByte = Number<std::uint64_t>(*argument);
            if (!options.pullOutAtByte) {
                return fail("not a byte count: " + *argument);
            }
        } else if (option == "--pull-out-on") {
            options.pullOutOn = ParseMessagePullOut(*argument);
            if (!options.pullOutOn) {
                return fail("not a request name with an optional count from 1: " + *argument);
            }
        } else if (option == "--replug-after" || option == "--connect-timeout") {
            const auto ms = Number<std::uint32_t>(*argument);
            if (!ms) {
                return fail("not a number of milliseconds: " + *argument);
            }
            if (option == "--replug-after") {
                options.replugAfter = std::chrono::milliseconds(*ms);
            } else {
                options.connectTimeout = std::chrono::milliseconds(*ms);
            }
        } else {
            return fail("unknown option");
        }
    }
    if (options.socketPath.empty()) {
        result.error = "--socket is required";
        return result;
    }
    // The only place that sets options, reached after every argument and the required socket path
    // have been accepted.
    result.options = options;
    return result;
}

} // namespace UsbRedirInstrument
