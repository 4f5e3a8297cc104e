// Listing the serial devices present, from a device folder and a sysfs folder
// the test builds, telling the system console, and the operator's reasons for
// a port that will not open.

#include "serial/PortList.h"
#include "serial/PortError.h"
#include "serial/SystemConsole.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test gets its own dev and sys trees under one temporary root and hands those paths to the
// functions under test. What is listed then depends on the files a test makes, not on the machine
// it runs on.
class PortListTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_folder.Path();
        m_dev = m_root / "dev";
        m_sys = m_root / "sys";
        // Making the deepest folders also makes dev and dev/serial, so Node and Link can write at
        // once without creating parents.
        fs::create_directories(m_dev / "serial" / "by-id");
        fs::create_directories(m_dev / "serial" / "by-path");
        fs::create_directories(m_sys);
        // The pty's slave is a real character device with a device number, which a plain file
        // cannot be and which takes no root rights to get.
        m_slave = m_pty.SlavePath();
    }

    // A device node stand-in: an empty file (the listing never opens it).
    void Node(const std::string& name) const { std::ofstream(m_dev / name).put('\0'); }
    // The target is stored as given, and a relative one is read from the link's own folder:
    // "../../ttyUSB0" placed in serial/by-id leads to dev/ttyUSB0.
    void Link(const fs::path& target, const fs::path& at) const {
        fs::create_symlink(target, m_dev / at);
    }
    // /sys/class/tty/<name>/type
    void UartType(const std::string& name, const std::string& type) const {
        // The text is written unchanged, so a case can include the trailing newline, drop it, or
        // hold something that is no number.
        fs::create_directories(m_sys / name);
        std::ofstream(m_sys / name / "type") << type;
    }
    // /sys/class/tty/<name>/device/driver -> .../<driver>
    void Driver(const std::string& name, const std::string& driver) const {
        fs::create_directories(m_sys / name / "device");
        // The link dangles here, since no bus folder is ever made under the root. The driver can
        // be told only from the link's own text, whose last part is the driver's name.
        fs::create_symlink("../../../bus/platform/drivers/" + driver,
                           m_sys / name / "device" / "driver");
    }

    // What the kernel says its console is: <sys>/console/active and the
    // /proc/consoles stand-in.
    void Consoles(const std::string& active, const std::string& procConsoles) const {
        // A second call is allowed: the folder may already exist, and opening the two files for
        // writing replaces what they held.
        fs::create_directories(m_sys / "console");
        std::ofstream(m_sys / "console" / "active") << active;
        std::ofstream(m_root / "consoles") << procConsoles;
    }
    // The consoles file exists only once Consoles has run. Until then the path leads nowhere,
    // which stands for a system that names no serial console.
    ConsolePaths ConsoleFiles() const {
        return {m_dev.string(), m_sys.string(), (m_root / "consoles").string()};
    }
    // Nothing is kept between calls, so a test may change the folders and list again to see the
    // effect.
    std::vector<SerialDevice> List() const {
        return ListSerialDevices(m_dev.string(), m_sys.string(), (m_root / "consoles").string());
    }

    // Keeps the order of the listing, so a comparison with an expected vector checks the sorting
    // as well as the contents.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const SerialDevice& d : List()) {
            paths.push_back(d.path);
        }
        return paths;
    }
    std::string Dev(const std::string& name) const { return (m_dev / name).string(); }

    // The folder is declared before the pty and so is destroyed after it. The pty must live as
    // long as the test because the slave's path exists only while the master is open.
    testsupport::TempDir m_folder{"sondrel-ports"};
    testsupport::PtyPair m_pty{{.nonBlockingMaster = false, .openSlave = false}};
    fs::path m_root, m_dev, m_sys;
    std::string m_slave;
};

