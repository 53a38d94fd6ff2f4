/*
 * Models one mail message: its raw text, address fields, header lines, parts and the patient
 * fields read from HPRIM text. Parts and header lines are made on demand: the getters go through
 * loadedAndParsed(), which loads the raw text when there is none and parses it while needsParse_
 * is set. uncrypt() runs the decryption hooks, classifies the first part as HPRIM or not and fills
 * the patient fields through parseHPRIM(). Setters that mark changed_ make unloadAll() save before
 * it frees the memory. Text getters copy into a buffer the caller has sized from the matching
 * length call, plus one byte for the terminator.
 */
#include "Email.h"

#include "MimeHeaderBlock.h"
#include "ResultCodes.h"
#include "TypUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

using namespace MorvResult;

// The number the next constructed message takes; a copied message keeps the number of its source
// instead.
std::int32_t Email::numberOfMail = 1;
// Shared by all messages, and set back to 0 by init() and clearObj(), so constructing any message
// resets it.
std::int16_t Email::indexFichierContent = 0;

namespace {

// Longest values in bytes, without terminator, that setFixedField() accepts. They fit the HPRIM
// lines: parseHPRIM() takes lines of at most 254 bytes, so a town (from byte 6) has at most 248
// and an ID (from byte 11) at most 243. Lowering a limit here, or raising kHprimLongLine, can make
// parseHPRIM() refuse lines it now accepts.
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kLongestDate = 10;
constexpr std::size_t kLongestCp = 5;
constexpr std::size_t kLongestVille = 249;
constexpr std::size_t kLongestIdLine = 244;
constexpr std::size_t kLongestAccuse = 4095;
// A line of this length or longer is taken as proof that the text is not HPRIM.
constexpr std::size_t kHprimLongLine = 255;
constexpr int kHprimLastLine = 12;

// The destination must hold the text's size plus one; no size is passed, so nothing can be checked
// here.
std::int32_t copyText(const std::string& text, char* dst) {
    if (dst == nullptr) return kModelNullDestination;
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return kOk;
}

// Writes nothing at all when the text is absent, not even a terminator, so the caller's buffer
// then keeps what it held.
std::int32_t copyOptional(const std::optional<std::string>& text, char* dst) {
    if (dst == nullptr) return kModelNullDestination;
    if (text) std::memcpy(dst, text->c_str(), text->size() + 1);
    return kOk;
}

long lengthOf(const std::optional<std::string>& text) {
    return text ? static_cast<long>(text->size()) : 0;
}

// A null pointer, or a length of zero or less, reads as empty, so setters can pass on a caller's
// arguments unchecked.
std::string_view bytesOf(const char* bytes, long length) {
    if (bytes == nullptr || length <= 0) return {};
    return {bytes, static_cast<std::size_t>(length)};
}

// Building a string_view from a null pointer is undefined, hence the test; a null text means an
// empty one.
std::string_view textOf(const char* text) {
    return text == nullptr ? std::string_view() : std::string_view(text);
}

// The library's one CRC-32 (the utility object's), its table built once for the mail model.
const TypUtils& crcUtils() {
    // Built on the first call; the language makes that initialisation happen once even when
    // threads meet here.
    static const TypUtils utils;
    return utils;
}

std::uint32_t crcOf(const unsigned char* bytes, std::uint32_t length) {
    // A null pointer is paired with length 0, so the CRC is then that of an empty input whatever
    // length was given.
    return crcUtils().Get_CRC({bytes, bytes == nullptr ? 0 : length});
}

}  // namespace

// Fetching the shared object is enough to have it built, so the cost falls here and not on the
// first checksum.
void chksum_crc32gentab() {
    crcUtils();
}

std::uint32_t chksum_crc32(const unsigned char* bytes, std::uint32_t length) {
    return crcOf(bytes, length);
}

// The method hides the free function of the same name, so the call inside needs its "::"; without
// it the method would call itself for ever.
void Email::chksum_crc32gentab() {
    ::chksum_crc32gentab();
}

std::uint32_t Email::chksum_crc32(const unsigned char* bytes, std::uint32_t length) const {
    return crcOf(bytes, length);
}

// ---- Life ----------------------------------------------------------------------------------

Email::Email() {
    init();
    numeroMail_ = numberOfMail++;
}

// init() sets mutex_ to null, so it has to run before the mutex is stored. The message borrows the
// mutex and does not delete it.
Email::Email(MorMutex* mutex) {
    init();
    mutex_ = mutex;
    // Guards the counter shared by all messages while this one takes its number.
    MorMutexLock lock(mutex_);
    numeroMail_ = numberOfMail++;
}

