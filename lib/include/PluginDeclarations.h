// The names of the library's plug-in classes and the declaration of each of their methods, byte
// for byte (case, spaces and missing spaces included). The plug-ins register these texts and
// the program binds each method by the class name, ".", and the declaration, so a text written
// twice could drift apart without either side noticing: both use the ones below.
#pragma once

namespace PluginDeclarations {

inline constexpr const char* kPrivateClass = "MorvellaPrivateClass";
inline constexpr const char* kMorvellaClass = "MorvellaClass";

// ---- MorvellaPrivateClass ----

inline constexpr const char* kAdd5func = "add5func(v as integer) as integer";
// Declared by both classes.
inline constexpr const char* kRBCrypterMem4 =
    "RBCrypterMem4(rdonnees as string, byref rresultat as string, rusername as string, "
    "rkeyfolderpath as string, rfieldto as string, rparam as string, byref rmessageid as string) "
    "as integer";
inline constexpr const char* kRBDecrypterMem4Priv =
    "RBDecrypterMem4Priv(rdonnees as string, byref rresultat as string, rkeyfolderpath as "
    "string,byref param as string,  byref rmessageid as string) as integer";
inline constexpr const char* kRBDHPRIM =
    "RBDHPRIM (donnees As string, len as integer, ByRef resultat As string, key As string,ByRef "
    "labo As string,ByRef destinataire As string) As integer";
inline constexpr const char* kRBGetEIMSFromDest2 =
    "RBGetEIMSFromDest2 (Thefile As FolderItem, ByRef from as String, ByRef dest as string, "
    "numdest as integer) as integer";
inline constexpr const char* kRBSetEIMSFromDest =
    "RBSetEIMSFromDest (Thefile As FolderItem,  from as String,  dest as string) as integer";
inline constexpr const char* kRBSha1 = "RBSha1 (donnees as String, ByRef resultat as string)";

// ---- MorvellaClass ----

inline constexpr const char* kRBDecrypterMem4 =
    "RBDecrypterMem4(rdonnees as string, byref rresultat as string, rkeyfolderpath as string,  "
    "byref rmessageid as string) as integer";
inline constexpr const char* kRBCrypterPieceJointe2 =
    "RBCrypterPieceJointe2(rfileNameSourceFile as string, rfileNameDestFile as string,rusername "
    "as string, rkeyfolderpath as string, rfieldto as string, format as integer) as integer";
inline constexpr const char* kRBDecrypterPieceJointe2 =
    "RBDecrypterPieceJointe2(rfileNameSourceFile as string, rpathDestFiles as "
    "string,rkeyfolderpath as string ) as integer";
inline constexpr const char* kRBDEMIMER =
    "RBDEMIMER(medonnees as string, mailfolder as string, htmlfolder as string, pjfolder as "
    "string, foldersarefiles as integer) As integer";

}  // namespace PluginDeclarations