TEST_F(PortListTest, PresentDevicesInOrderWithReadableNames) {
    // Adapters: a pty behind ttyUSB0 as an adapter would be, plain stand-ins
    // for the rest, named so that text order and number order differ.
    Link(m_slave, "ttyUSB0");
    // Sorted as text, ttyUSB10 would come before ttyUSB2; the expected list has 0, 2, 10.
    Node("ttyUSB10");
    Node("ttyUSB2");
    Node("ttyACM1");
    Node("ttyACM0");
    // The by-id links are also made out of order: "usb-" first, although "pci-" has to be listed
    // first.
    Link("../../ttyUSB0", "serial/by-id/usb-Test_Board-if00");
    Link("../../ttyACM0", "serial/by-id/pci-Other_Board-if00");
    Link("../../ttyUSB7", "serial/by-id/usb-Unplugged-if00"); // dangling: gone
    Link("../../ttyUSB0", "serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");
    // On-board ports: only those with a UART behind them.
    for (const char* name : {"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyS4", "ttyS5", "ttyS10"}) {
        Node(name);
    }
    // A type other than 0 counts as a port and 0 does not. ttyS5 holds a word instead of a number
    // and is left out, while ttyS10 shows that the newline is not needed.
    UartType("ttyS0", "4\n"); // 16550A
    UartType("ttyS1", "0\n"); // an empty slot the 8250 driver reserves
    // ttyS2: nothing in sysfs
    Driver("ttyS3", "serial"); // no type attribute, owned by a real driver
    // Like ttyS3 this port has no type file, but the serial8250 driver does not prove that
    // hardware is there, so ttyS3 is listed and ttyS4 is not.
    Driver("ttyS4", "serial8250");
    UartType("ttyS5", "sixteen");
    UartType("ttyS10", "4");
    // Other ttys and near misses.
    for (const char* name : {"tty0", "ttyS", "ttyUSB", "ttyUSBx", "ttyACM0a", "ttyAMA0", "console",
                             "ptmx", "xttyUSB3"}) {
        // A prefix with no number, letters after the number, and a known name with something
        // before it must all fail to match.
        Node(name);
    }

    // The groups come in a fixed order: by-id links, ttyUSB, ttyACM, then ttyS, each sorted within
    // itself. The by-path link is absent although its device is present, and so is the dangling
    // by-id link.
    EXPECT_EQ(Paths(), (std::vector<std::string>{
                           Dev("serial/by-id/pci-Other_Board-if00"),
                           Dev("serial/by-id/usb-Test_Board-if00"),
                           Dev("ttyUSB0"),
                           Dev("ttyUSB2"),
                           Dev("ttyUSB10"),
                           Dev("ttyACM0"),
                           Dev("ttyACM1"),
                           Dev("ttyS0"),
                           Dev("ttyS3"),
                           Dev("ttyS10"),
                       }));

    const auto devices = List();
    // Stops the test before the indexing below, which relies on the order just checked: 1 is the
    // board's link and 2 is ttyUSB0 itself.
    ASSERT_GE(devices.size(), 3u);
    EXPECT_EQ(devices[1].name, "usb-Test_Board-if00");
    // Two links are chained here, by-id to ttyUSB0 to the pty, and only the first is followed for
    // the target.
    EXPECT_EQ(devices[1].target, Dev("ttyUSB0")); // where the link leads, not the pty behind
    EXPECT_EQ(DeviceLabel(devices[1]), "usb-Test_Board-if00 -> " + Dev("ttyUSB0"));
    EXPECT_EQ(DeviceLabel(devices[2]), Dev("ttyUSB0"));
    EXPECT_TRUE(devices[2].name.empty());
}