// Members are copied by hand because the parts are held by unique pointers: a new member must be
// added here too, or copies will hold its init() value. The mutex, the output object and the hooks
// are shared with the source as plain pointers, so they must outlive both messages.
Email::Email(const Email& source) {
    init();
    dateEmail_ = source.dateEmail_;
    headerCursor_ = source.headerCursor_;
    typeEmail_ = source.typeEmail_;
    etatSignatureMorvella_ = source.etatSignatureMorvella_;
    posDebut_ = source.posDebut_;
    posFin_ = source.posFin_;
    emailStatus_ = source.emailStatus_;
    partCursor_ = source.partCursor_;
    mboxIndex_ = source.mboxIndex_;
    numeroMail_ = source.numeroMail_;
    numberOfPj_ = source.numberOfPj_;
    lastError_ = source.lastError_;
    enteteHprim_ = source.enteteHprim_;
    decrypted_ = source.decrypted_;
    changed_ = source.changed_;
    contentLoaded_ = source.contentLoaded_;
    isMultipart_ = source.isMultipart_;
    needsParse_ = source.needsParse_;
    encodedContent_ = source.encodedContent_;
    // An offset into mailContent_, not a pointer, so it is just as valid for the copy's own text.
    encodedBodyStart_ = source.encodedBodyStart_;
    emailFrom_ = source.emailFrom_;
    emailTo_ = source.emailTo_;
    emailCC_ = source.emailCC_;
    emailBCC_ = source.emailBCC_;
    subject_ = source.subject_;
    replyTo_ = source.replyTo_;
    mailContent_ = source.mailContent_;
    otherHeader_ = source.otherHeader_;
    workFolder_ = source.workFolder_;
    basicHeader_ = source.basicHeader_;
    contentFileName_ = source.contentFileName_;
    nomBal_ = source.nomBal_;
    nomFichier_ = source.nomFichier_;
    nomPatient_ = source.nomPatient_;
    prenomPatient_ = source.prenomPatient_;
    dateExam_ = source.dateExam_;
    cp_ = source.cp_;
    ville_ = source.ville_;
    IDLigne11_ = source.IDLigne11_;
    IDLigne12_ = source.IDLigne12_;
    IDUnique_ = source.IDUnique_;
    contentType_ = source.contentType_;
    contentDisposition_ = source.contentDisposition_;
    dateNaissancePatient_ = source.dateNaissancePatient_;
    messageAccuse_ = source.messageAccuse_;
    reserve_ = source.reserve_;
    contentTransferEncoding_ = source.contentTransferEncoding_;
    mutex_ = source.mutex_;
    outputObj_ = source.outputObj_;
    cryptUtils_ = source.cryptUtils_;
    // The copy gets MailPart objects of its own, so removing a part from one message leaves the
    // other's list intact.
    for (const auto& part : source.parts_) parts_.push_back(std::make_unique<MailPart>(*part));
    headers_ = source.headers_;
}

Email::~Email() {
    destroy();
}

// Gives the members their starting values, and also forgets the mutex, output object and hooks, so
// they must be set again after a later call. clearObj() is the lighter reset that keeps them.
std::int32_t Email::init() {
    nomBal_.clear();
    nomFichier_.clear();
    emailFrom_.clear();
    emailTo_.clear();
    emailCC_.clear();
    emailBCC_.clear();
    subject_.clear();
    // Present but empty, so that getReplyTo() does not call loadContent() merely because the field
    // is absent; destroy() is what leaves it absent.
    replyTo_ = std::string();
    mailContent_.reset();
    otherHeader_.reset();
    encodedContent_.reset();
    // npos means that the encoded body is not a range of mailContent_; encodedText() then looks in
    // encodedContent_.
    encodedBodyStart_ = std::string::npos;
    workFolder_ = "./";
    basicHeader_.reset();
    mutex_ = nullptr;
    outputObj_ = nullptr;
    cryptUtils_ = nullptr;
    dateEmail_ = headerCursor_ = posDebut_ = posFin_ = emailStatus_ = 0;
    partCursor_ = mboxIndex_ = numberOfPj_ = lastError_ = 0;
    typeEmail_ = 0;
    etatSignatureMorvella_ = -1;
    enteteHprim_ = 0;
    contentFileName_.clear();
    for (std::string* field :
         {&nomPatient_, &prenomPatient_, &dateExam_, &cp_, &ville_, &IDLigne11_, &IDLigne12_,
          &IDUnique_, &contentType_, &contentDisposition_, &dateNaissancePatient_, &messageAccuse_,
          &reserve_, &contentTransferEncoding_})
        field->clear();
    decrypted_ = changed_ = contentLoaded_ = isMultipart_ = false;
    needsParse_ = true;
    parts_.clear();
    headers_.clear();
    chksum_crc32gentab();
    indexFichierContent = 0;
    return kOk;
}

// Empties the message for another use but keeps the encoded body, the other headers, the basic
// header, the type, the message number and the borrowed pointers.
std::int32_t Email::clearObj() {
    // Must come before mailContent_ is dropped: the encoded body may be just a range of that text,
    // and would be lost with it.
    ownEncodedContent();
    parts_.clear();
    headers_.clear();
    mailContent_.reset();
    emailFrom_.clear();
    emailTo_.clear();
    emailCC_.clear();
    emailBCC_.clear();
    subject_.clear();
    replyTo_ = std::string();
    workFolder_ = "./";
    contentLoaded_ = isMultipart_ = changed_ = decrypted_ = false;
    needsParse_ = true;
    posDebut_ = posFin_ = numberOfPj_ = mboxIndex_ = emailStatus_ = partCursor_ = dateEmail_ = 0;
    indexFichierContent = 0;
    for (std::string* field : {&contentTransferEncoding_, &nomPatient_, &prenomPatient_, &dateExam_,
                               &cp_, &ville_, &IDLigne11_, &IDLigne12_, &IDUnique_, &contentType_,
                               &contentDisposition_, &dateNaissancePatient_, &messageAccuse_})
        field->clear();
    return kOk;
}

