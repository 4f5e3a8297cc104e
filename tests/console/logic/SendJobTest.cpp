// Runs of messages through the turnaround against the scripted board: a
// repeat at the shortest interval the rate allows, stops after and during a
// message, a port lost between and during messages, and files sent in pieces
// (byte for byte, framed and raw, sizes around the piece, files that cannot
// be sent, a file that shrinks while it is sent).

#include "FakeBoard.h"
#include "tests/support/TempDir.h"

#include "console/logic/RunningNumber.h"
#include "console/logic/SendJob.h"
#include "fileio/FileChunks.h"
#include "link/FrameEncoder.h"
#include "serial/MyComm.h"

#include "tests/console/logic/WaitUntil.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Connects a job to the scripted board and records what its hooks report, so that a test can
// compare the messages, the order of the calls and the bytes on the line. Open() must come before
// Make(), which hands the job the open port. The hooks point back into the fixture, so the job has
// to go before the fixture and before comm.
class SendJobTest : public ::testing::Test {
protected:
    void Open(std::uint32_t baud, FakeBoard::Script script = {}) {
        FakePort port = OpenFakePort(baud, script);
        board = port.board;
        comm = std::move(port.comm);
        ASSERT_TRUE(port.opened);
    }

    // A job whose hooks record what they are told; `extra` runs after each.
    std::unique_ptr<SendJob> Make(const SendJob::Plan& plan, SendJob::Source source) {
        SendJob::Hooks hooks;
        hooks.hold = [this](bool on) {
            holds.push_back(on);
            order.emplace_back(on ? "hold" : "release");
            // Runs after the call is recorded, so holds.size() already includes it. Each message
            // adds a hold and a release, so a fifth entry that is a hold marks the start of the
            // third message.
            if (onHold) {
                onHold(on);
            }
        };
        hooks.portUsable = [this] { return comm->IsOpen() && !comm->IsLost(); };
        hooks.drained = [this](const SendJob::Message& message) {
            drained.push_back(message.bytes);
            order.emplace_back("drained");
        };
        hooks.sent = [this](const SendJob::Message& message) {
            sent.push_back(message.bytes);
            order.emplace_back("sent");
            // Also runs after recording: sent.size() is 2 while the second message is being
            // reported.
            if (onSent) {
                onSent();
            }
        };
        hooks.progress = [this](const SendJob::Progress& p) { progress.push_back(p); };
        hooks.finished = [this](SendJob::End end, const std::string& error) {
            outcome = Outcome{end, error};
        };
        return std::make_unique<SendJob>(*comm, plan, std::move(source), std::move(hooks));
    }

    // Runs this thread's event loop until the job has ended.
    void RunToEnd(SendJob& job, int timeoutMs = 60000) {
        job.Start();
        // Waits for the finished hook to fill outcome. A value left from an earlier run would end
        // the wait at once, so a test that runs a second job resets outcome first.
        ASSERT_TRUE(WaitUntil([&] { return outcome.has_value(); }, timeoutMs))
            << "the job did not end";
        EXPECT_FALSE(job.Running());
    }

    // The board's turnarounds, one per message: keyed to transmit around one
    // write, back to listening after it.
    std::size_t Turnarounds() const {
        std::vector<std::string> names;
        for (const std::string& n : board->Names()) {
            // Other events of the board are left out, so that the rest can be read in groups of
            // four.
            if (n == "rts 0" || n == "write" || n == "txempty" || n == "rts 1") {
                names.push_back(n);
            }
        }
        const std::vector<std::string> one{"rts 0", "write", "txempty", "rts 1"};
        std::size_t count = 0;
        for (std::size_t i = 0; i + 4 <= names.size(); i += 4) {
            if (!std::equal(one.begin(), one.end(), names.begin() + static_cast<long>(i))) {
                // A non-fatal failure, because the fatal assertions of GoogleTest cannot be used
                // in a function that returns a value. The count so far is returned.
                ADD_FAILURE() << "not a whole turnaround at " << i;
                return count;
            }
            ++count;
        }
        // One to three names left over mean that the last turnaround began and did not finish.
        // Nine names, for example, give a count of 2 and fail here.
        EXPECT_EQ(names.size() % 4, 0U);
        return count;
    }

