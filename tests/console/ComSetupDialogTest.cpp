// The port setup dialog (SETUP): the port and rate it chooses and when the
// port is opened again, the device behind a port name, the reasons an open
// failed as the box shows them, and an adapter that is unplugged and plugged
// in again. Pseudo-terminals stand in for the adapters, reached through links
// in a device folder of the test's own.

#include "ConsoleFixture.h"
#include "Ser2net.h"

#include "console/ComSetupDialog.h"
#include "serial/LineTermios.h"
#include "tests/support/SilentListener.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include "../serial/SessionChild.h"

#include <QApplication>
#include <QClipboard>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ port setup

class SetupTest : public ConsoleTest {
protected:
    static bool Ticked(CComSetupDialog& dlg, int id) {
        return qobject_cast<QAbstractButton*>(dlg.GetDlgItem(id))->isChecked();
    }
    QString Log() const { return m_dlg->Log().toPlainText(); }
};

TEST_F(SetupTest, CancelChangesNothing) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    Start();
    RunSetup([](CComSetupDialog& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "Comm Setup(N81:No parity, 8 bit data, 1 stop bit)");
        EXPECT_TRUE(Ticked(dlg, IDC_COM1));
        EXPECT_EQ(dlg.BaudBox().count(), 13);
        EXPECT_EQ(dlg.BaudBox().currentText(), "9600");
        Press(dlg, IDC_COM3);
        QTest::keyClick(&dlg.BaudBox(), Qt::Key_Down);
        Press(dlg, IDCANCEL);
    });
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(theComm.m_strPort, "COM1");
    EXPECT_EQ(theComm.m_nBaudRate, 9600u);
    EXPECT_TRUE(theComm.IsOpen());
}

TEST_F(SetupTest, RateOnlyKeepsThePortOpen) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    Start();
    RunSetup([](CComSetupDialog& dlg) {
        QTest::keyClick(&dlg.BaudBox(), Qt::Key_Down);
        EXPECT_EQ(dlg.BaudRate(), 14400u);
        Press(dlg, IDOK);
    });
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(theComm.m_nBaudRate, 14400u);
    EXPECT_TRUE(theComm.IsOpen());
    m_pty.Write({0xAA, 0xAA, 0x01, 0xFE, 0x5A, 0xA5});
    EXPECT_TRUE(WaitUntil([&] { return Log() == "Z"; })) << Log().toStdString();
    Stop();
    EXPECT_EQ(Profile(ProfilePath()).GetString("Sondrel", "BAUD", ""), "14400");
}

TEST_F(SetupTest, SameNameWhileClosedOpensItNowOrReportsTheError) {
    const std::string link = Missing("COM1");
    WriteProfile("COM=COM1\nBAUD=9600\n", link);
    Start();
    ASSERT_EQ(m_boxes.size(), 1u);
    ASSERT_FALSE(theComm.IsOpen());

    // Still missing: the error again.
    RunSetup([](CComSetupDialog& dlg) { Press(dlg, IDOK); });
    EXPECT_EQ(m_boxes.size(), 2u);
    EXPECT_FALSE(theComm.IsOpen());

    // The adapter is plugged in: OK opens it.
    std::filesystem::create_symlink(m_pty.Slave(), link);
    RunSetup([](CComSetupDialog& dlg) { Press(dlg, IDOK); });
    EXPECT_EQ(m_boxes.size(), 2u);
    EXPECT_TRUE(theComm.IsOpen());
    m_pty.Write({0xAA, 0xAA, 0x01, 0xFE, 0x5A, 0xA5});
    EXPECT_TRUE(WaitUntil([&] { return Log() == "Z"; })) << Log().toStdString();
}

TEST_F(SetupTest, PortThatDoesNotExistIsReportedAndStillSaved) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    Start();
    RunSetup([](CComSetupDialog& dlg) {
        Press(dlg, IDC_COM2);
        EXPECT_EQ(dlg.Port(), "COM2");
        EXPECT_FALSE(Ticked(dlg, IDC_COM1));
        Press(dlg, IDOK);
    });
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].startsWith("Com Port Open Error!\r\nChange Setup!\r\nCOM2 (" +
                                      QString::fromStdString(Missing("COM2")) +
                                      "): no such device"))
        << m_boxes[0].toStdString();
    EXPECT_FALSE(theComm.IsOpen());
    Stop();
    EXPECT_EQ(Profile(ProfilePath()).GetString("Sondrel", "COM", ""), "COM2");
}

