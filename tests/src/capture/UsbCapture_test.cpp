// A recorded exchange read back block by block: submissions and completions paired by their URB id, in
// the order the transfers happened, with the clock's times; and a capture that cannot be written.
#include "ScratchFolder.h"
#include "capture/UsbCapture.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <string>
#include <vector>

namespace {

// Starts with the highest byte and shifts it up, so 1C 00 00 00 becomes 28. The cast keeps a byte
// of 0x80 or more from being sign-extended where char is signed. The caller must make sure that
// four bytes exist at this offset.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::uint64_t Le64(const std::string& bytes, std::size_t at) {
    // The low word comes first here, unlike the time in a packet block. Widening the high word
    // before the shift keeps its bits, since a 32-bit value cannot be shifted by 32.
    return Le32(bytes, at) | (std::uint64_t{Le32(bytes, at + 4)} << 32);
}

// One captured packet, with the block's own time kept apart from the seconds and microseconds of
// the usbmon header so that a test can compare the two.
struct Packet {
    std::uint64_t time = 0; // from the packet block
    std::uint64_t id = 0;
    char event = 0;
    int transfer = 0;
    int endpoint = 0;
    std::int64_t seconds = 0;
    std::int32_t microseconds = 0;
    std::int32_t status = 0;
    std::uint32_t length = 0;
    std::string data;
};

// Every block checked for its two equal lengths; the packets of the enhanced packet blocks.
std::vector<Packet> ReadPackets(const std::string& file, std::vector<std::uint32_t>& types) {
    std::vector<Packet> packets;
    std::size_t at = 0;
    // The smallest block is 12 bytes: type, length and the repeated length. Fewer bytes left over
    // end the loop and are reported by the check after it.
    while (at + 12 <= file.size()) {
        const std::uint32_t type = Le32(file, at);
        const std::uint32_t length = Le32(file, at + 4);
        EXPECT_GE(length, 12u);
        EXPECT_LE(at + length, file.size());
        // The expectations above only record a failure and go on, so the loop has to stop by
        // itself: a length of 0 would never move on, and one too large would read past the end.
        if (length < 12 || at + length > file.size()) {
            break;
        }
        EXPECT_EQ(Le32(file, at + length - 4), length) << "the trailing length of the block at " << at;
        types.push_back(type);
        if (type == Capture::kEnhancedPacketBlock) {
            Packet packet;
            // The block stores the high word of the time first, so Le64 cannot be used for it.
            packet.time = (std::uint64_t{Le32(file, at + 12)} << 32) | Le32(file, at + 16);
            const std::uint32_t captured = Le32(file, at + 20);
            // The packet's bytes start at 28: type, length, interface, two time words, captured
            // length and original length take 4 bytes each. Cutting at the captured length leaves
            // the padding out.
            const std::string bytes = file.substr(at + 28, captured);
            EXPECT_GE(bytes.size(), Capture::kUsbmonHeaderSize);
            packet.id = Le64(bytes, 0);
            packet.event = bytes[8];
            packet.transfer = static_cast<std::uint8_t>(bytes[9]);
            packet.endpoint = static_cast<std::uint8_t>(bytes[10]);
            packet.seconds = static_cast<std::int64_t>(Le64(bytes, 16));
            packet.microseconds = static_cast<std::int32_t>(Le32(bytes, 24));
            packet.status = static_cast<std::int32_t>(Le32(bytes, 28));
            packet.length = Le32(bytes, 32);
            // The header's own count of carried bytes must agree with what the block holds after
            // the header.
            EXPECT_EQ(Le32(bytes, 36), bytes.size() - Capture::kUsbmonHeaderSize);
            packet.data = bytes.substr(Capture::kUsbmonHeaderSize);
            packets.push_back(packet);
        }
        // The block length covers padding and both length fields, so this lands on the next
        // block's type.
        at += length;
    }
    EXPECT_EQ(at, file.size()) << "no partial block at the end";
    return packets;
}

