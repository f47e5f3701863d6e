#include "platform/Terminal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

bool AskOnTerminal(const std::string& question, std::string& answer) {
    // O_NOCTTY: a process without a controlling terminal must not gain one by asking.
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        return false;
    }
    for (std::size_t written = 0; written < question.size();) {
        const ssize_t count = write(terminal, question.data() + written, question.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            close(terminal);
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    answer.clear();
    // Byte by byte: what follows the line stays for whoever reads the terminal next. A signal (Ctrl+C)
    // ends the read; the answer is then what was typed so far.
    for (char byte = 0; read(terminal, &byte, 1) == 1 && byte != '\n' && byte != '\r';) {
        answer += byte;
    }
    close(terminal);
    return true;
}

} // namespace Platform
