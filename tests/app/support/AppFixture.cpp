/*
 * Gives each test an application running on a temporary home, and builds the byte records tests
 * feed it. The home outlives a restart, so a test can check what a new application finds in the
 * files of the previous one.
 */
#include "AppFixture.h"
#include "wiring/GatewayWiring.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

TempHome::TempHome() {
    QDir(dir_.path()).mkpath("program");
    QDir(dir_.path()).mkpath("tmp");
}

Folders::Paths TempHome::paths() const {
    return Folders::Paths{documents(), program(), path("config"), path("tmp")};
}

AppFixture::AppFixture() {
    restart();
}

AppFixture::~AppFixture() {
    // The application goes first, while the fixture's other members still exist.
    app_.reset();
}

App& AppFixture::restart() {
    // The old application ends before the new one is built, so two never share the home.
    app_.reset();
    app_ = std::make_unique<App>(home_.paths());
    wireGateway(*app_);
    app_->setPluginBinder({});
    return *app_;
}

QByteArray AppFixture::logFile() const {
    return readFile(home_.documents() + "/ZoreviMV_Devav.log");
}

// Keeps what lies between the second tab and the last: "a\tb\tc\td" gives "c", and tabs inside the
// message survive.
QList<QByteArray> AppFixture::logMessages() const {
    QList<QByteArray> messages;
    for (const QByteArray& line : logFile().split('\n')) {
        if (line.isEmpty()) continue;
        const qsizetype first = line.indexOf('\t');
        const qsizetype second = line.indexOf('\t', first + 1);
        const QByteArray rest = line.mid(second + 1);
        messages << rest.left(rest.lastIndexOf('\t'));  // without the extra text
    }
    return messages;
}

void AppFixture::writeFile(const QString& path, const QByteArray& content) const {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

QByteArray AppFixture::readFile(const QString& path) const {
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The length takes one byte, so a value may have at most 255 bytes; "CAB1" becomes 4 and its four
// bytes.
Record& Record::text(const QByteArray& value) {
    bytes_.append(static_cast<char>(value.size()));
    bytes_.append(value);
    return *this;
}

Record& Record::flag(bool value) {
    bytes_.append(value ? '\1' : '\0');
    return *this;
}

// Highest byte first on any machine: 258 is written 0, 0, 1, 2.
Record& Record::integer(qint32 value) {
    char be[4];
    qToBigEndian(value, be);
    bytes_.append(be, 4);
    return *this;
}

Record& Record::raw(const QByteArray& bytes) {
    bytes_.append(bytes);
    return *this;
}
