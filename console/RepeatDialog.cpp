/*
 * Builds a dialog that edits a copy of the repeat settings and hands the result back by value. The
 * constructor loads the given settings into two spin boxes and a check box, and the standard
 * buttons end the dialog through accept or reject. Settings() reads the widgets as they stand,
 * whichever way the dialog ended, so the caller has to look at the dialog's result first.
 */
#include "console/RepeatDialog.h"

#include "toolkit/Toolkit.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

RepeatDialog::RepeatDialog(const RepeatSettings& settings, QWidget* parent)
    : QDialog(parent), m_interval(new QSpinBox(this)), m_count(new QSpinBox(this)),
      m_runningNumber(new QCheckBox(QStringLiteral("Add a &running number"), this)) {
    setWindowTitle(QStringLiteral("Repeat"));
    // The range comes before the value: a spin box starts with 0 to 99 and clamps what it is
    // given, so 500 set first would stay 99.
    m_interval->setRange(static_cast<int>(RepeatSettings::kMinInterval),
                         static_cast<int>(RepeatSettings::kMaxInterval));
    m_interval->setSuffix(QStringLiteral(" ms"));
    m_interval->setValue(static_cast<int>(settings.intervalMs));
    m_count->setRange(0, static_cast<int>(RepeatSettings::kMaxCount));
    // The special text replaces the number only at the range's minimum, so the words depend on the
    // range above starting at 0.
    m_count->setSpecialValueText(QStringLiteral("until stopped"));
    m_count->setValue(static_cast<int>(settings.count));
    m_runningNumber->setChecked(settings.runningNumber);
    m_runningNumber->setToolTip(
        QStringLiteral("Text: a space and four digits before the line end; hex: two bytes"));

    auto* form = new QFormLayout;
    auto* intervalLabel = new QLabel(QStringLiteral("&Every"), this);
    // The buddy makes the label's mnemonic move the focus to the spin box.
    intervalLabel->setBuddy(m_interval);
    auto* countLabel = new QLabel(QStringLiteral("&Times (0: until stopped)"), this);
    countLabel->setBuddy(m_count);
    form->addRow(intervalLabel, m_interval);
    form->addRow(countLabel, m_count);
    form->addRow(m_runningNumber);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Start"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    m_interval->setFocus();
}

RepeatSettings RepeatDialog::Settings() const {
    RepeatSettings settings;
    settings.intervalMs = static_cast<std::uint32_t>(m_interval->value());
    // The box's minimum of 0 keeps this cast from wrapping a negative number.
    settings.count = static_cast<std::uint32_t>(m_count->value());
    settings.runningNumber = m_runningNumber->isChecked();
    return settings;
}
