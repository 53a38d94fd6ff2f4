// Pieces the windows share: a one-line label placed in pixels, and bringing an open window to
// the front.
#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QWidget;

// A label that is not selectable, in the system font of that pixel size, vertically centred.
QLabel* newLabel(QWidget* parent, const QString& name, const QString& text, const QRect& geometry,
                 Qt::Alignment alignment, int textSize = 12);

// Shows a window that is already open above the others and gives it the focus.
void bringToFront(QWidget& window);
