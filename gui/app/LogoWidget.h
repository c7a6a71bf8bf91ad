// The centred logo that stands in the waveform editor's place until a key
// sample is selected.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class LogoWidget;
}

class LogoWidget : public QWidget {
    Q_OBJECT
public:
    explicit LogoWidget(QWidget* parent = nullptr);
    ~LogoWidget() override;

private:
    std::unique_ptr<Ui::LogoWidget> ui;
};
