// The cipher as the profile file uses it: InitStr with the HAVAL key digest, then one EncryptString
// or DecryptString; and the failures of a cipher or key that is not there.

#include "common/QtText.h"
#include "crypto/VectorFile.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "profiles/crypto/HavalHash.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <new>

namespace tarrowin::test {
namespace {

QString Encrypt(const QString& password, const QString& text) {
    TBlowfish cipher;
    cipher.InitStr(password, THaval::Class());
    return cipher.EncryptString(text);
}

QString Decrypt(const QString& password, const QString& base64) {
    TBlowfish cipher;
    cipher.InitStr(password, THaval::Class());
    return cipher.DecryptString(base64);
}

qsizetype ExpectedBase64Length(qsizetype units) {
    return 4 * ((2 * units + 2) / 3);
}

const QString SampleTexts[] = {
    QString(),
    QStringLiteral("a"),
    QStringLiteral("ab"),
    QStringLiteral("abc"),
    QStringLiteral("home;127.0.0.1;PKT1T2T3\r\n"),
    QStringLiteral("caf\u00e9;h\u00f4te.example;PKU7000D100T8000\r\n\u00dcber;::1;PKT1\r\n"),
    QStringLiteral("keys \U0001F511 and \u4e2d\u6587\r\n"),
    QString(QChar(0)) + QStringLiteral("after NUL"),
    QStringLiteral("0123456789abcdef").repeated(700),
};

TEST(StringCipher, DecryptGivesTheTextBack) {
    for (const QString& password :
         {QString(), QStringLiteral("secret"), QStringLiteral("p\u00e4ss \u20ac")}) {
        for (const QString& text : SampleTexts) {
            SCOPED_TRACE(text.left(40).toStdString());
            const QString base64 = Encrypt(password, text);
            EXPECT_EQ(Decrypt(password, base64), text);
        }
    }
}

TEST(StringCipher, Base64LengthIsFourTimesCeilingOfTwoThirdsOfTheUnits) {
    TBlowfish cipher;
    for (qsizetype n = 0; n <= 40; ++n) {
        cipher.InitStr(QStringLiteral("pw"), THaval::Class());
        const QString base64 = cipher.EncryptString(QString(n, QChar(u'x')));
        EXPECT_EQ(base64.size(), ExpectedBase64Length(n)) << "n = " << n;
        for (QChar c : base64)
            EXPECT_LT(c.unicode(), 0x80);
    }
}

TEST(StringCipher, EmptyTextAndShortBase64GiveEmptyText) {
    EXPECT_EQ(Encrypt(QStringLiteral("pw"), QString()), QString());
    for (const char* shortText : {"", "A", "AB", "ABC", "\r\n"})
        EXPECT_EQ(Decrypt(QStringLiteral("pw"), QString::fromLatin1(shortText)), QString()) << shortText;
}

TEST(StringCipher, SameKeyAndTextGiveTheSameResultEveryTime) {
    const QString text = SampleTexts[5];
    EXPECT_EQ(Encrypt(QStringLiteral("pw"), text), Encrypt(QStringLiteral("pw"), text));
    EXPECT_NE(Encrypt(QStringLiteral("pw"), text), Encrypt(QStringLiteral("pW"), text));
}

TEST(StringCipher, FeedbackCarriesOverUntilTheNextInitStr) {
    TBlowfish cipher;
    cipher.InitStr(QStringLiteral("pw"), THaval::Class());
    const QString first = cipher.EncryptString(QStringLiteral("same text"));
    const QString second = cipher.EncryptString(QStringLiteral("same text"));
    EXPECT_NE(first, second);
    cipher.InitStr(QStringLiteral("pw"), THaval::Class());
    EXPECT_EQ(cipher.EncryptString(QStringLiteral("same text")), first);
}

TEST(StringCipher, ReKeyingWithAnotherPasswordLeavesNothingOfTheOld) {
    TBlowfish reused;
    reused.InitStr(QStringLiteral("first"), THaval::Class());
    reused.EncryptString(QStringLiteral("moves the register"));
    reused.InitStr(QStringLiteral("second"), THaval::Class());
    EXPECT_EQ(reused.EncryptString(SampleTexts[4]), Encrypt(QStringLiteral("second"), SampleTexts[4]));
}

TEST(StringCipher, TrailingCrLfIsIgnored) {
    const QString base64 = Encrypt(QStringLiteral("pw"), SampleTexts[4]);
    EXPECT_EQ(Decrypt(QStringLiteral("pw"), base64 + QStringLiteral("\r\n")), SampleTexts[4]);
}

TEST(StringCipher, WrongPasswordGivesTextOfTheSameLengthWithoutError) {
    const QString base64 = Encrypt(QStringLiteral("right"), SampleTexts[5]);
    QString wrong;
    EXPECT_NO_THROW(wrong = Decrypt(QStringLiteral("wrong"), base64));
    EXPECT_EQ(wrong.size(), SampleTexts[5].size());
    EXPECT_NE(wrong, SampleTexts[5]);
}

TEST(StringCipher, OddLastByteIsDropped) {
    // "AAAA" decodes to three bytes: one whole code unit.
    EXPECT_EQ(Decrypt(QStringLiteral("pw"), QStringLiteral("AAAA")).size(), 1);
    EXPECT_EQ(Decrypt(QStringLiteral("pw"), QStringLiteral("AAAAAAAA")).size(), 3);
}

TEST(StringCipher, CharactersOutsideAsciiInBase64TextDecodeLikeQuestionMarks) {
    const QString base64 = Encrypt(QStringLiteral("pw"), SampleTexts[4]);
    for (QChar foreign : {QChar(0xE9), QChar(0x20AC), QChar(0xFF21), QChar(0xD83D)}) {
        QString damaged = base64, marked = base64;
        damaged[5] = foreign;
        marked[5] = QChar(u'?');
        EXPECT_EQ(Decrypt(QStringLiteral("pw"), damaged), Decrypt(QStringLiteral("pw"), marked))
            << "U+" << std::hex << int(foreign.unicode());
    }
}

// The key is the variant HAVAL digest of the password's UTF-16LE bytes, used whole as a 256-bit key.
QString EncryptWithDigestOf(const QByteArray& passwordBytes, const QString& text) {
    THaval hash;
    hash.Init();
    hash.Update(reinterpret_cast<const std::uint8_t*>(passwordBytes.constData()),
                static_cast<std::size_t>(passwordBytes.size()));
    std::uint8_t digest[32];
    hash.Final(digest);
    TBlowfish cipher;
    cipher.Init(digest, 256, nullptr);
    return cipher.EncryptString(text);
}

TEST(StringCipher, KeyIsTheVariantDigestOfUtf16LittleEndianBytes) {
    const struct {
        QString password;
        QByteArray utf16le;
    } cases[] = {
        {QString(), QByteArray()},
        {QStringLiteral("pw"), QByteArray("p\0w\0", 4)},
        {QStringLiteral("\u00e9\u20ac"), QByteArray("\xE9\x00\xAC\x20", 4)},
        {QStringLiteral("\U0001F511"), QByteArray("\x3D\xD8\x11\xDD", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        EXPECT_EQ(Encrypt(c.password, SampleTexts[4]), EncryptWithDigestOf(c.utf16le, SampleTexts[4]));
    }
}

TEST(StringCipher, InitialVectorIsTheEncryptionOfEightZeroBytes) {
    TBlowfish cipher;
    cipher.InitStr(QStringLiteral("pw"), THaval::Class());
    std::uint8_t iv[8], zeros[8] = {}, expected[8];
    cipher.GetIV(iv);
    cipher.EncryptECB(zeros, expected);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(iv), 8), QByteArray(reinterpret_cast<char*>(expected), 8));
}

TEST(StringCipher, CipherModeDoesNotChangeTheStringOperations) {
    TBlowfish cipher;
    cipher.CipherMode = TCipherMode::cmOFB;
    cipher.InitStr(QStringLiteral("pw"), THaval::Class());
    EXPECT_EQ(cipher.EncryptString(SampleTexts[4]), Encrypt(QStringLiteral("pw"), SampleTexts[4]));
}

void ExpectNotInitialized(const std::function<void()>& use, const char* what) {
    try {
        use();
        ADD_FAILURE() << what << " did not fail";
    } catch (const EBlockCipher& e) {
        EXPECT_EQ(QtText(e.message()), QStringLiteral("Cipher not initialized")) << what;
    }
}

void ExpectAllOperationsFail(TBlowfish& cipher) {
    std::uint8_t block[8] = {};
    ExpectNotInitialized([&] { cipher.EncryptString(QStringLiteral("x")); }, "EncryptString");
    ExpectNotInitialized([&] { cipher.EncryptString(QString()); }, "EncryptString of the empty text");
    ExpectNotInitialized([&] { cipher.DecryptString(QStringLiteral("AAAA")); }, "DecryptString");
    ExpectNotInitialized([&] { cipher.EncryptECB(block, block); }, "EncryptECB");
    ExpectNotInitialized([&] { cipher.DecryptECB(block, block); }, "DecryptECB");
    ExpectNotInitialized([&] { cipher.EncryptCFB8bit(block, block, 8); }, "EncryptCFB8bit");
    ExpectNotInitialized([&] { cipher.DecryptCFB8bit(block, block, 8); }, "DecryptCFB8bit");
    ExpectNotInitialized([&] { cipher.Reset(); }, "Reset");
    ExpectNotInitialized([&] { cipher.SetIV(block); }, "SetIV");
    ExpectNotInitialized([&] { cipher.GetIV(block); }, "GetIV");
}

TEST(StringCipher, UseBeforeAKeyFails) {
    TBlowfish cipher;
    EXPECT_FALSE(cipher.Initialized());
    ExpectAllOperationsFail(cipher);
}

TEST(StringCipher, UseAfterBurnFails) {
    TBlowfish cipher;
    cipher.InitStr(QStringLiteral("pw"), THaval::Class());
    EXPECT_TRUE(cipher.Initialized());
    cipher.Burn();
    EXPECT_FALSE(cipher.Initialized());
    ExpectAllOperationsFail(cipher);
}

TEST(StringCipher, KeySizeIsChecked) {
    const std::uint8_t key[64] = {1, 2, 3};
    for (int bits : {-8, 0, 4, 6, 9, 452, 512}) {
        TBlowfish cipher;
        cipher.InitStr(QStringLiteral("pw"), THaval::Class());
        try {
            cipher.Init(key, bits, nullptr);
            ADD_FAILURE() << bits << " bits accepted";
        } catch (const ECipher& e) {
            EXPECT_EQ(QtText(e.message()), QStringLiteral("Invalid key size")) << bits;
        }
        // The old key is gone either way.
        EXPECT_FALSE(cipher.Initialized()) << bits;
    }
    for (int bits : {8, 12, 32, 256, 448}) {
        TBlowfish cipher;
        EXPECT_NO_THROW(cipher.Init(key, bits, nullptr)) << bits;
        EXPECT_TRUE(cipher.Initialized()) << bits;
    }
}

// A hash whose digest is sizeBits long and all zero.
class FixedSizeHash : public THash {
public:
    explicit FixedSizeHash(int sizeBits) : sizeBits_(sizeBits) {}
    int GetId() const override { return 0; }
    QString GetAlgorithm() const override { return QStringLiteral("fixed"); }
    int GetHashSize() const override { return sizeBits_; }
    void Init() override { initialized_ = true; }
    void Final(std::uint8_t* digest) override { std::fill(digest, digest + sizeBits_ / 8, 0); }
    void Burn() override { initialized_ = false; }
    void Update(const std::uint8_t*, std::size_t) override {}

private:
    int sizeBits_;
};

std::unique_ptr<THash> FailingCreate() {
    throw std::bad_alloc();
}
std::unique_ptr<THash> CreateEmptyDigestHash() {
    return std::make_unique<FixedSizeHash>(0);
}
std::unique_ptr<THash> CreateHaval() {
    return std::make_unique<THaval>();
}

TEST(StringCipher, AnyErrorInsideInitStrBecomesTheDigestError) {
    const THashClass failingAllocation{256, &FailingCreate};
    const THashClass emptyDigest{0, &CreateEmptyDigestHash}; // key size 0: "Invalid key size" inside
    const THashClass wrongSize{128, &CreateHaval};
    for (const THashClass* hashClass : {&failingAllocation, &emptyDigest, &wrongSize}) {
        TBlowfish cipher;
        try {
            cipher.InitStr(QStringLiteral("pw"), *hashClass);
            ADD_FAILURE() << "InitStr did not fail";
        } catch (const EBlockCipher&) {
            ADD_FAILURE() << "raised the block cipher's error";
        } catch (const ECipher& e) {
            EXPECT_EQ(QtText(e.message()),
                      QStringLiteral("Unable to allocate sufficient memory for hash digest"));
        }
        EXPECT_FALSE(cipher.Initialized());
    }
}

// Sees the key material that Burn must overwrite.
class InspectableBlowfish : public TBlowfish {
public:
    bool AllKeyMaterialIs(std::uint8_t value) const {
        auto all = [value](const auto* data, std::size_t size) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
            return std::all_of(bytes, bytes + size, [value](std::uint8_t b) { return b == value; });
        };
        return all(PBox.data(), sizeof PBox) && all(SBox.data(), sizeof SBox) && all(IV.data(), IV.size()) &&
               all(CV.data(), CV.size());
    }
};

TEST(StringCipher, BurnOverwritesKeyMaterialWithFF) {
    InspectableBlowfish cipher;
    EXPECT_TRUE(cipher.AllKeyMaterialIs(0xFF)); // unkeyed from the start
    cipher.InitStr(QStringLiteral("pw"), THaval::Class());
    EXPECT_FALSE(cipher.AllKeyMaterialIs(0xFF));
    cipher.Burn();
    EXPECT_TRUE(cipher.AllKeyMaterialIs(0xFF));
}

TEST(StringCipher, SelfTestsPass) {
    EXPECT_TRUE(TBlowfish::SelfTest());
    EXPECT_TRUE(THaval::SelfTest());
}

} // namespace
} // namespace tarrowin::test
