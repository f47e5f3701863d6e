/*
 * Runs updates in a loop on one virtual platform and counts one as succeeded only when UpdateOnce
 * reports success and the instrument then has the new system. Each outer pass is one tool life,
 * whose rig and instrument serve several rounds of plug, update and unplug. Process figures are
 * taken between lives, so growth can be followed from one to the next.
 */
#include "Soak.h"

#include "BusUpdateRig.h"
#include "EngineTestSupport.h"

namespace BrokTest {

SoakFigures RunSoak(const SoakOptions& options, const std::function<void(const SoakFigures&)>& report) {
    VkTest::EnsureWx();
    const auto start = std::chrono::steady_clock::now();
    Platform::Virtual::CVirtualUsbPlatform platform;
    wxEvtHandler window;
    SoakFigures figures;
    figures.process = MeasureProcess();
    unsigned lastReported = 0;
    while (figures.updates < options.updates) {
        {
            // This block ends before the measurement below, so the rig and this function's hold on
            // the instrument are gone by then.
            CBusUpdateRig rig(platform, window,
                              VkTest::MakeContainer(VkTest::kSmallContainerSize, VkTest::kImageVersion,
                                                    VkTest::kImageBuild));
            rig.MakeTool();
            auto instrument =
                std::make_shared<Platform::Virtual::CKestoSimUsbDevice>(VkTest::SmallInstrument());
            // With 25 updates and a toolLife of 10 the lives run 10, 10 and 5. toolLife must be at
            // least 1, as only this loop advances the count.
            for (unsigned i = 0; i < options.toolLife && figures.updates < options.updates; ++i) {
                const auto driver = figures.updates % 2 == 0 ? Platform::Virtual::VirtualDriver::WinUsb
                                                             : Platform::Virtual::VirtualDriver::Maker;
                rig.Plug(instrument, driver);
                const bool verified = rig.UpdateOnce() && rig.InstrumentHasNewOs();
                ++figures.updates;
                ++(verified ? figures.succeeded : figures.failed);
                rig.Unplug();
            }
        }
        figures.process = MeasureProcess();
        figures.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Tested only between lives: with a toolLife of 30 and reportEvery of 100, the first
        // report comes at 120.
        if (figures.updates - lastReported >= options.reportEvery) {
            lastReported = figures.updates;
            report(figures);
        }
    }
    if (lastReported != figures.updates) {
        report(figures);
    }
    return figures;
}

} // namespace BrokTest