TEST_F(SetupTest, NamesOutsideTheListAreKeptByOk) {
    WriteProfile("COM=COM7\nBAUD=1000\n");
    Start();
    ASSERT_TRUE(theComm.IsOpen());
    RunSetup([](CComSetupDialog& dlg) {
        EXPECT_TRUE(Ticked(dlg, IDC_COM1));
        EXPECT_EQ(dlg.BaudBox().currentText(), "1000"); // not offered: its own entry
        EXPECT_EQ(dlg.Port(), "COM7");
        Press(dlg, IDOK);
    });
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(theComm.m_strPort, "COM7");
    EXPECT_EQ(theComm.m_nBaudRate, 1000u);
    EXPECT_TRUE(theComm.IsOpen());
}

TEST_F(SetupTest, EveryRadioTicksItsOwnPort) {
    const std::pair<const char*, int> cases[] = {
        {"COM1", IDC_COM1}, {"COM2", IDC_COM2}, {"COM3", IDC_COM3},
        {"COM4", IDC_COM4}, {"com2", IDC_COM1}, {"/dev/x", IDC_COM1},
    };
    for (const auto& [port, radio] : cases) {
        CComSetupDialog dlg(port, 300);
        dlg.SetDeviceRoots(TestRoots());
        dlg.Create();
        for (int id : {IDC_COM1, IDC_COM2, IDC_COM3, IDC_COM4}) {
            EXPECT_EQ(Ticked(dlg, id), id == radio) << port << " " << id;
        }
        EXPECT_EQ(dlg.BaudBox().currentText(), "300");
        dlg.EndDialog(IDCANCEL);
    }
}

class DeviceTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        fs::create_directories(m_dir / "dev" / "serial" / "by-id");
    }

    std::string Dev(const std::string& name) const { return (m_dir / "dev" / name).string(); }
    // The device node <dev>/<name> now leads to target (as udev makes it).
    void Plug(const std::string& name, const std::string& target) const {
        std::error_code ec;
        fs::remove(Dev(name), ec);
        fs::create_symlink(target, Dev(name));
    }

    // Replaces what the device field holds, as typing does.
    static void Type(CComSetupDialog& dlg, const QString& text) {
        QLineEdit* edit = dlg.DeviceBox().lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    static QStringList Items(const QComboBox& box) {
        QStringList items;
        for (int i = 0; i < box.count(); ++i) {
            items << box.itemText(i);
        }
        return items;
    }

    QString Log() const { return m_dlg->Log().toPlainText(); }
    // One framed character, as the board sends it.
    static Bytes Frame(char c) {
        const auto b = static_cast<std::uint8_t>(c);
        return {0xAA, 0xAA, 0x01, 0xFE, b, static_cast<std::uint8_t>(~b)};
    }
    std::string PortsEntry(const std::string& name) const {
        return Profile(ProfilePath()).GetString("Ports", name, "<none>");
    }

    void Restart() {
        Stop();
        theComm.Close();
        theComm.SetPortMap({});
        Start();
    }
};

// ------------------------------------------------------------- the device field

TEST_F(DeviceTest, ShowsWhereTheTickedNameLeadsAndListsThePresentDevices) {
    const std::string byId = Dev("serial/by-id/usb-Test_Board-if00");
    Plug("ttyUSB0", m_pty.Slave());
    Plug("ttyACM3", m_pty.Slave());
    Plug("serial/by-id/usb-Test_Board-if00", "../../ttyUSB0");
    WriteProfile("COM=COM1\nBAUD=9600\n", byId);
    Start();
    ASSERT_TRUE(theComm.IsOpen());
    const std::string before = ReadProfileText();

    RunSetup([&](CComSetupDialog& dlg) {
        QComboBox& box = dlg.DeviceBox();
        EXPECT_EQ(box.currentText().toStdString(), byId);
        EXPECT_EQ(box.currentIndex(), 0);
        EXPECT_EQ(Items(box),
                  (QStringList{QString::fromStdString(byId), QString::fromStdString(Dev("ttyUSB0")),
                               QString::fromStdString(Dev("ttyACM3"))}));
        // The by-id entry reads with its name and where it leads.
        EXPECT_EQ(box.itemData(0, Qt::ToolTipRole).toString().toStdString(),
                  "usb-Test_Board-if00 -> " + Dev("ttyUSB0"));

        // Each port button shows its own name's device.
        Press(dlg, IDC_COM2);
        EXPECT_EQ(box.currentText().toStdString(), Missing("COM2"));
        EXPECT_EQ(box.currentIndex(), -1);
        Press(dlg, IDC_COM1);
        EXPECT_EQ(box.currentText().toStdString(), byId);

        // A device typed for COM1 holds while another button is ticked...
        Type(dlg, "ttyACM3");
        Press(dlg, IDC_COM3);
        EXPECT_EQ(box.currentText().toStdString(), Missing("COM3"));
        Press(dlg, IDC_COM1);
        EXPECT_EQ(box.currentText().toStdString(), Dev("ttyACM3"));
        // ...and Cancel forgets it.
        Press(dlg, IDCANCEL);
    });
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(ReadProfileText(), before);
    EXPECT_EQ(theComm.PortMap().at("COM1"), byId);
    EXPECT_EQ(theComm.m_strDevice, byId);
    EXPECT_TRUE(theComm.IsOpen());
}

