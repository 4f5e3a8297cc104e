// A file sent from the console reaches the other boards over the air byte for
// byte: in frames of up to MaxBytes each with PACKET ticked, as the bare bytes
// with it unticked.

#include "AirConsole.h"

#include "tests/support/TempDir.h"

#include <random>

namespace e2e {
namespace {

class FileSendTest : public AirConsoleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FileSendTest, TenKilobytesArriveByteForByte) {
    const bool packet = GetParam();
    constexpr std::size_t kMaxBytes = 253;
    // Every byte value, the frame's own markers among them, in no order.
    Bytes file(10 * 1024);
    std::mt19937 random(20261216);
    for (auto& b : file) {
        b = static_cast<std::uint8_t>(random());
    }
    const testsupport::TempDir folder("sondrel-file-send");
    const std::string path = folder.File("payload.bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));

    StartAir();
    StartConsole(kFastAir);
    if (!packet) {
        Click(IDC_PACKET);
    }
    m_dlg->ApplyMaxBytes(static_cast<int>(kMaxBytes));

    Bytes wire;
    if (packet) {
        for (std::size_t at = 0; at < file.size(); at += kMaxBytes) {
            const auto end =
                file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), at + kMaxBytes));
            const Bytes frame =
                BuildFrame(Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), end), kFastAir);
            wire.insert(wire.end(), frame.begin(), frame.end());
        }
    } else {
        wire = file;
    }

    ASSERT_TRUE(m_dlg->SendFile(path));
    // Board 2 reads while the console keeps running; the send ends by itself.
    // (Board 3, read by no one meanwhile, would lose what overflows its buffer.)
    const Bytes heard = m_board2->Read(wire.size(), 300, 25000);
    EXPECT_FALSE(m_dlg->JobRunning());
    EXPECT_EQ(heard.size(), wire.size());
    EXPECT_TRUE(heard == wire) << "the bytes differ";
    EXPECT_TRUE(m_boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Framing, FileSendTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& paramInfo) {
                             return std::string(paramInfo.param ? "Framed" : "Raw");
                         });

} // namespace
} // namespace e2e
