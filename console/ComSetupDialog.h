#pragma once
// The port setup dialog: one of COM1 to COM4, a baud rate, and the device the
// ticked name leads to; the line format is fixed at 8 data bits, no parity,
// one stop bit.

#include "console/logic/BaudRates.h"
#include "console/logic/SendRules.h"
#include "toolkit/Dialog.h"

#include <QComboBox>
#include <QSpinBox>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CMyComm;

// The first line of the box that reports a profile that could not be saved.
inline constexpr std::string_view kSettingsNotSaved = "The settings could not be saved.";

// Where the dialog looks for serial devices (tests point it at folders of
// their own).
struct DeviceRoots {
    std::string dev = "/dev";
    std::string sys = "/sys/class/tty";
    std::string consoles = "/proc/consoles"; // the system console is not listed
};

class CComSetupDialog : public CDialog {
public:
    // portMap: where names lead now ([Ports] of the profile).
    CComSetupDialog(std::string port, std::uint32_t baud,
                    std::map<std::string, std::string> portMap = {}, QWidget* parent = nullptr);

    void OnCom1() { SelectPort("COM1"); }
    void OnCom2() { SelectPort("COM2"); }
    void OnCom3() { SelectPort("COM3"); }
    void OnCom4() { SelectPort("COM4"); }
    void OnSelchangeBaud();

    // The device field's text, when it differs from where the ticked name
    // leads, becomes its new device. A name that is itself a device path is
    // replaced by the new path instead.
    void CommitDevice();
    // Shows where the ticked name leads.
    void ShowDevice();
    // What the device field shows while it is not being edited: the path, or
    // a long one with its middle left out ("\u2026").
    QString ShownDevice() const;

    // The dialog as the port object runs it (CMyComm::RunSetup): shown
    // modally with the current name and rate; on OK they take the chosen
    // values, and a device chosen for a name goes into comm's map and the
    // profile's [Ports] section, so RunSetup sees the new device and it is
    // kept for the next run (a profile that cannot take it is reported in a
    // box). The longest message is read from the profile's [Send] MaxBytes
    // and saved there on OK. It opens over `parent` (the console it belongs
    // to) and lists the devices under `roots`. `lineEnd`, when given, is
    // shown and takes the choice on OK; a changed one also goes into the
    // profile's [Send] LineEnd.
    static bool Run(CMyComm& comm, const std::filesystem::path& profile, std::string& port,
                    std::uint32_t& baud, QWidget* parent = nullptr, const DeviceRoots& roots = {},
                    LineEnd* lineEnd = nullptr);

    // Where devices are looked for and listed (before the dialog is created).
    void SetDeviceRoots(DeviceRoots roots) { m_roots = std::move(roots); }
    // The port name and rate chosen so far.
    const std::string& Port() const { return m_strPort; }
    std::uint32_t BaudRate() const { return m_nBaudRate; }
    // The rate list, the device field and the line-end list.
    QComboBox& BaudBox() { return m_comboBaud; }
    QComboBox& DeviceBox() { return m_comboDevice; }
    QComboBox& LineEndBox() { return m_comboLineEnd; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void SelectPort(const char* name);

    std::string m_strPort;
    std::uint32_t m_nBaudRate;
    QComboBox m_comboBaud;
    QComboBox m_comboDevice;
    // What ends a text-field send: CR LF, LF, CR or None.
    LineEnd m_lineEnd = LineEnd::CrLf;
    QComboBox m_comboLineEnd;
    std::map<std::string, std::string> m_portMap; // as edited here
    std::set<std::string> m_changedPorts;         // names given a new device here
    std::vector<std::string> m_remoteDevices;     // network ports used before, newest first
    DeviceRoots m_roots;                          // where devices are looked for and listed
    // The longest message in bytes ([Send] MaxBytes).
    int m_nMaxBytes;
    QSpinBox m_spinMaxBytes;
};