TEST_F(DeviceTest, ChosenDeviceIsOpenedAndKeptForTheNextRun) {
    const std::string byId = Dev("serial/by-id/usb-Test_Board-if00");
    Plug("ttyUSB0", m_pty.Slave());
    Plug("serial/by-id/usb-Test_Board-if00", "../../ttyUSB0");
    WriteProfile("COM=COM1\nBAUD=9600\n", Missing("COM1"));
    Start();
    ASSERT_EQ(m_boxes.size(), 1u);
    ASSERT_FALSE(theComm.IsOpen());

    RunSetup([&](CComSetupDialog& dlg) {
        QComboBox& box = dlg.DeviceBox();
        EXPECT_EQ(box.currentText().toStdString(), Missing("COM1"));
        QTest::keyClick(&box, Qt::Key_Down); // the first device in the list
        EXPECT_EQ(box.currentText().toStdString(), byId);
        Press(dlg, IDOK);
    });
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(theComm.IsOpen());
    EXPECT_EQ(theComm.m_strPort, "COM1");
    EXPECT_EQ(theComm.m_strDevice, byId);
    EXPECT_EQ(theComm.m_nBaudRate, 9600u);
    m_pty.Write(Frame('Z'));
    EXPECT_TRUE(WaitUntil([&] { return Log() == "Z"; })) << Log().toStdString();
    EXPECT_EQ(PortsEntry("COM1"), byId); // written at once

    Restart();
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(theComm.IsOpen());
    EXPECT_EQ(theComm.m_strDevice, byId);
    EXPECT_EQ(Profile(ProfilePath()).GetString("Sondrel", "COM", ""), "COM1");
}

TEST_F(DeviceTest, TypedDeviceMapsTheTickedNameOnly) {
    Plug("ttyACM0", m_pty.Slave());
    WriteProfile("COM=COM1\nBAUD=9600\n", Missing("COM1"));
    Start();
    ASSERT_EQ(m_boxes.size(), 1u);

    RunSetup([&](CComSetupDialog& dlg) {
        Press(dlg, IDC_COM2);
        Type(dlg, "ttyACM0"); // a bare name is one in the device folder
        QTest::keyClick(dlg.DeviceBox().lineEdit(), Qt::Key_Return);
        if (dlg.isVisible()) {
            ADD_FAILURE() << "Enter in the device field did not end the dialog";
            Press(dlg, IDOK);
        }
    });
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(theComm.IsOpen());
    EXPECT_EQ(theComm.m_strPort, "COM2");
    EXPECT_EQ(theComm.m_strDevice, Dev("ttyACM0"));
    EXPECT_EQ(PortsEntry("COM2"), Dev("ttyACM0"));
    EXPECT_EQ(PortsEntry("COM1"), Missing("COM1"));
    EXPECT_EQ(theComm.PortMap().at("COM1"), Missing("COM1"));
    m_pty.Write(Frame('Q'));
    EXPECT_TRUE(WaitUntil([&] { return Log() == "Q"; })) << Log().toStdString();
}

TEST_F(DeviceTest, NameThatIsAPathBecomesTheNewPath) {
    Plug("ttyACM0", m_pty.Slave());
    WriteProfile("COM=" + m_pty.Slave() + "\nBAUD=9600\n", Missing("COM1"));
    Start();
    ASSERT_TRUE(theComm.IsOpen());
    RunSetup([&](CComSetupDialog& dlg) {
        EXPECT_EQ(dlg.DeviceBox().currentText().toStdString(), m_pty.Slave());
        Type(dlg, QString::fromStdString(Dev("ttyACM0")));
        Press(dlg, IDOK);
    });
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(theComm.m_strPort, Dev("ttyACM0"));
    EXPECT_EQ(theComm.m_strDevice, Dev("ttyACM0"));
    EXPECT_TRUE(theComm.IsOpen());
    EXPECT_EQ(PortsEntry(m_pty.Slave()), "<none>"); // no map entry for a path
    Stop();
    EXPECT_EQ(Profile(ProfilePath()).GetString("Sondrel", "COM", ""), Dev("ttyACM0"));
}

