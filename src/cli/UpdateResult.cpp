#include "cli/UpdateResult.h"

namespace Cli {

History::Result UpdateResult(Exit code) {
    switch (code) {
    case Exit::Done:
        return History::Result::Verified;
    case Exit::Stopped:
        return History::Result::Stopped;
    case Exit::UpdateFailed:
    case Exit::Usage:
    case Exit::NoInstrument:
    case Exit::SeveralInstruments:
    case Exit::CannotOpen:
    case Exit::BadContainer:
    case Exit::NotSigned:
    case Exit::DriverNotInstalled:
    case Exit::NotStarted:
        break;
    }
    return History::Result::Failed;
}

} // namespace Cli
