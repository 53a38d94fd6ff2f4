// One mail message in memory: its raw text, header lines, parts, addresses, subject and date,
// the HPRIM patient fields of its first part, its place in a message store (a table-of-contents
// record that the user keeps, and a content file of message records), and the hooks through which
// a component outside the library decrypts or encrypts it.
//
// Parsing is in EmailParsing.cpp, the store in EmailStore.cpp, generation in EmailGeneration.cpp.
#pragma once

#include "MailPart.h"
#include "ModelInterfaces.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Email {
public:
    Email();
    explicit Email(MorMutex* mutex);
    Email(const Email& source);
    Email& operator=(const Email&) = delete;
    ~Email();

    std::int32_t init();
    std::int32_t clearObj();
    std::int32_t destroy();
    std::int32_t unload();
    std::int32_t unloadAll();

    // Texts and values.
    std::int32_t setEmailFrom(const char* text);
    std::int32_t setEmailTo(const char* text);
    std::int32_t setEmailCC(const char* text);
    std::int32_t setEmailBCC(const char* text);
    std::int32_t setSubject(const char* text);
    std::int32_t setReplyTo(const char* text);
    std::int32_t getEmailFrom(char* dst) const;
    std::int32_t getEmailTo(char* dst) const;
    std::int32_t getEmailCC(char* dst) const;
    std::int32_t getEmailBCC(char* dst) const;
    std::int32_t getSubject(char* dst) const;
    std::int32_t getEmailFromLenght(long& length) const;
    std::int32_t getEmailToLenght(long& length) const;
    std::int32_t getEmailCCSize(long& length) const;
    std::int32_t getEmailBCCSize(long& length) const;
    std::int32_t getSubjectLenght(long& length) const;
    std::int32_t getReplyTo(char* dst);
    std::int32_t getReplyToLenght(long& length);
    std::int32_t setMailContent(const char* bytes, long length);
    std::int32_t getMailContent(char* dst);
    std::int32_t getMailContentLenght(long& length);
    std::int32_t getMailSize(long& size) const;
    std::int32_t setEncodedContent(const char* bytes, long length);
    std::int32_t getEncodedContent(char* dst) const;
    std::int32_t getEncodedContentLenght(long& length) const;
    std::int32_t setOtherHeader(const char* text, long length);
    std::int32_t getOtherHeader(char* dst) const;
    std::int32_t getOtherHeaderLenght(long& length) const;
    std::int32_t setTypeEmail(std::int16_t type);
    std::int32_t getTypeEmail(std::int16_t& type) const;
    std::int32_t setEmailStatus(long status);
    std::int32_t getEmailStatus(long& status) const;
    std::int32_t setMboxIndex(long index);
    std::int32_t getMboxIndex(long& index) const;
    std::int32_t setEtatSignatureMorvella(std::int16_t state);
    std::int32_t getEtatSignatureMorvella(std::int16_t& state) const;
    std::int32_t setPosDebut(long offset);
    std::int32_t setPosFin(long offset);
    long getPosDebut() const { return posDebut_; }
    long getPosFin() const { return posFin_; }
    std::int32_t getDateEmail(long& date) const;
    std::int32_t getNumberOfPj(long& count) const;
    std::int32_t setEnteteHprim(std::int16_t hprim);
    std::int32_t getEnteteHprim(std::int16_t& hprim) const;
    std::int32_t setAsChanged(bool changed);
    std::int32_t isSaveNeeded(bool& changed) const;
    std::int32_t setOutputObj(VerbosePrint* output);
    std::int32_t setMorMutex(MorMutex* mutex);
    std::int32_t setEmailCryptUtils(EmailCryptUtils* hooks);
    std::string getMemLocaltion() const;
    bool isDecrypted() const { return decrypted_; }

    // HPRIM and identity fields; a refused value leaves its field empty.
    std::int32_t setNomPatient(const char* text);
    std::int32_t setPrenomPatient(const char* text);
    std::int32_t setDateExam(const char* text);
    std::int32_t setCp(const char* text);
    std::int32_t setVille(const char* text);
    std::int32_t setIDLigne11(const char* text);
    std::int32_t setIDLigne12(const char* text);
    std::int32_t setIDUnique(const char* text);
    std::int32_t setDateNaissancePatient(const char* text);
    std::int32_t getNomPatient(char* dst) const;
    std::int32_t getPrenomPatient(char* dst) const;
    std::int32_t getDateExam(char* dst) const;
    std::int32_t getCp(char* dst) const;
    std::int32_t getVille(char* dst) const;
    std::int32_t getIDLigne11(char* dst) const;
    std::int32_t getIDLigne12(char* dst) const;
    std::int32_t getDateNaissancePatient(char* dst) const;
    std::int32_t setMessageAccuse(const char* text);
    std::int32_t getMessageAccuse(char* dst) const;
    std::int32_t getMessageAccuseLenght(long& length) const;

    // Parts (lent, except where a copy or a new part is said to be the caller's).
    std::int32_t getNumberOfPart(long& count);
    std::int32_t getFirstPart(MailPart*& part);
    std::int32_t getNextPart(MailPart*& part);
    std::int32_t getLastPart(MailPart*& part);
    std::int32_t getMailPartAt(long index, MailPart*& part);
    std::int32_t getCopyFirstPart(MailPart*& part);
    std::int32_t getCopyNextPart(MailPart*& part);
    std::int32_t getCopyLastPart(MailPart*& part);
    std::int32_t getCopyMailPartAt(long index, MailPart*& part);
    std::int32_t addMailPart(const MailPart* part);
    std::int32_t removeMailPart(const MailPart* part);
    std::int32_t removeMailPart(long index);

    // Header lines (lent).
    std::int32_t addHeader(const char* text);
    std::int32_t getNumberOfHeader(long& count);
    std::int32_t getHeaderAt(long index, const char*& line);
    std::int32_t getFirstHeader(const char*& line);
    std::int32_t getNextHeader(const char*& line);
    std::int32_t getLastHeader(const char*& line);

    // Hooks and HPRIM.
    std::int32_t uncrypt();
    std::int32_t crypt(std::int32_t type);
    std::int32_t checkIfHPRIM(std::string_view text);
    std::int32_t parseHPRIM(const char* text, long length);
    // The at sign and the first label of the network's medical mail domain.
    static std::string medicalMailMarker();

    // Parsing.
    std::int32_t initFromEml(const char* text, long length);
    std::int32_t initFromEmlNoUncrypt(const char* text, long length);
    std::int32_t initFromCryptEml(const char* text, long length);
    // As initFromEml, reading the caller's text in place: the text must outlive the message.
    std::int32_t initFromBorrowedEml(std::string_view text);
    std::int32_t parseEmail(const char* text, long length);
    // Parts cut from a body that lies within owner share owner's bytes instead of copying them.
    std::int32_t parseMultiPart(std::string_view body, std::string_view boundary,
                                std::vector<std::unique_ptr<MailPart>>& list, bool alternative,
                                const SharedText& owner = nullptr);
    static std::int32_t decodeMailHeader(std::string& text);
    static std::int32_t convertMailHeader(std::string_view charset, char encoding,
                                          std::string_view encoded,
                                          std::optional<std::string>& out);
    static std::int32_t decodeQuotedPrintable(std::string_view text, std::string& out);
    static std::int32_t decodeBase64(const char* text, long length, std::string& out);
    std::int32_t setDateEmail(const char* text);
    // The time value of an RFC 5322 date text, or nothing when it cannot be read.
    static std::optional<std::time_t> readDate(std::string_view text);

    // Store records and the content file.
    static long getTocSize(long version);
    std::int32_t getTocContent(unsigned char* dst, long version);
    std::int32_t initFromToc(const unsigned char* record, const char* nomBal,
                             const char* nomFichier, long version);
    std::int32_t save();
    std::int32_t loadContent();
    std::int32_t cleanOldContent(long start, long end);
    std::int32_t erase();
    std::int32_t getIDUnique(char* dst);
    std::int32_t setNomBal(const char* name);
    std::int32_t setNomFichier(const char* name);
    std::int32_t generateContentFileName();
    std::int32_t getContentFileName(char* dst) const;
    std::int32_t getContentFileCompletePath(std::string& path) const;
    std::int32_t setWorkFolder(const char* folder);
    std::int32_t getNomFichier(char* dst) const;
    std::int32_t getNomFichierLenght(long& length) const;
    static bool isBigEndian() { return false; }
    // A block of 4 x count bytes whose first count bytes are a copy of bytes (no conversion:
    // records are little-endian on every machine).
    static std::vector<unsigned char> convertLittle_BigEndianF(const unsigned char* bytes,
                                                               long count);

    // Generation.
    std::int32_t generateEml();
    std::int32_t saveParsedEmail();
    std::int32_t getMultiPartFromPartList(std::string& body, std::string& header,
                                          const std::vector<MailPart*>& parts, bool alternative);
    std::int32_t generateUniqueBoundary(std::string& boundary,
                                        const std::vector<std::string>& segments);
    // The date as "Thu, 01 Jan 1970 00:00:00 +0000" (English names, the zone of that instant).
    std::int32_t getDateEmail(std::string& text);
    std::int32_t getBasicHeader(char* dst) const;
    std::int32_t getBasicHeaderLenght(long& length) const;
    void chksum_crc32gentab();
    std::uint32_t chksum_crc32(const unsigned char* bytes, std::uint32_t length) const;

    // Room for an identifier and its terminator.
    static constexpr std::size_t kIdentifierBytes = 256;

    // Class values.
    static std::int32_t numberOfMail;
    static std::int16_t indexFichierContent;

    std::int32_t numeroMail() const { return numeroMail_; }
    std::int32_t lastError() const { return lastError_; }

