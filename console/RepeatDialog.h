#pragma once
// "Repeat…": how often and how many times the fields' message is sent, and
// whether each carries a running number. Usable from the keyboard alone: each
// field has its mnemonic, Enter accepts, ESC cancels.

#include "console/logic/SendTools.h"

#include <QDialog>

class QCheckBox;
class QSpinBox;

class RepeatDialog : public QDialog {
public:
    RepeatDialog(const RepeatSettings& settings, QWidget* parent = nullptr);

    RepeatSettings Settings() const;

    QSpinBox* IntervalBox() const { return m_interval; }
    QSpinBox* CountBox() const { return m_count; }
    QCheckBox* RunningNumberBox() const { return m_runningNumber; }

private:
    QSpinBox* m_interval;
    QSpinBox* m_count;
    QCheckBox* m_runningNumber;
};