    // The job's index starts at 0 and the numbers at 1. The base is captured by value, so a caller
    // may pass a temporary. This source never runs out: the plan's count, a stop or a lost port
    // has to end the run.
    static SendJob::Source Numbered(const Bytes& base) {
        return [base](std::uint64_t index) {
            Bytes bytes = base;
            AppendRunningNumber(bytes, static_cast<std::uint32_t>(index + 1));
            return SendJob::Next{SendJob::Message{bytes, {}}, {}};
        };
    }

    static SendJob::Source FileSource(const std::filesystem::path& path, std::size_t maxBytes) {
        // Shared, so that copies of the source go on from one reading position. The index is not
        // used: pieces come in file order, one for each call.
        auto chunks = std::make_shared<FileChunks>(path, maxBytes);
        return [chunks](std::uint64_t /*index*/) {
            FileChunk chunk = chunks->Next();
            SendJob::Next next{std::nullopt, std::move(chunk.error)};
            // Without bytes the message stays empty, and the chunk's error text, if there is one,
            // goes along to the job.
            if (chunk.bytes) {
                next.message = SendJob::Message{std::move(*chunk.bytes), {}};
            }
            return next;
        };
    }

    struct Outcome {
        SendJob::End end;
        std::string error;
    };
    // Not owned. Each Open() replaces it together with comm, so a pointer kept from an earlier
    // board must not be used.
    FakeBoard* board = nullptr;
    std::unique_ptr<CMyComm> comm;
    std::vector<bool> holds;
    std::vector<Bytes> sent;
    std::vector<Bytes> drained;
    std::vector<std::string> order; // the hooks' calls: hold, drained, release, sent
    std::vector<SendJob::Progress> progress;
    // Empty until the job has ended.
    std::optional<Outcome> outcome;
    std::function<void(bool)> onHold;
    std::function<void()> onSent;
};

TEST_F(SendJobTest, RepeatsAHundredFramesAtTheShortestIntervalWithTheLoopFree) {
    Open(115200);
    const Bytes hi{0x48, 0x69, 0x0D, 0x0A};
    SendJob::Plan plan;
    plan.framing = Framing::Framed;
    plan.count = 100;
    // The two bytes added are the running number, which Numbered() appends to each message: six
    // bytes in all before framing.
    plan.interval = LongestTurnaround(hi.size() + 2, Framing::Framed, 115200);
    auto job = Make(plan, Numbered(hi));
    // A timer of this thread fires while messages are on their way: the
    // thread is not held by a send.
    std::size_t messagesWithTimer = 0;
    // No count of sent messages equals this, so the first message, in flight while sent is still
    // empty, is counted too.
    std::size_t lastCounted = SIZE_MAX;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // sent.size() stays the same while one message is in flight, so several ticks during it
        // count once.
        if (job->InFlight() && lastCounted != sent.size()) {
            lastCounted = sent.size();
            ++messagesWithTimer;
        }
    });
    ticker.start();
    RunToEnd(*job);

    EXPECT_EQ(outcome->end, SendJob::End::Done);
    Bytes expected;
    for (std::uint32_t k = 1; k <= 100; ++k) {
        Bytes message = hi;
        AppendRunningNumber(message, k);
        // Built again here from the message and its number, so the comparison covers the content
        // and the order of all 100 frames.
        const Bytes frame = BuildFrame(message, 115200);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(board->OnAir(), expected);
    EXPECT_TRUE(board->Dropped().empty()); // nothing written while the board listened
    EXPECT_EQ(Turnarounds(), 100U);
    EXPECT_EQ(comm->m_bRts, 1);
    // Not all 100 are required, since a message can pass between two ticks when the machine is
    // busy.
    EXPECT_GE(messagesWithTimer, 90U);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().sent, 100U);
    EXPECT_EQ(progress.back().total, 100U);
    // The session held its reports around each message and only then; each
    // message was told as it left (the echo), before the reports that came
    // meanwhile.
    ASSERT_EQ(holds.size(), 200U);
    for (std::size_t i = 0; i < holds.size(); ++i) {
        EXPECT_EQ(holds[i], i % 2 == 0) << i;
    }
    EXPECT_EQ(drained, sent);
    ASSERT_EQ(order.size(), 400U);
    const std::vector<std::string> each{"hold", "drained", "release", "sent"};
    for (std::size_t i = 0; i < order.size(); i += each.size()) {
        EXPECT_TRUE(std::equal(each.begin(), each.end(), order.begin() + static_cast<long>(i)))
            << "message " << i / each.size();
    }
}

