#pragma once

#include <QString>
#include <QStringList>

// The handwriting face of the few brand lines, with a plain fallback for systems without it.
class BrandTypography {
public:
    // The brand family of this process, chosen once from the installed fonts.
    static QString family();

    // The choice itself, over a given list of installed families.
    static QString choose(const QStringList& installed);

    // Style sheet of a label set in the brand face, e.g. labelStyle(16, "#3f7165").
    static QString labelStyle(int pixelSize, const QString& color);
};
