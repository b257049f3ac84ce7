#pragma once

#include <QSize>
#include <QString>

class QWidget;

// What a screen reader says of the controls whose words change with the program's state: a
// button's face is short ("Остановить · 00:03"), its spoken name says the whole action.
namespace SpokenState {

QString recordName(bool recording, bool finalising, const QString& elapsed);
QString seriesName(bool running, bool finishing);

struct Image {
    bool hasFrame = false;
    bool live = false;  // frames are arriving
    QSize frameSize;    // the camera's frame, before rotation
    QString zoom;       // as the zoom label shows it, "100%"
    int rotation = 0;   // degrees clockwise
};
QString imageName();
QString imageDescription(const Image& image);

// Each change of a name or description is an event to every screen reader listening, so they
// are set only when they differ; a hidden widget keeps the new text until it is shown, as no one
// can read it before then.
void setName(QWidget* widget, const QString& name);
void setDescription(QWidget* widget, const QString& description);

// Qt on Linux gives a combo box's current entry as its name, so a reader learns what the list is
// for only from a label whose buddy it is. Where the window shows none beside the list, this
// gives it one that only a reader meets: a hidden label beside the field, its buddy.
void labelForReaders(QWidget* field, const QString& text);

}  // namespace SpokenState