TEST_F(SendJobTest, StopEndsAfterTheMessageInFlightOrAtOnceBetweenMessages) {
    Open(9600);
    const Bytes hi{0x48, 0x69};
    SendJob::Plan plan;
    plan.interval = std::chrono::milliseconds(300);
    // In flight: the third message still goes out whole.
    auto job = Make(plan, Numbered(hi));
    onHold = [&](bool on) {
        // The fifth call is the hold of the third message. The stop comes from a timer, 10 ms
        // later, and so from the event loop rather than from inside the job's own hook.
        if (on && holds.size() == 5) {
            QTimer::singleShot(10, [&] { job->Stop(SendJob::StopMode::AfterMessage); });
        }
    };
    RunToEnd(*job);
    EXPECT_EQ(outcome->end, SendJob::End::Stopped);
    EXPECT_EQ(sent.size(), 3U);
    // Two bytes and the two of the number for each message, 12 in all: this plan sends them
    // without a frame.
    EXPECT_EQ(board->OnAir().size(), 3 * (hi.size() + 2));
    EXPECT_EQ(Turnarounds(), 3U);

    // Between messages: no more goes.
    outcome.reset();
    sent.clear();
    holds.clear();
    onHold = {};
    // Otherwise Turnarounds() would count the first run's three again.
    board->ClearEvents();
    // Longer than the 4000 ms that RunToEnd() waits below. A stop that took effect only when the
    // next message was due would miss that limit.
    plan.interval = std::chrono::milliseconds(5000);
    job = Make(plan, Numbered(hi));
    onSent = [&] { QTimer::singleShot(10, [&] { job->Stop(SendJob::StopMode::AfterMessage); }); };
    RunToEnd(*job, 4000);
    EXPECT_EQ(outcome->end, SendJob::End::Stopped);
    EXPECT_EQ(sent.size(), 1U);
    EXPECT_EQ(Turnarounds(), 1U);
}

TEST_F(SendJobTest, StopNowCutsTheMessageInFlightShortWithTheBoardListening) {
    Open(1200);
    // At ten bits a byte, 2000 bits at 1200 baud take about 1.7 s, which leaves ample time to stop
    // in the middle.
    const Bytes long200(200, 0x41); // 1.7 s on the line
    SendJob::Plan plan;
    plan.count = 3;
    plan.interval = std::chrono::milliseconds(3000);
    auto job = Make(plan, [&](std::uint64_t) {
        return SendJob::Next{SendJob::Message{long200, {}}, {}};
    });
    // Cut once the message is written and on the line (not at a fixed time:
    // on a loaded machine the write may come late).
    QTimer written;
    written.setInterval(5);
    QObject::connect(&written, &QTimer::timeout, [&] {
        const auto names = board->Names();
        if (std::find(names.begin(), names.end(), "write") != names.end()) {
            // Stops the polling first, so the job is told to stop once.
            written.stop();
            job->Stop(SendJob::StopMode::Now);
        }
    });
    onHold = [&](bool on) {
        if (on) {
            written.start();
        }
    };
    RunToEnd(*job, 3000);
    EXPECT_EQ(outcome->end, SendJob::End::CutShort);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(drained.empty()); // never echoed: it did not leave whole
    // There is no "txempty": the job does not wait for the line to drain but puts the board back
    // to listening at once. Turnarounds() would report this as incomplete, so the names are
    // compared directly.
    EXPECT_EQ(board->Names(), (std::vector<std::string>{"rts 0", "write", "rts 1"}));
    EXPECT_LT(board->Heard().size(), long200.size()); // the rest was discarded
    EXPECT_EQ(comm->m_bRts, 1);
}

