#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "help/home_tips.h"

class QAbstractButton;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class SearchButton;
class Workbench;
struct ControlState;

// The main window's left column: the microscope card with the main button, the search card,
// the tip of the day and the footer. Its buttons are the workbench's commands. Unless the user
// widens it (remembered in the settings), it is a narrow rail of icons: the widening button, the
// state, the main button and the search, so that the image gets the width.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(Workbench& bench, QWidget* parent = nullptr);

    void render(const ControlState& state);
    // The tip card and the footer only where a window of `height` leaves room for them.
    void fitHeight(int height);
    bool isExpanded() const { return expanded; }
    // The rail's buttons, top to bottom (for the window's tests and keys).
    QList<QAbstractButton*> railButtons() const;

private:
    void fitTipLabel();
    void buildRail();
    void applyExpanded(bool on);

    Workbench& bench;
    bool expanded = true;
    int lastHeight = 0;
    QWidget* full = nullptr;
    QWidget* rail = nullptr;
    QToolButton* railExpand = nullptr;
    QToolButton* railState = nullptr;
    QToolButton* railConnect = nullptr;
    QToolButton* railSearch = nullptr;
    QString railStateTone;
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
