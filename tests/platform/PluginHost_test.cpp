/*
 * Checks the plug-in host against a small plug-in compiled into the test itself, then against the
 * real shared library. An entry function receives the host's function table and registers a class
 * definition; the host then finds methods by class name plus declaration text and hands back
 * untyped function pointers, which the tests cast to their real signature before calling. The fake
 * echo methods reach host strings through fakeHost, so fakeEntry has to run before they are
 * called. The instance counters and the live string count outlast a single test, so tests compare
 * them with a value taken at their start.
 */
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cstring>
#include <string>

#include "HostString.h"

namespace {

// ---- A plug-in built into the test: one class with a few methods ----

const PluginHostApi* fakeHost = nullptr;
int constructed = 0;
int destructed = 0;

// fakeClass asks for a dataSize of 1, so the byte written here is all the instance data there is.
// instanceByte reads the 42 back.
void fakeConstructor(void* instance) {
    ++constructed;
    *static_cast<unsigned char*>(instance) = 42;
}
void fakeDestructor(void*) {
    ++destructed;
}

// The instance pointer goes unused, so the tests may pass nullptr for it, as they also do for both
// echo methods.
int32_t twice(void*, int32_t v) {
    return 2 * v;
}

// Stores a copy of the input (read by its length), releasing what the argument held first.
int32_t echoReleasing(void*, HostString input, HostString* output) {
    size_t length = 0;
    const char* bytes = fakeHost->stringBytes(input, &length);
    // The old value is released before the slot is overwritten, because its handle is lost
    // afterwards. The bytes of input are still needed on the next line, so input and *output have
    // to be different strings.
    fakeHost->stringRelease(*output);
    *output = fakeHost->stringFromBytes(bytes, length);
    return static_cast<int32_t>(length);
}

// Stores a copy of the input without releasing what the argument held.
int32_t echoKeeping(void*, HostString input, HostString* output) {
    size_t length = 0;
    const char* bytes = fakeHost->stringBytes(input, &length);
    *output = fakeHost->stringFromBytes(bytes, length);
    return 0;
}

int32_t instanceByte(void* self) {
    return *static_cast<unsigned char*>(self);
}

// A shared method takes no instance, hence no leading void* here and no argument in the call.
int32_t sharedSeven() {
    return 7;
}

// The tables hold one pointer type for methods of different signatures. C++ allows this round
// trip, but a call is valid only after a cast back to the original type, which
// PluginHostTest::method does.
template <typename Function>
PluginFunction entryOf(Function* function) {
    return reinterpret_cast<PluginFunction>(function);
}

// The uneven blanks and case are part of each lookup key: "Echo (" has a blank before its
// parenthesis, "EchoKeep(" has none. A text changed here must be changed in the lookups too.
const PluginMethodDefinition fakeMethods[] = {
    {entryOf(&twice), nullptr, "twice(v as integer) as integer", kPluginFlagConsoleSafe},
    {entryOf(&echoReleasing), nullptr, "Echo (s as string, ByRef r as string) as integer",
     kPluginFlagConsoleSafe},
    {entryOf(&echoKeeping), nullptr, "EchoKeep(s as string,byref r as string) as integer",
     kPluginFlagConsoleSafe},
    {entryOf(&instanceByte), nullptr, "Byte() as integer", kPluginFlagConsoleSafe},
};
const PluginMethodDefinition fakeSharedMethods[] = {
    {entryOf(&sharedSeven), nullptr, "Seven() as integer", kPluginFlagConsoleSafe},
};

PluginClassDefinition fakeClass() {
    // The empty braces zero the fields that are not set below.
    PluginClassDefinition definition{};
    definition.version = 9;
    definition.name = "FakeClass";
    definition.dataSize = 1;
    definition.constructor = &fakeConstructor;
    definition.destructor = &fakeDestructor;
    definition.methods = fakeMethods;
    // Must equal the number of entries in fakeMethods, since the host gets a bare pointer;
    // sharedMethodCount is tied to fakeSharedMethods in the same way.
    definition.methodCount = 4;
    definition.interfaces = "";
    definition.sharedMethods = fakeSharedMethods;
    definition.sharedMethodCount = 1;
    return definition;
}

// Registration passes the address of this object, so it has static lifetime and outlasts the
// hosts, which are locals or fixture members.
const PluginClassDefinition fakeDefinition = fakeClass();

// The result of the registration becomes the result of the load: 0 lets loadFromEntry succeed,
// another value makes it fail.
int32_t fakeEntry(const PluginHostApi* host) {
    fakeHost = host;
    return host->registerClass(&fakeDefinition);
}

// Registers first and fails afterwards, so that the host has a class to take back when it sees -5.
int32_t failingEntry(const PluginHostApi* host) {
    host->registerClass(&fakeDefinition);
    return -5;
}

// Gives 0 only when the second registration is accepted as well. A host that refuses duplicates
// therefore yields -2 and a failed load; -1 would mean that even the first was refused.
int32_t registerTwiceEntry(const PluginHostApi* host) {
    if (host->registerClass(&fakeDefinition) != 0) return -1;
    return host->registerClass(&fakeDefinition) == 0 ? 0 : -2;
}

// Each test gets a new host with the fake plug-in loaded. A failed ASSERT in SetUp keeps the test
// body from running.
class PluginHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(host.loadFromEntry(&fakeEntry, &error)) << error.toStdString();
    }

    // Function has to be the true signature of the method, as the cast checks nothing. An unknown
    // declaration gives a null pointer, so test the result before calling it.
    template <typename Function>
    Function method(const char* qualified) const {
        return reinterpret_cast<Function>(host.findMethod(qualified));
    }

    PluginHost host;
};

