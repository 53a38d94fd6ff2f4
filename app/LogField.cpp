#include "app/LogField.h"

QByteArray logField(QByteArray value) {
    for (char& c : value) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    return value;
}

QByteArray logField(const QString& value) {
    return logField(value.toUtf8());
}
