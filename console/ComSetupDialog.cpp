#include "console/ComSetupDialog.h"

#include <QAbstractButton>
#include <QString>

#include <utility>

namespace {

const std::array kSetupEvents{
    OnBnClicked(IDC_COM1, &CComSetupDialog::OnCom1),
    OnBnClicked(IDC_COM2, &CComSetupDialog::OnCom2),
    OnBnClicked(IDC_COM3, &CComSetupDialog::OnCom3),
    OnBnClicked(IDC_COM4, &CComSetupDialog::OnCom4),
    OnCbnSelChange(IDC_BAUD, &CComSetupDialog::OnSelchangeBaud),
};

} // namespace

CComSetupDialog::CComSetupDialog(std::string port, std::uint32_t baud, QWidget* parent)
    : CDialog(IDD_COMSETUP, parent), m_strPort(std::move(port)), m_nBaudRate(baud) {
    BindControl(IDC_BAUD, &m_comboBaud);
    SetEventTable(this, kSetupEvents);
}

bool CComSetupDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    int selection = -1;
    for (std::size_t i = 0; i < kBaudRates.size(); ++i) {
        m_comboBaud.addItem(QString::number(kBaudRates[i]));
        if (selection < 0 && kBaudRates[i] == m_nBaudRate) {
            selection = static_cast<int>(i);
        }
    }
    m_comboBaud.setCurrentIndex(selection);

    int radio = IDC_COM1;
    if (m_strPort == "COM2") {
        radio = IDC_COM2;
    } else if (m_strPort == "COM3") {
        radio = IDC_COM3;
    } else if (m_strPort == "COM4") {
        radio = IDC_COM4;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(radio))) {
        button->setChecked(true);
    }
    return true;
}

void CComSetupDialog::OnSelchangeBaud() {
    const int index = m_comboBaud.currentIndex();
    if (index >= 0 && static_cast<std::size_t>(index) < kBaudRates.size()) {
        m_nBaudRate = kBaudRates[static_cast<std::size_t>(index)];
    }
}

bool RunComSetupDialog(std::string& port, std::uint32_t& baud) {
    CComSetupDialog dlg(port, baud);
    if (dlg.DoModal() != IDOK) {
        return false;
    }
    port = dlg.m_strPort;
    baud = dlg.m_nBaudRate;
    return true;
}
