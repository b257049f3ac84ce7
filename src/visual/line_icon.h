#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// A procedural line icon: a few strokes on a 24-unit grid, drawn anew at size × size logical
// pixels (sharp at device pixel ratio 2). An unknown name gives a transparent icon.
QIcon lineIcon(const QString& name, const QColor& color, int size);
