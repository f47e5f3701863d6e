// usbredir-instrument: one virtual Velmar Kesto 4 as a USB device of a virtual machine (see
// RedirInstrument.h). Used by scripts/usb-vm-test; --help lists the options.
#include "Options.h"
#include "RedirInstrument.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const UsbRedirInstrument::ParseResult parsed = UsbRedirInstrument::ParseOptions(arguments);
    if (parsed.help) {
        std::fputs(UsbRedirInstrument::UsageText().c_str(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "usbredir-instrument: %s\n%s", parsed.error.c_str(),
                     UsbRedirInstrument::UsageText().c_str());
        return 2;
    }
    UsbRedirInstrument::CRedirInstrument instrument(*parsed.options);
    return instrument.Run();
}
