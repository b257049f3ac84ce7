/*
 * Picks a font family from the installed ones by trying candidates in order of preference, and
 * builds label style sheets around it.
 */
#include "visual/brand_typography.h"

#include <QFontDatabase>

QString BrandTypography::family() {
    static const QString chosen = choose(QFontDatabase::families());
    return chosen;
}

QString BrandTypography::choose(const QStringList& installed) {
    static const char* const candidates[] = {"Segoe Script", "Segoe Print", "Gabriola"};
    for (const char* candidate : candidates) {
        const QString name = QString::fromLatin1(candidate);
        // The match ignores case but the candidate's own spelling is returned: an installed "segoe
        // print" gives "Segoe Print".
        if (installed.contains(name, Qt::CaseInsensitive))
            return name;
    }
    return QStringLiteral("DejaVu Sans");
}

QString BrandTypography::labelStyle(int pixelSize, const QString& color) {
    return QStringLiteral(
               "font-family:'%1';font-size:%2px;font-weight:400;color:%3;padding:2px 6px 4px 0;")
        .arg(family())
        .arg(pixelSize)
        .arg(color);
}