TEST_F(PluginHostTest, BindsMethodsByTheirExactDeclarationText) {
    ASSERT_NE(host.findClass("FakeClass"), nullptr);
    const auto twiceMethod =
        method<int32_t (*)(void*, int32_t)>("FakeClass.twice(v as integer) as integer");
    ASSERT_NE(twiceMethod, nullptr);
    EXPECT_EQ(twiceMethod(nullptr, 21), 42);
    const auto seven = method<int32_t (*)()>("FakeClass.Seven() as integer");
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven(), 7);
}

TEST_F(PluginHostTest, NearMissDeclarationsAreNotBound) {
    // Lookup normalises neither blanks nor case, and class names follow the same rule. The last
    // entry names the class with an empty declaration.
    const char* const nearMisses[] = {
        "FakeClass.twice(v as integer)  as integer",                  // one more space
        "FakeClass.twice(v As integer) as integer",                   // case of a keyword
        "FakeClass.Echo(s as string, ByRef r as string) as integer",  // space before "(" dropped
        "twice(v as integer) as integer",                             // no class name
        "OtherClass.twice(v as integer) as integer",                  // another class
        "FakeClass.twice(v as integer) as integer ",                  // trailing blank
        "FakeClass.",
    };
    for (const char* declaration : nearMisses)
        EXPECT_EQ(host.findMethod(declaration), nullptr) << declaration;
    EXPECT_EQ(host.findClass("fakeclass"), nullptr);
}

TEST_F(PluginHostTest, InstancesRunTheClassHooksOnTheirOwnData) {
    const int constructedBefore = constructed;
    const int destructedBefore = destructed;
    {
        // Both instances are owned by these pointers, so leaving the block runs the destructor
        // hook twice; until then the destructor count must not move.
        auto first = host.newInstance("FakeClass");
        auto second = host.newInstance("FakeClass");
        ASSERT_TRUE(first && second);
        EXPECT_NE(first->data(), second->data());
        const auto byte = method<int32_t (*)(void*)>("FakeClass.Byte() as integer");
        EXPECT_EQ(byte(first->data()), 42);
        EXPECT_EQ(constructed - constructedBefore, 2);
        EXPECT_EQ(destructed, destructedBefore);
    }
    EXPECT_EQ(destructed - destructedBefore, 2);
    EXPECT_EQ(host.newInstance("NoSuchClass"), nullptr);
}

TEST_F(PluginHostTest, ByReferenceStringsKeepNulBytesAndLeakNothingWhicheverSideReleases) {
    using Echo = int32_t (*)(void*, HostString, HostString*);
    // The length is given because the array would otherwise end at the first NUL and keep 1 byte
    // of the 6.
    const QByteArray withNuls("a\0b\0\0c", 6);
    const std::size_t liveBefore = HostStrings::liveCount();
    for (const char* declaration :
         {"FakeClass.Echo (s as string, ByRef r as string) as integer",
          "FakeClass.EchoKeep(s as string,byref r as string) as integer"}) {
        const Echo echo = method<Echo>(declaration);
        ASSERT_NE(echo, nullptr) << declaration;
        {
            const OwnedHostString input(withNuls);
            // The slot starts with a live string to exercise both conventions: Echo releases it
            // itself, EchoKeep leaves it behind. Either way the old and the new string must be
            // gone once the block ends.
            HostStringSlot output(QByteArrayLiteral("previous value"));
            echo(nullptr, input.get(), output.pointer());
            EXPECT_EQ(output.value(), withNuls) << declaration;
        }
        EXPECT_EQ(HostStrings::liveCount(), liveBefore) << declaration;
    }
}

