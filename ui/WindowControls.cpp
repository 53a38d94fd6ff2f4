/*
 * Builds labels owned by their parent widget, adding vertical centring to the caller's horizontal
 * alignment, and brings a window forward by showing, raising and then activating it, since raising
 * alone gives no keyboard focus.
 */
#include "ui/WindowControls.h"

#include <QLabel>

#include "ui/PixelFont.h"

QLabel* newLabel(QWidget* parent, const QString& name, const QString& text, const QRect& geometry,
                 Qt::Alignment alignment, int textSize) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(systemFontOfPixels(textSize));
    label->setGeometry(geometry);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

void bringToFront(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}
