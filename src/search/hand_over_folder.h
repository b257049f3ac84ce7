#pragma once

#include <QString>
#include <QStringList>

// The folder of the Google hand-over pages. The browser runs whatever page it finds under the
// name we give it, so the folder must be ours alone: the usual one in the shared temporary
// folder when we own it and nobody else can enter it, otherwise one inside the user's private
// runtime folder.
class HandOverFolder {
public:
    static QString shared();
    static QString fallback();

    // A real folder (not a link), owned by this user, closed to group and others.
    static bool isPrivate(const QString& path);

    // Creates the folder where needed and returns the one to write into; empty when neither is
    // usable.
    static QString prepare();

    // The folders that exist and may hold our pages; nothing is created.
    static QStringList existing();

    // Creates an empty file of ours, closed to others, at a name where nothing exists yet, a
    // link included. The page is then saved over it, so its writing never follows a link
    // (QSaveFile would write through one to wherever it points).
    static bool reserve(const QString& path);
};
