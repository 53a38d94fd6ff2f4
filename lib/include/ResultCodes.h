// Every result code of the library, in one table. Entry points return a signed 32-bit code:
// 0 for success, negative for a failure; the plug-in methods hand these codes to the program
// unchanged. Several meanings share one value where the formats fix it (-4, -6): the names say
// which use is meant. Add new codes here, never as bare numbers in the code.
#pragma once

#include <cstdint>

namespace MorvResult {

inline constexpr std::int32_t kOk = 0;

// An object or file cannot be set up, opened, read or written; a refused argument (a negative
// length, an unknown file mode, a path or name that cannot be used).
inline constexpr std::int32_t kFailed = -1;
// TypFileRef::IsOpend on a closed reference.
inline constexpr std::int32_t kNotOpen = -2;

// Armour: the checksum of the decoded bytes differs from the checksum field.
inline constexpr std::int32_t kArmourChecksum = -3;
// Armour: a marker is missing or misplaced, or the length field does not fit the symbols.
inline constexpr std::int32_t kArmourMalformed = -4;

// Cipher: a layer shorter than a key header.
inline constexpr std::int32_t kLayerTooShort = -4;
// Cipher: the key named in a layer cannot be used (missing, or its name is refused); also a key
// file to encrypt with whose header does not name that file (another name or year, a name
// length outside 1 to 40), whose layers no decryption could find the key of.
inline constexpr std::int32_t kLayerKeyMissing = -5;
// Cipher: a layer header, or the header of a key file to encrypt with, whose KeyVersion is not 1.
inline constexpr std::int32_t kBadKeyVersion = -6;
// Key files: a key file shorter than its 224-byte header.
inline constexpr std::int32_t kKeyFileTooShort = -6;
// Memory cannot be allocated.
inline constexpr std::int32_t kNoMemory = -7;
// Cipher: lenkey is 0 or negative while key bytes are needed, or a start offset (of the layer
// or of the key file itself) lies outside the key.
inline constexpr std::int32_t kKeyOffsetOutside = -8;

// A key file to encrypt with, or a file to open, is missing (also a signature key file or
// certificate that cannot be read).
inline constexpr std::int32_t kFileNotFound = -43;

// A text handed to a plug-in method holds a NUL byte: refused, never cut short at that byte.
inline constexpr std::int32_t kTextHoldsNul = -60;

// infoclefs: the key file does not exist or its reference cannot be set up. (Also
// kEnvelopeNoSuchRecipient.)
inline constexpr std::int32_t kInfoKeyMissing = -100;

// VerifyCRC: the file's length is not lenkey + 224.
inline constexpr std::int32_t kKeyLengthMismatch = -2000;
// VerifyCRC: the key's Year is before 2010.
inline constexpr std::int32_t kKeyYearTooOld = -2009;
// VerificationCRCClefs: the stored CRC-32 differs from the computed one. Also a key file to
// encrypt or decrypt with whose key bytes no longer match the CRC-32 of its header (bytes lost
// behind a sound header): refused rather than used.
inline constexpr std::int32_t kCrcMismatch = -3000;
// Cipher: the key file a layer names is not the key that made the layer (its ID, key length or
// CRC-32 differ from the layer's copy of its header): a key replaced under its own name.
inline constexpr std::int32_t kKeyNotTheLayers = -3001;
// Cipher: the record of how far a key has been used (kept outside the key folder) cannot be
// read or written, so its key bytes cannot be known unused.
inline constexpr std::int32_t kKeyUseUnrecorded = -3002;

// Attachment container: a file cannot be created (the ".mvz" file, or an extracted file).
inline constexpr std::int32_t kContainerCannotCreate = -13;
// Attachment container: the loaded container's format field is 2.
inline constexpr std::int32_t kContainerFormat2 = -16;
// Attachment container: a source file or the ".mvz" file cannot be read.
inline constexpr std::int32_t kContainerReadFailed = -23;
// Attachment container: the ".mvz" file or an extracted file cannot be written.
inline constexpr std::int32_t kContainerWriteFailed = -24;
// Attachment container: the ".mvz" file, or what is to be packed, is over kMaxContainerBytes.
inline constexpr std::int32_t kContainerTooLarge = -53;
// The largest ".mvz" file that is read or written, and the largest file that is packed: a caller
// may refuse a larger one before asking, since every attempt gives kContainerTooLarge.
inline constexpr std::int64_t kMaxContainerBytes = 199999999;
// Attachment container: no file in it (also no marker, or a recipients length above 9999).
inline constexpr std::int32_t kContainerEmpty = -73;
// Attachment container: truncated or inconsistent (a field that does not fit, a negative or
// oversized length, more than 1000 files).
inline constexpr std::int32_t kContainerMalformed = -74;
// Attachment container: an entry name refused by the safe-name gate.
inline constexpr std::int32_t kContainerBadName = -75;
// Attachment container: the source list names no file.
inline constexpr std::int32_t kContainerNoSource = -76;
// HPRIM: the run-length expansion would exceed the decoder's bound.
inline constexpr std::int32_t kHprimTooLarge = -77;

// Queue-file envelope: the file does not exist or its path cannot be had.
inline constexpr std::int32_t kEnvelopeNoFile = -1;
// Queue-file envelope: the file has no resource fork that can be read (no "._" sidecar, or one
// that is not an AppleDouble file with a well-formed resource fork).
inline constexpr std::int32_t kEnvelopeNoFork = -2;
// Queue-file envelope: no 'STR ' resource 8192 (the sender).
inline constexpr std::int32_t kEnvelopeNoSender = -4;
// Queue-file envelope: no 'STR#' resource 8192 (the recipients).
inline constexpr std::int32_t kEnvelopeNoRecipients = -5;
// Queue-file envelope (positive, as the readers of this code expect): the 'STR ' resource is
// empty or longer than 199 bytes.
inline constexpr std::int32_t kEnvelopeSenderSize = 6;
// Queue-file envelope: the recipient asked for is below 1 or beyond the end of the list.
inline constexpr std::int32_t kEnvelopeNoSuchRecipient = -100;
// Queue-file envelope: a sender or recipient longer than the 99 bytes an envelope holds.
inline constexpr std::int32_t kEnvelopeValueTooLong = -83;
// Queue-file envelope: the new resource fork cannot be built or written; the old one stays.
inline constexpr std::int32_t kEnvelopeWriteFailed = -84;

// Text signature: a required argument is missing (a null output).
inline constexpr std::int32_t kSignNullArgument = -39;
// Text signature: no private key is loaded.
inline constexpr std::int32_t kSignNoKey = -123;
// Text signature: the signature object cannot be created.
inline constexpr std::int32_t kSignCannotCreate = -127;
// Text signature: no value after the "---SIGN" marker or the "---ENDSIGN" marker.
inline constexpr std::int32_t kSignNoValue = -130;
// Text signature: the mode text is shorter than 2 characters, or an "N" in it is not followed by
// a decimal notary number.
inline constexpr std::int32_t kSignBadModeText = -131;
// Text signature: the mode number is not 0 or 1.
inline constexpr std::int32_t kSignBadMode = -132;
// Text signature: the signature line is not base64 that decodes to 512 bytes.
inline constexpr std::int32_t kSignBadLength = -133;
// Text signature: the signature does not match the text under the signer's certificate.
inline constexpr std::int32_t kSignMismatch = -134;
// Text signature: the key file or the certificate holds a key that is not RSA.
inline constexpr std::int32_t kSignKeyNotRsa = -135;
// Text signature: a key id (user name + "." + year) refused by the safe-name gate or longer
// than 100 bytes.
inline constexpr std::int32_t kSignBadKeyId = -136;
// Text signature: a negative notary number.
inline constexpr std::int32_t kSignBadNotary = -137;
// Text signature: the block's line ends around its markers are not those a signer writes, so
// the signed text cannot be told apart from the block.
inline constexpr std::int32_t kSignBlockBounds = -138;
// Text signature: the private key file's password is wrong, or the file needs one and none
// was given.
inline constexpr std::int32_t kSignWrongPassword = -139;
// Text signature: the private key file holds no key that can be read (damaged, or not a key).
inline constexpr std::int32_t kSignKeyMalformed = -140;
// Text signature: the private key read from its file fails the RSA private-key check.
inline constexpr std::int32_t kSignKeyCheckFailed = -141;
// Text signature: the certificate file holds no certificate that can be read.
inline constexpr std::int32_t kSignCertificateMalformed = -142;
// Text signature: a folder and a name together longer than 1000 bytes.
inline constexpr std::int32_t kSignPathTooLong = -200;
// Text signature: no signature block (a marker missing, markers out of order or 2048 or more
// bytes apart).
inline constexpr std::int32_t kSignNoBlock = -404;

// MIME unpacking: encode64's output is smaller than the symbols need.
inline constexpr std::int32_t kEncodeTooSmall = -2;
// MIME unpacking: VardekDemimer could not unpack the mail (every cause).
inline constexpr std::int32_t kMimeUnpackFailed = -3;
// MIME unpacking: an attachment name refused by the safe-name gate.
inline constexpr std::int32_t kMimeBadName = -80;
// MIME unpacking: multipart parts nested deeper than the unpacker follows.
inline constexpr std::int32_t kMimeTooDeep = -81;
// Decode64 (not a failure code): the output would exceed its capacity; decoding stopped.
inline constexpr std::int32_t kDecode64OutputFull = 1;

// Mail model (message, parts, store, generation).
inline constexpr std::int32_t kModelNoParts = -5;            // a message without parts
inline constexpr std::int32_t kModelConversionMemory = -9;   // out of memory in a conversion
inline constexpr std::int32_t kModelContentOpen = -101;      // content file cannot be opened
inline constexpr std::int32_t kModelRecordMismatch = -102;   // record is not the message's
inline constexpr std::int32_t kModelContentWrite = -105;     // content file cannot be written
inline constexpr std::int32_t kModelTooLong = -106;          // a value too long for its field
inline constexpr std::int32_t kModelNoText = -107;           // no message text, unreadable date
inline constexpr std::int32_t kModelNoBoundary = -108;       // multipart without boundary value
inline constexpr std::int32_t kModelNoMemory = -109;
inline constexpr std::int32_t kModelNullDestination = -111;
inline constexpr std::int32_t kModelNoSuchItem = -112;       // no such part or header line
inline constexpr std::int32_t kModelNoBasicHeader = -113;    // nothing generated yet
inline constexpr std::int32_t kModelBadName = -114;          // store or file name refused
inline constexpr std::int32_t kPartNoMemory = -201;
inline constexpr std::int32_t kPartNoDestination = -202;     // also: no Base64 input
inline constexpr std::int32_t kPartNothing = -203;           // nothing to decode, no such item
// Second MIME unpacker: the file of the last part cannot be written.
inline constexpr std::int32_t kDemimer2BodyNotWritten = -200;
inline constexpr std::int32_t kDemimer2HtmlNotWritten = -20;
inline constexpr std::int32_t kDemimer2AttachmentNotWritten = -2;

}  // namespace MorvResult
