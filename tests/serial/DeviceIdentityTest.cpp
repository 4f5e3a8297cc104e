// Knowing a device again after a loss, and keeping away from the terminals of
// login sessions: sysfs and /proc from trees the test builds, pseudo-terminals
// for the devices, and a child process whose controlling terminal one of them is.

#include "serial/DeviceIdentity.h"
#include "serial/MyComm.h"
#include "serial/PortError.h"

#include "SessionChild.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of the test's own, removed with everything in it.
using Folder = testsupport::TempDir;

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

// A pseudo-terminal; the test holds the master.
class Pty {
public:
    void Close() { m_pty.CloseMaster(); }
    const std::string& Slave() const { return m_pty.SlavePath(); }
    int Master() const { return m_pty.Master(); }
    // Whether the terminal still has its fresh settings (nobody made it raw).
    bool Untouched() const {
        termios t{};
        return tcgetattr(Master(), &t) == 0 && (t.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON);
    }

private:
    testsupport::PtyPair m_pty{{.nonBlockingMaster = false, .openSlave = false}};
};

// ------------------------------------------------------------------- sysfs

// A sysfs tree: <sys>/dev/char/<major>:<minor> leads to the tty's class
// folder under <device>/tty/<name>, whose "device" link leads back to <device>.
class SysTree {
public:
    explicit SysTree(fs::path root) : m_root(std::move(root)) {}

    void Tty(unsigned maj, unsigned min, const std::string& device, const std::string& name) const {
        const fs::path classDir = m_root / device / "tty" / name;
        fs::create_directories(classDir);
        fs::create_symlink("../..", classDir / "device");
        Char(maj, min, device + "/tty/" + name);
    }
    // A tty without hardware (a virtual console).
    void Virtual(unsigned maj, unsigned min, const std::string& name) const {
        fs::create_directories(m_root / "devices/virtual/tty" / name);
        Char(maj, min, "devices/virtual/tty/" + name);
    }
    void UsbDevice(const std::string& dir, const std::string& vendor, const std::string& product,
                   const std::string& serial) const {
        WriteFile(m_root / dir / "idVendor", vendor);
        WriteFile(m_root / dir / "idProduct", product);
        if (!serial.empty()) {
            WriteFile(m_root / dir / "serial", serial);
        }
    }
    void Interface(const std::string& dir, const std::string& number) const {
        WriteFile(m_root / dir / "bInterfaceNumber", number);
    }
    void Remove(unsigned maj, unsigned min) const {
        fs::remove(m_root / "dev/char" / (std::to_string(maj) + ":" + std::to_string(min)));
    }
    std::string Root() const { return m_root.string(); }

private:
    void Char(unsigned maj, unsigned min, const std::string& classDir) const {
        fs::create_directories(m_root / "dev/char");
        fs::create_symlink("../../" + classDir,
                           m_root / "dev/char" / (std::to_string(maj) + ":" + std::to_string(min)));
    }

    fs::path m_root;
};

constexpr const char* kHub = "devices/pci0000:00/0000:00:14.0/usb1";

TEST(AdapterIdentity, SerialNumberWhereThereIsOneElseThePlaceOnTheBus) {
    Folder folder;
    SysTree sys(folder.Path());
    const std::string ftdi = std::string(kHub) + "/1-2";
    sys.UsbDevice(ftdi, "0403", "6001", "A50285BI");
    sys.Interface(ftdi + "/1-2:1.0", "00");
    sys.Tty(188, 0, ftdi + "/1-2:1.0/ttyUSB0", "ttyUSB0");
    const std::string plain = std::string(kHub) + "/1-3";
    sys.UsbDevice(plain, "067b", "2303", "");
    sys.Interface(plain + "/1-3:1.0", "00");
    sys.Tty(188, 1, plain + "/1-3:1.0/ttyUSB1", "ttyUSB1");
    const std::string acm = std::string(kHub) + "/1-4";
    sys.UsbDevice(acm, "2341", "0043", "7543");
    sys.Interface(acm + "/1-4:1.0", "00");
    sys.Tty(166, 0, acm + "/1-4:1.0", "ttyACM0");
    sys.Tty(4, 64, "devices/pnp0/00:04", "ttyS0");
    sys.Virtual(4, 1, "tty1");

    struct Case {
        unsigned maj, min;
        std::string identity;
    };
    const Case cases[] = {
        {188, 0, "usb 0403:6001 serial A50285BI interface 00"},
        {188, 1, "at " + plain + "/1-3:1.0"}, // no serial number: the interface's place
        {166, 0, "usb 2341:0043 serial 7543 interface 00"},
        {4, 64, "at devices/pnp0/00:04"},
        {4, 1, ""},   // no hardware behind it
        {188, 9, ""}, // not in sysfs at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AdapterIdentity(sys.Root(), c.maj, c.min), c.identity) << c.maj << ":" << c.min;
    }
    EXPECT_EQ(AdapterIdentity((folder.Path() / "none").string(), 188, 0), "");
}

