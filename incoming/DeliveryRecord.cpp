#include "incoming/DeliveryRecord.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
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
//
// Changes are appended: a D or P line replaces the key's entry (older readers do the same), and
//   F account uid
// forgets it (older readers refuse such a line, as damaged, until the record is written whole).
// A pending entry whose renames have not begun is written S, one whose renames begin R, with the
// fields of P; P stays for an entry an older program wrote, which does not say. Older readers
// refuse S and R lines as they refuse F lines.
namespace {

const QByteArray kHeaderWithoutDigests = "RerOzaviv UIDL 1";
const QByteArray kHeader = "RerOzaviv UIDL 2";
constexpr int kFileMode = 0600;
// Appended lines are let grow to this many beyond the entries before the record is written whole.
constexpr qsizetype kMinAppendedLines = 64;

QByteArray field(const QByteArray& value) {
    return value.toPercentEncoding();
}
QByteArray pathField(const QString& path) {
    return field(QFile::encodeName(path));
}
QByteArray unfield(const QByteArray& value) {
    return QByteArray::fromPercentEncoding(value);
}

using Renames = DeliveryRecord::Entry::Renames;

QByteArray kindOf(const DeliveryRecord::Entry& entry) {
    if (entry.done) return "D";
    switch (entry.renames) {
        case Renames::NotBegun:
            return "S";
        case Renames::Begun:
            return "R";
        case Renames::Unknown:
            break;
    }
    return "P";
}

QByteArray lineOf(const QByteArray& account, const QByteArray& uid,
                  const DeliveryRecord::Entry& entry, bool withDigest) {
    QList<QByteArray> fields{kindOf(entry), field(account), field(uid),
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
    static const QMap<QByteArray, Renames> kPending{
        {"P", Renames::Unknown}, {"S", Renames::NotBegun}, {"R", Renames::Begun}};
    QList<QByteArray> fields = line.split('\t');
    if (fields.size() < 4 || (fields[0] != "D" && !kPending.contains(fields[0]))) return false;
    account = unfield(fields[1]);
    uid = unfield(fields[2]);
    entry.stamp = QString::fromUtf8(unfield(fields[3]));
    entry.done = fields[0] == "D";
    entry.renames = kPending.value(fields[0], Renames::Unknown);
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

QByteArray forgetLine(const QByteArray& account, const QByteArray& uid) {
    return "F\t" + field(account) + '\t' + field(uid);
}

// The header fields a mailbox store writes into a message at each read, in small letters.
bool rewrittenByStores(QByteArrayView name) {
    static const QByteArrayView kRewritten[] = {"status",     "x-status", "x-uid",     "x-uidl",
                                                "x-keywords", "x-imap",   "x-imapbase"};
    for (QByteArrayView rewritten : kRewritten)
        if (name.compare(rewritten, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Hashes the message's bytes but the fields stores rewrite; true when one was left out.
bool hashContent(const QByteArray& message, QCryptographicHash& hash) {
    bool skipping = false;
    bool leftOut = false;
    qsizetype keptFrom = 0;
    for (qsizetype line = 0; line < message.size();) {
        const qsizetype newline = message.indexOf('\n', line);
        const qsizetype next = newline < 0 ? message.size() : newline + 1;
        const QByteArrayView text(message.constData() + line, next - line);
        if (text == "\n" || text == "\r\n") break;  // the end of the header
        const bool continued = text.startsWith(' ') || text.startsWith('\t');
        if (!continued) {
            const qsizetype colon = text.indexOf(':');
            skipping = colon > 0 && rewrittenByStores(text.first(colon).trimmed());
        }
        if (skipping) {
            hash.addData(QByteArrayView(message.constData() + keptFrom, line - keptFrom));
            keptFrom = next;
            leftOut = true;
        }
        line = next;
    }
    hash.addData(QByteArrayView(message.constData() + keptFrom, message.size() - keptFrom));
    return leftOut;
}

}  // namespace

QByteArray DeliveryRecord::accountOf(const QByteArray& user, const QByteArray& server) {
    return user + '@' + server;
}

QByteArray DeliveryRecord::digestOf(const QByteArray& message) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hashContent(message, hash);
    return hash.result().toHex();
}

QByteArray DeliveryRecord::wholeDigestOf(const QByteArray& message) {
    return QCryptographicHash::hash(message, QCryptographicHash::Sha256).toHex();
}

QByteArray DeliveryRecord::byBytes(const QByteArray& digest) {
    return ' ' + digest;
}

bool DeliveryRecord::isByBytes(const QByteArray& uid) {
    return uid.startsWith(' ');
}

QString DeliveryRecord::stagingMarkOf(const QString& recordPath) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QSysInfo::machineHostName().toUtf8() + '\0');
    hash.addData(QSysInfo::machineUniqueId() + '\0');
    hash.addData(QFile::encodeName(QFileInfo(recordPath).absoluteFilePath()));
    return QString::fromLatin1(hash.result().toHex().left(10));
}

bool DeliveryRecord::load(QString* why) {
    accounts_.clear();
    entriesWithDigest_ = 0;
    changed_.clear();
    form_ = Form::None;
    fileLines_ = 0;
    rewriteNeeded_ = false;
    if (!QFileInfo::exists(path_)) return true;
    const std::optional<QByteArray> text = WholeFile::read(path_, why);
    if (!text) return false;
    QList<QByteArray> lines = text->split('\n');
    // An append that an interruption cut: what it was to record never happened.
    if (lines.size() > 1 && !lines.last().isEmpty()) {
        lines.removeLast();
        rewriteNeeded_ = true;
    }
    const bool withDigest = lines.value(0) == kHeader;
    if (!withDigest && lines.value(0) != kHeaderWithoutDigests) {
        *why = QStringLiteral("unknown content");
        return false;
    }
    form_ = withDigest ? Form::WithDigests : Form::WithoutDigests;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) continue;
        ++fileLines_;
        QByteArray account;
        QByteArray uid;
        Entry entry;
        const QList<QByteArray> forgotten = lines[i].split('\t');
        if (forgotten.size() == 3 && forgotten[0] == "F") {
            erase(unfield(forgotten[1]), unfield(forgotten[2]));
            continue;
        }
        if (!parse(lines[i], withDigest, account, uid, entry)) {
            *why = QStringLiteral("damaged line %1").arg(i + 1);
            accounts_.clear();
            entriesWithDigest_ = 0;
            return false;
        }
        put(account, uid, entry);
    }
    changed_.clear();
    return true;
}

