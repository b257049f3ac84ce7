#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The diagnostics journal: the program's messages for the user's support report, kept in memory
// only. One message is one line, "HH:mm:ss  message"; the oldest line goes when a full journal
// takes another.
class Journal : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 300;

    explicit Journal(QObject* parent = nullptr);

    void append(const QString& message);
    const QStringList& lines() const { return stored; }
    // The lines joined by "\n", as the report and the journal view show them.
    QString text() const { return stored.join(QLatin1Char('\n')); }

signals:
    void appended(const QString& line);

private:
    QStringList stored;
};