TEST(HostStringTest, LengthIsExplicitAndReleaseIsIdempotent) {
    const std::size_t liveBefore = HostStrings::liveCount();
    const HostString string = HostStrings::fromBytes("x\0y", 3);
    std::size_t length = 0;
    const char* bytes = HostStrings::bytes(string, &length);
    // Compared over 3 bytes, since a comparison of C strings would stop after "x".
    EXPECT_EQ(std::string(bytes, length), std::string("x\0y", 3));
    EXPECT_EQ(HostStrings::liveCount(), liveBefore + 1);

    HostStrings::release(string);
    HostStrings::release(string);  // a second release of the same handle does nothing
    EXPECT_FALSE(HostStrings::isLive(string));
    EXPECT_EQ(HostStrings::liveCount(), liveBefore);

    // A released handle is never handed out again, so a late release cannot hit a newer string.
    const HostString newer = HostStrings::fromBytes("z", 1);
    EXPECT_NE(newer, string);
    HostStrings::release(string);
    EXPECT_TRUE(HostStrings::isLive(newer));
    HostStrings::release(newer);

    // NULL and released strings read as the empty text.
    EXPECT_STREQ(HostStrings::bytes(nullptr, &length), "");
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(HostStrings::bytes(string, &length), "");
    EXPECT_EQ(length, 0u);
}

TEST(PluginHostLoadTest, AFailingEntryRegistersNothing) {
    PluginHost host;
    QString error;
    EXPECT_FALSE(host.loadFromEntry(&failingEntry, &error));
    // The host puts the entry's return code into the message.
    EXPECT_TRUE(error.contains("-5")) << error.toStdString();
    EXPECT_EQ(host.findClass("FakeClass"), nullptr);
    EXPECT_EQ(host.findMethod("FakeClass.twice(v as integer) as integer"), nullptr);
}

TEST(PluginHostLoadTest, AClassNameIsRegisteredOnce) {
    PluginHost host;
    QString error;
    EXPECT_FALSE(host.loadFromEntry(&registerTwiceEntry, &error));
    // This succeeds only if the failed load above left the class name free. The repeat below then
    // meets a name in use and must fail without removing the first registration.
    ASSERT_TRUE(host.loadFromEntry(&fakeEntry, &error));
    EXPECT_FALSE(host.loadFromEntry(&fakeEntry, &error));
    EXPECT_NE(host.findClass("FakeClass"), nullptr);
}

TEST(PluginHostLoadTest, RegistrationOutsideALoadIsRefused) {
    // registerClass has no argument for a host, so a registration counts only while some host is
    // loading; here none is.
    EXPECT_NE(PluginHost::api().registerClass(&fakeDefinition), 0);
    EXPECT_NE(PluginHost::api().registerClass(nullptr), 0);
}

TEST(PluginHostLoadTest, HostsAreSeparate) {
    PluginHost first;
    PluginHost second;
    QString error;
    ASSERT_TRUE(first.loadFromEntry(&fakeEntry, &error));
    EXPECT_EQ(second.findClass("FakeClass"), nullptr);
}

TEST(PluginHostLoadTest, MissingLibraryOrEntryIsReportedWithItsReason) {
    PluginHost host;
    QString error;
    EXPECT_FALSE(host.loadLibrary(QStringLiteral("/nonexistent/libMorvellaPrivate.so"), &error));
    EXPECT_TRUE(error.contains("libMorvellaPrivate.so")) << error.toStdString();

    // Cleared so that the next check cannot pass on text left by the first attempt.
    error.clear();
    // This is the C maths library on Linux: it loads but has no plug-in entry, so the error must
    // name the missing symbol.
    EXPECT_FALSE(host.loadLibrary(QStringLiteral("libm.so.6"), &error));
    EXPECT_TRUE(error.contains(MORV_PLUGIN_MAIN_SYMBOL)) << error.toStdString();

    EXPECT_FALSE(host.loadFromEntry(nullptr, &error));
}

TEST(PluginHostFolderItemTest, PathIsWrittenWhenItFits) {
    const HostFolderItemHandle item(QStringLiteral("/tmp/dossier é/queue"));
    // In UTF-8 the é takes two bytes, so the path needs 21 bytes and a closing NUL: it fits in 64
    // and not in 8. A refusal leaves an empty string, not a cut path.
    const QByteArray expected = QStringLiteral("/tmp/dossier é/queue").toUtf8();
    char path[64];
    ASSERT_EQ(PluginHost::api().folderItemPath(item.get(), path, sizeof path), 0);
    EXPECT_EQ(QByteArray(path), expected);

    char tooSmall[8];
    EXPECT_NE(PluginHost::api().folderItemPath(item.get(), tooSmall, sizeof tooSmall), 0);
    EXPECT_STREQ(tooSmall, "");
    EXPECT_NE(PluginHost::api().folderItemPath(nullptr, path, sizeof path), 0);
    EXPECT_NE(PluginHost::api().folderItemPath(item.get(), nullptr, 0), 0);
}