// Frees texts, parts and header lines. Numbers, patient fields and borrowed pointers keep their
// values; the destructor relies on this method and so does not touch the mutex or the hooks.
std::int32_t Email::destroy() {
    parts_.clear();
    headers_.clear();
    mailContent_.reset();
    emailFrom_.clear();
    emailTo_.clear();
    emailCC_.clear();
    emailBCC_.clear();
    subject_.clear();
    replyTo_.reset();
    basicHeader_.reset();
    otherHeader_.reset();
    encodedContent_.reset();
    encodedBodyStart_ = std::string::npos;
    isMultipart_ = false;
    needsParse_ = true;
    return kOk;
}

// Drops what parsing produced and keeps the raw text, so the next access rebuilds the lists from
// it. Parts or header lines added in memory are not in that text and are gone.
std::int32_t Email::unload() {
    parts_.clear();
    headers_.clear();
    needsParse_ = true;
    return kOk;
}

std::int32_t Email::unloadAll() {
    // Unsaved changes are written first; when that fails, its code is returned and everything
    // stays in memory, so the caller can try again.
    if (changed_) {
        if (const std::int32_t saved = save(); saved != kOk) return saved;
    }
    MorMutexLock lock(mutex_);
    parts_.clear();
    headers_.clear();
    mailContent_.reset();
    encodedContent_.reset();
    // Reset along with the text it points into; a leftover offset would be applied to the next
    // text loaded.
    encodedBodyStart_ = std::string::npos;
    needsParse_ = true;
    return kOk;
}

// ---- Texts and values ----------------------------------------------------------------------

namespace {

// Common body of the address and subject setters. A null text empties the field. When memory runs
// out the field keeps its old value, and changed is set only after the assignment has succeeded.
std::int32_t replaceText(std::string& field, const char* text, bool& changed) {
    try {
        field.assign(textOf(text));
    } catch (const std::bad_alloc&) {
        return kModelNoMemory;
    }
    changed = true;
    return kOk;
}

}  // namespace

std::int32_t Email::setEmailFrom(const char* t) {
    return replaceText(emailFrom_, t, changed_);
}
std::int32_t Email::setEmailTo(const char* t) {
    return replaceText(emailTo_, t, changed_);
}
std::int32_t Email::setEmailCC(const char* t) {
    return replaceText(emailCC_, t, changed_);
}
std::int32_t Email::setEmailBCC(const char* t) {
    return replaceText(emailBCC_, t, changed_);
}
std::int32_t Email::setSubject(const char* t) {
    return replaceText(subject_, t, changed_);
}
std::int32_t Email::setReplyTo(const char* t) {
    // replyTo_ may be absent, and dereferencing it then would be undefined; this puts an empty
    // string there first.
    replyTo_.emplace();
    return replaceText(*replyTo_, t, changed_);
}
std::int32_t Email::getEmailFrom(char* dst) const {
    return copyText(emailFrom_, dst);
}
std::int32_t Email::getEmailTo(char* dst) const {
    return copyText(emailTo_, dst);
}
std::int32_t Email::getEmailCC(char* dst) const {
    return copyText(emailCC_, dst);
}
std::int32_t Email::getEmailBCC(char* dst) const {
    return copyText(emailBCC_, dst);
}
std::int32_t Email::getSubject(char* dst) const {
    return copyText(subject_, dst);
}
std::int32_t Email::getEmailFromLenght(long& n) const {
    n = static_cast<long>(emailFrom_.size());
    return kOk;
}
std::int32_t Email::getEmailToLenght(long& n) const {
    n = static_cast<long>(emailTo_.size());
    return kOk;
}
std::int32_t Email::getEmailCCSize(long& n) const {
    n = static_cast<long>(emailCC_.size());
    return kOk;
}
std::int32_t Email::getEmailBCCSize(long& n) const {
    n = static_cast<long>(emailBCC_.size());
    return kOk;
}
std::int32_t Email::getSubjectLenght(long& n) const {
    n = static_cast<long>(subject_.size());
    return kOk;
}

std::int32_t Email::getReplyTo(char* dst) {
    if (dst == nullptr) return kModelNullDestination;
    lazyLoadAndParse();
    // A second try when parsing gave no reply address. If the field is still absent after it, dst
    // is left unwritten, as copyOptional() does.
    if (!replyTo_) loadContent();
    return copyOptional(replyTo_, dst);
}

std::int32_t Email::getReplyToLenght(long& length) {
    lazyLoadAndParse();
    length = lengthOf(replyTo_);
    return kOk;
}