class UsbCaptureTest : public CScratchFolderTest {
protected:
    // Microseconds since 1970, used as the test's clock. The odd 250 makes a lost or misplaced
    // microsecond part visible.
    std::int64_t now_ = 1767225600LL * 1000000 + 250; // 2026-01-01 00:00:00.000250 UTC
};

TEST_F(UsbCaptureTest, TransfersBecomeSubmissionAndCompletionPairsInOrder) {
    // Each reading steps the clock by one, so packet i is expected at 250 + i microseconds. That
    // holds only if the capture reads the clock once for a packet and not at all in Create.
    Capture::CUsbCapture capture([this] { return now_++; });
    const std::string path = (root_ / "update.pcapng").string();
    std::string error;
    ASSERT_TRUE(capture.Create(path, error)) << error;
    const std::uint8_t query[] = {0, 0, 0, 0x12, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x47, 0xD3};
    const std::uint8_t reply[] = {0, 0, 0, 0x13, 1, 2, 3};
    const std::uint8_t event[] = {0x55};
    const std::uint8_t setup[8] = {0xC0, 8, 0, 0, 0, 0, 4, 0};
    const std::uint8_t size[] = {0, 0xC0, 0, 0};
    capture.ControlIn(setup, size, sizeof size, 0);
    capture.FrameSent(41, query, sizeof query);
    // Both sends carry the same bytes, so only the keys 41 and 42 can tell which completion
    // belongs to which.
    capture.FrameSent(42, query, sizeof query);
    capture.SendDone(42, 0, sizeof query); // completions may come in another order than their sends
    capture.SendDone(41, -5, 0);
    capture.FrameReceived(reply, sizeof reply, 0);
    capture.InterruptReceived(event, sizeof event, 0);
    // A failed read has no buffer, yet it must still leave a submission and a completion, the
    // latter with status -19.
    capture.FrameReceived(nullptr, 0, -19);
    EXPECT_FALSE(capture.Failed());
    // Two packets each for the control request, the two sends, the two receptions and the
    // interrupt: 2 + 4 + 4 + 2 = 12.
    EXPECT_EQ(capture.Packets(), 12u);

    std::vector<std::uint32_t> types;
    // The capture is still in scope and was not closed, so this also needs the blocks to have
    // reached the file already.
    const std::vector<Packet> p = ReadPackets(Read(path), types);
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[0], Capture::kSectionHeaderBlock);
    EXPECT_EQ(types[1], Capture::kInterfaceDescriptionBlock);
    // Also keeps the loop below within the expected table, which has 12 rows.
    ASSERT_EQ(p.size(), 12u);

    struct Expected {
        char event;
        int transfer;
        int endpoint;
        std::int32_t status;
        std::uint32_t length;
        std::size_t dataSize;
    };
    // Transfer 1 is interrupt, 2 control and 3 bulk; -115 marks a submission still in progress. A
    // submission to read states the room offered (49152) and its completion what came (7). A
    // finished send states its length, 18, but carries no data again.
    const Expected expected[] = {
        {'S', 2, 0x80, -115, 4, 0},     {'C', 2, 0x80, 0, 4, 4},      // vendor request 8
        {'S', 3, 0x01, -115, 18, 18},   {'S', 3, 0x01, -115, 18, 18}, // two frames sent
        {'C', 3, 0x01, 0, 18, 0},       {'C', 3, 0x01, -5, 0, 0},     // their ends
        {'S', 3, 0x81, -115, 49152, 0}, {'C', 3, 0x81, 0, 7, 7},      // a frame received
        {'S', 1, 0x82, -115, 16, 0},    {'C', 1, 0x82, 0, 1, 1},      // an interrupt packet
        {'S', 3, 0x81, -115, 49152, 0}, {'C', 3, 0x81, -19, 0, 0},    // a failed read
    };
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].event, expected[i].event) << i;
        EXPECT_EQ(p[i].transfer, expected[i].transfer) << i;
        EXPECT_EQ(p[i].endpoint, expected[i].endpoint) << i;
        EXPECT_EQ(p[i].status, expected[i].status) << i;
        EXPECT_EQ(p[i].length, expected[i].length) << i;
        EXPECT_EQ(p[i].data.size(), expected[i].dataSize) << i;
        // The block's time and the header's are the same instant, one microsecond apart per packet.
        EXPECT_EQ(p[i].time,
                  static_cast<std::uint64_t>(1767225600LL * 1000000 + 250 + static_cast<std::int64_t>(i)));
        EXPECT_EQ(p[i].seconds, 1767225600);
        EXPECT_EQ(p[i].microseconds, 250 + static_cast<std::int32_t>(i));
    }
    EXPECT_EQ(p[2].data, std::string(reinterpret_cast<const char*>(query), sizeof query));
    EXPECT_EQ(p[7].data, std::string(reinterpret_cast<const char*>(reply), sizeof reply));
    // Pairs share their id; distinct transfers do not.
    EXPECT_EQ(p[0].id, p[1].id);
    EXPECT_EQ(p[2].id, p[5].id) << "send 41 ends last";
    EXPECT_EQ(p[3].id, p[4].id) << "send 42 ends first";
    EXPECT_NE(p[2].id, p[3].id);
    EXPECT_EQ(p[6].id, p[7].id);
    EXPECT_NE(p[7].id, p[11].id);
}