// A network port typed into the field is kept as written (never taken for a
// name in the device folder), its open error names the network's reason, and
// SETUP offers it (and the ones used before it) next time, newest first.
TEST_F(DeviceTest, ANetworkPortIsKeptAsWrittenAndOfferedNextTime) {
    WriteProfile("COM=COM1\nBAUD=9600\n", Missing("COM1"));
    ASSERT_TRUE(Profile(ProfilePath()).WriteString("Remote Ports", "1", "rfc2217://old-lab:7001"));
    Start();
    m_boxes.clear();
    const std::string address = "rfc2217://127.0.0.1:" + std::to_string(FreeLocalPort());
    RunSetup([&](CComSetupDialog& dlg) {
        EXPECT_TRUE(Items(dlg.DeviceBox()).contains("rfc2217://old-lab:7001"));
        Type(dlg, QString::fromStdString(address));
        Press(dlg, IDOK);
    });
    EXPECT_EQ(theComm.m_strDevice, address);
    EXPECT_EQ(PortsEntry("COM1"), address);
    // A network port connects off the window's thread: its failure comes after.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.empty(); }, 5000));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].contains("connection refused")) << m_boxes[0].toStdString();
    const Profile profile(ProfilePath());
    EXPECT_EQ(profile.GetString("Remote Ports", "1", ""), address);
    EXPECT_EQ(profile.GetString("Remote Ports", "2", ""), "rfc2217://old-lab:7001");
    RunSetup([&](CComSetupDialog& dlg) {
        const QStringList items = Items(dlg.DeviceBox());
        EXPECT_TRUE(items.contains(QString::fromStdString(address)));
        EXPECT_TRUE(items.contains("rfc2217://old-lab:7001"));
        EXPECT_EQ(dlg.DeviceBox().currentText().toStdString(), address);
        Press(dlg, IDCANCEL);
    });
}

// Network ports kept from before are read as --port reads them: an entry
// that only starts with the scheme, or names one already listed, is left out
// of SETUP's list and of the section written back, which keeps no key of
// its own from before.
TEST_F(DeviceTest, KeptNetworkPortsThatDoNotParseAreDropped) {
    WriteProfile("COM=COM1\nBAUD=9600\n", Missing("COM1"));
    const std::string bigHost = "rfc2217://" + std::string(200 * 1024, 'h') + ":7001";
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"1", "rfc2217://old-lab:7001"},
        {"2", "rfc2217://lab:99999"},
        {"3", bigHost},
        {"4", "rfc2217://\xFF\xFE:7002"},
        {"5", "rfc2217://a lab:7003"},
        {"6", "rfc2217://old-lab:7001"},
        {"7", "rfc2217://[fe80::1]:7004"},
        {"8", "rfc2217://"},
    };
    {
        std::ofstream out(ProfilePath(), std::ios::app);
        out << "[Remote Ports]\n";
        for (const auto& [key, value] : kept) {
            out << key << "=" << value << "\n";
        }
    }
    Start();
    m_boxes.clear();
    const std::string address = "rfc2217://127.0.0.1:" + std::to_string(FreeLocalPort());
    RunSetup([&](CComSetupDialog& dlg) {
        const QStringList items = Items(dlg.DeviceBox());
        EXPECT_TRUE(items.contains("rfc2217://old-lab:7001"));
        EXPECT_TRUE(items.contains("rfc2217://[fe80::1]:7004"));
        EXPECT_EQ(items.filter("rfc2217://", Qt::CaseInsensitive).size(), 2)
            << items.join(' ').left(300).toStdString();
        Type(dlg, QString::fromStdString(address));
        Press(dlg, IDOK);
    });
    EXPECT_EQ(Profile(ProfilePath()).GetSection("Remote Ports"),
              (std::map<std::string, std::string>{{"1", address},
                                                  {"2", "rfc2217://old-lab:7001"},
                                                  {"3", "rfc2217://[fe80::1]:7004"}}));
}

// ------------------------------------------------------------- open errors

std::string Box(const std::string& line) {
    return "Com Port Open Error!\r\nChange Setup!\r\n" + line;
}

