/*
 * Holds built mails in a hash by source path, with a running byte total that must equal the summed
 * weights of its entries. A mail enters through keep, which checks the cap, and leaves through
 * takeMail or drop, which subtract its weight. Freshness is judged on the way out and by prune,
 * not while a mail rests here.
 */
#include "outgoing/KeptMails.h"

namespace {

// Every file the mail carries, as it stood before the mail read it.
FileVersions carriedBy(const KeptMails::Mail& mail) {
    if (const auto* ordinary = std::get_if<OutgoingMail>(&mail))
        return {{ordinary->record.file.path, ordinary->record.version}};
    return std::get<NevoraOutgoingMail>(mail).versions;
}

// What a kept mail counts against the cap: the size of the files it carries.
qint64 weightOf(const KeptMails::Mail& mail) {
    // Sums the sizes recorded with the mail, not those on disk, so the amount subtracted later
    // equals the amount added even if a file has changed.
    qint64 bytes = 0;
    for (const FileVersion& version : carriedBy(mail)) bytes += version.stamp.size;
    return bytes;
}

}  // namespace

// A setting that alters the built mail must be copied here, or takeMail would hand over mails
// built under its old value.
KeptMails::Shape KeptMails::Shape::of(const GatewaySettings& s,
                                      std::optional<QByteArray> routes) {
    Shape shape;
    shape.sender = s.femail;
    shape.defaultKey = s.fdefaultKey;
    shape.keyFolder = s.fKeyFolderPath;
    shape.hprimKey = s.fClefHPRIM;
    shape.hprimRecipient = s.fDestHPRIM;
    shape.accents = s.faccentsFichierAPoster;
    shape.line11Key = s.fClefLigne11;
    shape.binary = s.fCheckBoxTxPJ;
    shape.proxy = s.fproxymorvella;
    shape.hprim = s.fCheckBoxHPRIM;
    shape.preHeader = s.fprehprim;
    shape.lzo = s.fLZO;
    shape.information = s.fcheckboxinfo;
    shape.nameInSubject = s.fNFichierSujet;
    shape.afnorIdentifier = s.fAutoAFNORVQS;
    shape.nevora = s.fFxNevora;
    shape.routes = routes;
    return shape;
}

const MailMessage& KeptMails::messageOf(const Mail& mail) {
    if (const auto* ordinary = std::get_if<OutgoingMail>(&mail)) return ordinary->mail;
    return std::get<NevoraOutgoingMail>(mail).mail;
}

QByteArray KeptMails::sourceOf(const Mail& mail) {
    if (const auto* ordinary = std::get_if<OutgoingMail>(&mail)) return ordinary->record.file.path;
    return std::get<NevoraOutgoingMail>(mail).description.path;
}

KeptMails::Keeping KeptMails::keep(Kept kept) {
    const QByteArray source = sourceOf(kept.mail);
    // The older mail goes first, even if the new one is then left out. With a cap of 100 and 90
    // held, 60 of them for this source, a new 65 fits: 30 + 65 = 95.
    drop(source);
    const qint64 weight = weightOf(kept.mail);
    if (bytes_ + weight > maxBytes_) {
        if (leftOut_.contains(source)) return Keeping::LeftOutAgain;
        leftOut_.insert(source);
        return Keeping::LeftOut;
    }
    leftOut_.remove(source);
    bytes_ += weight;
    kept_.insert(source, std::move(kept));
    return Keeping::Kept;
}

std::optional<KeptMails::Mail> KeptMails::takeMail(const QByteArray& source, const Shape& shape) {
    const auto it = kept_.find(source);
    if (it == kept_.end()) return std::nullopt;
    Kept kept = std::move(*it);
    // Removed before the checks, so a mail that fails them is already dropped.
    kept_.erase(it);
    bytes_ -= weightOf(kept.mail);
    if (kept.shape != shape || !FileVersion::allStand(carriedBy(kept.mail))) return std::nullopt;
    return std::move(kept.mail);
}

void KeptMails::prune(const std::function<bool(const QByteArray& source)>& held) {
    // Collected first because drop erases from the hash being iterated.
    QList<QByteArray> gone;
    for (auto it = kept_.cbegin(); it != kept_.cend(); ++it)
        if (held(it.key()) || !FileVersion::allStand(carriedBy(it->mail))) gone << it.key();
    for (const QByteArray& source : gone) drop(source);
    for (auto it = leftOut_.begin(); it != leftOut_.end();)
        it = FileStamp::of(*it) ? std::next(it) : leftOut_.erase(it);
}

void KeptMails::drop(const QByteArray& source) {
    const auto it = kept_.find(source);
    if (it == kept_.end()) return;
    bytes_ -= weightOf(it->mail);
    kept_.erase(it);
}