qsizetype DeliveryRecord::entryCount() const {
    qsizetype count = 0;
    for (const Account& ids : accounts_) count += ids.entries.size();
    return count;
}

// Written whole: at the first save, in the other form, after a cut or failed append, once empty
// (back to its first line), and once the appended lines outnumber the entries, so that the
// rewrites cost no more, over time, than the appends.
bool DeliveryRecord::rewriteDue() const {
    if (rewriteNeeded_ || form_ == Form::None) return true;
    if ((form_ == Form::WithDigests) != holdsDigests()) return true;
    const qsizetype entries = entryCount();
    if (entries == 0) return fileLines_ > 0;
    return fileLines_ + static_cast<qsizetype>(changed_.size()) > 2 * entries + kMinAppendedLines;
}

bool DeliveryRecord::save(QString* why) {
    if (!rewriteDue()) {
        if (changed_.empty()) return true;
        const bool withDigest = form_ == Form::WithDigests;
        QByteArray text;
        for (const auto& [account, uid] : changed_) {
            const Entry* entry = find(account, uid);
            text += (entry ? lineOf(account, uid, *entry, withDigest) : forgetLine(account, uid)) +
                    '\n';
        }
        if (DurableFile::append(path_, text, why)) {
            fileLines_ += static_cast<qsizetype>(changed_.size());
            changed_.clear();
            return true;
        }
        // Part of it may stand: only a whole rewrite can be trusted now.
        rewriteNeeded_ = true;
    }
    return rewrite(why);
}

