// The small text, time-stamp and parameter helpers that the whole program shares: two-digit
// numbers, the monitoring replies' time stamp, the value of an XML element or of a message
// parameter, the removal of the patient code, the hexadecimal text of a digest and the AFNOR
// message identifier. They hold no state, so the roads use them without the application object,
// whose operations they are (App derives from this class).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class TextHelpers {
public:
    static QString mystr(qint32 n);
    static QString myTimeToStamp(const QDateTime& date);
    static QByteArray ExtractXMLValue(const QByteArray& data, const QByteArray& tag);
    static bool ExtractParamFromParam(const QByteArray& parameters, const QByteArray& name,
                                      QByteArray& value);
    static void deletecodepatient(QByteArray& text);
    static void myHexadecimal(const QByteArray& data, QByteArray& result);
    static QByteArray GetAFNORMESID(const QByteArray& data);
};
