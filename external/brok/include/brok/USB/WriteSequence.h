// The process-wide numbering of asynchronous writes: 0, 1, 2, ... up to kLastWriteSequence, then 0
// again. The only data of the transport under a lock.
#pragma once

namespace Brok {
namespace USB {

constexpr int kLastWriteSequence = 0x7FFFFFFD;

// The next number (any thread).
int NextWriteSequence();
// Makes `next` the number the following write gets; 0 ... kLastWriteSequence. Tests use it to reach the
// wrap.
void RestartWriteSequence(int next);

} // namespace USB
} // namespace Brok
