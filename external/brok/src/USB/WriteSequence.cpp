/*
 * Numbers writes 0 through kLastWriteSequence and then from 0 again, using one locked counter per
 * process so that concurrent callers draw successive numbers.
 */
#include "brok/USB/WriteSequence.h"

#include <mutex>

namespace Brok {
namespace USB {

namespace {

struct Counter {
    std::mutex lock;
    int next = 0;
};

Counter& TheCounter() {
    static Counter counter;
    return counter;
}

} // namespace

int NextWriteSequence() {
    Counter& counter = TheCounter();
    std::lock_guard<std::mutex> guard(counter.lock);
    const int number = counter.next;
    counter.next = number >= kLastWriteSequence ? 0 : number + 1;
    return number;
}

void RestartWriteSequence(int next) {
    Counter& counter = TheCounter();
    std::lock_guard<std::mutex> guard(counter.lock);
    // A start outside 0 ... kLastWriteSequence, such as -1, becomes 0.
    counter.next = next < 0 || next > kLastWriteSequence ? 0 : next;
}

} // namespace USB
} // namespace Brok
