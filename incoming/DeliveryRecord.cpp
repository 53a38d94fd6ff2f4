#include "incoming/DeliveryRecord.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "app/DurableFile.h"
#include "app/WholeFile.h"

// One line per message, fields separated by TAB, each percent-encoded (so that no name can
// break a line or a field):
//   D account uid stamp digest
//   P account uid stamp digest delivered(0|1) item-count (hidden final)... log-line...
// That is the second form. A message known by its bytes alone has for uid a blank and its digest
// (no unique id holds a blank), which the older readers of this form take as an id no listing
// names. The first form has no digest field; it is still read, and still written
// while no entry holds a digest (an empty record, say), because older programs read only it:
// they refuse the second form as unknown content, and then take no message at all.
namespace {

const QByteArray kHeaderWithoutDigests = "RerOzaviv UIDL 1";
const QByteArray kHeader = "RerOzaviv UIDL 2";
constexpr int kFileMode = 0600;

QByteArray field(const QByteArray& value) {
    return value.toPercentEncoding();
}
QByteArray pathField(const QString& path) {
    return field(QFile::encodeName(path));
}
QByteArray unfield(const QByteArray& value) {
    return QByteArray::fromPercentEncoding(value);
}

QByteArray lineOf(const QByteArray& account, const QByteArray& uid,
                  const DeliveryRecord::Entry& entry, bool withDigest) {
    QList<QByteArray> fields{entry.done ? "D" : "P", field(account), field(uid),
                             field(entry.stamp.toUtf8())};
    if (withDigest) fields << field(entry.digest);
    if (!entry.done) {
        fields << (entry.delivered ? "1" : "0") << QByteArray::number(entry.items.size());
        for (const StagedFiles::Item& item : entry.items)
            fields << pathField(item.hidden) << pathField(item.finalPath);
        for (const QByteArray& line : entry.logLines) fields << field(line);
    }
    return fields.join('\t');
}

// The entry of one line; false when the line is damaged.
bool parse(const QByteArray& line, bool withDigest, QByteArray& account, QByteArray& uid,
           DeliveryRecord::Entry& entry) {
    QList<QByteArray> fields = line.split('\t');
    if (fields.size() < 4 || (fields[0] != "D" && fields[0] != "P")) return false;
    account = unfield(fields[1]);
    uid = unfield(fields[2]);
    entry.stamp = QString::fromUtf8(unfield(fields[3]));
    entry.done = fields[0] == "D";
    if (account.isEmpty() || uid.isEmpty()) return false;
    if (withDigest) {
        if (fields.size() < 5) return false;
        entry.digest = unfield(fields.takeAt(4));
    }
    if (entry.done) return fields.size() == 4;
    bool counted = false;
    const qsizetype items = fields.value(5).toLongLong(&counted);
    if (fields.size() < 6 || !counted || items < 0 || 6 + 2 * items > fields.size()) return false;
    entry.delivered = fields[4] == "1";
    for (qsizetype i = 0; i < items; ++i)
        entry.items.append({QFile::decodeName(unfield(fields[6 + 2 * i])),
                            QFile::decodeName(unfield(fields[7 + 2 * i]))});
    for (qsizetype i = 6 + 2 * items; i < fields.size(); ++i)
        entry.logLines.append(unfield(fields[i]));
    return true;
}

}  // namespace

QByteArray DeliveryRecord::accountOf(const QByteArray& user, const QByteArray& server) {
    return user + '@' + server;
}

QByteArray DeliveryRecord::digestOf(const QByteArray& message) {
    return QCryptographicHash::hash(message, QCryptographicHash::Sha256).toHex();
}

QByteArray DeliveryRecord::byBytes(const QByteArray& digest) {
    return ' ' + digest;
}

bool DeliveryRecord::isByBytes(const QByteArray& uid) {
    return uid.startsWith(' ');
}

bool DeliveryRecord::load(QString* why) {
    accounts_.clear();
    if (!QFileInfo::exists(path_)) return true;
    const std::optional<QByteArray> text = WholeFile::read(path_, why);
    if (!text) return false;
    const QList<QByteArray> lines = text->split('\n');
    const bool withDigest = lines.value(0) == kHeader;
    if (!withDigest && lines.value(0) != kHeaderWithoutDigests) {
        *why = QStringLiteral("unknown content");
        return false;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) continue;
        QByteArray account;
        QByteArray uid;
        Entry entry;
        if (!parse(lines[i], withDigest, account, uid, entry)) {
            *why = QStringLiteral("damaged line %1").arg(i + 1);
            accounts_.clear();
            return false;
        }
        accounts_[account].insert(uid, entry);
    }
    return true;
}

bool DeliveryRecord::save(QString* why) const {
    bool withDigest = false;
    for (const auto& ids : accounts_)
        for (const Entry& entry : ids) withDigest = withDigest || !entry.digest.isEmpty();
    QByteArray text = (withDigest ? kHeader : kHeaderWithoutDigests) + '\n';
    for (auto account = accounts_.cbegin(); account != accounts_.cend(); ++account)
        for (auto entry = account->cbegin(); entry != account->cend(); ++entry)
            text += lineOf(account.key(), entry.key(), entry.value(), withDigest) + '\n';
    return DurableFile::write(path_, text, kFileMode, DurableFile::Existing::Replace, why);
}

const DeliveryRecord::Entry* DeliveryRecord::find(const QByteArray& account,
                                                  const QByteArray& uid) const {
    const auto ids = accounts_.constFind(account);
    if (ids == accounts_.cend()) return nullptr;
    const auto entry = ids->constFind(uid);
    return entry == ids->cend() ? nullptr : &entry.value();
}

void DeliveryRecord::setPending(const Key& key, const Entry& entry) {
    Entry pending = entry;
    pending.done = false;
    accounts_[key.account].insert(key.uid, pending);
}

