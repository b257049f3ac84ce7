#pragma once

#include <QString>

class QLabel;

// A word-wrapped label with an object name, which picks its look from the window's style sheet
// ("body", "muted", "eyebrow", "heading" and others).
QLabel* styledLabel(const QString& text, const QString& objectName);
