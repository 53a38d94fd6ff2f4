// A value from outside (server reply, file name, header text) made safe for one log field:
// CR, LF and TAB become blanks, so no line or field can be forged.
#pragma once

#include <QByteArray>
#include <QString>

QByteArray logField(QByteArray value);
QByteArray logField(const QString& value);