TEST_F(PortListTest, ListingOpensNoDevice) {
    for (const char* name : {"ttyUSB0", "ttyACM0", "ttyS0", "ttyS1"}) {
        Node(name);
    }
    UartType("ttyS0", "4");
    Link("../../ttyUSB0", "serial/by-id/usb-Test_Board-if00");
    // The watch starts only after the files are made, because creating them opens them too. Being
    // non-blocking, the read below fails once the queue is empty, and that ends the loop.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, m_dev.c_str(), IN_OPEN), 0);

    Consoles("ttyS0\n", "ttyS0 -W- (EC p a) 4:64\n"); // telling the console opens nothing either
    // The three are the by-id link, ttyUSB0 and ttyACM0. ttyS0 has a UART but is the console, and
    // ttyS1 has no sysfs entry.
    EXPECT_EQ(List().size(), 3u);

    // Reading the folder opens the folder itself (an event without a name);
    // an open of anything in it would name it.
    alignas(inotify_event) char buffer[4096];
    std::vector<std::string> opened;
    // One read can return several events, so the inner loop walks through the buffer.
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->len > 0) {
                opened.emplace_back(event->name);
            }
            // Events vary in size: len counts the name together with its padding, so adding it to
            // the header size lands on the next event.
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    // The message is built only when the check fails, so front() is not reached on an empty
    // vector.
    EXPECT_TRUE(opened.empty()) << opened.front();
}

TEST_F(PortListTest, MissingFoldersListNothing) {
    EXPECT_TRUE(ListSerialDevices((m_root / "none").string(), (m_root / "none").string(),
                                  (m_root / "none").string())
                    .empty());
    Node("ttyS0"); // a port whose sysfs entry cannot be read does not count
    EXPECT_TRUE(Paths().empty());
    EXPECT_FALSE(DevicePresent(""));
    EXPECT_FALSE(DevicePresent(Dev("ttyUSB0")));
    Link(m_slave, "ttyUSB0");
    EXPECT_TRUE(DevicePresent(Dev("ttyUSB0")));
    // The device goes away and the link leads nowhere. (Not a closed pty:
    // another test running meanwhile may be given its number at once.)
    Node("ttyACM9");
    // The link itself stays in place when its target is removed below, so the change from present
    // to absent shows that presence is judged through the link.
    Link(m_dev / "ttyACM9", "ttyUSB1");
    EXPECT_TRUE(DevicePresent(Dev("ttyUSB1")));
    fs::remove(m_dev / "ttyACM9");
    EXPECT_FALSE(DevicePresent(Dev("ttyUSB1")));
}

// ------------------------------------------------------------ system console

TEST_F(PortListTest, ConsoleNamesComeFromSysfsAndProc) {
    struct Case {
        const char* what;
        const char* active;
        const char* procConsoles;
        const char* tty0Shows; // <sys>/tty0/active; nullptr: none
        // Compared as a whole vector, so order matters: console and tty0 come first in every case,
        // then the names found.
        std::vector<std::string> names;
    };
    // In the third case ttyS1 is in both files but is named once, and tty2 is added because tty0
    // is an active console. In the fourth tty0 is not active, so its tty1 is ignored. In the last,
    // the name with a slash and the blank lines are dropped.
    const Case cases[] = {
        {"no files", nullptr, nullptr, nullptr, {"console", "tty0"}},
        {"serial console",
         "ttyS0\n",
         "ttyS0                -W- (EC  p a)    4:64\n",
         nullptr,
         {"console", "tty0", "ttyS0"}},
        {"several, and the shown terminal of tty0",
         "tty0 ttyS1\n",
         "ttyS1 -W- (EC p a) 4:65\ntty0 -WU (E  p  ) 4:1\n",
         "tty2\n",
         {"console", "tty0", "ttyS1", "tty2"}},
        {"tty0 not a console: its terminal is not either",
         "ttyAMA0\n",
         "",
         "tty1\n",
         {"console", "tty0", "ttyAMA0"}},
        {"a console without a terminal, odd names left out",
         "",
         "netcon0 -W- (E  p  )\n../ttyX -W- (E p) 1:1\n\n   \nttyUSB3 -W- (EC p a) 188:3\n",
         nullptr,
         {"console", "tty0", "netcon0", "ttyUSB3"}},
    };
    for (const Case& c : cases) {
        // Clears what the previous case left, or its tty0/active file would add a terminal to the
        // next one. Removing a consoles file that is not there is no error.
        fs::remove_all(m_sys);
        fs::remove(m_root / "consoles");
        fs::create_directories(m_sys);
        // Consoles takes strings, which must not be built from a null pointer. A null active
        // therefore stands for both files being absent.
        if (c.active != nullptr) {
            Consoles(c.active, c.procConsoles);
        }
        if (c.tty0Shows != nullptr) {
            fs::create_directories(m_sys / "tty0");
            std::ofstream(m_sys / "tty0" / "active") << c.tty0Shows;
        }
        EXPECT_EQ(SystemConsoleNames(ConsoleFiles()), c.names) << c.what;
    }
}

