#pragma once
// A named pipe whose client end the backend opens as a device file: reads stay in flight until the
// test writes on the server end, which gives real pending, completed and cancelled operations.
#include <windows.h>

#include <string>
#include <vector>

namespace WindowsTest {

class CTestPipe {
public:
    CTestPipe() {
        static int count = 0;
        path = L"\\\\.\\pipe\\velmar-kesto4-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++count);
        server = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kBufferSize,
                                  kBufferSize, 0, nullptr);
    }
    ~CTestPipe() {
        if (server != INVALID_HANDLE_VALUE) {
            CloseHandle(server);
        }
    }
    CTestPipe(const CTestPipe&) = delete;
    CTestPipe& operator=(const CTestPipe&) = delete;

    bool Valid() const { return server != INVALID_HANDLE_VALUE; }
    // After the client has opened its end.
    bool Connect() { return ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }
    bool Send(const std::string& text) {
        DWORD written = 0;
        return WriteFile(server, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
    }
    std::string Receive() {
        std::vector<char> buffer(kBufferSize);
        DWORD read = 0;
        if (!ReadFile(server, buffer.data(), kBufferSize, &read, nullptr)) {
            return {};
        }
        return std::string(buffer.data(), read);
    }

    static constexpr DWORD kBufferSize = 4096;
    std::wstring path;
    HANDLE server = INVALID_HANDLE_VALUE;
};

} // namespace WindowsTest