TEST_F(UsbCaptureTest, AFileThatCannotBeMadeIsRefusedWithItsReason) {
    Capture::CUsbCapture capture;
    std::string error;
    // The parent folder does not exist, so the file cannot be opened; Create reports this by its
    // result and the text.
    EXPECT_FALSE(capture.Create((root_ / "missing" / "update.pcapng").string(), error));
    EXPECT_FALSE(error.empty());
    // Nothing is written, and nothing fails, when the capture never began.
    const std::uint8_t byte = 0;
    capture.FrameReceived(&byte, 1, 0);
    EXPECT_EQ(capture.Packets(), 0u);
}

#ifdef __linux__
// A file system that stops taking bytes part-way (here: the process's file size limit) ends the capture
// with one report, and later transfers write nothing and report nothing.
TEST_F(UsbCaptureTest, AWriteThatFailsEndsTheCaptureWithOneReport) {
    const std::string path = (root_ / "full.pcapng").string();
    // The size limit holds for a whole process and is not raised again, so it is set in a child
    // and the other tests keep writing freely.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit raises this signal, which ends the process by default. Ignored, it
        // lets the write fail with an error that the capture can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Capture::CUsbCapture capture;
        int reports = 0;
        std::string report;
        // Counts the reports and keeps the last one. Both variables are captured by reference and
        // live until the child exits.
        capture.SetFailureReport([&](const std::string& text) {
            ++reports;
            report = text;
        });
        std::string error;
        if (!capture.Create(path, error)) {
            ::_exit(10);
        }
        const std::uint8_t frame[300] = {};
        // One call writes an empty submission of 32 + 64 = 96 bytes and a completion of 96 + 300 =
        // 396, together 492. About eight calls reach 4096 bytes, so fewer than 20 packets can be
        // written, while 100 calls would make 200.
        for (int i = 0; i < 100; ++i) {
            capture.FrameReceived(frame, sizeof frame, 0);
        }
        // Exactly one report, although most of the calls come after the failure.
        const bool said = reports == 1 &&
                          report.find("cannot write the capture " + path) != std::string::npos &&
                          report.find("the update goes on") != std::string::npos;
        ::_exit(capture.Failed() && said && capture.Packets() < 20 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case there is no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    // 10 means that the capture could not be created under the limit, 11 that the count, the
    // report or the failed state was not as expected.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LE(std::filesystem::file_size(path), 4096u);
}

TEST_F(UsbCaptureTest, AFileThatTakesNoBytesIsRefusedWithTheSystemsReason) {
    Capture::CUsbCapture capture;
    std::string error;
    // /dev/full takes the blocks into its buffer but fails every flush.
    ASSERT_FALSE(capture.Create("/dev/full", error));
    // The system's text for a full device is "No space left on device"; one word of it is enough
    // to show that the reason was passed on.
    EXPECT_NE(error.find("space"), std::string::npos) << error;
}
#endif

} // namespace
