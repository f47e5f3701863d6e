#include "platform/Terminal.h"

#include "WinText.h"

#include <windows.h>

namespace Platform {

namespace {

constexpr DWORD kAnswerCharacters = 256;

HANDLE OpenConsole(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

} // namespace

bool AskOnTerminal(const std::string& question, std::string& answer) {
    // The console's own buffers, whatever the standard handles were redirected to; a process without a
    // console (started by a service, or with its console detached) cannot open them.
    const HANDLE input = OpenConsole(L"CONIN$");
    if (input == INVALID_HANDLE_VALUE) {
        return false;
    }
    const HANDLE output = OpenConsole(L"CONOUT$");
    DWORD mode = 0;
    std::wstring wide;
    DWORD written = 0;
    const bool console =
        output != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0 &&
        Windows::Utf8ToWide(question, wide) &&
        WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
    if (console) {
        // The console's line input: the answer arrives with its line end, when Return is pressed.
        wchar_t buffer[kAnswerCharacters];
        DWORD read = 0;
        std::wstring line;
        if (ReadConsoleW(input, buffer, kAnswerCharacters, &read, nullptr) != 0) {
            line.assign(buffer, read);
        }
        line = line.substr(0, line.find_first_of(L"\r\n"));
        answer = Windows::WideToUtf8(line);
    }
    if (output != INVALID_HANDLE_VALUE) {
        CloseHandle(output);
    }
    CloseHandle(input);
    return console;
}

} // namespace Platform