std::int32_t Email::setMailContent(const char* bytes, long length) {
    try {
        // Saves an encoded body that is a range of the old text before the next line replaces that
        // text.
        ownEncodedContent();
        mailContent_ = ownedText(std::string(bytesOf(bytes, length)));
    } catch (const std::bad_alloc&) {
        return kModelNoMemory;
    }
    // needsParse_ leaves the parsing to the next access, so setting a text costs no parse by
    // itself; until then the old parts stay in the list.
    changed_ = contentLoaded_ = needsParse_ = true;
    return kOk;
}

std::int32_t Email::getMailContent(char* dst) {
    if (dst == nullptr) return kModelNullDestination;
    // An empty text is loaded again as well, whereas getMailContentLenght() loads only when there
    // is none.
    if (!mailContent_ || mailContent_->empty()) loadContent();
    if (mailContent_) {
        // Copied by size, not as a C string, because a mail can hold zero bytes; the caller needs
        // the length from getMailContentLenght() to see past them.
        std::memcpy(dst, mailContent_->data(), mailContent_->size());
        dst[mailContent_->size()] = '\0';
    }
    return kOk;
}

std::int32_t Email::getMailContentLenght(long& length) {
    if (!mailContent_) loadContent();
    length = mailContent_ ? static_cast<long>(mailContent_->size()) : 0;
    return kOk;
}

std::int32_t Email::getMailSize(long& size) const {
    // End minus start, subtracted in 64 bits because two 32-bit positions can differ by more than
    // 32 bits hold. Positions 100 and 350 give 250.
    size = static_cast<long>(static_cast<std::int64_t>(posFin_) - posDebut_);
    return kOk;
}

std::int32_t Email::setEncodedContent(const char* bytes, long length) {
    try {
        encodedContent_.emplace(bytesOf(bytes, length));
        // Without this, encodedText() would go on preferring the range in mailContent_ to the
        // bytes just stored.
        encodedBodyStart_ = std::string::npos;
    } catch (const std::bad_alloc&) {
        return kModelNoMemory;
    }
    return kOk;
}

// The encoded body lives in one of two places: as the tail of mailContent_ from encodedBodyStart_
// on, which saves a second copy of a large mail, or in encodedContent_. The tail wins when both
// exist. The offset must not exceed the text's size, or substr() throws. The view returned is good
// only until either text is changed or freed.
std::optional<std::string_view> Email::encodedText() const {
    if (encodedBodyStart_ != std::string::npos && mailContent_)
        return std::string_view(*mailContent_).substr(encodedBodyStart_);
    if (encodedContent_) return std::string_view(*encodedContent_);
    return std::nullopt;
}

// Turns a body that is a range of mailContent_ into a copy of its own, and does nothing when it is
// not one. Call it before replacing or dropping mailContent_.
void Email::ownEncodedContent() {
    if (encodedBodyStart_ == std::string::npos) return;
    const std::optional<std::string_view> body = encodedText();
    // The copy has to be made before the offset is cleared, since encodedText() finds the body
    // through it.
    encodedContent_ = body ? std::optional<std::string>(std::string(*body)) : std::nullopt;
    encodedBodyStart_ = std::string::npos;
}

std::int32_t Email::getEncodedContent(char* dst) const {
    if (dst == nullptr) return kModelNullDestination;
    const std::string_view body = encodedText().value_or(std::string_view());
    // An absent body is a view with a null pointer, which memcpy must not be given even for zero
    // bytes. The terminator is written in either case.
    if (!body.empty()) std::memcpy(dst, body.data(), body.size());
    dst[body.size()] = '\0';
    return kOk;
}

std::int32_t Email::getEncodedContentLenght(long& length) const {
    length = static_cast<long>(encodedText().value_or(std::string_view()).size());
    return kOk;
}

std::int32_t Email::setOtherHeader(const char* text, long length) {
    try {
        otherHeader_.emplace(bytesOf(text, length));
    } catch (const std::bad_alloc&) {
        return kModelNoMemory;
    }
    return kOk;
}

std::int32_t Email::getOtherHeader(char* dst) const {
    if (dst == nullptr) return kModelNullDestination;
    // copyOptional() would leave dst untouched for an absent header, so the empty text is written
    // here.
    if (!otherHeader_) {
        *dst = '\0';
        return kOk;
    }
    return copyOptional(otherHeader_, dst);
}

std::int32_t Email::getOtherHeaderLenght(long& length) const {
    length = lengthOf(otherHeader_);
    return kOk;
}