// A network port whose server takes the connection and then says nothing:
// the window comes up at once and says it is connecting, SEND sends nothing
// and says why, and the attempt's end is reported as no answer in time.
TEST_F(DeviceTest, AStallingNetworkPortLeavesTheWindowAnswering) {
    const testsupport::SilentListener server;
    WriteProfile("COM=COM1\nBAUD=9600\n", server.Rfc2217Url());
    Start();
    EXPECT_TRUE(theComm.IsConnecting());
    EXPECT_TRUE(m_dlg->Status().FullText().contains(QStringLiteral("connecting\u2026")))
        << m_dlg->Status().FullText().toStdString();
    EXPECT_TRUE(m_boxes.empty());
    // What the status line says while each box shows.
    std::vector<QString> statusAtBox;
    m_dlg->SetMessageBoxHook([&](const QString& text) {
        m_boxes.push_back(text);
        statusAtBox.push_back(m_dlg->Status().FullText());
    });
    m_dlg->HexField().setText("4869");
    QTest::mouseClick(m_dlg->GetDlgItem(IDC_SEND), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].contains("still connecting")) << m_boxes[0].toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_boxes.size() == 2; }, 3000 + 3000));
    EXPECT_TRUE(m_boxes[1].contains("no answer in time")) << m_boxes[1].toStdString();
    EXPECT_FALSE(statusAtBox[1].contains(QStringLiteral("connecting")))
        << statusAtBox[1].toStdString();
    EXPECT_FALSE(theComm.IsConnecting());
    EXPECT_TRUE(m_dlg->Status().FullText().contains("not open \u00B7"))
        << m_dlg->Status().FullText().toStdString();
    EXPECT_TRUE(m_dlg->Status().toolTip().contains("no answer in time"))
        << m_dlg->Status().toolTip().toStdString();
    Stop();
}

TEST_F(DeviceTest, EveryReasonReachesTheBoxAtStart) {
    const std::string plain = (m_dir / "plain.txt").string();
    std::ofstream(plain) << "not a port\n";
    const std::string loop = (m_dir / "loop").string();
    fs::create_symlink("loop", loop);
    // Another program holds the pty (the lock every console takes).
    const int holder = open(m_pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    struct Case {
        std::string port;
        std::string device; // what COM1 maps to
        std::string line;
    };
    const Case cases[] = {
        {"COM1", Missing("COM1"),
         "COM1 (" + Missing("COM1") +
             "): no such device - plug the adapter in or choose another device"},
        {"COM1", "/dev/null", "COM1 (/dev/null): not a serial port - choose another device"},
        {"COM1", plain, "COM1 (" + plain + "): not a serial port - choose another device"},
        {"COM1", m_pty.Slave(),
         "COM1 (" + m_pty.Slave() +
             "): in use by another program - close that program or choose another device"},
        {"COM1", m_dir.string(),
         "COM1 (" + m_dir.string() +
             "): a folder, not a device - choose a device in it, such as /dev/ttyUSB0"},
        {"COM1", loop,
         "COM1 (" + loop +
             "): its links lead round in a loop - correct the link or choose another device"},
        {"", m_pty.Slave(), "No port is chosen - choose one in SETUP"},
        // Not a COMn name, so no on-board port is tried either.
        {"Radio", m_pty.Slave(),
         "Radio: no device is mapped to this name - choose one under Device in SETUP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        m_boxes.clear();
        WriteProfile("COM=" + c.port + "\nBAUD=9600\n", c.device);
        Start();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].toStdString(), Box(c.line));
        EXPECT_FALSE(theComm.IsOpen());
        EXPECT_TRUE(m_dlg->isVisible());
        Stop();
        theComm.Close();
    }
    close(holder);
}

TEST_F(DeviceTest, ReasonReachesTheBoxAfterSetup) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    Start();
    ASSERT_TRUE(theComm.IsOpen());
    RunSetup([](CComSetupDialog& dlg) {
        Type(dlg, "/dev/null");
        Press(dlg, IDOK);
    });
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].toStdString(),
              Box("COM1 (/dev/null): not a serial port - choose another device"));
    EXPECT_FALSE(theComm.IsOpen());

    // Back to the board: it opens and nothing more is shown.
    RunSetup([&](CComSetupDialog& dlg) {
        Type(dlg, QString::fromStdString(m_pty.Slave()));
        Press(dlg, IDOK);
    });
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(theComm.IsOpen());
    EXPECT_EQ(PortsEntry("COM1"), m_pty.Slave());
}

// ------------------------------------------------------------- unplugging