TEST(AdapterIdentity, SameAdapterUnderAnotherNumberAndAnotherAdapterUnderTheSame) {
    Folder folder;
    SysTree sys(folder.Path());
    const std::string ftdi = std::string(kHub) + "/1-2";
    sys.UsbDevice(ftdi, "0403", "6001", "A50285BI");
    sys.Interface(ftdi + "/1-2:1.0", "00");
    sys.Tty(188, 0, ftdi + "/1-2:1.0/ttyUSB0", "ttyUSB0");
    const std::string before = AdapterIdentity(sys.Root(), 188, 0);

    // Plugged into another socket, it comes back as ttyUSB3: the same adapter.
    sys.Remove(188, 0);
    const std::string moved = std::string(kHub) + "/1-5";
    sys.UsbDevice(moved, "0403", "6001", "A50285BI");
    sys.Interface(moved + "/1-5:1.0", "00");
    sys.Tty(188, 3, moved + "/1-5:1.0/ttyUSB3", "ttyUSB3");
    EXPECT_EQ(AdapterIdentity(sys.Root(), 188, 3), before);

    // Another adapter of the same make takes the old name: not the same.
    const std::string other = std::string(kHub) + "/1-6";
    sys.UsbDevice(other, "0403", "6001", "B77777");
    sys.Interface(other + "/1-6:1.0", "00");
    sys.Tty(188, 0, other + "/1-6:1.0/ttyUSB0", "ttyUSB0");
    EXPECT_NE(AdapterIdentity(sys.Root(), 188, 0), before);
}

