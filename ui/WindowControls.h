// Pieces the windows share: a one-line label placed in pixels, and bringing an open window to
// the front or opening a new one.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;

// A label that is not selectable, in the system font of that pixel size, vertically centred.
QLabel* newLabel(QWidget* parent, const QString& name, const QString& text, const QRect& geometry,
                 Qt::Alignment alignment, int textSize = 12);

// Shows a window that is already open above the others and gives it the focus.
void bringToFront(QWidget& window);

// Opens a window of which one at a time is open: the open one (open and current) comes to the
// front (false), or a new one is made, reported opened and shown (true).
template <class Make, class Opened>
bool openOrBringToFront(bool open, QWidget* current, Make make, Opened opened) {
    if (open && current != nullptr) {
        bringToFront(*current);
        return false;
    }
    QWidget* window = make();
    opened(window);
    window->show();
    return true;
}
