// The sixteen pages of the project wizard. Each passes its answers on as the
// wizard's named fields ("project.*") and decides which page follows; the
// pages that show settings or device lists fill themselves anew each time
// they are entered with Next.
#pragma once

#include <QWizardPage>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;

// Page ids, in the order the wizard builds them.
enum ProjectWizardPageId : int {
    IntroPageId = 0,
    RecordingModePageId,
    ProjectNamePageId,
    DataPathPageId,
    AudioInDevicePageId,
    SampleFormatPageId,
    MidiOutDevicesPageId,
    MidiOutSettingsPageId,
    SamplingRangePageId,
    VelocityLayersPageId,
    KeyStepPageId,
    RecordingLengthPageId,
    AutoLoopPageId,
    AutoLoopSettingsOnePageId,
    AutoLoopSettingsTwoPageId,
    FinalPageId,
    ProjectWizardPageCount
};

class IntroPage : public QWizardPage {
    Q_OBJECT
public:
    explicit IntroPage(QWidget* parent = nullptr);
    int nextId() const override;
};

// A page whose answer is one of a group of radio buttons; a button may carry
// a field (its checked state).
class RadioChoicePage : public QWizardPage {
    Q_OBJECT
public:
    explicit RadioChoicePage(QWidget* parent = nullptr);

protected:
    // The buttons in a group box, the one at `checked` switched on, and the
    // description under them; fields[i] (empty: none) is registered on
    // button i.
    QList<QRadioButton*> buildChoices(const QStringList& texts, const QStringList& fields, int checked,
                                      const QString& description);
};

class RecordingModePage : public RadioChoicePage {
    Q_OBJECT
public:
    explicit RecordingModePage(QWidget* parent = nullptr);
    int nextId() const override;
};

class ProjectNamePage : public QWizardPage {
    Q_OBJECT
public:
    explicit ProjectNamePage(QWidget* parent = nullptr);
    int nextId() const override;
    // Refuses an empty name, a name a loaded project has (ignoring case), and
    // a name that cannot become the project's file name or does not fit.
    bool validatePage() override;
};

class DataPathPage : public QWizardPage {
    Q_OBJECT
public:
    explicit DataPathPage(QWidget* parent = nullptr);
    int nextId() const override;
    // Refuses an empty path, a folder that does not exist and a path too long
    // for the project record.
    bool validatePage() override;

public slots:
    void onBrowseButtonClicked();

private:
    QLineEdit* lineEdit = nullptr;
};

class AudioInDevicePage : public QWizardPage {
    Q_OBJECT
public:
    explicit AudioInDevicePage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

    QListWidget* deviceList() const { return list; }
    QComboBox* leftChannelBox() const { return leftChannel; }
    QComboBox* rightChannelBox() const { return rightChannel; }

public slots:
    // Fills both channel boxes with the current device's channels, each
    // starting on its last entry ("Default").
    void onCurrentTextChanged(const QString& text);

private:
    QListWidget* list = nullptr;
    QComboBox* leftChannel = nullptr;
    QComboBox* rightChannel = nullptr;
};

// A page whose field is the text of its list's current item, held by the
// page itself.
class ListChoicePage : public QWizardPage {
    Q_OBJECT
    Q_PROPERTY(QString choice READ choice WRITE setChoice NOTIFY choiceChanged)
public:
    explicit ListChoicePage(QWidget* parent = nullptr);

    QString choice() const { return choiceText; }
    void setChoice(const QString& text);
    QListWidget* listWidget() const { return list; }

signals:
    void choiceChanged(const QString& text);

protected:
    // Registers the field on the page and builds the list and its label.
    void buildList(const QString& field, const QString& description);
    // Refills the list and makes the item equal to `current` the current one,
    // else row 0.
    void fillList(const QStringList& names, const QString& current);

    QListWidget* list = nullptr;
    QString fieldName;

private:
    QString choiceText;
};

class SampleFormatPage : public ListChoicePage {
    Q_OBJECT
public:
    explicit SampleFormatPage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

public slots:
    void onCurrentTextChanged(const QString& text);
};

class MidiOutDevicesPage : public ListChoicePage {
    Q_OBJECT
public:
    explicit MidiOutDevicesPage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

public slots:
    void onCurrentTextChanged(const QString& text);
};

class MidiOutSettingsPage : public QWizardPage {
    Q_OBJECT
public:
    explicit MidiOutSettingsPage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

private:
    QSpinBox* channel = nullptr;
    QSpinBox* program = nullptr;
};

class SamplingRangePage : public RadioChoicePage {
    Q_OBJECT
public:
    explicit SamplingRangePage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

private:
    QRadioButton* keys61 = nullptr;
};

class VelocityLayersPage : public QWizardPage {
    Q_OBJECT
public:
    explicit VelocityLayersPage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

private:
    QSpinBox* layers = nullptr;
};

class KeyStepPage : public QWizardPage {
    Q_OBJECT
public:
    explicit KeyStepPage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

private:
    QSpinBox* step = nullptr;
};

class RecordingLengthPage : public QWizardPage {
    Q_OBJECT
public:
    explicit RecordingLengthPage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

private:
    QDoubleSpinBox* noteLength = nullptr;
    QDoubleSpinBox* releaseLength = nullptr;
};

class AutoLoopPage : public RadioChoicePage {
    Q_OBJECT
public:
    explicit AutoLoopPage(QWidget* parent = nullptr);
    int nextId() const override;
};

class AutoLoopSettingsOnePage : public RadioChoicePage {
    Q_OBJECT
public:
    explicit AutoLoopSettingsOnePage(QWidget* parent = nullptr);
    int nextId() const override;
};

class AutoLoopSettingsTwoPage : public RadioChoicePage {
    Q_OBJECT
public:
    explicit AutoLoopSettingsTwoPage(QWidget* parent = nullptr);
    int nextId() const override;
};

class FinalPage : public QWizardPage {
    Q_OBJECT
public:
    explicit FinalPage(QWidget* parent = nullptr);
    int nextId() const override;
};