TEST(SameDeviceBack, OnlyTheDeviceThatWasLost) {
    using Kind = DeviceIdentity::Kind;
    const auto adapter = [](const std::string& id) {
        DeviceIdentity d;
        d.kind = Kind::Adapter;
        d.rdev = makedev(188, 0);
        d.adapter = id;
        return d;
    };
    const auto pty = [](bool viaLink, std::uint64_t inode, std::int64_t changed) {
        DeviceIdentity d;
        d.kind = Kind::PseudoTerminal;
        d.rdev = makedev(136, 4);
        d.viaLink = viaLink;
        d.linkDevice = viaLink ? 2049 : 0;
        d.linkInode = inode;
        d.linkChangeNs = changed;
        return d;
    };
    DeviceIdentity other;
    other.kind = Kind::Other;
    other.rdev = makedev(4, 70);
    DeviceIdentity otherElsewhere = other;
    otherElsewhere.rdev = makedev(4, 71);

    struct Case {
        const char* what;
        DeviceIdentity lost, now;
        bool same;
    };
    const Case cases[] = {
        {"the same adapter", adapter("usb 0403:6001 serial A"), adapter("usb 0403:6001 serial A"),
         true},
        {"another adapter", adapter("usb 0403:6001 serial A"), adapter("usb 0403:6001 serial B"),
         false},
        {"a pty where the adapter was", adapter("usb 0403:6001 serial A"), pty(true, 9, 9), false},
        {"a pty through a link made again", pty(true, 7, 100), pty(true, 8, 200), true},
        {"the link made again in the same inode", pty(true, 7, 100), pty(true, 7, 200), true},
        {"a pty through the link left as it was", pty(true, 7, 100), pty(true, 7, 100), false},
        {"a bare pty path", pty(false, 0, 0), pty(false, 0, 0), false},
        {"a link where a bare pty path was", pty(false, 0, 0), pty(true, 8, 200), false},
        {"an adapter where the pty was", pty(true, 7, 100), adapter("usb 0403:6001 serial A"),
         false},
        {"the same terminal without hardware", other, other, true},
        {"another terminal without hardware", other, otherElsewhere, false},
        {"nothing was known", DeviceIdentity{}, DeviceIdentity{}, false},
        {"nothing is there now", adapter("usb 0403:6001 serial A"), DeviceIdentity{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSameDeviceBack(c.lost, c.now), c.same) << c.what;
    }
}

TEST(IdentifyDevice, PseudoTerminalsLinksAndThingsThatAreNoDevice) {
    Folder folder;
    Pty pty;
    ASSERT_FALSE(pty.Slave().empty());
    const SystemRoots roots{"/dev", (folder.Path() / "sys").string(), "/proc"};
    const fs::path link = folder.Path() / "board1";
    fs::create_symlink(pty.Slave(), link);

    const DeviceIdentity bare = IdentifyDevice(pty.Slave(), roots);
    EXPECT_EQ(bare.kind, DeviceIdentity::Kind::PseudoTerminal);
    EXPECT_FALSE(bare.viaLink);
    const DeviceIdentity linked = IdentifyDevice(link.string(), roots);
    EXPECT_EQ(linked.kind, DeviceIdentity::Kind::PseudoTerminal);
    EXPECT_TRUE(linked.viaLink);
    EXPECT_EQ(linked.rdev, bare.rdev);
    EXPECT_FALSE(IsSameDeviceBack(linked, IdentifyDevice(link.string(), roots)));

    // Made again, as a relay re-creating its boards does: a new link renamed over the old.
    const fs::path fresh = folder.Path() / ".board1.new";
    fs::create_symlink(pty.Slave(), fresh);
    fs::rename(fresh, link);
    EXPECT_TRUE(IsSameDeviceBack(linked, IdentifyDevice(link.string(), roots)));

    const fs::path plain = folder.Path() / "plain";
    WriteFile(plain, "x");
    for (const std::string& path : {plain.string(), folder.Path().string(),
                                    (folder.Path() / "none").string(), std::string()}) {
        EXPECT_EQ(IdentifyDevice(path, roots).kind, DeviceIdentity::Kind::None) << path;
    }
}

// ------------------------------------------------------------- session terminals

// A process table: one stat line per process.
void Process(const fs::path& proc, int pid, const std::string& name, long long ttyNr) {
    WriteFile(proc / std::to_string(pid) / "stat",
              std::to_string(pid) + " (" + name + ") S 1 " + std::to_string(pid) + " " +
                  std::to_string(pid) + " " + std::to_string(ttyNr) + " -1 4194560 0 0 0 0");
}

long long TtyNr(unsigned maj, unsigned min) {
    return static_cast<long long>((maj << 8) | (min & 0xff) | ((min & ~0xffU) << 12));
}

TEST(SessionTerminal, FoundFromTheTtyFieldOfAnyProcess) {
    Folder folder;
    const fs::path proc = folder.Path();
    Process(proc, 1, "init", 0);
    Process(proc, 40, "bash", TtyNr(136, 3));
    Process(proc, 41, "odd) S 1 1 1 34816 (name", TtyNr(4, 2)); // a name that looks like fields
    Process(proc, 42, "big", TtyNr(136, 300));                  // a minor above 255
    WriteFile(proc / "self" / "stat", "junk");
    WriteFile(proc / "43" / "stat", "43 (truncated");
    WriteFile(proc / "cpuinfo", "not a process");

    EXPECT_TRUE(IsSessionTerminal(proc.string(), makedev(136, 3)));
    EXPECT_TRUE(IsSessionTerminal(proc.string(), makedev(4, 2)));
    EXPECT_TRUE(IsSessionTerminal(proc.string(), makedev(136, 300)));
    EXPECT_FALSE(IsSessionTerminal(proc.string(), makedev(136, 44))); // 300's low byte
    EXPECT_FALSE(IsSessionTerminal(proc.string(), makedev(136, 4)));
    EXPECT_FALSE(IsSessionTerminal(proc.string(), makedev(128, 136))); // 34816 in the name
    EXPECT_FALSE(IsSessionTerminal((proc / "none").string(), makedev(136, 3)));

    EXPECT_TRUE(IsSystemTerminal(makedev(5, 0)));   // /dev/tty
    EXPECT_TRUE(IsSystemTerminal(makedev(5, 1)));   // /dev/console
    EXPECT_TRUE(IsSystemTerminal(makedev(4, 1)));   // tty1
    EXPECT_FALSE(IsSystemTerminal(makedev(4, 64))); // ttyS0
    EXPECT_FALSE(IsSystemTerminal(makedev(188, 0)));
    EXPECT_FALSE(IsSystemTerminal(makedev(136, 0)));
}

TEST(SessionTerminal, TheConsoleNeverTakesOneOverAndLeavesItAsItWas) {
    Pty pty;
    ASSERT_FALSE(pty.Slave().empty());
    struct stat st {};
    ASSERT_EQ(stat(pty.Slave().c_str(), &st), 0);
    EXPECT_FALSE(IsSessionTerminal("/proc", st.st_rdev));
    {
        SessionChild child(pty.Slave());
        ASSERT_TRUE(child.Ready());
        EXPECT_TRUE(IsSessionTerminal("/proc", st.st_rdev));

        CMyComm comm;
        comm.SetPortName(pty.Slave());
        EXPECT_EQ(comm.Open(), 0);
        EXPECT_EQ(comm.m_nLastError, kErrSessionTerminal);
        EXPECT_FALSE(comm.IsOpen());
        EXPECT_TRUE(pty.Untouched());
    }
    // Once the session has let go, it is a port like any other (and made raw).
    CMyComm comm;
    comm.SetPortName(pty.Slave());
    bool opened = false;
    for (int i = 0; i < 100 && !opened; ++i) { // the child's exit is seen a moment later
        opened = comm.Open() == 1;
        if (!opened) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(opened) << comm.m_nLastError;
    EXPECT_FALSE(pty.Untouched());
}

TEST(SessionTerminal, OwnControllingTerminalIsRefused) {
    const int own = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (own < 0) {
        GTEST_SKIP() << "this process has no controlling terminal";
    }
    close(own);
    CMyComm comm;
    comm.SetPortName("/dev/tty");
    EXPECT_EQ(comm.Open(), 0);
    EXPECT_EQ(comm.m_nLastError, kErrSessionTerminal);
}

// ---------------------------------------------------------------- reopening

// A port object on the real port layer, its name mapped to `device`, with a
// sysfs that knows no hardware (so pseudo-terminals are what they are).
struct ReopenRig {
    explicit ReopenRig(const Folder& folder, const std::string& device) {
        comm.SetSystemRoots({"/dev", (folder.Path() / "sys").string(), "/proc"});
        comm.SetPortMap({{"COM1", device}});
        comm.SetPortName("COM1");
    }
    // The device hangs up; the port lets go of it, as the window does.
    void Lose(Pty& pty) {
        pty.Close();
        for (int i = 0; i < 200 && !comm.IsLost(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(comm.IsLost());
        comm.Close();
    }
    CMyComm comm;
};

// Opens pseudo-terminals until one gets `slave`'s number again, as any
// program on the machine might. Empty when the number went elsewhere.
std::vector<std::unique_ptr<Pty>> Recycle(const std::string& slave) {
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int i = 0; i < 64; ++i) {
        ptys.push_back(std::make_unique<Pty>());
        if (ptys.back()->Slave() == slave) {
            return ptys;
        }
    }
    return {};
}

TEST(Reopen, ABarePtyPathIsNeverTakenAgain) {
    Folder folder;
    auto pty = std::make_unique<Pty>();
    const std::string slave = pty->Slave();
    ReopenRig rig(folder, slave);
    ASSERT_EQ(rig.comm.Open(), 1);
    rig.Lose(*pty);
    const auto ptys = Recycle(slave);
    if (ptys.empty()) {
        GTEST_SKIP() << "the pseudo-terminal's number was not handed out again";
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.comm.ReopenLost(), 0);
    }
    EXPECT_FALSE(rig.comm.IsOpen());
    EXPECT_TRUE(ptys.back()->Untouched());
}

TEST(Reopen, APtyLinkIsTakenAgainOnlyOnceItIsMadeAgain) {
    Folder folder;
    auto pty = std::make_unique<Pty>();
    const std::string slave = pty->Slave();
    const fs::path link = folder.Path() / "board1";
    fs::create_symlink(slave, link);
    ReopenRig rig(folder, link.string());
    ASSERT_EQ(rig.comm.Open(), 1);
    EXPECT_EQ(rig.comm.Identity().kind, DeviceIdentity::Kind::PseudoTerminal);
    rig.Lose(*pty);
    EXPECT_EQ(rig.comm.ReopenLost(), 0); // nothing there

    // Someone else's pty gets the number; the link still leads to it as it was left.
    const auto ptys = Recycle(slave);
    if (!ptys.empty()) {
        EXPECT_EQ(rig.comm.ReopenLost(), 0);
        EXPECT_FALSE(rig.comm.IsOpen());
        EXPECT_TRUE(ptys.back()->Untouched());
    }

    // The relay comes back and makes its link again.
    const Pty board;
    const fs::path fresh = folder.Path() / ".board1.new";
    fs::create_symlink(board.Slave(), fresh);
    fs::rename(fresh, link);
    EXPECT_EQ(rig.comm.ReopenLost(), 1);
    EXPECT_TRUE(rig.comm.IsOpen());
    EXPECT_EQ(rig.comm.m_strDevice, link.string());
    EXPECT_FALSE(board.Untouched());
}

TEST(Reopen, AnAdapterIsTakenAgainOnlyWhenItIsTheSameOne) {
    // Pseudo-terminals dressed as USB adapters by a sysfs of the test's own.
    Folder folder;
    SysTree sys(folder.Path() / "sys");
    auto first = std::make_unique<Pty>();
    const fs::path node = folder.Path() / "ttyUSB0";
    fs::create_symlink(first->Slave(), node);
    struct stat st {};
    ASSERT_EQ(stat(first->Slave().c_str(), &st), 0);
    const auto adapter = [&](const Pty& pty, const std::string& usb, const std::string& serial) {
        struct stat s {};
        ASSERT_EQ(stat(pty.Slave().c_str(), &s), 0);
        const std::string dir = std::string(kHub) + "/" + usb;
        sys.UsbDevice(dir, "0403", "6001", serial);
        sys.Interface(dir + "/" + usb + ":1.0", "00");
        sys.Tty(major(s.st_rdev), minor(s.st_rdev), dir + "/" + usb + ":1.0/ttyUSB0", "ttyUSB0");
    };
    adapter(*first, "1-2", "A50285BI");
    ReopenRig rig(folder, node.string());
    ASSERT_EQ(rig.comm.Open(), 1);
    EXPECT_EQ(rig.comm.Identity().kind, DeviceIdentity::Kind::Adapter);
    rig.Lose(*first);
    sys.Remove(major(st.st_rdev), minor(st.st_rdev));

    // Another adapter appears under the name.
    const Pty other;
    adapter(other, "1-3", "B77777");
    fs::remove(node);
    fs::create_symlink(other.Slave(), node);
    EXPECT_EQ(rig.comm.ReopenLost(), 0);
    EXPECT_FALSE(rig.comm.IsOpen());
    EXPECT_TRUE(other.Untouched());

    // The lost one comes back, in another socket and under another number.
    const Pty back;
    adapter(back, "1-4", "A50285BI");
    fs::remove(node);
    fs::create_symlink(back.Slave(), node);
    EXPECT_EQ(rig.comm.ReopenLost(), 1);
    EXPECT_TRUE(rig.comm.IsOpen());
    EXPECT_FALSE(back.Untouched());
}

} // namespace
