#include <tarn/BinFile.h>

#include "kestosim/Instrument.h"

namespace KestoSim {

// The update image's last act before it starts the OS: a container that arrived whole and passes every
// check replaces the OS; anything else leaves the old OS in place and the update image running, so
// that the tool can try again.
ImageType CInstrument::InstallOnBoot() {
    switch (m_flash.State()) {
    case AreaState::Untouched:
        m_install = InstallReport{InstallOutcome::NothingToDo, ""};
        return ImageType::OS;
    case AreaState::Incomplete:
        m_install =
            InstallReport{InstallOutcome::Refused, "no completely received container in the update area"};
        return ImageType::Update;
    case AreaState::Complete:
        break;
    }
    const Tarn::BinFile::ContainerCheckResult check =
        Tarn::BinFile::CheckContainer(m_flash.ContainerData(), m_flash.ContainerSize());
    if (check.reason != Tarn::BinFile::ContainerCheck::Ok) {
        m_install = InstallReport{InstallOutcome::Refused, Tarn::BinFile::Describe(check)};
        return ImageType::Update;
    }
    StoredImage& os = m_images[ToNumber(ImageType::OS)];
    os.version = m_faults.versionAfterUpdate.value_or(check.version);
    os.build = m_faults.buildAfterUpdate.value_or(check.build);
    os.status = kVersionKnown;
    m_flash.MarkInstalled();
    m_install = InstallReport{InstallOutcome::Installed, ""};
    return ImageType::OS;
}

} // namespace KestoSim
