#pragma once
// The port setup dialog: one of COM1 to COM4 and a baud rate; the line format
// is fixed at 8 data bits, no parity, one stop bit.

#include "console/Dialog.h"

#include <QComboBox>

#include <array>
#include <cstdint>
#include <string>

inline constexpr std::array<std::uint32_t, 13> kBaudRates{
    110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200};

class CComSetupDialog : public CDialog {
public:
    CComSetupDialog(std::string port, std::uint32_t baud, QWidget* parent = nullptr);

    void OnCom1() { m_strPort = "COM1"; }
    void OnCom2() { m_strPort = "COM2"; }
    void OnCom3() { m_strPort = "COM3"; }
    void OnCom4() { m_strPort = "COM4"; }
    void OnSelchangeBaud();

    std::string m_strPort;
    std::uint32_t m_nBaudRate;
    QComboBox m_comboBaud;

protected:
    bool OnInitDialog() override;
};

// The dialog as the port object runs it (CMyComm::RunSetup): shown modally
// with the current name and rate; on OK they take the chosen values.
bool RunComSetupDialog(std::string& port, std::uint32_t& baud);