void DeliveryRecord::setDone(const Key& key, const Entry& entry) {
    Entry done;
    done.stamp = entry.stamp;
    done.done = true;
    done.digest = entry.digest;
    accounts_[key.account].insert(key.uid, done);
    if (isByBytes(key.uid)) bound(key.account);
}

void DeliveryRecord::forget(const Key& key) {
    const auto ids = accounts_.find(key.account);
    if (ids == accounts_.end()) return;
    ids->remove(key.uid);
    if (ids->isEmpty()) accounts_.erase(ids);
}

bool DeliveryRecord::prune(const QByteArray& account, const QSet<QByteArray>& listed) {
    const auto ids = accounts_.find(account);
    if (ids == accounts_.end()) return false;
    QMap<QByteArray, Entry> kept;
    bool changed = false;
    for (auto entry = ids->cbegin(); entry != ids->cend(); ++entry) {
        if (!entry->done || isByBytes(entry.key()) || listed.contains(entry.key())) continue;
        changed = true;
        // The message may still be on the server under another id, or none.
        if (entry->digest.isEmpty()) continue;
        Entry digest;
        digest.stamp = entry->stamp;
        digest.done = true;
        digest.digest = entry->digest;
        kept.insert(byBytes(entry->digest), digest);
    }
    if (!changed) return false;
    ids->removeIf([&listed](const auto& entry) {
        return entry.value().done && !isByBytes(entry.key()) && !listed.contains(entry.key());
    });
    for (auto entry = kept.cbegin(); entry != kept.cend(); ++entry)
        if (!ids->contains(entry.key())) ids->insert(entry.key(), entry.value());
    if (ids->isEmpty())
        accounts_.erase(ids);
    else
        bound(account);
    return true;
}

bool DeliveryRecord::forgetUnmet(const QByteArray& account, const QSet<QByteArray>& met) {
    const auto ids = accounts_.find(account);
    if (ids == accounts_.end()) return false;
    const qsizetype removed = ids->removeIf([&met](const auto& entry) {
        return entry.value().done && isByBytes(entry.key()) && !met.contains(entry.value().digest);
    });
    if (ids->isEmpty()) accounts_.erase(ids);
    return removed > 0;
}

bool DeliveryRecord::forgetWithoutDigest(const QByteArray& account,
                                         const QSet<QByteArray>& named) {
    const auto ids = accounts_.find(account);
    if (ids == accounts_.end()) return false;
    const qsizetype removed = ids->removeIf([&named](const auto& entry) {
        return entry.value().done && entry.value().digest.isEmpty() && !named.contains(entry.key());
    });
    if (ids->isEmpty()) accounts_.erase(ids);
    return removed > 0;
}

namespace {

// Stamps in the order they were given: date and time, then the serial as a number.
bool givenBefore(const QString& a, const QString& b) {
    constexpr qsizetype kDateTime = 15;  // "20140305-090702"
    const int time = QStringView(a).left(kDateTime).compare(QStringView(b).left(kDateTime));
    if (time != 0) return time < 0;
    return a.mid(kDateTime + 1).toLongLong() < b.mid(kDateTime + 1).toLongLong();
}

}  // namespace

void DeliveryRecord::bound(const QByteArray& account) {
    const auto ids = accounts_.find(account);
    if (ids == accounts_.end()) return;
    QList<std::pair<QString, QByteArray>> byStamp;
    for (auto entry = ids->cbegin(); entry != ids->cend(); ++entry)
        if (entry->done && isByBytes(entry.key())) byStamp.append({entry->stamp, entry.key()});
    if (byStamp.size() <= kDigestWindow) return;
    std::sort(byStamp.begin(), byStamp.end(),
              [](const auto& a, const auto& b) { return givenBefore(a.first, b.first); });
    for (qsizetype i = 0; i < byStamp.size() - kDigestWindow; ++i) ids->remove(byStamp[i].second);
}

const DeliveryRecord::Entry* DeliveryRecord::findByDigest(const QByteArray& account,
                                                          const QByteArray& digest) const {
    const auto ids = accounts_.constFind(account);
    if (ids == accounts_.cend() || digest.isEmpty()) return nullptr;
    if (const auto known = ids->constFind(byBytes(digest)); known != ids->cend())
        return &known.value();
    for (const Entry& entry : *ids)
        if (entry.digest == digest) return &entry;
    return nullptr;
}

bool DeliveryRecord::holdsEntryWithoutDigest(const QByteArray& account,
                                             const QSet<QByteArray>& named) const {
    const auto ids = accounts_.constFind(account);
    if (ids == accounts_.cend()) return false;
    for (auto entry = ids->cbegin(); entry != ids->cend(); ++entry)
        if (entry->digest.isEmpty() && !named.contains(entry.key())) return true;
    return false;
}

QList<DeliveryRecord::Key> DeliveryRecord::pendingKeys() const {
    QList<Key> keys;
    for (auto account = accounts_.cbegin(); account != accounts_.cend(); ++account)
        for (auto entry = account->cbegin(); entry != account->cend(); ++entry)
            if (!entry->done) keys.append({account.key(), entry.key()});
    return keys;
}

QSet<QString> DeliveryRecord::pendingStamps() const {
    QSet<QString> stamps;
    for (const auto& ids : accounts_)
        for (const Entry& entry : ids)
            if (!entry.done) stamps.insert(entry.stamp);
    return stamps;
}

QSet<QString> DeliveryRecord::pendingHiddenPaths() const {
    QSet<QString> paths;
    for (const auto& ids : accounts_)
        for (const Entry& entry : ids)
            for (const StagedFiles::Item& item : entry.items) paths.insert(item.hidden);
    return paths;
}
