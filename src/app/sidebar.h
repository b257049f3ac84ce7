#pragma once

#include <QString>
#include <QWidget>

#include "help/home_tips.h"

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class SearchButton;
class Workbench;
struct ControlState;

// The main window's left column: the microscope card with the main button, the search card,
// the tip of the day and the footer. Its buttons are the workbench's commands.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(Workbench& bench, QWidget* parent = nullptr);

    void render(const ControlState& state);
    // The tip card and the footer only where a window of `height` leaves room for them.
    void fitHeight(int height);

private:
    void fitTipLabel();

    Workbench& bench;
    HomeTips tips;
    QToolButton* modeButton = nullptr;
    QLabel* cardHeading = nullptr;
    QLabel* cardBody = nullptr;
    QPushButton* connectButton = nullptr;
    QFrame* searchCard = nullptr;
    SearchButton* identify = nullptr;
    QLabel* searchHint = nullptr;
    QWidget* tipCard = nullptr;
    QLabel* tipLabel = nullptr;
    QLabel* footer = nullptr;
    QString connectIconName;
};