std::int32_t Email::setTypeEmail(std::int16_t type) {
    // Kept unsigned and cast back by getTypeEmail(), so a negative type comes back as it was
    // given.
    typeEmail_ = static_cast<std::uint16_t>(type);
    return kOk;
}
std::int32_t Email::getTypeEmail(std::int16_t& type) const {
    type = static_cast<std::int16_t>(typeEmail_);
    return kOk;
}
std::int32_t Email::setEmailStatus(long status) {
    emailStatus_ = static_cast<std::int32_t>(status);
    return kOk;
}
std::int32_t Email::getEmailStatus(long& status) const {
    status = emailStatus_;
    return kOk;
}
std::int32_t Email::setMboxIndex(long index) {
    mboxIndex_ = static_cast<std::int32_t>(index);
    return kOk;
}
std::int32_t Email::getMboxIndex(long& index) const {
    index = mboxIndex_;
    return kOk;
}
std::int32_t Email::setEtatSignatureMorvella(std::int16_t state) {
    etatSignatureMorvella_ = state;
    return kOk;
}
std::int32_t Email::getEtatSignatureMorvella(std::int16_t& state) const {
    state = etatSignatureMorvella_;
    return kOk;
}
std::int32_t Email::setPosDebut(long offset) {
    posDebut_ = static_cast<std::int32_t>(offset);
    changed_ = true;
    return kOk;
}
std::int32_t Email::setPosFin(long offset) {
    posFin_ = static_cast<std::int32_t>(offset);
    changed_ = true;
    return kOk;
}
std::int32_t Email::getDateEmail(long& date) const {
    date = dateEmail_;
    return kOk;
}
std::int32_t Email::getNumberOfPj(long& count) const {
    count = numberOfPj_;
    return kOk;
}
std::int32_t Email::setEnteteHprim(std::int16_t hprim) {
    enteteHprim_ = hprim;
    changed_ = true;
    return kOk;
}
std::int32_t Email::getEnteteHprim(std::int16_t& hprim) const {
    hprim = enteteHprim_;
    return kOk;
}
// Clearing the flag makes unloadAll() drop the message without saving; setting it forces a save.
std::int32_t Email::setAsChanged(bool changed) {
    changed_ = changed;
    return kOk;
}
std::int32_t Email::isSaveNeeded(bool& changed) const {
    changed = changed_;
    return kOk;
}
std::int32_t Email::setOutputObj(VerbosePrint* output) {
    outputObj_ = output;
    return kOk;
}
std::int32_t Email::setMorMutex(MorMutex* mutex) {
    // A null is ignored, so a mutex once given cannot be taken away through this call.
    if (mutex != nullptr) mutex_ = mutex;
    return kOk;
}
std::int32_t Email::setEmailCryptUtils(EmailCryptUtils* hooks) {
    cryptUtils_ = hooks;
    // Hooks set after the text has arrived are run at once. The result of uncrypt() is not passed
    // on: the call returns kOk whatever it gave.
    if (mailContent_) uncrypt();
    return kOk;
}

std::string Email::getMemLocaltion() const {
    char text[32];
    std::snprintf(text, sizeof text, "%lx", reinterpret_cast<unsigned long>(this));
    return text;
}

// ---- HPRIM and identity fields -------------------------------------------------------------

std::int32_t Email::setFixedField(std::string& field, const char* text, std::size_t longest) {
    // Cleared before the length is checked, so a refused value leaves the field empty rather than
    // holding the previous patient's data. With the limit of 5, "75001" is stored, while "750011"
    // gives kModelTooLong and an empty field, without marking the message changed.
    field.clear();
    const std::string_view value = textOf(text);
    if (value.size() > longest) return kModelTooLong;
    field.assign(value);
    changed_ = true;
    return kOk;
}

namespace {

void dropTrailingSpaces(std::string& text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
}

}  // namespace

std::int32_t Email::setNomPatient(const char* text) {
    const std::int32_t result = setFixedField(nomPatient_, text, kLongestName);
    // Trimmed after the length check, so trailing spaces count towards the 255 bytes.
    dropTrailingSpaces(nomPatient_);
    return result;
}
std::int32_t Email::setPrenomPatient(const char* text) {
    const std::int32_t result = setFixedField(prenomPatient_, text, kLongestName);
    dropTrailingSpaces(prenomPatient_);
    return result;
}
std::int32_t Email::setDateExam(const char* t) {
    return setFixedField(dateExam_, t, kLongestDate);
}
std::int32_t Email::setCp(const char* t) {
    return setFixedField(cp_, t, kLongestCp);
}
std::int32_t Email::setVille(const char* t) {
    return setFixedField(ville_, t, kLongestVille);
}
std::int32_t Email::setIDLigne11(const char* t) {
    return setFixedField(IDLigne11_, t, kLongestIdLine);
}
std::int32_t Email::setIDLigne12(const char* t) {
    return setFixedField(IDLigne12_, t, kLongestIdLine);
}
std::int32_t Email::setIDUnique(const char* t) {
    return setFixedField(IDUnique_, t, kLongestName);
}
std::int32_t Email::setDateNaissancePatient(const char* t) {
    return setFixedField(dateNaissancePatient_, t, kLongestDate);
}
std::int32_t Email::getNomPatient(char* dst) const {
    return copyText(nomPatient_, dst);
}
std::int32_t Email::getPrenomPatient(char* dst) const {
    return copyText(prenomPatient_, dst);
}
std::int32_t Email::getDateExam(char* dst) const {
    return copyText(dateExam_, dst);
}
std::int32_t Email::getCp(char* dst) const {
    return copyText(cp_, dst);
}
std::int32_t Email::getVille(char* dst) const {
    return copyText(ville_, dst);
}
std::int32_t Email::getIDLigne11(char* dst) const {
    return copyText(IDLigne11_, dst);
}
std::int32_t Email::getIDLigne12(char* dst) const {
    return copyText(IDLigne12_, dst);
}
std::int32_t Email::getDateNaissancePatient(char* dst) const {
    return copyText(dateNaissancePatient_, dst);
}

