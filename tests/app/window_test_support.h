#pragma once

// Finding the main window's widgets the way a user does: by text, accessible name or object name.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QWidget>

template <typename T>
T* findByAccessibleName(QObject* root, const QString& name) {
    const QList<T*> all = root->findChildren<T*>();
    for (T* w : all)
        if (w->accessibleName() == name)
            return w;
    return nullptr;
}

template <typename T>
T* findByText(QObject* root, const QString& text) {
    const QList<T*> all = root->findChildren<T*>();
    for (T* w : all)
        if (w->text() == text)
            return w;
    return nullptr;
}

template <typename T>
T* findByToolTip(QObject* root, const QString& tip) {
    const QList<T*> all = root->findChildren<T*>();
    for (T* w : all)
        if (w->toolTip() == tip)
            return w;
    return nullptr;
}

inline QSettings& appSettings() {
    static QSettings settings(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
    return settings;
}

// Fresh settings for one test: nothing stored, and the first-run hint already seen unless the
// test is about it.
inline void resetSettings(bool hintSeen = true) {
    appSettings().clear();
    if (hintSeen)
        appSettings().setValue(QStringLiteral("firstRunCameraHintShown"), true);
    appSettings().sync();
}