TEST(PluginHostRecordsFolderTest, IsTheFolderTheProgramNamesWhileOneIsNamed) {
    char path[64];
    PluginHost::setRecordsFolder(QStringLiteral("/home/u/Documents é"));
    ASSERT_EQ(PluginHost::api().recordsFolder(path, sizeof path), 0);
    EXPECT_EQ(QByteArray(path), QStringLiteral("/home/u/Documents é").toUtf8());
    char tooSmall[8];
    EXPECT_NE(PluginHost::api().recordsFolder(tooSmall, sizeof tooSmall), 0);
    // An empty name withdraws the folder, which is a static setting and would otherwise remain for
    // later tests. path still holds the earlier text, so reading "" below shows that the refusal
    // clears the buffer.
    PluginHost::setRecordsFolder({});
    EXPECT_NE(PluginHost::api().recordsFolder(path, sizeof path), 0);
    EXPECT_STREQ(path, "");
}

// A note one plug-in writes is what another reads back, byte for byte, NUL bytes included.
TEST(PluginHostNotesTest, ANoteIsReadBackAsWrittenUntilReplaced) {
    const PluginHostApi& api = PluginHost::api();
    const QByteArray name("test note");
    const QByteArray first("a\0b", 3);
    ASSERT_EQ(api.noteWrite(name.constData(), name.size(), first.constData(), first.size()), 0);
    char bytes[16];
    std::size_t length = 0;
    ASSERT_EQ(api.noteRead(name.constData(), name.size(), bytes, sizeof bytes, &length), 0);
    EXPECT_EQ(QByteArray(bytes, static_cast<qsizetype>(length)), first);
    // The note has 3 bytes and the buffer is declared as 2, so the read is refused, not cut short.
    EXPECT_NE(api.noteRead(name.constData(), name.size(), bytes, 2, &length), 0) << "too small";
    ASSERT_EQ(api.noteWrite(name.constData(), name.size(), "new", 3), 0);
    ASSERT_EQ(api.noteRead(name.constData(), name.size(), bytes, sizeof bytes, &length), 0);
    EXPECT_EQ(QByteArray(bytes, static_cast<qsizetype>(length)), QByteArray("new"));
    EXPECT_NE(api.noteRead("other", 5, bytes, sizeof bytes, &length), 0);
}

// The library's own plug-in, as built beside the program.
TEST(PluginHostRealLibraryTest, MorvellaPrivateDeclaresItsSevenMethods) {
    PluginHost host;
    QString error;
    ASSERT_TRUE(
        host.loadLibrary(QStringLiteral(MORV_BINARY_DIR "/bin/libMorvellaPrivate.so"), &error))
        << error.toStdString();
    // The doubled blanks and mixed case belong to the keys. Adjacent literals are joined with
    // nothing between them, so blanks at the line breaks count too.
    const char* const declarations[] = {
        "add5func(v as integer) as integer",
        "RBCrypterMem4(rdonnees as string, byref rresultat as string, rusername as string, "
        "rkeyfolderpath as string, rfieldto as string, rparam as string, byref rmessageid as "
        "string) as integer",
        "RBDecrypterMem4Priv(rdonnees as string, byref rresultat as string, rkeyfolderpath as "
        "string,byref param as string,  byref rmessageid as string) as integer",
        "RBDHPRIM (donnees As string, len as integer, ByRef resultat As string, key As "
        "string,ByRef "
        "labo As string,ByRef destinataire As string) As integer",
        "RBGetEIMSFromDest2 (Thefile As FolderItem, ByRef from as String, ByRef dest as string, "
        "numdest as integer) as integer",
        "RBSetEIMSFromDest (Thefile As FolderItem,  from as String,  dest as string) as integer",
        "RBSha1 (donnees as String, ByRef resultat as string)",
    };
    for (const char* declaration : declarations)
        EXPECT_NE(host.findMethod(QByteArray("MorvellaPrivateClass.") + declaration), nullptr)
            << declaration;

    const auto add5func = reinterpret_cast<int32_t (*)(void*, int32_t)>(
        host.findMethod("MorvellaPrivateClass.add5func(v as integer) as integer"));
    ASSERT_NE(add5func, nullptr);
    auto instance = host.newInstance("MorvellaPrivateClass");
    ASSERT_TRUE(instance);
    // By these results the method adds 15, whatever its name suggests: 0 gives 15 and -15 gives 0.
    EXPECT_EQ(add5func(instance->data(), 0), 15);
    EXPECT_EQ(add5func(instance->data(), -15), 0);
}

}  // namespace