std::int32_t Email::setMessageAccuse(const char* text) {
    const std::string_view value = textOf(text);
    // An empty or null text keeps the previous one, unlike in the other setters; clearObj() or
    // init() is what empties the field.
    if (value.empty()) return kOk;
    // A text the field cannot hold is refused whole rather than cut.
    if (value.size() > kLongestAccuse) return kModelTooLong;
    messageAccuse_.assign(value);
    return kOk;
}
std::int32_t Email::getMessageAccuse(char* dst) const {
    return copyText(messageAccuse_, dst);
}
std::int32_t Email::getMessageAccuseLenght(long& length) const {
    // Counts the terminator, unlike the other length getters: an empty text gives 1, and the
    // result is the buffer size itself.
    length = static_cast<long>(messageAccuse_.size()) + 1;
    return kOk;
}

// ---- Parts and header lines ----------------------------------------------------------------

void Email::lazyLoadAndParse() {
    // The result is dropped on purpose: the getters that call this work with whatever parts and
    // header lines there are, so a failed load shows as an empty list. getMailPartAt() calls
    // loadedAndParsed() directly to report the failure.
    loadedAndParsed();
}

bool Email::loadedAndParsed() {
    // A message assembled from parts has no text to load: its parts are all there is.
    if (!mailContent_ && loadContent() != kOk) return !parts_.empty();
    // Loading can succeed and still leave no text; the answer then depends on the parts already
    // held.
    if (!mailContent_) return !parts_.empty();
    // Set whenever the text is replaced or the lists are dropped, so that a message already parsed
    // is not parsed again on every access.
    if (needsParse_) {
        return parseEmail(mailContent_->data(), static_cast<long>(mailContent_->size())) == kOk;
    }
    return true;
}

std::int32_t Email::getNumberOfPart(long& count) {
    lazyLoadAndParse();
    count = static_cast<long>(parts_.size());
    return kOk;
}

std::int32_t Email::getFirstPart(MailPart*& part) {
    lazyLoadAndParse();
    partCursor_ = 0;
    // With no parts the caller gets a new empty part that it must delete; otherwise the part
    // belongs to the message, must not be deleted, and is valid until it is removed or the lists
    // are cleared. getCopyFirstPart() evens out the two cases.
    part = parts_.empty() ? new MailPart() : parts_.front().get();
    return kOk;
}

std::int32_t Email::getNextPart(MailPart*& part) {
    lazyLoadAndParse();
    part = nullptr;
    // The cursor moves only when there is a next part, so calls after the last one keep giving
    // kModelNoSuchItem. After getFirstPart() the first call here gives index 1.
    if (static_cast<std::size_t>(partCursor_ + 1) >= parts_.size()) return kModelNoSuchItem;
    ++partCursor_;
    part = parts_[static_cast<std::size_t>(partCursor_)].get();
    return kOk;
}

std::int32_t Email::getLastPart(MailPart*& part) {
    lazyLoadAndParse();
    part = nullptr;
    // An empty message gives kOk with a null part, so the pointer must be tested and not the code.
    if (parts_.empty()) return kOk;
    partCursor_ = static_cast<std::int32_t>(parts_.size()) - 1;
    part = parts_.back().get();
    return kOk;
}

// Access by zero-based index that leaves the cursor of getFirstPart() and getNextPart() where it
// is. The part stays the message's property.
std::int32_t Email::getMailPartAt(long index, MailPart*& part) {
    part = nullptr;
    if (!loadedAndParsed()) return kModelNoSuchItem;
    if (index < 0 || static_cast<std::size_t>(index) >= parts_.size()) return kModelNoSuchItem;
    part = parts_[static_cast<std::size_t>(index)].get();
    return kOk;
}

namespace {

// Replaces a part the message owns with a copy that the caller must delete. "owned" says that the
// part is already the caller's, and copying it again would lose the first one. A null part stays
// null and the result code passes through.
std::int32_t copyOf(std::int32_t result, MailPart*& part, bool owned) {
    if (part != nullptr && !owned) part = new MailPart(*part);
    return result;
}

}  // namespace

std::int32_t Email::getCopyFirstPart(MailPart*& part) {
    // The load has to come first: before it, an empty list says nothing about the message. When
    // the list is still empty, getFirstPart() makes a new part, which is already the caller's.
    const bool empty = (lazyLoadAndParse(), parts_.empty());
    return copyOf(getFirstPart(part), part, empty);
}
std::int32_t Email::getCopyNextPart(MailPart*& part) {
    return copyOf(getNextPart(part), part, false);
}
std::int32_t Email::getCopyLastPart(MailPart*& part) {
    return copyOf(getLastPart(part), part, false);
}
std::int32_t Email::getCopyMailPartAt(long index, MailPart*& part) {
    return copyOf(getMailPartAt(index, part), part, false);
}

