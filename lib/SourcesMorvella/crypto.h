// Text encryption and decryption: a text for a correspondent becomes an encrypted, armoured text
// and back. Encryption frames the message (document, recipients block, the caller's parameters,
// optionally a message id), converts it to the cipher's text form, encrypts it under the year's
// master key and then under the user's key of the year, armours the result and puts one comment
// line per key in front. Decryption undoes the armour and both layers (each layer names its key,
// looked up in the "Clefs" folder of the key folder), converts the text back and splits off the
// parameters.
//
// TextCrypto holds the C++ forms (explicit lengths, used by the plug-in classes); the exported
// functions below them are the library's C interface over NUL-terminated texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace TextCrypto {

// Room the exported functions need in a message-id buffer (40 digits and a terminator), and the
// buffer the plug-in methods hand over.
inline constexpr std::size_t kMessageIdBytes = 41;
inline constexpr std::size_t kMessageIdBuffer = 255;
// Room for a parameter value (GetParam reads at most 249 bytes) and its terminator.
inline constexpr std::size_t kParamValueBytes = 250;
// The longest reply-to the reply-to forms take: their parameter text holds at most 255 bytes.
inline constexpr std::size_t kMaxReplyToBytes = 229;

struct EncryptRequest {
    std::string_view text;
    std::string_view user;       // owner of the user key; goes through the safe-name gate
    std::string_view keyFolder;  // prefix ending with "/" (empty: the current directory)
    std::string_view to;
    std::string_view cc;
    std::string_view bcc;
    std::string_view params;  // appended unchanged after the recipients block
    bool withMessageId = false;
};

// armoured: both key comment lines, an LF and the armour block. messageId: the 40-digit id when
// asked for, else empty. 0; -7 no memory; -43 a key file to encrypt with is missing or its
// owner is refused; the codes of the cipher (-6 / -5 a key whose header does not name its own
// file, -8, -1). On failure both outputs are empty and every key file is as it was.
std::int32_t Encrypt(const EncryptRequest& request, std::string& armoured, std::string& messageId);

struct Decrypted {
    std::string plain;      // the document
    std::string params;     // from the recipients block to the end ("" when there is none)
    std::string messageId;  // the "#ID" parameter ("" when absent)
};

// 0; the armour's codes (-3, -4); the cipher's codes; -7 no memory. On failure out is empty.
std::int32_t Decrypt(std::string_view armoured, std::string_view keyFolder, Decrypted& out);

// "<ACKSUIVI><ID>" id "</ID><LOCALTIME>" time stamp "</LOCALTIME></ACKSUIVI>"; "" for an empty id.
std::string Acknowledgement(std::string_view messageId);

}  // namespace TextCrypto

// Exported functions. Texts are NUL-terminated; a null text argument counts as the empty text.
// Results handed back through char** are the caller's, to release with MorvDisposePtr; they are
// null on failure. Message-id buffers hold at least 41 bytes, reply-to buffers at least 250; both
// are set to the empty text first and filled only on success.

extern "C" std::int32_t crypterMem4(const char* text, char** result, const char* user, const char* keyFolder,
                         const char* to, const char* cc, const char* bcc, const char* params,
                         char* messageId);
extern "C" std::int32_t crypterMem3(const char* text, char** result, const char* user, const char* keyFolder,
                         const char* to, const char* cc, const char* bcc, const char* params);
extern "C" std::int32_t crypterMem2(const char* text, char** result, const char* user, const char* keyFolder,
                         const char* to, const char* cc, const char* bcc);
extern "C" std::int32_t crypterMem(const char* text, char** result, const char* user, const char* to,
                        const char* cc, const char* bcc);
// A reply-to over kMaxReplyToBytes is refused with -1.
extern "C" std::int32_t crypterMemPriv3(const char* text, char** result, const char* user,
                             const char* keyFolder, const char* to, const char* cc, const char* bcc,
                             const char* replyTo);

extern "C" std::int32_t decrypterMem3(const char* armoured, char** plain, const char* keyFolder,
                           char** params);
extern "C" std::int32_t decrypterMem2(const char* armoured, char** plain, const char* keyFolder);
extern "C" std::int32_t decrypterMem(const char* armoured, char** plain);
extern "C" std::int32_t decrypterMem4(const char* armoured, char** plain, const char* keyFolder,
                           char* messageId);
extern "C" std::int32_t decrypterMem4Priv(const char* armoured, char** plain, const char* keyFolder,
                               char** params, char* messageId);
extern "C" std::int32_t decrypterMemPriv3(const char* armoured, char** plain, const char* keyFolder,
                               char* replyTo);

// File to file. The source is opened read-only; the target is written through a temporary file
// renamed into place only on success, so a failure never loses an existing target or the
// source. The file forms append no caller parameters and no message id (crypterPriv3 adds its
// reply-to). verbose non-zero prints the fixed trace lines on standard output.
extern "C" std::int32_t crypter4(const char* source, const char* target, const char* user,
                      const char* keyFolder, const char* to, const char* cc, const char* bcc,
                      const char* params, std::int16_t verbose);
extern "C" std::int32_t crypter3(const char* source, const char* target, const char* user,
                      const char* keyFolder, const char* to, const char* cc, const char* bcc,
                      std::int16_t verbose);
extern "C" std::int32_t crypter2(const char* source, const char* user, const char* keyFolder, const char* to,
                      const char* cc, const char* bcc, std::int16_t verbose);
extern "C" std::int32_t crypter(const char* source, const char* user, const char* to, const char* cc,
                     const char* bcc);
extern "C" std::int32_t crypterPriv3(const char* source, const char* target, const char* user,
                          const char* keyFolder, const char* to, const char* cc, const char* bcc,
                          const char* replyTo, std::int16_t verbose);
extern "C" std::int32_t decrypter3(const char* source, const char* target, const char* keyFolder,
                        std::int16_t verbose);
extern "C" std::int32_t decrypter2(const char* source, const char* keyFolder, std::int16_t verbose);
extern "C" std::int32_t decrypter(const char* source);
extern "C" std::int32_t decrypterPriv3(const char* source, const char* target, const char* keyFolder,
                            char* replyTo, std::int16_t verbose);

// Writes the acknowledgement text of messageId into output (room for 73 bytes plus the id);
// nothing when output is null, the empty text when the id is empty. The first argument is not
// read.
extern "C" void GenererAccuse(const void* unused, const char* messageId, char* output);
// Releases a text returned by the entry points; null is ignored.
extern "C" void MorvDisposePtr(char* text);
// Position of the first pattern in text from 0, -1 when absent, 0 for an empty pattern.
extern "C" std::int32_t MyPos(const char* text, const char* pattern);
// a to z become A to Z in place; returns the length.
extern "C" std::int32_t Myupperstring(char* text);
// This library provides no default key folder or key name.
extern "C" void MORCheminParDefaut(char* path);
extern "C" void MORClefParDefaut(char* path, char* name);