bool DeliveryRecord::rewrite(QString* why) {
    const bool withDigest = holdsDigests();
    QByteArray text = (withDigest ? kHeader : kHeaderWithoutDigests) + '\n';
    qsizetype lines = 0;
    for (auto account = accounts_.cbegin(); account != accounts_.cend(); ++account)
        for (auto entry = account->entries.cbegin(); entry != account->entries.cend(); ++entry) {
            text += lineOf(account.key(), entry.key(), entry.value(), withDigest) + '\n';
            ++lines;
        }
    if (!DurableFile::write(path_, text, kFileMode, DurableFile::Existing::Replace, why))
        return false;
    form_ = withDigest ? Form::WithDigests : Form::WithoutDigests;
    fileLines_ = lines;
    rewriteNeeded_ = false;
    changed_.clear();
    return true;
}

void DeliveryRecord::put(const QByteArray& account, const QByteArray& uid, const Entry& entry) {
    erase(account, uid);
    Account& ids = accounts_[account];
    ids.entries.insert(uid, entry);
    if (entry.digest.isEmpty()) {
        ids.withoutDigest.insert(uid);
    } else {
        ids.uidsByDigest[entry.digest].insert(uid);
        ++entriesWithDigest_;
    }
    if (!entry.done) ids.pending.insert(uid);
    changed_.insert({account, uid});
}

void DeliveryRecord::erase(const QByteArray& account, const QByteArray& uid) {
    const auto ids = accounts_.find(account);
    if (ids == accounts_.end()) return;
    const auto entry = ids->entries.constFind(uid);
    if (entry == ids->entries.cend()) return;
    if (entry->digest.isEmpty()) {
        ids->withoutDigest.remove(uid);
    } else {
        const auto sharing = ids->uidsByDigest.find(entry->digest);
        sharing->remove(uid);
        if (sharing->isEmpty()) ids->uidsByDigest.erase(sharing);
        --entriesWithDigest_;
    }
    ids->pending.remove(uid);
    ids->entries.erase(entry);
    changed_.insert({account, uid});
    if (ids->entries.isEmpty()) accounts_.erase(ids);
}

const DeliveryRecord::Entry* DeliveryRecord::find(const QByteArray& account,
                                                  const QByteArray& uid) const {
    const auto ids = accounts_.constFind(account);
    if (ids == accounts_.cend()) return nullptr;
    const auto entry = ids->entries.constFind(uid);
    return entry == ids->entries.cend() ? nullptr : &entry.value();
}

void DeliveryRecord::setPending(const Key& key, const Entry& entry) {
    Entry pending = entry;
    pending.done = false;
    put(key.account, key.uid, pending);
}

void DeliveryRecord::setDone(const Key& key, const Entry& entry) {
    Entry done;
    done.stamp = entry.stamp;
    done.done = true;
    done.digest = entry.digest;
    put(key.account, key.uid, done);
}

void DeliveryRecord::forget(const Key& key) {
    erase(key.account, key.uid);
}

namespace {

// The account's entries that match, by their unique id.
template <typename Match>
QList<QByteArray> uidsWhere(const QMap<QByteArray, DeliveryRecord::Entry>& entries, Match match) {
    QList<QByteArray> uids;
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry)
        if (match(entry.key(), entry.value())) uids << entry.key();
    return uids;
}

}  // namespace

bool DeliveryRecord::prune(const QByteArray& account, const QSet<QByteArray>& listed) {
    const auto ids = accounts_.constFind(account);
    if (ids == accounts_.cend()) return false;
    const QList<QByteArray> gone =
        uidsWhere(ids->entries, [&listed](const QByteArray& uid, const Entry& entry) {
            return entry.done && !isByBytes(uid) && !listed.contains(uid);
        });
    for (const QByteArray& uid : gone) {
        const Entry entry = *find(account, uid);
        erase(account, uid);
        // The message may still be on the server under another id, or none.
        if (entry.digest.isEmpty() || find(account, byBytes(entry.digest))) continue;
        Entry digest;
        digest.stamp = entry.stamp;
        digest.done = true;
        digest.digest = entry.digest;
        put(account, byBytes(entry.digest), digest);
    }
    return !gone.isEmpty();
}

