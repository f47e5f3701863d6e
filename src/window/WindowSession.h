#pragma once
// What the program hands its window beyond the services: where the frames of the window's updates are
// recorded, where each update's record goes, and the session's claim by which later starts ask for the
// window.
#include <string>

namespace History {
class CUpdateHistory;
}
namespace Platform {
class ISessionInstance;
}

struct WindowSession {
    // A pcapng capture of every frame (empty: none).
    std::string recordPath;
    // The program's update history (null: none); it outlives the window.
    History::CUpdateHistory* history = nullptr;
    // The claim this start holds as the session's first (null: none); it outlives the application.
    Platform::ISessionInstance* instance = nullptr;
};
