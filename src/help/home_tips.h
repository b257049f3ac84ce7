#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// Observation tips for the home screen: read once, dealt out in shuffled cycles without repeats,
// moved on every two minutes or when the user asks for the next one.
class HomeTips : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultInterval = 120000;
    static QString defaultResource() { return QStringLiteral(":/assets/home-tips.json"); }
    // Shown when the resource yields no usable tip at all.
    static QString fallbackTip();

    explicit HomeTips(QObject* parent = nullptr);
    // The same with another tip list and rotation interval (milliseconds), so that a test can
    // feed its own list and drive the rotation without waiting two minutes.
    HomeTips(const QString& resource, int intervalMs, QObject* parent = nullptr);

    // The tip shown last; valid from construction on.
    QString currentTip() const { return current; }
    // Every usable tip in resource order, trimmed and without duplicates; never empty.
    QStringList tipList() const { return tips; }
    const QTimer& rotationTimer() const { return timer; }

    // Reads a tip list: trimmed strings in order, blanks and duplicates dropped. Empty when the
    // file cannot be read or parsed.
    static QStringList load(const QString& resource);

public slots:
    void next();

signals:
    void changed(const QString& tip);

private:
    QStringList tips;
    QList<int> order;
    qint64 position = 0;
    int last = -1;
    QString current;
    QTimer timer;
};