bool DeliveryRecord::forgetUnmet(const QByteArray& account, const QSet<QByteArray>& met) {
    const auto ids = accounts_.constFind(account);
    if (ids == accounts_.cend()) return false;
    const QList<QByteArray> gone =
        uidsWhere(ids->entries, [&met](const QByteArray& uid, const Entry& entry) {
            return entry.done && isByBytes(uid) && !met.contains(entry.digest);
        });
    for (const QByteArray& uid : gone) erase(account, uid);
    return !gone.isEmpty();
}

bool DeliveryRecord::forgetWithoutDigest(const QByteArray& account,
                                         const QSet<QByteArray>& named) {
    const auto ids = accounts_.constFind(account);
    if (ids == accounts_.cend()) return false;
    QList<QByteArray> gone;
    for (const QByteArray& uid : ids->withoutDigest)
        if (ids->entries.value(uid).done && !named.contains(uid)) gone << uid;
    for (const QByteArray& uid : gone) erase(account, uid);
    return !gone.isEmpty();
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

bool DeliveryRecord::bound(const QByteArray& account, const QSet<QByteArray>& met) {
    const auto ids = accounts_.constFind(account);
    if (ids == accounts_.cend()) return false;
    QList<std::pair<QString, QByteArray>> byStamp;
    for (auto entry = ids->entries.cbegin(); entry != ids->entries.cend(); ++entry)
        if (entry->done && isByBytes(entry.key()) && !met.contains(entry->digest))
            byStamp.append({entry->stamp, entry.key()});
    if (byStamp.size() <= kDigestWindow) return false;
    std::sort(byStamp.begin(), byStamp.end(),
              [](const auto& a, const auto& b) { return givenBefore(a.first, b.first); });
    for (qsizetype i = 0; i < byStamp.size() - kDigestWindow; ++i)
        erase(account, byStamp[i].second);
    return true;
}

const DeliveryRecord::Entry* DeliveryRecord::findByDigest(const QByteArray& account,
                                                          const QByteArray& digest) const {
    const auto ids = accounts_.constFind(account);
    if (ids == accounts_.cend() || digest.isEmpty()) return nullptr;
    if (const auto known = ids->entries.constFind(byBytes(digest)); known != ids->entries.cend())
        return &known.value();
    const auto sharing = ids->uidsByDigest.constFind(digest);
    if (sharing == ids->uidsByDigest.cend()) return nullptr;
    // Of several, the one first in the record's order, whatever the order of the index.
    return find(account, *std::min_element(sharing->cbegin(), sharing->cend()));
}

bool DeliveryRecord::holdsEntryWithoutDigest(const QByteArray& account,
                                             const QSet<QByteArray>& named) const {
    const auto ids = accounts_.constFind(account);
    if (ids == accounts_.cend()) return false;
    for (const QByteArray& uid : ids->withoutDigest)
        if (!named.contains(uid)) return true;
    return false;
}

QList<DeliveryRecord::Key> DeliveryRecord::keys() const {
    QList<Key> keys;
    for (auto account = accounts_.cbegin(); account != accounts_.cend(); ++account)
        for (auto entry = account->entries.cbegin(); entry != account->entries.cend(); ++entry)
            keys.append({account.key(), entry.key()});
    return keys;
}

QList<DeliveryRecord::Key> DeliveryRecord::pendingKeys() const {
    QList<Key> keys;
    for (auto account = accounts_.cbegin(); account != accounts_.cend(); ++account) {
        QList<QByteArray> uids(account->pending.cbegin(), account->pending.cend());
        std::sort(uids.begin(), uids.end());
        for (const QByteArray& uid : uids) keys.append({account.key(), uid});
    }
    return keys;
}

QSet<QString> DeliveryRecord::pendingStamps() const {
    QSet<QString> stamps;
    for (const Account& ids : accounts_)
        for (const QByteArray& uid : ids.pending) stamps.insert(ids.entries.value(uid).stamp);
    return stamps;
}

QSet<QString> DeliveryRecord::pendingHiddenPaths() const {
    QSet<QString> paths;
    for (const Account& ids : accounts_)
        for (const QByteArray& uid : ids.pending)
            for (const StagedFiles::Item& item : ids.entries.value(uid).items)
                if (!item.hidden.isEmpty()) paths.insert(item.hidden);
    return paths;
}
