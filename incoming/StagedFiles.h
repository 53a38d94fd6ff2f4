// Everything one received message delivers, written under hidden names first (flushed to disk)
// and renamed into place together once the whole message has been handled, so that a message's
// files appear at once or not at all. Whatever is still hidden when the object goes (a failure,
// an exception) is removed, unless it was handed over with release(). The hidden names carry the
// gateway's mark (DeliveryRecord::stagingMarkOf): the folders it delivers into may be shared with
// other gateways, whose staged files are never its to remove.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class StagedFiles {
public:
    struct Item {
        QString hidden;     // the hidden file or folder, in the final name's folder
        QString finalPath;  // the name it takes when published

        bool operator==(const Item&) const = default;
    };

    explicit StagedFiles(QString mark = {}) : mark_(std::move(mark)) {}
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // Each throws ReceptionFailure (with why) when the hidden item cannot be made.
    void write(const QString& folder, const QString& name, const QByteArray& data);
    void copy(const QString& source, const QString& folder, const QString& name);
    // The same for a source named by the bytes the file system holds.
    void copy(const QByteArray& nativeSource, const QString& folder, const QString& name);
    // A new hidden folder to fill; finishFolder flushes what was put in it, drop removes it:
    // false when something of it stays (it is no longer published either way).
    QString makeFolder(const QString& folder, const QString& name);
    void finishFolder(const QString& hidden);
    [[nodiscard]] bool drop(const QString& hidden);

    // The hidden path of the item that will be published as finalPath, or "" when none.
    QString hiddenFor(const QString& finalPath) const;
    const QList<Item>& items() const { return items_; }
    bool isEmpty() const { return items_.isEmpty(); }

    // Removes every hidden item, and the reservation of its final name a failed publish left;
    // returns those of which something stays.
    QStringList discard();
    // Removes the reservation of the item's final name (DurableFile::isReservation) when one
    // stands; false when it stays.
    static bool removeReservation(const Item& item);
    // The items are someone else's now (recorded as pending): nothing is removed any more.
    void release() { items_.clear(); }

    enum class Publish {
        Done,     // every item stands under its final name
        Failed,   // a rename failed (why): publishing again goes on from there
        Missing,  // a staged item is gone (why names it) although nothing put it in place
    };
    // How a staged name found gone is read. While the program runs, nothing but this call
    // renames the items: one gone was removed by someone else before it was put in place
    // (Missing). After a stop in renames that the record says had begun, one gone was put in
    // place, and the application that polls the folder may have taken it since (InPlace).
    enum class Gone { Missing, InPlace };
    // Renames every staged item to its final name (a taken name is never replaced), flushes the
    // folders and checks that the item stands there. An item without hidden name was put in place
    // by an earlier call. Only "no such file" tells a staged name gone: any other failure to look
    // at it (an input/output error, a stale handle of a share that blinks) is a failure to finish
    // later. Stops at the first failure. published, when given, receives the items this call put
    // in place.
    static Publish publish(const QList<Item>& items, Gone gone, QString* why,
                           QList<Item>* published = nullptr);
    // Whether every item not yet in place still stands under its staged name: Missing when one is
    // gone (why names it), Failed when one cannot be looked at, which tells nothing.
    static Publish stand(const QList<Item>& items, QString* why);
    // Whether an item stands under its final name as the very file still staged: a publish by
    // link and unlink that could not remove the staged name (a share that blinked).
    static bool linkedInPlace(const QList<Item>& items);
    // Renames items put in place back to their hidden names, the last first, for a message that
    // nobody will complete: its mail stays on the server and brings them again, so nothing of it
    // is to stay in place (an item no longer there was taken by the application that polls the
    // folder). Returns the final paths of those still in place.
    static QStringList withdraw(const QList<Item>& published);

    // Removes from folder the hidden items a message left behind (a name that starts with "."
    // and a stamp and ends as a hidden file does, with the gateway's mark; a folder only when it
    // is a container's) unless their path is in keep, with what a stop in their publish on a
    // share left under the final name (the empty folder their claim tells as theirs, the final
    // name of a file while it is still linked to it) and the claims themselves. Another mark, or
    // none (an older program's, or another gateway's), is left alone while something in it
    // changed since staleBefore: what stood unchanged longer is nobody's any more (a gateway
    // whose mark changed, an older version), and goes whatever its mark. Returns those of which
    // something stays; removed, when given, receives those that went; ignored, the claims that
    // are not the reception's own (they name another folder or other names), left as they are.
    static QStringList removeLeftovers(const QString& folder, const QString& mark,
                                       const QSet<QString>& keep, const QDateTime& staleBefore,
                                       QStringList* removed = nullptr,
                                       QStringList* ignored = nullptr);

private:
    // Makes the hidden item with make (hidden path, why) and keeps it; throws on failure.
    QString stage(const QString& finalPath, const char* failure,
                  const std::function<bool(QString*, QString*)>& make);

    QString mark_;
    QList<Item> items_;
};