TEST_F(DeviceTest, UnpluggedAdapterIsReportedOnceAndReopenedWhenItIsBack) {
    auto board = std::make_unique<Pty>();
    ASSERT_TRUE(board->Ok());
    Plug("ttyUSB0", board->Slave());
    WriteProfile("COM=COM1\nBAUD=14400\n", Dev("ttyUSB0"));
    Start();
    ASSERT_TRUE(theComm.IsOpen());
    ASSERT_TRUE(m_boxes.empty());
    // Nothing to change in SETUP: the box says the device comes back by itself.
    const std::string removed = std::string(kPortLostText) + "\r\nCOM1 (" + Dev("ttyUSB0") +
                                "): device removed - it is opened again as soon as it is back";

    // Nothing is lost: a stale report changes nothing, and no timer runs.
    m_dlg->Session().OnPortLost();
    Settle(100);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(theComm.IsOpen());
    EXPECT_FALSE(m_dlg->Session().Reconnecting());

    const auto unplug = [&] {
        std::error_code ec;
        fs::remove(Dev("ttyUSB0"), ec); // the node goes...
        board.reset();                  // ...and the adapter hangs up
    };
    const auto reopened = [this] { return theComm.IsOpen() && !theComm.IsLost(); };
    const auto checkLine = [&] {
        EXPECT_EQ(theComm.m_strPort, "COM1");
        EXPECT_EQ(theComm.m_strDevice, Dev("ttyUSB0"));
        EXPECT_EQ(theComm.m_bRts, 1);
        // The rate is on the line again (read through a descriptor of our own).
        const int fd = open(board->Slave().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto line = ReadLine(fd);
        close(fd);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->outputBaud, 14400u);
        EXPECT_FALSE(m_dlg->Session().Reconnecting());
    };

    // 1. Unplugged for a while; the box was closed long before it is back.
    board->Write(Frame('A'));
    ASSERT_TRUE(WaitUntil([&] { return Log() == "A"; })) << Log().toStdString();
    unplug();
    ASSERT_TRUE(WaitUntil([&] { return !m_boxes.empty(); }));
    EXPECT_EQ(m_boxes[0].toStdString(), removed);
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_FALSE(theComm.IsOpen()); // let go, so the name is free for the adapter
    EXPECT_TRUE(m_dlg->Session().Reconnecting());
    Settle(2500);
    EXPECT_EQ(m_boxes.size(), 1u); // told once, however long it stays away
    EXPECT_FALSE(theComm.IsOpen());
    board = std::make_unique<Pty>();
    ASSERT_TRUE(board->Ok());
    Plug("ttyUSB0", board->Slave());
    ASSERT_TRUE(WaitUntil(reopened, 4000));
    checkLine();
    board->Write(Frame('B'));
    EXPECT_TRUE(WaitUntil([&] { return Log() == "AB"; })) << Log().toStdString();

    // 2. Back while the box is still open: its own loop reopens the port.
    bool reopenedInBox = false;
    m_dlg->SetMessageBoxHook([&](const QString& text) {
        m_boxes.push_back(text);
        board = std::make_unique<Pty>();
        Plug("ttyUSB0", board->Slave());
        reopenedInBox = WaitUntil(reopened, 4000);
    });
    unplug();
    ASSERT_TRUE(WaitUntil([&] { return m_boxes.size() == 2; }));
    EXPECT_EQ(m_boxes[1].toStdString(), removed);
    EXPECT_TRUE(reopenedInBox);
    m_dlg->SetMessageBoxHook([this](const QString& text) { m_boxes.push_back(text); });
    checkLine();
    board->Write(Frame('C'));
    EXPECT_TRUE(WaitUntil([&] { return Log() == "ABC"; })) << Log().toStdString();
    Settle(300);
    EXPECT_EQ(m_boxes.size(), 2u);
    Stop();
    EXPECT_EQ(Profile(ProfilePath()).GetString("Sondrel", "BAUD", ""), "14400");
}

TEST_F(DeviceTest, LongNamesAreShortenedInTheBox) {
    const std::string name(5000, 'N');
    WriteProfile("COM=" + name + "\nBAUD=9600\n");
    Start();
    ASSERT_EQ(m_boxes.size(), 1u);
    const std::string box = m_boxes[0].toStdString();
    EXPECT_LT(box.size(), 200u) << box;
    EXPECT_NE(box.find("\r\nNNN"), std::string::npos) << box;
    EXPECT_NE(box.find("N...N"), std::string::npos) << box;
    EXPECT_NE(box.find("NNN: no device is mapped to this name"), std::string::npos) << box;
}

