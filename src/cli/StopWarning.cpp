/*
 * Picks the warning for a user who interrupts an update, by what stopping at that moment would do
 * to the instrument. The engine's state decides alone around a restart; otherwise it depends on
 * whether the instrument runs its update image.
 */
#include "cli/StopWarning.h"

#include "platform/CatalogMark.h"

namespace Cli {

// Each warning is one text of the catalogs, its advice to press again included, so that a translation
// can put its sentences in the order its language needs.
std::string StopWarning(UpdateEngineState state, bool inUpdateImage) {
    // There is no default, so a compiler that checks switches over enumerations can point out a
    // state added later.
    switch (state) {
    case UpdateEngineState::Restarting:
    case UpdateEngineState::AwaitRestart:
        return VK_CATALOG_TEXT(
            "The new OS is installed and the instrument is restarting into it; stopping now "
            "only leaves the new version unchecked. Press Ctrl+C again to stop the update.");
    case UpdateEngineState::RebootingToUpdate:
    case UpdateEngineState::AwaitUpdateMode:
        return VK_CATALOG_TEXT(
            "The instrument is restarting into its update image. Stopping now may leave it "
            "there: it does not play until an update is completed (running update again "
            "completes it). Press Ctrl+C again to stop the update.");
    // These states do not tell which image is running, so inUpdateImage decides below. For the
    // states above it is not looked at.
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
        return VK_CATALOG_TEXT(
            "Stopping now leaves the instrument in its update image: it does not play until an "
            "update is completed (running update again completes it). Press Ctrl+C again to "
            "stop the update.");
    }
    return VK_CATALOG_TEXT("Stopping now leaves the instrument as it is, its OS unchanged. Press Ctrl+C "
                           "again to stop the update.");
}

} // namespace Cli