std::int32_t Email::addMailPart(const MailPart* part) {
    if (part == nullptr) return kOk;
    try {
        // Stores a copy, so the caller keeps its own part and remains responsible for it.
        parts_.push_back(std::make_unique<MailPart>(*part));
    } catch (const std::bad_alloc&) {
        return kModelNoMemory;
    }
    return kOk;
}

std::int32_t Email::removeMailPart(const MailPart* part) {
    // Runs from the end so that an erased entry does not shift those still to be looked at. Parts
    // are compared by address: a part from one of the getCopy methods matches none.
    for (std::size_t i = parts_.size(); i-- > 0;) {
        if (parts_[i].get() == part) removeMailPart(static_cast<long>(i));
    }
    return kOk;
}

std::int32_t Email::removeMailPart(long index) {
    // An index outside the list is ignored and still gives kOk. Parts after the removed one move
    // down by one index.
    if (index >= 0 && static_cast<std::size_t>(index) < parts_.size())
        parts_.erase(parts_.begin() + index);
    return kOk;
}

std::int32_t Email::addHeader(const char* text) {
    try {
        headers_.emplace_back(textOf(text));
    } catch (const std::bad_alloc&) {
        return kModelNoMemory;
    }
    return kOk;
}

std::int32_t Email::getNumberOfHeader(long& count) {
    lazyLoadAndParse();
    count = static_cast<long>(headers_.size());
    return kOk;
}

std::int32_t Email::getHeaderAt(long index, const char*& line) {
    lazyLoadAndParse();
    line = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= headers_.size()) return kModelNoSuchItem;
    // Points into the stored line, so it is good only until the header lines are changed or
    // unloaded; the caller must copy what it keeps.
    line = headers_[static_cast<std::size_t>(index)].c_str();
    return kOk;
}

std::int32_t Email::getFirstHeader(const char*& line) {
    headerCursor_ = 0;
    return getHeaderAt(0, line);
}

std::int32_t Email::getNextHeader(const char*& line) {
    // Moves on even past the last line, and the method returns kOk in any case: a null line is the
    // sign of the end.
    ++headerCursor_;
    getHeaderAt(headerCursor_, line);
    return kOk;
}

std::int32_t Email::getLastHeader(const char*& line) {
    lazyLoadAndParse();
    // Without header lines the cursor becomes -1, which getHeaderAt() refuses, so the line is
    // null.
    headerCursor_ = static_cast<std::int32_t>(headers_.size()) - 1;
    getHeaderAt(headerCursor_, line);
    return kOk;
}

// ---- Hooks and HPRIM -----------------------------------------------------------------------

std::string Email::medicalMailMarker() {
    const std::string_view domain = MORV_NETWORK_DOMAIN;
    // "@" and the network domain up to its first dot: "example.org" would give "@example". A
    // domain without a dot is taken whole, since find() then gives npos.
    return "@" + std::string(domain.substr(0, domain.find('.')));
}

namespace {

// Whether a line of the text starts with the marker (letters compared without case); the search
// runs from line end to line end, so that a large binary part is passed over quickly.
bool hasLineStarting(std::string_view text, std::string_view marker) {
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', at + 1)) {
        // When the text ends with a line end, at + 1 equals its size; substr() accepts that and
        // gives an empty view.
        if (startsWithNoCase(text.substr(at + 1), marker)) return true;
    }
    return false;
}

}  // namespace

// Gives 1 for a text with both the end marker and the end-of-file marker, 2 when the end-of-file
// marker is missing, 3 when there is no end marker but the reply address contains the network's
// marker, and 0 otherwise. uncrypt() uses the value to decide which markers to add.
std::int32_t Email::checkIfHPRIM(std::string_view text) {
    if (hasLineStarting(text, "****FIN****")) {
        const bool end = hasLineStarting(text, "****FINFICHIER****") ||
                         hasLineStarting(text, "****FIN FICHIER****");
        return end ? 1 : 2;
    }
    lazyLoadAndParse();
    const std::string_view replyTo = replyTo_ ? std::string_view(*replyTo_) : std::string_view();
    return myStrcasestr(replyTo, medicalMailMarker()) != std::string_view::npos ? 3 : 0;
}

