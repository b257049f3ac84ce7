/*
 * Words the spoken names and descriptions of controls and delivers them with few accessibility
 * events. The wording functions are pure: state goes in, text comes out. setName and
 * setDescription write to a visible widget at once, but store the text as a property of a hidden
 * one, and an event filter applies it on the next show. labelForReaders uses a second filter to
 * keep a hidden label under the same parent as its field.
 */
#include "app/spoken_state.h"

#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QVariant>
#include <QWidget>

namespace SpokenState {

QString recordName(bool recording, bool finalising, const QString& elapsed) {
    // Finalising wins over recording when both are set; in seriesName it is the other way round,
    // and running wins.
    if (finalising)
        return QStringLiteral("Видео сохраняется");
    if (recording)
        return QStringLiteral("Остановить запись, идёт %1").arg(elapsed);
    return QStringLiteral("Записать видео без звука");
}

QString seriesName(bool running, bool finishing) {
    if (running)
        return QStringLiteral("Остановить серию снимков");
    if (finishing)
        return QStringLiteral("Серия снимков сохраняется");
    return QStringLiteral("Серия снимков");
}

QString imageName() {
    return QStringLiteral("Изображение микроскопа");
}

QString imageDescription(const Image& image) {
    if (!image.hasFrame)
        return QStringLiteral("Кадров пока нет");
    QString text = image.live ? QStringLiteral("Живое изображение")
                              : QStringLiteral("Последний кадр, изображение не обновляется");
    if (image.frameSize.isValid())
        text +=
            QStringLiteral(", %1 × %2").arg(image.frameSize.width()).arg(image.frameSize.height());
    if (!image.zoom.isEmpty())
        text += QStringLiteral(", масштаб %1").arg(image.zoom);
    // Full turns are dropped: 450 is spoken as 90, and 360 adds nothing.
    if (image.rotation % 360 != 0)
        text += QStringLiteral(", повёрнуто на %1°").arg(image.rotation % 360);
    return text;
}

namespace {

const char* const kPendingName = "spokenPendingName";
const char* const kPendingDescription = "spokenPendingDescription";
const char* const kWatched = "spokenWatched";

// Hands a hidden widget the texts it was given while hidden, as it is shown.
class OnShow : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                // An invalid QVariant means nothing is waiting, while an empty string is a real
                // text that clears the old one. Both properties are emptied once read, so a later
                // show does not apply them again.
                const QVariant name = widget->property(kPendingName);
                const QVariant description = widget->property(kPendingDescription);
                widget->setProperty(kPendingName, QVariant());
                widget->setProperty(kPendingDescription, QVariant());
                if (name.isValid() && widget->accessibleName() != name.toString())
                    widget->setAccessibleName(name.toString());
                if (description.isValid() &&
                    widget->accessibleDescription() != description.toString())
                    widget->setAccessibleDescription(description.toString());
            }
        // The event is only observed; returning true would keep it from the widget.
        return false;
    }
};

void watchShow(QWidget* widget) {
    // One filter serves both texts, however often they change while hidden. The widget owns it.
    if (widget->property(kWatched).toBool())
        return;
    widget->setProperty(kWatched, true);
    widget->installEventFilter(new OnShow(widget));
}

// Keeps the reader's label beside its field: Qt finds a field's labels among its siblings, and a
// field put into a layout gets its parent only when the layout reaches a widget.
class BesideField : public QObject {
public:
    BesideField(QWidget* field, QLabel* label) : QObject(field), field(field), label(label) {
        field->installEventFilter(this);
        // The field may already have its parent, and then no ParentChange event would come to
        // start this.
        follow();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field && event->type() == QEvent::ParentChange)
            follow();
        return false;
    }

private:
    void follow() {
        QWidget* parent = field->parentWidget();
        // Without a parent there is nowhere to put the label yet; the next ParentChange tries
        // again.
        if (!parent || label->parentWidget() == parent)
            return;
        label->setParent(parent);
        // Off the screen and out of every layout: the window looks as it did.
        label->hide();
    }
    QWidget* field;
    QLabel* label;
};

}  // namespace

void labelForReaders(QWidget* field, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("readerLabel"));
    label->setBuddy(field);
    // Until the field has a parent the label has none either; it goes with the field.
    QObject::connect(field, &QObject::destroyed, label, &QObject::deleteLater);
    // Not leaked: the field is its parent and deletes it.
    new BesideField(field, label);
}

void setName(QWidget* widget, const QString& name) {
    // isVisible is also false when only an ancestor is hidden, and such a widget still gets its
    // Show event when the ancestor appears.
    if (!widget->isVisible()) {
        widget->setProperty(kPendingName, name);
        watchShow(widget);
        return;
    }
    // Drops any older waiting text, so that a later show cannot put it over this one.
    widget->setProperty(kPendingName, QVariant());
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

void setDescription(QWidget* widget, const QString& description) {
    if (!widget->isVisible()) {
        widget->setProperty(kPendingDescription, description);
        watchShow(widget);
        return;
    }
    widget->setProperty(kPendingDescription, QVariant());
    if (widget->accessibleDescription() != description)
        widget->setAccessibleDescription(description);
}

}  // namespace SpokenState