TEST_F(DeviceTest, ASessionsTerminalIsNeverTakenAndTheBoxSaysWhy) {
    const SessionChild shell(m_pty.Slave());
    ASSERT_TRUE(shell.Ready());
    WriteProfile("COM=COM1\nBAUD=9600\n");
    Start();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].toStdString(),
              Box("COM1 (" + m_pty.Slave() +
                  "): a terminal in use by a login session, not a serial port - choose another "
                  "device"));
    EXPECT_FALSE(theComm.IsOpen());
    termios t{};
    const int fd = open(m_pty.Slave().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), tcflag_t{ECHO | ICANON}); // left as it was

    // SETUP's OK tries again, with the same answer.
    RunSetup([](CComSetupDialog& dlg) { Press(dlg, IDOK); });
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1], m_boxes[0]);
}

TEST_F(DeviceTest, ARelativeDeviceInThePortsAndABareNameInSetupAgree) {
    Plug("ttyACM0", m_pty.Slave());
    std::ofstream(ProfilePath()) << "[Sondrel]\nCOM=COM1\nBAUD=9600\n[Ports]\nCOM1=ttyACM0\n";
    Start();
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(theComm.IsOpen());
    EXPECT_EQ(theComm.m_strDevice, Dev("ttyACM0"));
    RunSetup([&](CComSetupDialog& dlg) {
        EXPECT_EQ(dlg.DeviceBox().currentText().toStdString(), Dev("ttyACM0"));
        Type(dlg, "ttyACM0"); // the same device typed bare: nothing changes
        Press(dlg, IDOK);
    });
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(PortsEntry("COM1"), "ttyACM0");
    EXPECT_EQ(theComm.m_strDevice, Dev("ttyACM0"));
    EXPECT_TRUE(theComm.IsOpen());
}

TEST_F(DeviceTest, APasteOfSeveralLinesIntoTheDeviceIsRefused) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    Start();
    const std::string before = ReadProfileText();
    RunSetup([&](CComSetupDialog& dlg) {
        QLineEdit* edit = dlg.DeviceBox().lineEdit();
        const QString shown = edit->text();
        QApplication::clipboard()->setText("ttyUSB0\n[Sondrel]\nCOM=/dev/tty");
        edit->setFocus();
        edit->selectAll();
        QTest::keySequence(edit, QKeySequence::Paste);
        EXPECT_EQ(edit->text(), shown);
        edit->insert("tty\tUSB0"); // a tab is a control character as well
        EXPECT_EQ(edit->text(), shown);
        Press(dlg, IDOK);
    });
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(ReadProfileText(), before);
    EXPECT_EQ(theComm.m_strDevice, m_pty.Slave());
}

TEST_F(DeviceTest, AMappingThatCannotBeSavedIsReportedAtOnce) {
    Plug("ttyACM0", m_pty.Slave());
    WriteProfile("COM=COM1\nBAUD=9600\n", Missing("COM1"));
    Start();
    ASSERT_EQ(m_boxes.size(), 1u);
    // The profile becomes a loop of links: it is never written over.
    fs::remove(ProfilePath());
    fs::create_symlink(ProfilePath().filename(), ProfilePath());
    RunSetup([](CComSetupDialog& dlg) {
        Type(dlg, "ttyACM0");
        Press(dlg, IDOK);
    });
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_TRUE(m_boxes[1].startsWith("The settings could not be saved.\r\n" +
                                      QString::fromStdString(ProfilePath().string()) +
                                      ": could not be read"))
        << m_boxes[1].toStdString();
    EXPECT_TRUE(theComm.IsOpen()); // used for this run all the same
    EXPECT_TRUE(fs::is_symlink(ProfilePath()));
}

// ------------------------------------------------------------- only the lost device

TEST_F(DeviceTest, ALostPtyIsNotReopenedThroughALinkLeftAsItWas) {
    auto board = std::make_unique<Pty>();
    const std::string slave = board->Slave();
    Plug("ttyUSB0", slave);
    WriteProfile("COM=COM1\nBAUD=9600\n", Dev("ttyUSB0"));
    Start();
    ASSERT_TRUE(theComm.IsOpen());
    board.reset(); // the board's program is killed; its link stays
    ASSERT_TRUE(WaitUntil([&] { return !m_boxes.empty(); }));
    ASSERT_TRUE(m_dlg->Session().Reconnecting());

    // Other programs open ptys until one gets the old number.
    std::vector<std::unique_ptr<Pty>> others;
    for (int i = 0; i < 64 && (others.empty() || others.back()->Slave() != slave); ++i) {
        others.push_back(std::make_unique<Pty>());
    }
    Settle(2500);
    EXPECT_FALSE(theComm.IsOpen());
    EXPECT_EQ(m_boxes.size(), 1u);
    if (others.back()->Slave() == slave) {
        EXPECT_TRUE(others.back()->Read(SIZE_MAX, 50).empty());
        termios t{};
        const int fd = open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        close(fd);
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON), tcflag_t{ECHO | ICANON});
    }

    // The board's program starts again and makes its link again.
    board = std::make_unique<Pty>();
    Plug("ttyUSB0", board->Slave());
    EXPECT_TRUE(WaitUntil([this] { return theComm.IsOpen() && !theComm.IsLost(); }, 4000));
    EXPECT_FALSE(m_dlg->Session().Reconnecting());
}

