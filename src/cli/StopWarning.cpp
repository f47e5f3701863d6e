#include "cli/StopWarning.h"

namespace Cli {

namespace {

constexpr const char* kAgain = " Press Ctrl+C again to stop the update.";
constexpr const char* kStaysInUpdateImage = "it does not play until an update is completed (running update "
                                            "again completes it).";

} // namespace

std::string StopWarning(UpdateEngineState state, bool inUpdateImage) {
    switch (state) {
    case UpdateEngineState::Restarting:
    case UpdateEngineState::AwaitRestart:
        return std::string("The new OS is installed and the instrument is restarting into it; stopping now "
                           "only leaves the new version unchecked.") +
               kAgain;
    case UpdateEngineState::RebootingToUpdate:
    case UpdateEngineState::AwaitUpdateMode:
        return std::string("The instrument is restarting into its update image. Stopping now may leave it "
                           "there: ") +
               kStaysInUpdateImage + kAgain;
    case UpdateEngineState::Idle:
    case UpdateEngineState::Failed:
    case UpdateEngineState::AwaitBootSpec:
    case UpdateEngineState::AwaitUpdateSpec:
    case UpdateEngineState::AwaitOSSpec:
    case UpdateEngineState::AwaitTPSpec:
    case UpdateEngineState::AwaitVersion:
    case UpdateEngineState::AwaitProtocols:
    case UpdateEngineState::StartingTransfer:
    case UpdateEngineState::Transferring:
        break;
    }
    if (inUpdateImage) {
        return std::string("Stopping now leaves the instrument in its update image: ") + kStaysInUpdateImage +
               kAgain;
    }
    return std::string("Stopping now leaves the instrument as it is, its OS unchanged.") + kAgain;
}

} // namespace Cli