// Order matters: decryption comes first, because the HPRIM test and the patient fields need the
// readable text of the first part.
std::int32_t Email::uncrypt() {
    if (cryptUtils_ != nullptr && !parts_.empty()) {
        MorMutexLock lock(mutex_);
        cryptUtils_->setEmail(this);
        std::int16_t type = 0;
        cryptUtils_->getType(type);
        // Type 0 leaves typeEmail_ and the parts as they are. For other types a failed decryption
        // is not returned: decrypted_ keeps its value and the first part is classified as it
        // stands.
        if (type != 0) {
            typeEmail_ = static_cast<std::uint16_t>(type);
            if (cryptUtils_->uncryptEmail() == kOk) decrypted_ = true;
        }
    }
    // Tested again because the hooks were handed the whole message, and because the block above is
    // skipped when there are no parts.
    if (parts_.empty()) return kOk;
    MailPart& first = *parts_.front();
    std::int32_t length = 0;
    // The length is not used; the call is there so that a content that cannot be decoded ends the
    // method before the view is taken.
    if (const std::int32_t result = first.getDecodedContentLenght(length); result != kOk)
        return result;
    const std::string_view content = first.decodedView();
    enteteHprim_ = static_cast<std::int16_t>(checkIfHPRIM(content));
    if (enteteHprim_ == 1) {
        parseHPRIM(content.data(), static_cast<long>(content.size()));
    } else if (enteteHprim_ == 2 || enteteHprim_ == 3) {
        // A separate string, because content is a view into the part that setDecodedContent() is
        // about to change.
        std::string completed;
        try {
            // The two markers take 13 and 20 bytes with their line ends, 33 at most, so the 40
            // spare bytes cover them.
            completed.reserve(content.size() + 40);
            completed = content;
            // Kind 2 already has its end marker and lacks only the end-of-file one; kind 3 needs
            // both, in this order.
            if (enteteHprim_ == 3) completed += "****FIN****\r\n";
            completed += "****FINFICHIER****\r\n";
        } catch (const std::bad_alloc&) {
            return kModelNoMemory;
        }
        parseHPRIM(completed.data(), static_cast<long>(completed.size()));
        first.setDecodedContent(completed.data(), static_cast<std::int32_t>(completed.size()));
    }
    return kOk;
}

std::int32_t Email::crypt(std::int32_t type) {
    // kOk here also means that nothing was encrypted, so a caller that depends on encryption must
    // make sure beforehand that hooks and parts are present.
    if (cryptUtils_ == nullptr || parts_.empty()) return kOk;
    typeEmail_ = static_cast<std::uint16_t>(type);
    cryptUtils_->setEmail(this);
    return cryptUtils_->cryptEmail(type);
}

// Reads the patient fields by line number from the first 12 lines. Lines not named in the switch
// are skipped, but still counted, so one line too many at the top shifts every field.
std::int32_t Email::parseHPRIM(const char* text, long length) {
    const std::string_view all = bytesOf(text, length);
    std::size_t pos = 0;
    for (int lineNumber = 1;; ++lineNumber) {
        if (pos >= all.size() || lineNumber > kHprimLastLine) return kOk;
        std::size_t cr = pos;
        for (;; ++cr) {
            cr = all.find('\r', cr);
            // Stops unless at least 10 bytes remain from the CR on, which also keeps the read of
            // the next byte inside the text. In a text of 50 bytes a CR at 40 is accepted and one
            // at 41 ends the parse.
            if (cr == std::string_view::npos || cr + 10 > all.size()) return kOk;
            // Only CR LF ends a line; a CR on its own stays inside it and the search goes on.
            if (all[cr + 1] == '\n') break;
        }
        const std::string line(all.substr(pos, cr - pos));
        pos = cr + 2;
        // The text is not HPRIM after all: the mark is withdrawn and the name, address, exam date
        // and ID fields that earlier lines may have filled are emptied. It is not an error, hence
        // kOk.
        if (line.size() >= kHprimLongLine) {
            enteteHprim_ = 0;
            for (std::string* field : {&nomPatient_, &prenomPatient_, &cp_, &dateExam_, &ville_,
                                       &IDLigne11_, &IDLigne12_})
                field->clear();
            return kOk;
        }
        std::int32_t refused = kOk;
        switch (lineNumber) {
            case 2:
                refused = setNomPatient(line.c_str());
                break;
            case 3:
                refused = setPrenomPatient(line.c_str());
                break;
            case 6:
                // "75001 PARIS" gives the code "75001" and the town "PARIS"; the byte between them
                // (index 5) is dropped. The minimum of 8 also keeps substr(6) within the line.
                if (line.size() >= 8) {
                    refused = setCp(line.substr(0, 5).c_str());
                    if (refused == kOk) refused = setVille(line.substr(6).c_str());
                }
                break;
            case 7:
                // Other lengths leave the field as it was. A line of 8 to 10 bytes fits the limit
                // of 10, so the result needs no check.
                if (line.size() >= 8 && line.size() <= 10) setDateNaissancePatient(line.c_str());
                break;
            case 10:
                // The result is ignored: a line over 10 bytes leaves the exam date empty, and the
                // lines after it are still read.
                setDateExam(line.c_str());
                break;
            case 11:
            case 12:
                // The value starts at byte 11, so at least two bytes of it must be present for the
                // line to count.
                if (line.size() >= 13) {
                    refused = lineNumber == 11 ? setIDLigne11(line.substr(11).c_str())
                                               : setIDLigne12(line.substr(11).c_str());
                }
                break;
            default:
                break;
        }
        // Fields set from earlier lines are kept. The code also goes into lastError_, since
        // uncrypt() does not pass on the result of this method.
        if (refused != kOk) {
            lastError_ = refused;
            return refused;
        }
    }
}
