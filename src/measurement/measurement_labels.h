#pragma once

#include <QList>
#include <QRectF>

// Where the labels of the marks go so that none covers another or a mark's end.
//
// Each label has the box it would take standing alone; taken in order, a label keeps that box
// when it is free, and otherwise moves to the nearest free place it finds inside bounds: flush
// against a label or an end in its way, or around it in steps of half its height. Only when no
// place it tries is free does a label overlap, at the box it wanted.
QList<QRectF> placeLabels(const QList<QRectF>& preferred, const QList<QRectF>& obstacles,
                          const QRectF& bounds);

// A square of side 2·radius around a point that labels keep clear of.
QRectF keepClear(QPointF point, double radius);