TEST_F(SendJobTest, ALostPortEndsTheRun) {
    struct Case {
        const char* name;
        bool duringMessage; // lost as the third message starts, else after the second
    };
    for (const Case c : {Case{"between messages", false}, Case{"during a message", true}}) {
        SCOPED_TRACE(c.name);
        // A fresh port and board for each case, since the case before hung its board up.
        Open(115200);
        outcome.reset();
        sent.clear();
        holds.clear();
        SendJob::Plan plan;
        // More than the two messages that get through, so the run cannot end by reaching its
        // count.
        plan.count = 10;
        plan.interval = std::chrono::milliseconds(150);
        auto job = Make(plan, Numbered({0x01, 0x02}));
        onSent = [&] {
            if (!c.duringMessage && sent.size() == 2) {
                board->HangUp();
            }
        };
        onHold = [&](bool on) {
            // The port is lost in the hold of the third message, after two were reported as sent.
            // Both cases therefore end with two.
            if (c.duringMessage && on && holds.size() == 5) {
                board->HangUp();
            }
        };
        RunToEnd(*job, 10000);
        EXPECT_EQ(outcome->end, SendJob::End::PortLost);
        EXPECT_EQ(sent.size(), 2U);
        EXPECT_EQ(comm->m_bRts, 1);
        // Both hooks refer to variables of this pass of the loop and must not outlive it.
        onSent = {};
        onHold = {};
        // The job works on the port it was given, so it goes before the port.
        job.reset();
        comm.reset();
    }
}

class FileSendTest : public SendJobTest {
protected:
    std::filesystem::path WriteFile(const std::string& name, const Bytes& bytes) {
        return folder.Write(name, bytes);
    }
    static Bytes Pattern(std::size_t size) { return testsupport::BytePattern(size); }
    testsupport::TempDir folder{"sondrel-file-send"};
};

// 10240 bytes make 40 pieces of 253, which is 10120, and a last one of 120: 41 in all. The file is
// written once, and each framing reads it from the start through a new source.
TEST_F(FileSendTest, TenKilobytesArriveByteForByteInPiecesOfMaxBytes) {
    const Bytes content = Pattern(10 * 1024);
    const auto path = WriteFile("ten-kb.bin", content);
    constexpr std::size_t kMax = 253;
    for (const Framing framing : {Framing::Framed, Framing::Raw}) {
        SCOPED_TRACE(framing == Framing::Framed ? "framed" : "raw");
        Open(115200);
        outcome.reset();
        sent.clear();
        SendJob::Plan plan;
        plan.framing = framing;
        plan.count = FileChunkCount(content.size(), kMax);
        plan.totalBytes = content.size();
        auto job = Make(plan, FileSource(path, kMax));
        RunToEnd(*job);
        EXPECT_EQ(outcome->end, SendJob::End::Done) << outcome->error;
        ASSERT_EQ(sent.size(), 41U);
        Bytes expected;
        Bytes joined;
        for (const Bytes& piece : sent) {
            EXPECT_LE(piece.size(), kMax);
            joined.insert(joined.end(), piece.begin(), piece.end());
            // The pieces recorded by the hook are the plain content in both framings; the frame is
            // added on the way to the line, so it is built here for the comparison.
            const Bytes wire = framing == Framing::Framed ? BuildFrame(piece, 115200) : piece;
            expected.insert(expected.end(), wire.begin(), wire.end());
        }
        EXPECT_EQ(joined, content);
        EXPECT_EQ(sent.front().size(), kMax);
        EXPECT_EQ(board->OnAir(), expected);
        EXPECT_EQ(Turnarounds(), 41U);
        // Counts bytes of the file, not of the line, so the total is the same framed and raw.
        EXPECT_EQ(progress.back().bytes, content.size());
        EXPECT_EQ(progress.back().totalBytes, content.size());
        job.reset();
        comm.reset();
    }
}

TEST_F(FileSendTest, AFileThatShrinksEndsTheSendSayingHowMuchWent) {
    Open(115200);
    const Bytes content = Pattern(100);
    const auto path = WriteFile("shrinks", content);
    SendJob::Plan plan;
    plan.count = 5;
    plan.totalBytes = content.size();
    auto job = Make(plan, FileSource(path, 20));
    onSent = [&] {
        if (sent.size() == 2) {
            // After two pieces of 20 the file is cut to 50 bytes, so only 10 of the third piece's
            // 20 are left.
            std::filesystem::resize_file(path, 50);
        }
    };
    RunToEnd(*job);
    EXPECT_EQ(outcome->end, SendJob::End::Failed);
    EXPECT_NE(outcome->error.find("40 of 100 bytes"), std::string::npos) << outcome->error;
    EXPECT_NE(outcome->error.find(path.string()), std::string::npos) << outcome->error;
    // The 10 bytes that could still be read are not sent as a short piece: the line carries
    // exactly the two whole pieces, which is also what the error text says.
    EXPECT_EQ(board->OnAir(), Bytes(content.begin(), content.begin() + 40));
}

} // namespace
