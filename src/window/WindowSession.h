#pragma once
// What the program hands its window beyond the services: where the frames of the window's updates are
// recorded, and where each update's record goes.
#include <string>

namespace History {
class CUpdateHistory;
}

struct WindowSession {
    // A pcapng capture of every frame (empty: none).
    std::string recordPath;
    // The program's update history (null: none); it outlives the window.
    History::CUpdateHistory* history = nullptr;
};