TEST_F(DeviceTest, ALostAdapterIsNotReplacedByAnotherUnderItsName) {
    // Pseudo-terminals dressed as USB adapters by a sysfs of the test's own.
    const auto dress = [&](const Pty& pty, const std::string& usb, const std::string& serial) {
        struct stat st {};
        ASSERT_EQ(stat(pty.Slave().c_str(), &st), 0);
        const fs::path sys = m_dir / "sysfs";
        const fs::path device = sys / "devices/pci0000:00/usb1" / usb;
        fs::create_directories(device / (usb + ":1.0") / "ttyUSB0" / "tty" / "ttyUSB0");
        std::ofstream(device / "idVendor") << "0403\n";
        std::ofstream(device / "idProduct") << "6001\n";
        std::ofstream(device / "serial") << serial << "\n";
        fs::create_symlink("../..", device / (usb + ":1.0") / "ttyUSB0/tty/ttyUSB0/device");
        fs::create_directories(sys / "dev/char");
        const fs::path entry =
            sys / "dev/char" /
            (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
        std::error_code ec;
        fs::remove(entry, ec);
        fs::create_symlink(
            fs::relative(device / (usb + ":1.0") / "ttyUSB0/tty/ttyUSB0", sys / "dev/char"), entry);
    };
    auto board = std::make_unique<Pty>();
    dress(*board, "1-2", "A50285BI");
    Plug("ttyUSB0", board->Slave());
    WriteProfile("COM=COM1\nBAUD=9600\n", Dev("ttyUSB0"));
    Start();
    ASSERT_TRUE(theComm.IsOpen());
    board.reset();
    ASSERT_TRUE(WaitUntil([&] { return !m_boxes.empty(); }));

    const Pty other;
    dress(other, "1-3", "B77777");
    Plug("ttyUSB0", other.Slave());
    Settle(2500);
    EXPECT_FALSE(theComm.IsOpen());
    EXPECT_TRUE(m_dlg->Session().Reconnecting());

    board = std::make_unique<Pty>();
    dress(*board, "1-4", "A50285BI");
    Plug("ttyUSB0", board->Slave());
    EXPECT_TRUE(WaitUntil([this] { return theComm.IsOpen() && !theComm.IsLost(); }, 4000));
    EXPECT_EQ(theComm.Identity().adapter, "usb 0403:6001 serial A50285BI");
}

// ------------------------------------------------------------ system console

// The pty stands in for the system console: the kernel's files (of the test's
// own) name its device number. It is not opened at the start nor by SETUP's
// OK, and not offered in SETUP's list, whatever link leads to it.
TEST_F(DeviceTest, TheSystemConsoleIsNeitherOpenedNorListed) {
    struct stat st {};
    ASSERT_EQ(stat(m_pty.Slave().c_str(), &st), 0);
    std::ofstream(m_dir / "consoles")
        << "ttyS0 -W- (EC p a) " << major(st.st_rdev) << ":" << minor(st.st_rdev) << "\n";
    theComm.SetConsolePaths({"/dev", (m_dir / "sys").string(), (m_dir / "consoles").string()});
    Plug("ttyUSB0", m_pty.Slave());
    Plug("ttyUSB1", (m_dir / "adapter").string()); // another device, present
    std::ofstream(m_dir / "adapter").put('\0');
    WriteProfile("COM=COM1\nBAUD=9600\n", Dev("ttyUSB0"));
    Start();
    const QString refused = "Com Port Open Error!\r\nChange Setup!\r\nCOM1 (" +
                            QString::fromStdString(Dev("ttyUSB0")) +
                            "): this is the system console, where the kernel's messages and a "
                            "login prompt go, not a board - it is not opened; choose the board's "
                            "device under Device in SETUP";
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], refused);
    EXPECT_FALSE(theComm.IsOpen());
    EXPECT_TRUE(m_pty.Read().empty());

    RunSetup([&](CComSetupDialog& dlg) {
        EXPECT_EQ(Items(dlg.DeviceBox()), QStringList{QString::fromStdString(Dev("ttyUSB1"))});
        Press(dlg, IDOK);
    });
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1], refused);
    EXPECT_FALSE(theComm.IsOpen());
}

} // namespace
