#pragma once

#include <QString>

class QToolButton;

// A 40 × 40 tool button with a line icon, tooltip and accessible name; no parent.
QToolButton* toolButton(const QString& icon, const QString& text);