TEST_F(PortListTest, ConsoleIsToldByNameOrByDeviceNumber) {
    for (const char* name : {"ttyS0", "ttyS1", "ttyS10"}) {
        Node(name);
    }
    Link("../../ttyS0", "serial/by-id/usb-Looks_Like_A_Board-if00");
    Link("ttyS0", "modem");
    Consoles("ttyS0\n", "ttyS0                -W- (EC  p a)    4:64\n");
    // This holds paths, not contents, so the same object serves after the files are rewritten
    // further down.
    const ConsolePaths files = ConsoleFiles();
    struct Case {
        std::string device;
        bool console;
    };
    // ttyS10 and ttyS00 guard against matching by prefix or by numeric value: only the exact name
    // ttyS0 is the console. The same name outside the device folder does not count either.
    const Case cases[] = {
        {Dev("ttyS0"), true},
        {Dev("serial/by-id/usb-Looks_Like_A_Board-if00"), true}, // links are followed
        {Dev("modem"), true},
        {Dev("serial/../ttyS0"), true},
        {Dev("console"), true}, // always, present or not
        {Dev("tty0"), true},
        {Dev("ttyS1"), false},
        {Dev("ttyS10"), false},
        {Dev("ttyS00"), false},
        {(m_root / "ttyS0").string(), false}, // same name, other folder
        {m_slave, false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSystemConsole(c.device, files), c.console) << c.device;
    }

    // A character device of another name: its number decides, from sysfs or
    // from /proc/consoles. The pty stands in for the console's terminal.
    struct stat st {};
    ASSERT_EQ(stat(m_slave.c_str(), &st), 0);
    // Builds the major:minor form that both sysfs and /proc/consoles use; a Linux pty slave gives
    // 136 and its index, such as 136:3.
    const std::string number =
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    Link(m_slave, "ttyUSB0");
    fs::create_directories(m_sys / "ttyS0");
    std::ofstream(m_sys / "ttyS0" / "dev") << number << "\n";
    // The pty's own name is not a console name, so only the number just written for ttyS0 can make
    // this true, both directly and through the ttyUSB0 link.
    EXPECT_TRUE(IsSystemConsole(m_slave, files));
    EXPECT_TRUE(IsSystemConsole(Dev("ttyUSB0"), files));
    fs::remove(m_sys / "ttyS0" / "dev");
    // With the sysfs number gone, /proc/consoles still says 4:64, which is not the pty's number.
    EXPECT_FALSE(IsSystemConsole(m_slave, files));
    // Now the number is in /proc/consoles alone, which shows that either source is enough.
    Consoles("ttyS0\n", "ttyS0 -W- (EC p a) " + number + "\n");
    EXPECT_TRUE(IsSystemConsole(m_slave, files));
}

TEST_F(PortListTest, ConsoleIsNotListed) {
    for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0"}) {
        Node(name);
    }
    // Both ports need a UART, or ttyS0 would be missing for that reason and the second listing
    // would prove nothing about the console.
    UartType("ttyS0", "4");
    UartType("ttyS1", "4");
    Link("../../ttyS0", "serial/by-id/pci-Console_Port");
    Link("../../ttyUSB0", "serial/by-id/usb-Test_Board-if00");
    // The listing before any console is named is the control: all five entries are there.
    EXPECT_EQ(Paths(), (std::vector<std::string>{Dev("serial/by-id/pci-Console_Port"),
                                                 Dev("serial/by-id/usb-Test_Board-if00"),
                                                 Dev("ttyUSB0"), Dev("ttyS0"), Dev("ttyS1")}));
    Consoles("ttyS0\n", "ttyS0 -W- (EC p a) 4:64\n");
    // The by-id link to the console goes along with ttyS0, so the console cannot be picked under
    // its other name.
    EXPECT_EQ(Paths(), (std::vector<std::string>{Dev("serial/by-id/usb-Test_Board-if00"),
                                                 Dev("ttyUSB0"), Dev("ttyS1")}));
}