private:
    friend class EmailTestAccess;

    std::optional<std::string_view> encodedText() const;
    // Gives the body its own bytes before mailContent_ changes.
    void ownEncodedContent();
    void lazyLoadAndParse();
    bool loadedAndParsed();
    std::int32_t setFixedField(std::string& field, const char* text, std::size_t longest);
    std::int32_t blankRecord(long start, long end);
    std::string contentFilePath() const;
    std::string uniqueIdentifier();
    std::int32_t readHeaderPairs(std::string_view text, std::size_t& bodyStart);
    // Appends one part made of the whole body with the given header values.
    std::int32_t addSinglePart(std::string_view body, std::string_view type,
                               std::string_view encoding, std::string_view disposition);
    std::int32_t flattenParts(std::string_view body, const SharedText& owner);

    std::int32_t numeroMail_ = 0;
    std::string nomBal_;
    std::string nomFichier_;
    std::string emailFrom_;
    std::string emailTo_;
    std::string emailCC_;
    std::string emailBCC_;
    std::string subject_;
    std::optional<std::string> replyTo_;
    // Shared with the parts cut from it; replaced, never changed in place.
    SharedText mailContent_;
    std::optional<std::string> otherHeader_;
    // The body: its own bytes, or the end of mailContent_ from encodedBodyStart_ after a parse.
    std::optional<std::string> encodedContent_;
    std::size_t encodedBodyStart_ = std::string::npos;
    std::string workFolder_;
    std::optional<std::string> basicHeader_;
    MorMutex* mutex_ = nullptr;
    VerbosePrint* outputObj_ = nullptr;
    EmailCryptUtils* cryptUtils_ = nullptr;
    std::int32_t dateEmail_ = 0;
    std::int32_t headerCursor_ = 0;
    std::uint16_t typeEmail_ = 0;
    std::int16_t etatSignatureMorvella_ = -1;
    std::int32_t posDebut_ = 0;
    std::int32_t posFin_ = 0;
    std::string contentFileName_;
    std::int32_t emailStatus_ = 0;
    std::int32_t partCursor_ = 0;
    std::int32_t mboxIndex_ = 0;
    std::int32_t numberOfPj_ = 0;
    std::int32_t lastError_ = 0;
    std::int16_t enteteHprim_ = 0;
    std::string nomPatient_;
    std::string prenomPatient_;
    std::string dateExam_;
    std::string cp_;
    std::string ville_;
    std::string IDLigne11_;
    std::string IDLigne12_;
    std::string IDUnique_;
    std::string contentType_;
    std::string contentDisposition_;
    std::string dateNaissancePatient_;
    std::string messageAccuse_;
    std::string reserve_;
    std::string contentTransferEncoding_;
    std::string boundary_;  // of the last parse
    bool decrypted_ = false;
    bool changed_ = false;
    bool contentLoaded_ = false;
    bool isMultipart_ = false;
    bool needsParse_ = true;
    std::vector<std::unique_ptr<MailPart>> parts_;
    std::vector<std::string> headers_;
};

// CRC-32 (ISO 3309, IEEE 802.3): the utility object's (TypUtils::Get_CRC), over a process-wide
// table that the first call builds.
void chksum_crc32gentab();
std::uint32_t chksum_crc32(const unsigned char* bytes, std::uint32_t length);
