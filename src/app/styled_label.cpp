#include "app/styled_label.h"

#include <QLabel>

QLabel* styledLabel(const QString& text, const QString& objectName) {
    auto* l = new QLabel(text);
    l->setObjectName(objectName);
    l->setWordWrap(true);
    if (objectName == QLatin1String("eyebrow")) {
        // Style sheets have no letter spacing; the small capitals need it to read as a caption.
        QFont font = l->font();
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        l->setFont(font);
    }
    return l;
}
