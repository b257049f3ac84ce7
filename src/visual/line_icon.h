#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include <functional>

class QPainter;

// A procedural line icon: a few strokes on a 24-unit grid, drawn anew at size × size logical
// pixels (sharp at device pixel ratio 2). An unknown name gives a transparent icon.
QIcon lineIcon(const QString& name, const QColor& color, int size);

// An icon of a drawing of its own on the same 24-unit grid, at ratios 1 and 2: `draw` paints it
// with antialiasing on a transparent ground.
QIcon drawnIcon(const std::function<void(QPainter&)>& draw);