TEST(NaturalOrder, NumbersCompareByValue) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // Runs of digits compare as numbers and the rest as text. The 20-digit value exceeds 64 bits,
    // so the comparison must not depend on converting it to an integer. x007 and x7 have equal
    // value, so neither is less, which keeps the order usable for sorting.
    const Case cases[] = {
        {"ttyUSB2", "ttyUSB10", true},
        {"ttyUSB10", "ttyUSB2", false},
        {"ttyUSB1", "ttyUSB1", false},
        {"ttyUSB", "ttyUSB0", true},
        {"ttyACM9", "ttyUSB0", true},
        {"usb-A_1-if00", "usb-A_1-if01", true},
        {"usb-A_9-if00", "usb-A_10-if00", true},
        {"x99999999999999999999", "x100000000000000000000", true},
        {"x007", "x7", false},
        {"x7", "x007", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

TEST(PortErrorText, ReasonsAndRemedies) {
    struct Case {
        int error;
        const char* reason;
    };
    // EACCES and EPERM share one remedy, as do ENOENT, ENODEV and ENXIO. EIO stands for errors
    // without wording of their own, which show the system's text and no remedy.
    const Case cases[] = {
        {EACCES, "permission denied - join the dialout group "
                 "(sudo usermod -aG dialout $USER) and log in again"},
        {EPERM, "permission denied - join the dialout group "
                "(sudo usermod -aG dialout $USER) and log in again"},
        {EBUSY, "in use by another program - close that program or choose another device"},
        {ENOENT, "no such device - plug the adapter in or choose another device"},
        {ENODEV, "no such device - plug the adapter in or choose another device"},
        {ENXIO, "no such device - plug the adapter in or choose another device"},
        {ENOTTY, "not a serial port - choose another device"},
        {kErrDeviceRemoved, "device removed - it is opened again as soon as it is back"},
        {kErrSessionTerminal, "a terminal in use by a login session, not a serial port - "
                              "choose another device"},
        {EISDIR, "a folder, not a device - choose a device in it, such as /dev/ttyUSB0"},
        {ELOOP, "its links lead round in a loop - correct the link or choose another device"},
        {ENOTDIR, "a part of the path is not a folder - check the path or choose another device"},
        {kErrSystemConsole, "this is the system console, where the kernel's messages and a "
                            "login prompt go, not a board - it is not opened; choose the "
                            "board's device under Device in SETUP"},
        {kErrRateRefused, "the driver refuses this baud rate - choose another rate in SETUP"},
        {EIO, std::strerror(EIO)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortErrorReason(c.error), c.reason) << c.error;
        // The full text is two fixed lines and then the port, its device in brackets and the same
        // reason; lines end in CR LF.
        EXPECT_EQ(PortErrorText("COM2", "/dev/ttyUSB1", c.error),
                  std::string("Com Port Open Error!\r\nChange Setup!\r\nCOM2 (/dev/ttyUSB1): ") +
                      c.reason)
            << c.error;
    }
}

TEST(PortErrorText, NamesThePortAndItsDevice) {
    // A name that is the device path is named once.
    EXPECT_EQ(PortErrorLine("/dev/ttyACM0", "/dev/ttyACM0", EBUSY),
              "/dev/ttyACM0: " + PortErrorReason(EBUSY));
    // A name that leads nowhere says so, whatever the error.
    for (int error : {ENOENT, 0, EACCES}) {
        // The empty device is looked at before the error, so even 0 and EACCES give this line.
        EXPECT_EQ(PortErrorLine("COM9", "", error),
                  "COM9: no device is mapped to this name - choose one under Device in SETUP");
    }
    // No name at all.
    EXPECT_EQ(PortErrorLine("", "", ENOENT), "No port is chosen - choose one in SETUP");
}

TEST(PortErrorText, ACommandLineToolIsNeverSentToSetup) {
    // A tool's user names the device on its command line; the console's
    // remedies that point at SETUP become one for the command line, the rest
    // stay as the console has them.
    const std::pair<std::string, std::string> places[] = {
        {"COM2", "/dev/ttyUSB1"}, {"COM9", ""}, {"", ""}, {"BOARD", "rfc2217://lab:7000"}};
    // Every error is tried with every place, 18 times 4 combinations: a mapped name, an unmapped
    // one, no name, and a network address.
    for (const int error :
         {0, EACCES, EBUSY, ENOENT, ENOTTY, EISDIR, ELOOP, ENOTDIR, ENAMETOOLONG, ECONNREFUSED, EIO,
          kErrDeviceRemoved, kErrSessionTerminal, kErrSystemConsole, kErrRemoteInUse,
          kErrHostNotFound, kErrBadRemoteAddress, kErrNotRfc2217}) {
        for (const auto& [port, device] : places) {
            const std::string console = PortErrorLine(port, device, error);
            const std::string tool =
                PortErrorLine(port, device, error, PortErrorReader::CommandLine);
            EXPECT_EQ(tool.find("SETUP"), std::string::npos) << tool;
            // Where the console's line names SETUP the two must differ, and the loop checks only
            // that the word is gone; the exact wording is pinned for two of them below.
            if (console.find("SETUP") == std::string::npos) {
                EXPECT_EQ(tool, console);
            }
        }
    }
    EXPECT_EQ(PortErrorLine("COM9", "", ENOENT, PortErrorReader::CommandLine),
              "COM9: no device is mapped to this name - give the device's path");
    EXPECT_EQ(PortErrorReason(kErrSystemConsole, PortErrorReader::CommandLine),
              "this is the system console, where the kernel's messages and a login prompt go, "
              "not a board - it is not opened; give the board's device instead");
}

TEST(PortErrorText, LongOrOddNamesAreShortenedAndMadeVisible) {
    const std::string reason = PortErrorReason(ENOENT);
    struct Case {
        std::string port, device, line;
    };
    // 5000 characters in all. A shortened name keeps 30 bytes, three dots and 27 bytes, 60
    // together, so "COM" leaves room for 27 sevens in front.
    const std::string longName = "COM" + std::string(4997, '7');
    // 2-byte characters: a cut never splits one.
    std::string accents;
    // Makes 200 bytes. The last 27 would begin at byte 173, inside a character, so the expected
    // tail begins at 174 and is 26 bytes long; the first 30 bytes end on a whole character.
    for (int i = 0; i < 100; ++i) {
        accents += "\xC3\xA9";
    }
    // 60 bytes pass whole and 61 are cut. Port and device are shortened separately, and each
    // control character becomes one question mark. The escape literal is split because a following
    // 1 would be read as another hex digit. In the last case both names are equal, so the name
    // appears once.
    const Case cases[] = {
        {longName, "/dev/x",
         "COM" + std::string(27, '7') + "..." + std::string(27, '7') + " (/dev/x): " + reason},
        {"COM1", "/dev/" + std::string(100, 'd'),
         "COM1 (/dev/" + std::string(25, 'd') + "..." + std::string(27, 'd') + "): " + reason},
        {"CO\nM\x1b"
         "1",
         "/dev/tty\tUSB0", "CO?M?1 (/dev/tty?USB0): " + reason},
        {accents, "/dev/x",
         accents.substr(0, 30) + "..." + accents.substr(200 - 26) + " (/dev/x): " + reason},
        {std::string(61, 'x'), "",
         std::string(30, 'x') + "..." + std::string(27, 'x') +
             ": no device is mapped to this name - choose one under "
             "Device in SETUP"},
        {std::string(60, 'x'), std::string(60, 'x'), std::string(60, 'x') + ": " + reason},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortErrorLine(c.port, c.device, ENOENT), c.line);
    }
}

} // namespace
